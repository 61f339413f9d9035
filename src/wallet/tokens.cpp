/*
 * Lists a wallet's token holdings and finds the decimals and names that belong to each mint.
 * get_token_accounts queries the endpoint for both token programs, takes entries as parsed JSON or
 * as raw account bytes, and turns each usable one into a TokenBalance. It falls back on
 * get_mint_decimals when an entry states no decimals and on get_token_metadata when the mint is
 * not well known. Both look-ups keep results in process-wide maps, each behind its own mutex,
 * which is released while a request runs.
 */
#include "wallet/tokens.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "solana/programs.hpp"

namespace zazu_wallet::rpc {

using nlohmann::json;
using zazu_solana::Pubkey;

namespace {

using Metadata = std::optional<std::pair<std::string, std::string>>;

std::mutex g_metadata_mutex;
// An entry holding nullopt means the account was read but had no usable name, so that mint is not
// requested again. std::less<> lets find take a string_view without building a string.
std::map<std::string, Metadata, std::less<>> g_metadata_cache;

std::mutex g_decimals_mutex;
// With the endpoint in the key, a value read from one endpoint is never returned for another.
std::map<std::pair<std::string, std::string>, std::uint8_t> g_decimals_cache;  // (endpoint, mint)

std::optional<std::uint64_t> read_u64(std::string_view s) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be consumed: "12a" stops at the "a" and gives none, as do "-1" and an
  // empty text.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// Reads from the highest byte down, so 01 02 followed by six zeros gives 0x0201 = 513. There is no
// bounds check: the caller guarantees eight bytes from `at`.
std::uint64_t le64(std::span<const std::uint8_t> d, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  std::size_t i = 0;
  // Skips just one byte, so reading resumes right after it: E2 28 gives U+FFFD and then "(".
  const auto bad = [&] { out += "\xEF\xBF\xBD"; ++i; };
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    // The leading bits give the length: C3 starts two bytes, E2 three, F0 four. A stray
    // continuation byte such as 80 gives 0 and is replaced.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > b.size()) { bad(); continue; }
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) ok = ok && (b[i + k] & 0xC0) == 0x80;
    // C0 and C1 could only start overlong forms of ASCII characters.
    if (ok && n == 2) ok = c >= 0xC2;
    if (ok && n == 3) {
      const std::uint32_t cp = (c & 0x0Fu) << 12 | (b[i + 1] & 0x3Fu) << 6 | (b[i + 2] & 0x3Fu);
      // Refuses overlong forms below 0x800 and the surrogates, which are not characters in UTF-8.
      ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok && n == 4) {
      const std::uint32_t cp = (c & 0x07u) << 18 | (b[i + 1] & 0x3Fu) << 12 | (b[i + 2] & 0x3Fu) << 6 | (b[i + 3] & 0x3Fu);
      // F4 90 80 80 would decode to 0x110000, one past the last code point, and is refused.
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (!ok) { bad(); continue; }
    out.append(reinterpret_cast<const char*>(&b[i]), n);
    i += n;
  }
  return out;
}

// A token account's first 165 bytes: (mint, amount), none when they do not
// unpack or the account is uninitialised.
std::optional<std::pair<Pubkey, std::uint64_t>> unpack_token_account(std::span<const std::uint8_t> d) {
  // Longer data is accepted and the rest ignored, since Token-2022 accounts may carry extensions
  // behind the base layout.
  if (d.size() < 165) return std::nullopt;
  const auto tag_ok = [&](std::size_t at) { const auto t = le32(d, at); return t == 0 || t == 1; };
  // delegate option (72), state (108), is_native option (109), close authority option (129)
  if (!tag_ok(72) || !tag_ok(109) || !tag_ok(129)) return std::nullopt;
  // State 1 is initialised and 2 is frozen, so frozen accounts are still listed.
  if (d[108] > 2 || d[108] == 0) return std::nullopt;
  // The mint fills bytes 0 to 31 and the amount starts at 64; the owner between them is not read.
  return std::pair{Pubkey::from_bytes(std::span<const std::uint8_t, 32>(d.data(), 32)), le64(d, 64)};
}

}  // namespace

