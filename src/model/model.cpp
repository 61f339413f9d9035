/*
 * Gives the wallet's values their text forms and reads such text back. Each enumeration has
 * switch-based names and, where input is parsed, one or two readers: the from_str functions are
 * lenient with case and aliases, while the JSON ones want the exact lower-case name. Balances and
 * token amounts are whole numbers of the smallest unit and are formatted with integer arithmetic
 * alone, so no digit is lost to rounding. The remaining code shortens addresses, fingerprints key
 * files and names known tokens by their mint.
 */
#include "model/model.hpp"

#include <sodium.h>

#include <array>
#include <fstream>
#include <iterator>
#include <tuple>

#include "base/ascii.hpp"
#include "base/encoding.hpp"

namespace zazu_wallet {
namespace {

// Lower-cases `s` for comparison with the ASCII names below. Besides ASCII,
// the only character whose lower case is ASCII is KELVIN SIGN (to 'k'); every
// other non-ASCII character stays as it is and cannot match.
std::string fold_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // E2 84 AA is the KELVIN SIGN in UTF-8. The length test keeps a sequence cut off at the end of
    // the text from being read past; adding 2 here and 1 in the loop steps over all three bytes.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      out.push_back('k');
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Keeps the first head bytes and the last four. With the heads used here, 5 and 6, the result has
// 12 or 13 characters, so from the limit of 13 on it is never longer than the input.
std::string shorten(std::string_view s, std::size_t head) {
  if (s.size() < 13) return std::string(s);
  std::string out(s.substr(0, head));
  out += "...";
  out += s.substr(s.size() - 4);
  return out;
}

// Whole and fraction parts of `units` for `decimals` <= 19.
std::pair<std::uint64_t, std::string> split_units(std::uint64_t units, std::uint32_t decimals) {
  // 10^19 still fits in 64 bits and 10^20 does not, which is where the limit of 19 decimals comes
  // from.
  std::uint64_t f = 1;
  for (std::uint32_t i = 0; i < decimals; ++i) f *= 10;
  std::string frac = std::to_string(units % f);
  // Puts back the leading zeros that to_string drops: 5 units at 9 decimals have the fraction
  // "000000005", not "5".
  if (frac.size() < decimals) frac.insert(0, decimals - frac.size(), '0');
  return {units / f, frac};
}

std::string group_thousands(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 before the 2 and
    // before the 5, giving 1,234,567. The test for i > 0 keeps 123456 from starting with one.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- errors

std::string WalletError::text() const {
  // The switch has no default, so compilers that check enum switches can warn when a new kind has
  // no text. Decryption and InvalidPrivateKey leave detail out.
  switch (kind) {
    case Kind::Encryption: return "encryption error: " + detail;
    case Kind::Decryption: return "decryption error: wrong password or corrupted data";
    case Kind::InvalidSeedPhrase: return "invalid seed phrase: " + detail;
    case Kind::InvalidPrivateKey: return "invalid private key";
    case Kind::KeyDerivation: return "key derivation error: " + detail;
    case Kind::UnsupportedNetwork: return "unsupported network: " + detail;
    // A transaction sent whose outcome is not known is no error of the
    // endpoint: the wallet engine's own text says it is not confirmed and
    // where to look, on every path that reads it; one stopped before it left
    // says why it was not sent.
    case Kind::Rpc: return may_still_land || not_sent ? detail : "RPC error: " + detail;
  }
  return {};
}

// Unlike text(), this shows an Rpc error in the same form whether or not may_still_land or
// not_sent is set.
std::string WalletError::debug_string() const {
  switch (kind) {
    case Kind::Encryption: return "Encryption(\"" + detail + "\")";
    case Kind::Decryption: return "Decryption";
    case Kind::InvalidSeedPhrase: return "InvalidSeedPhrase(\"" + detail + "\")";
    case Kind::InvalidPrivateKey: return "InvalidPrivateKey";
    case Kind::KeyDerivation: return "KeyDerivation(\"" + detail + "\")";
    case Kind::UnsupportedNetwork: return "UnsupportedNetwork(\"" + detail + "\")";
    case Kind::Rpc: return "Rpc(\"" + detail + "\")";
  }
  return {};
}

// ---------------------------------------------------------------- enumerations

std::string ParseNetworkError::text() const { return "unknown network: " + input; }
std::string ParseProtectionLevelError::text() const { return "unknown protection level: " + input; }

// These names are the ones network_from_json_text compares with, so a change to one has to be made
// in both, or written values can no longer be read.
std::string_view to_string(Network n) {
  switch (n) {
    case Network::Solana: return "solana";
    case Network::Bitcoin: return "bitcoin";
    case Network::Ethereum: return "ethereum";
  }
  return {};
}

std::string_view debug_name(Network n) {
  switch (n) {
    case Network::Solana: return "Solana";
    case Network::Bitcoin: return "Bitcoin";
    case Network::Ethereum: return "Ethereum";
  }
  return {};
}

// The comparison uses the folded copy, but the error carries the text as it was given, so the
// message shows the user's own spelling.
std::expected<Network, ParseNetworkError> network_from_str(std::string_view text) {
  const std::string t = fold_case(text);
  if (t == "sol" || t == "solana") return Network::Solana;
  if (t == "btc" || t == "bitcoin") return Network::Bitcoin;
  if (t == "eth" || t == "ethereum") return Network::Ethereum;
  return std::unexpected(ParseNetworkError{std::string(text)});
}

// No folding and no short names: "solana" is read, while "Solana" and "sol" give nullopt.
std::optional<Network> network_from_json_text(std::string_view text) {
  if (text == "solana") return Network::Solana;
  if (text == "bitcoin") return Network::Bitcoin;
  if (text == "ethereum") return Network::Ethereum;
  return std::nullopt;
}

// The power of ten between the smallest unit and the coin: 1 BTC is 10^8 satoshi. A new network
// must stay at 19 or below for split_units.
std::uint32_t network_decimals(Network n) {
  switch (n) {
    case Network::Solana: return 9;
    case Network::Bitcoin: return 8;
    case Network::Ethereum: return 18;
  }
  return 0;
}

std::string_view network_unit(Network n) {
  switch (n) {
    case Network::Solana: return "SOL";
    case Network::Bitcoin: return "BTC";
    case Network::Ethereum: return "ETH";
  }
  return {};
}

std::string_view to_string(ProtectionLevel p) {
  switch (p) {
    case ProtectionLevel::Cleartext: return "cleartext";
    case ProtectionLevel::Password: return "password";
    case ProtectionLevel::KeyFile: return "keyfile";
  }
  return {};
}

std::string_view debug_name(ProtectionLevel p) {
  switch (p) {
    case ProtectionLevel::Cleartext: return "Cleartext";
    case ProtectionLevel::Password: return "Password";
    case ProtectionLevel::KeyFile: return "KeyFile";
  }
  return {};
}

// Several words lead to one level: "none" is a valid choice that means Cleartext, "pin" means
// Password and "url" means KeyFile. Case does not matter.
std::expected<ProtectionLevel, ParseProtectionLevelError> protection_level_from_str(std::string_view text) {
  const std::string t = fold_case(text);
  if (t == "none" || t == "clear" || t == "cleartext") return ProtectionLevel::Cleartext;
  if (t == "pin" || t == "pass" || t == "password") return ProtectionLevel::Password;
  if (t == "url" || t == "file" || t == "keyfile") return ProtectionLevel::KeyFile;
  return std::unexpected(ParseProtectionLevelError{std::string(text)});
}

// Takes only the names that to_string writes; the aliases of protection_level_from_str give
// nullopt here.
std::optional<ProtectionLevel> protection_level_from_json_text(std::string_view text) {
  if (text == "cleartext") return ProtectionLevel::Cleartext;
  if (text == "password") return ProtectionLevel::Password;
  if (text == "keyfile") return ProtectionLevel::KeyFile;
  return std::nullopt;
}

std::string_view to_string(RequestStatus s) {
  switch (s) {
    case RequestStatus::Pending: return "pending";
    case RequestStatus::Approved: return "approved";
    case RequestStatus::Denied: return "denied";
  }
  return {};
}

std::string_view debug_name(RequestStatus s) {
  switch (s) {
    case RequestStatus::Pending: return "Pending";
    case RequestStatus::Approved: return "Approved";
    case RequestStatus::Denied: return "Denied";
  }
  return {};
}

// The exact reverse of to_string(RequestStatus); other text gives nullopt, so the caller decides
// what an unknown status means.
std::optional<RequestStatus> request_status_from_text(std::string_view text) {
  if (text == "pending") return RequestStatus::Pending;
  if (text == "approved") return RequestStatus::Approved;
  if (text == "denied") return RequestStatus::Denied;
  return std::nullopt;
}

std::string_view debug_name(TxDirection d) {
  switch (d) {
    case TxDirection::Sent: return "Sent";
    case TxDirection::Received: return "Received";
    case TxDirection::Unknown: return "Unknown";
  }
  return {};
}

// The text form is the debug name, so renaming that also changes what tx_direction_from_text
// recognises.
std::string_view to_text(TxDirection d) { return debug_name(d); }

// Compares without regard to ASCII case, so "SENT" gives Sent. "Unknown" needs no entry in the
// list, because it ends in the fallback like other unmatched text; a caller cannot tell the two
// apart.
TxDirection tx_direction_from_text(std::string_view text) {
  for (auto d : {TxDirection::Sent, TxDirection::Received})
    if (zazu_base::ascii_lower(text) == zazu_base::ascii_lower(to_text(d))) return d;
  return TxDirection::Unknown;
}

// ---------------------------------------------------------------- wallet

std::string Wallet::short_address() const { return shorten(public_address, 5); }

// substr stops at the end of the text, so an id of fewer than four characters comes back whole.
std::string Wallet::short_id() const { return id.substr(0, 4); }

// Keeps all decimals of the network: 1500000000 units on Solana give "1.500000000 SOL".
std::string Wallet::format_balance() const {
  const auto [whole, frac] = split_units(balance, network_decimals(network));
  return std::to_string(whole) + "." + frac + " " + std::string(network_unit(network));
}

// Drops trailing zeros, and the point too when no fraction is left: 1500000000 units on Solana
// give "1.5 SOL" and 2000000000 give "2 SOL".
std::string Wallet::format_balance_compact() const {
  auto [whole, frac] = split_units(balance, network_decimals(network));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string out = std::to_string(whole);
  if (!frac.empty()) out += "." + frac;
  return out + " " + std::string(network_unit(network));
}

// Groups only the whole part and keeps all decimals: 1234500000000 units on Solana give
// "1,234.500000000 SOL".
std::string Wallet::format_balance_grouped() const {
  const auto [whole, frac] = split_units(balance, network_decimals(network));
  return group_thousands(whole) + "." + frac + " " + std::string(network_unit(network));
}

// Reads the key file in blocks of 8192 bytes, so its size does not matter for memory. Gives
// nullopt for another protection level, a missing path, or a file that cannot be opened or read.
std::optional<std::string> Wallet::keyfile_hash() const {
  if (protection_level != ProtectionLevel::KeyFile || !key_file_path) return std::nullopt;
  std::ifstream in(*key_file_path, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::array<char, 8192> buf;
  while (in) {
    in.read(buf.data(), buf.size());
    // The last block is usually short: read then sets the fail state but has still delivered
    // bytes, so the count decides what is hashed, not the stream's state.
    const auto got = in.gcount();
    if (got > 0) crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<unsigned long long>(got));
  }
  // Reaching the end sets eofbit and failbit but not badbit, so this catches real read errors
  // only. Without it, the hash of a partly read file could be returned.
  if (in.bad()) return std::nullopt;
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&st, digest.data());
  // Only the first 8 of the 32 digest bytes are kept, as 16 hex digits. That is enough to tell
  // files apart on screen, but it is not the full SHA-256.
  return zazu_base::hex_encode(digest).substr(0, 16);
}

// ---------------------------------------------------------------- tokens

TokenBalance TokenBalance::create(std::string mint, std::string token_account, std::uint64_t amount,
                                  std::uint8_t decimals, std::optional<std::string> symbol,
                                  std::optional<std::string> name) {
  TokenBalance t;
  // The table is asked only when both symbol and name are absent; if one is given, the other stays
  // empty. This has to come before mint is moved from below.
  if (!symbol && !name) std::tie(symbol, name) = lookup_well_known_token(mint);
  t.mint = std::move(mint);
  t.token_account = std::move(token_account);
  t.amount = amount;
  t.amount_ui = format_amount(amount, decimals);
  t.decimals = decimals;
  t.symbol = std::move(symbol);
  t.name = std::move(name);
  return t;
}

// Places the point in the digit string instead of dividing by a power of ten, which would overflow
// above 19 decimals. Trailing zeros stay: 1500 at 2 decimals gives "15.00".
std::string TokenBalance::format_amount(std::uint64_t amount, std::uint8_t decimals) {
  std::string digits = std::to_string(amount);
  if (decimals == 0) return digits;
  // Exact for any number of decimals: pad to decimals + 1 digits and place the point.
  const std::size_t d = decimals;
  // At least one digit must stand before the point: 5 at 2 decimals is padded to "005" and becomes
  // "0.05".
  if (digits.size() < d + 1) digits.insert(0, d + 1 - digits.size(), '0');
  digits.insert(digits.size() - d, 1, '.');
  return digits;
}

std::string TokenBalance::short_mint() const { return shorten(mint, 6); }

// Built once, on the first call, and kept until the program ends, so the reference may be held.
// Mints are matched by exact case, so an entry has to be spelled exactly like the address.
const std::vector<WellKnownToken>& well_known_tokens() {
  static const std::vector<WellKnownToken> table = {
      {"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "USDC", "USD Coin"},
      {"Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB", "USDT", "Tether USD"},
      {"7vfCXTUXx5WJV5JADk17DUJ4ksgau7utNKj4b963voxs", "ETH", "Wrapped Ether (Wormhole)"},
      {"So11111111111111111111111111111111111111112", "wSOL", "Wrapped SOL"},
      {"DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263", "BONK", "Bonk"},
      {"EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm", "WIF", "dogwifhat"},
      {"JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN", "JUP", "Jupiter"},
      {"mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So", "mSOL", "Marinade staked SOL"},
      {"7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj", "stSOL", "Lido Staked SOL"},
      {"jtojtomepa8beP8AuQc6eXt5FriJwfFMwQx2v2f9mCL", "JTO", "Jito"},
      {"RLBxxFkseAZ4RgJH3Sqn8jXxhmGoz9jWxDNJMh8pL7a", "RLB", "Rollbit Coin"},
      {"4k3Dyjzvzp8eMZWUXbBCjEvwSkkk59S5iCNLY3QrkX6R", "RAY", "Raydium"},
      {"HZ1JovNiVvGrGNiiYvEozEVgZ58xaU3RKwX8eACQBCt3", "PYTH", "Pyth Network"},
      {"hntyVP6YFm1Hg25TN9WGLqM12b8TQmcknKrdu1oxWux", "HNT", "Helium"},
      {"orcaEKTdK7LKz57vaAYr9QeNsVEPfiu6QeMU1kektZE", "ORCA", "Orca"},
      {"SRMuApVNdxXokk5GT7XD5cUUgXMBCoAz2LHeuAoKWRt", "SRM", "Serum"},
      {"EchesyfXePKdLtoiZSL8pBe8Myagyy8ZRqsACNCFGnvp", "FIDA", "Bonfida"},
      {"7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", "SAMO", "Samoyedcoin"},
      {"rndrizKT3MK1iimdxRdWabcF7Zg7AR5T4nud4EkHBof", "RENDER", "Render Token"},
      {"MNDEFzGvMt87ueuHvVU9VcTqsAP5b3fTGPsHuuPA5ey", "MNDE", "Marinade"},
      {"StepAscQoEioFxxWGnh2sLBDFp9d8rvKz2Yp39iDpyT", "STEP", "Step Finance"},
      {"ATLASXmbPQxBUYbxPsV97usA3fPQYEqzQBUHgiFCUsXx", "ATLAS", "Star Atlas"},
      {"poLisWXnNRwC6oBu1vHiuKQzFjGL4XDSu4g9qjz9qVk", "POLIS", "Star Atlas DAO"},
      {"DUSTawucrTsGU8hcqRdHDCbuYhCPADMLM2VcCb8VnFnQ", "DUST", "DUST Protocol"},
  };
  return table;
}

std::pair<std::optional<std::string>, std::optional<std::string>> lookup_well_known_token(std::string_view mint) {
  // Skips the search for text of another length. A new entry whose mint has neither 43 nor 44
  // characters would not be found unless this test is widened too.
  if (mint.size() != 43 && mint.size() != 44) return {};
  for (const auto& t : well_known_tokens()) {
    if (t.mint == mint) return {std::string(t.symbol), std::string(t.name)};
  }
  return {};
}

}  // namespace zazu_wallet
