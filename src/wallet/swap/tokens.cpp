/*
 * Resolves token text to mints and searches tokens for a picker, drawing on a built-in table first
 * and a downloaded symbol map second. The map sits behind one process-wide atomic pointer that
 * starts null and is filled by the first fetch to succeed. Resolving may block on that fetch,
 * while searching looks only at what is already held, so an earlier prefetch gives it more to
 * find. Map keys and queries go through the same to_upper, which is what makes symbols match in
 * any case.
 */
#include "wallet/swap/tokens.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "json/json.hpp"
#include "solana/base58.hpp"
#include "model/model.hpp"
#include "wallet/swap/web.hpp"

namespace zazu_wallet::swap {

namespace {

struct JupiterToken {
  std::string address;
  std::string symbol;
  static constexpr auto json_table() {
    using T = JupiterToken;
    return zazu_json::table<T>("JupiterToken", zazu_json::field("address", &T::address), zazu_json::field("symbol", &T::symbol))
        .objects_only();
  }
};

// The set-once cell.
std::atomic<std::shared_ptr<const TokenMap>> g_tokens;

bool is_base58_char(char c) { return zazu_solana::kBase58Alphabet.find(c) != std::string_view::npos; }

}  // namespace

// The root locale keeps the result independent of the machine's language: "i" becomes "I" even
// under a Turkish locale. The output can differ in byte length from the input, as "ß" becomes
// "SS".
std::string to_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Tests only the shape of the text: nothing is decoded, so a pass does not prove that it encodes
// 32 bytes or that such a mint exists.
bool is_mint_address(std::string_view text) {
  return text.size() >= 32 && text.size() <= 44 && std::all_of(text.begin(), text.end(), is_base58_char);
}

namespace {
struct KnownDecimals {
  std::string_view mint;
  std::uint8_t decimals;
};
constexpr KnownDecimals kKnownDecimals[] = {
    {"So11111111111111111111111111111111111111112", 9}, {"JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN", 6},
    {"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", 6}, {"Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB", 6},
    {"DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263", 5}, {"EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm", 6},
    {"4k3Dyjzvzp8eMZWUXbBCjEvwSkkk59S5iCNLY3QrkX6R", 6}, {"7vfCXTUXx5WJV5JADk17DUJ4ksgau7utNKj4b963voxs", 8},
};
}  // namespace

std::uint8_t decimals_for_mint(std::string_view mint) {
  for (const auto& k : kKnownDecimals)
    if (k.mint == mint) return k.decimals;
  // A table entry of 9 and this fallback look the same to the caller; has_known_decimals tells
  // them apart.
  return 9;
}

bool has_known_decimals(std::string_view mint) {
  return std::any_of(std::begin(kKnownDecimals), std::end(kKnownDecimals), [&](const auto& k) { return k.mint == mint; });
}

std::expected<std::shared_ptr<const TokenMap>, SwapError> get_or_fetch_jupiter_tokens(const TokenListSource& source) {
  // Only a successful fetch fills the cell, so after a failure the next call tries again.
  if (auto held = g_tokens.load()) return held;
  auto body = web::get(source.base_url + "/tokens?tags=verified", {}, source.http);
  if (!body) return std::unexpected(SwapError::http("Jupiter token list fetch failed: " + body.error()));
  auto list = zazu_json::read<std::vector<JupiterToken>>(*body);
  if (!list) return std::unexpected(SwapError::http("Jupiter token list parse failed: " + list.error().message));
  auto map = std::make_shared<TokenMap>();
  map->reserve(list->size());
  // try_emplace keeps the first address when two tokens share an upper-cased symbol: with "Abc"
  // and then "ABC" in the list, "ABC" maps to the first one's mint.
  for (auto& t : *list) map->try_emplace(to_upper(t.symbol), std::move(t.address));
  std::shared_ptr<const TokenMap> expected;
  std::shared_ptr<const TokenMap> mine = std::move(map);
  // Two threads may both find the cell empty and both fetch. The exchange succeeds only while the
  // cell is still null; otherwise it loads the stored pointer into `expected`, so every caller
  // ends up with the same map.
  if (g_tokens.compare_exchange_strong(expected, mine)) return mine;
  return expected;  // another thread stored its map first
}

void prefetch_jupiter_tokens(const TokenListSource& source) {
  if (g_tokens.load()) return;
  try {
    // The source is captured by value because the detached thread can outlive the caller's object.
    // The result is dropped: success shows in g_tokens, and a failure leaves it empty for a later
    // call.
    std::thread([source] { (void)get_or_fetch_jupiter_tokens(source); }).detach();
  } catch (const std::system_error&) {
    // No thread: the list is fetched on demand instead.
  }
}

TokenListSource token_list_source_from_environment() {
  TokenListSource source;
  if (const char* url = std::getenv("ZAZU_TOKEN_LIST_URL"); url && *url) source.base_url = url;
  return source;
}

std::expected<std::string, SwapError> resolve_token(std::string_view text, const TokenListSource& source) {
  // Setting bit 0x20 lowers an ASCII letter, so "SOL", "Sol" and "sol" all match here, before any
  // table or network lookup.
  if (text.size() == 3 && (text[0] | 0x20) == 's' && (text[1] | 0x20) == 'o' && (text[2] | 0x20) == 'l')
    return std::string(kWrappedSolMint);
  if (is_mint_address(text)) return std::string(text);
  const std::string upper = to_upper(text);
  const WellKnownToken* found = nullptr;
  for (const auto& row : well_known_tokens()) {
    if (to_upper(row.symbol) != upper) continue;
    // A second table row with the same symbol ends in an error rather than a choice, since picking
    // either could name the wrong token.
    if (found) return std::unexpected(SwapError::ambiguous_symbol(std::string(text)));
    found = &row;
  }
  // A table match wins over the downloaded list and needs no fetch, so these symbols resolve
  // offline.
  if (found) return std::string(found->mint);
  auto map = get_or_fetch_jupiter_tokens(source);
  if (!map) return std::unexpected(map.error());
  if (auto it = (*map)->find(upper); it != (*map)->end()) return it->second;
  return std::unexpected(SwapError::unknown_token(std::string(text)));
}

std::vector<TokenSearchResult> search_tokens(std::string_view query, std::size_t limit) {
  std::vector<TokenSearchResult> out;
  if (query.empty()) return out;
  const std::string q = to_upper(query);
  std::set<std::string> listed;
  // The test runs in this direction: the query must occur inside "SOLANA", so "sol", "lan" and
  // "ana" all bring up wrapped SOL.
  if (std::string_view("SOLANA").find(q) != std::string_view::npos) {
    out.push_back({std::string(kWrappedSolMint), "SOL", "Solana", true});
    listed.insert(std::string(kWrappedSolMint));
  }
  for (const auto& row : well_known_tokens()) {
    if ((to_upper(row.symbol).find(q) != std::string::npos || to_upper(row.name).find(q) != std::string::npos) &&
        !listed.contains(std::string(row.mint))) {
      out.push_back({std::string(row.mint), std::string(row.symbol), std::string(row.name), true});
      listed.insert(std::string(row.mint));
    }
    if (out.size() >= limit) return out;
  }
  if (auto map = g_tokens.load()) {
    for (const auto& [key, mint] : *map) {
      if (out.size() >= limit) break;
      // `listed` is keyed by mint, so a token already added from the table is not shown again
      // under its list symbol. The name stays empty because the map holds only symbols and mints.
      if (key.find(q) != std::string::npos && !listed.contains(mint)) {
        out.push_back({mint, key, "", true});
        listed.insert(mint);
      }
    }
  }
  // Symbols that start with the query come first, then shorter ones: for "ju", "JUP" precedes
  // "JUICE", and both precede "XJU". The stable sort leaves ties in the order they were found,
  // table rows before list entries.
  std::stable_sort(out.begin(), out.end(), [&](const TokenSearchResult& a, const TokenSearchResult& b) {
    const bool pa = to_upper(a.symbol).starts_with(q), pb = to_upper(b.symbol).starts_with(q);
    if (pa != pb) return pa;
    return a.symbol.size() < b.symbol.size();
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace zazu_wallet::swap