std::optional<std::string> read_borsh_string(std::span<const std::uint8_t> data, std::size_t& offset) {
  if (offset + 4 > data.size()) return std::nullopt;
  const std::size_t n = le32(data, offset);
  // The offset moves before the text is checked, so after a failure it may already stand behind
  // the length and must not be used to read on. On success, 03 00 00 00 "ABC" read at 0 leaves it
  // at 7.
  offset += 4;
  if (offset + n > data.size()) return std::nullopt;
  std::string s = utf8_lossy(data.subspan(offset, n));
  offset += n;
  // NUL padding and blanks may be mixed at the end ("ABC\0\0 "): both go.
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  // Text made only of padding ends as an empty string, not as none; get_token_metadata tests for
  // that itself.
  std::size_t b = 0, e = s.size();
  while (e > 0 && (s[e - 1] == '\0' || ws(s[e - 1]))) --e;
  while (b < e && ws(s[b])) ++b;
  return s.substr(b, e - b);
}

std::optional<std::uint8_t> mint_decimals_of(std::span<const std::uint8_t> data) {
  if (data.size() < 82) return std::nullopt;
  const auto tag_ok = [&](std::size_t at) { const auto t = le32(data, at); return t == 0 || t == 1; };
  // Authority tag (4), authority (32) and supply (8) come first, which puts the decimals at 44,
  // the initialised flag at 45 and the freeze authority tag at 46.
  if (!tag_ok(0) || !tag_ok(46) || data[45] > 1 || data[45] == 0) return std::nullopt;
  return data[44];
}

// Answers from the cache when it can; otherwise the account must exist, belong to a token program
// and unpack as a mint. Only a success is stored, so a failed look-up is tried again on the next
// call.
std::expected<std::uint8_t, WalletError> get_mint_decimals(const SolanaRpc& rpc, std::string_view mint) {
  auto key = Pubkey::parse(mint);
  if (!key) return std::unexpected(WalletError::rpc("Invalid mint address: " + key.error().text));
  const std::pair<std::string, std::string> cache_key{rpc.url, key->to_base58()};
  {
    std::lock_guard lock(g_decimals_mutex);
    if (auto it = g_decimals_cache.find(cache_key); it != g_decimals_cache.end()) return it->second;
  }
  // A missing account leaves the lambda as a success holding nothing, which keeps it apart from a
  // failed request.
  auto info = rpc.with_retry<std::optional<AccountInfo>>([&]() -> std::expected<std::optional<AccountInfo>, WalletError> {
    auto r = rpc.get_account_info(*key);
    if (!r) return std::unexpected(WalletError::rpc("Failed to read mint " + key->to_base58() + ": " + r.error()));
    return std::move(*r);
  });
  if (!info) return std::unexpected(info.error());
  if (!*info) return std::unexpected(WalletError::rpc("Failed to read mint " + key->to_base58() + ": mint account not found"));
  // Checked before the bytes are read, because an account of another program could hold data that
  // happens to fit the mint layout.
  if ((*info)->owner != zazu_solana::token_program() && (*info)->owner != zazu_solana::token_2022_program())
    return std::unexpected(WalletError::rpc("Failed to read mint " + key->to_base58() + ": not a token mint"));
  auto d = mint_decimals_of((*info)->data);
  if (!d) return std::unexpected(WalletError::rpc("Failed to read mint " + key->to_base58() + ": not an initialized mint"));
  // Two threads may both have missed the cache and fetched the same mint; the later store just
  // replaces the earlier one.
  std::lock_guard lock(g_decimals_mutex);
  g_decimals_cache[cache_key] = *d;
  return *d;
}

std::optional<std::pair<std::string, std::string>> get_token_metadata(const SolanaRpc& rpc, std::string_view mint) {
  {
    std::lock_guard lock(g_metadata_mutex);
    if (auto it = g_metadata_cache.find(mint); it != g_metadata_cache.end()) return it->second;
  }
  auto key = Pubkey::parse(mint);
  if (!key) return std::nullopt;
  const Pubkey address = zazu_solana::token_metadata_address(*key);
  auto info = rpc.get_account_info(address);
  // Returns without storing, so a failed request or an account that does not exist yet is looked
  // up again next time.
  if (!info || !*info) return std::nullopt;
  const auto& data = (*info)->data;
  // The name starts behind a one-byte tag and two 32-byte keys: 1 + 32 + 32 = 65. The symbol
  // follows it, so both reads share this offset.
  std::size_t offset = 65;
  Metadata result;
  if (auto name = read_borsh_string(data, offset)) {
    auto symbol = read_borsh_string(data, offset);
    // Written by whoever made the mint: kept as text safe to show.
    if (symbol && !symbol->empty() && !name->empty())
      result = std::pair{zazu_base::outside_text(*symbol, zazu_base::kMaxSymbolChars),
                         zazu_base::outside_text(*name, zazu_base::kMaxNameChars)};
  }
  std::lock_guard lock(g_metadata_mutex);
  g_metadata_cache.insert_or_assign(std::string(mint), result);
  return result;
}

