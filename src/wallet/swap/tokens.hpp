#pragma once
// Naming tokens: symbols to mints, picker search, decimals of well-known
// mints, and the aggregator's verified token list, fetched at most once per
// process.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/client.hpp"
#include "wallet/swap/types.hpp"

namespace zazu_wallet::swap {

inline constexpr std::string_view kWrappedSolMint = "So11111111111111111111111111111111111111112";
inline constexpr std::string_view kDefaultTokenListUrl = "https://tokens.jup.ag";

// Where the verified token list comes from ("/tokens?tags=verified" under
// `base_url`).
struct TokenListSource {
  std::string base_url = std::string(kDefaultTokenListUrl);
  zazu_http::Options http;
};
// The source at ZAZU_TOKEN_LIST_URL when that is set (and not empty), else
// the default: where the front ends that name tokens by symbol read the list.
TokenListSource token_list_source_from_environment();

struct TokenSearchResult {
  std::string mint;
  std::string symbol;
  std::string name;
  bool verified = true;
  friend bool operator==(const TokenSearchResult&, const TokenSearchResult&) = default;
};

// Upper-cased symbol -> mint.
using TokenMap = std::unordered_map<std::string, std::string>;

// "SOL" in any case: wrapped SOL; a mint-looking text: itself; a symbol of
// the well-known table; else a symbol of the verified list (fetched when not
// yet held).
std::expected<std::string, SwapError> resolve_token(std::string_view text, const TokenListSource& source = {});
// Never fetches.
std::vector<TokenSearchResult> search_tokens(std::string_view query, std::size_t limit);
// 32 to 44 characters, all of the base58 alphabet.
bool is_mint_address(std::string_view text);
// Decimals of a few well-known mints, 9 for every other text. For display of
// well-known tokens only: amounts that are signed use the mint's own
// decimals (rpc::get_mint_decimals).
std::uint8_t decimals_for_mint(std::string_view mint);
// Whether `decimals_for_mint` knows the mint from its table.
bool has_known_decimals(std::string_view mint);

std::expected<std::shared_ptr<const TokenMap>, SwapError> get_or_fetch_jupiter_tokens(const TokenListSource& source = {});
// Starts the fetch on a detached thread when the list is not held yet.
void prefetch_jupiter_tokens(const TokenListSource& source = {});

// Unicode upper case of UTF-8 text.
std::string to_upper(std::string_view text);

}  // namespace zazu_wallet::swap