std::expected<std::vector<TokenBalance>, WalletError> get_token_accounts(const SolanaRpc& rpc, std::string_view owner) {
  auto key = Pubkey::parse(owner);
  if (!key) return std::unexpected(WalletError::rpc("Invalid wallet address: " + key.error().text));
  std::vector<TokenBalance> out;
  std::vector<WalletError> failures;
  for (std::string_view program : {zazu_solana::kTokenProgramId, zazu_solana::kToken2022ProgramId}) {
    auto listed = rpc.with_retry<json>([&]() -> std::expected<json, WalletError> {
      auto r = rpc.request("getTokenAccountsByOwner",
                           json::array({key->to_base58(), {{"programId", program}},
                                        {{"encoding", "jsonParsed"}, {"commitment", to_string(rpc.commitment)}}}));
      if (!r) return std::unexpected(std::move(r.error()));
      // Moved out of the answer, not copied.
      auto v = r->find("value");
      // Reported from inside the lambda, so with_retry sees a malformed answer as a failure too.
      if (v == r->end() || !v->is_array()) return std::unexpected(WalletError::rpc("invalid getTokenAccountsByOwner answer"));
      return std::move(*v);
    });
    if (!listed) {
      failures.push_back(std::move(listed.error()));
      continue;
    }
    for (const auto& entry : *listed) {
      const json* pubkey = member(entry, "pubkey");
      const json* account = member(entry, "account");
      const json* data = account ? member(*account, "data") : nullptr;
      // An entry of another shape is skipped alone; the rest of the listing is kept.
      if (!pubkey || !pubkey->is_string() || !data) continue;
      std::string mint;
      std::uint64_t amount = 0;
      std::uint8_t decimals = 0;
      if (data->is_object()) {
        const json* parsed = member(*data, "parsed");
        const json* info = parsed ? member(*parsed, "info") : nullptr;
        if (!info) continue;
        const json* m = member(*info, "mint");
        const json* ta = member(*info, "tokenAmount");
        const json* a = ta ? member(*ta, "amount") : nullptr;
        if (!m || !m->is_string() || !a || !a->is_string()) continue;
        mint = m->get<std::string>();
        amount = read_u64(a->get_ref<const std::string&>()).value_or(0);
        const json* d = member(*ta, "decimals");
        if (d && d->is_number_unsigned()) {
          decimals = static_cast<std::uint8_t>(d->get<std::uint64_t>());
        } else {
          // The endpoint left the decimals out: the mint tells them.
          auto real = get_mint_decimals(rpc, mint);
          if (!real) continue;
          decimals = *real;
        }
      } else if (data->is_array() && data->size() == 2 && (*data)[0].is_string() && (*data)[1] == "base64") {
        // Although jsonParsed was requested, an endpoint without a parser for the account answers
        // with the pair [data, "base64"].
        auto bytes = zazu_base::base64_decode((*data)[0].get<std::string>());
        if (!bytes) continue;
        auto unpacked = unpack_token_account(*bytes);
        if (!unpacked) continue;
        mint = unpacked->first.to_base58();
        amount = unpacked->second;
        // Never shown with a guessed number of decimals: an account whose
        // mint cannot be read is left out.
        auto real = get_mint_decimals(rpc, mint);
        if (!real) continue;
        decimals = *real;
      } else {
        continue;
      }
      auto [symbol, name] = lookup_well_known_token(mint);
      // Half a pair is discarded, so symbol and name come from the same source.
      if (!symbol || !name) {
        symbol.reset();
        name.reset();
        if (auto md = get_token_metadata(rpc, mint)) {
          symbol = md->first;
          name = md->second;
        }
      }
      out.push_back(TokenBalance::create(mint, pubkey->get<std::string>(), amount, decimals, std::move(symbol), std::move(name)));
    }
  }
  // Two failures mean that neither program could be listed; with one, the other's accounts are
  // still returned. The new error takes the first failure's text, and its unreachable flag has to
  // be copied by hand.
  if (failures.size() == 2) {
    WalletError e = WalletError::rpc("Failed to get token accounts: " + failures[0].detail);
    e.unreachable = failures[0].unreachable;
    return std::unexpected(std::move(e));
  }
  return out;
}

}  // namespace zazu_wallet::rpc
