/*
 * Pins the exact texts and values that wallet data takes when it is parsed, formatted and read
 * from JSON. The WalletModel tests call the model's functions directly: enum parsing, balance and
 * token amounts, shortened identifiers, the key file hash and error messages. The WalletJson tests
 * feed whole documents to the readers, mostly built by one helper that swaps a single fragment of
 * a good wallet, so each refusal has one cause. The last test ties both halves together by
 * requiring the same spelling from the text functions and the JSON layer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../common/temp_dir.hpp"
#include "model/model.hpp"

using namespace zazu_wallet;

TEST(WalletModel, NetworkTextParsingFoldsCaseOnly) {
  const std::pair<const char*, Network> ok[] = {
      {"SOL", Network::Solana},  {"Sol", Network::Solana},        {"solana", Network::Solana},
      {"Btc", Network::Bitcoin}, {"BITCOIN", Network::Bitcoin},   {"ETHEREUM", Network::Ethereum},
      {"eth", Network::Ethereum},
  };
  for (const auto& [in, want] : ok) {
    auto got = network_from_str(in);
    // ASSERT ends the test here, so the dereference below never meets a failed result; the
    // streamed input tells which row broke.
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  // Only case is forgiven: surrounding spaces, an empty string and a digit 1 in place of the
  // letter l are all refused, and the error repeats the input unchanged.
  for (const char* bad : {"solana ", " sol", "", "doge", "so1ana"}) {
    auto got = network_from_str(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), std::string("unknown network: ") + bad);
  }
  EXPECT_EQ(to_string(Network::Ethereum), "ethereum");
  EXPECT_EQ(debug_name(Network::Bitcoin), "Bitcoin");
  // The JSON form is stricter than network_from_str: it takes the lower-case spelling alone, so
  // "Solana" passes above and fails here.
  EXPECT_FALSE(network_from_json_text("Solana"));
  EXPECT_EQ(network_from_json_text("solana"), Network::Solana);
}

// Each level answers to several aliases in any case. The Kelvin sign row needs Unicode
// lower-casing; folding ASCII bytes alone would leave its three bytes as they are and match
// nothing.
TEST(WalletModel, ProtectionLevelTextParsing) {
  const std::pair<const char*, ProtectionLevel> ok[] = {
      {"None", ProtectionLevel::Cleartext}, {"CLEAR", ProtectionLevel::Cleartext},
      {"PIN", ProtectionLevel::Password},   {"pass", ProtectionLevel::Password},
      {"URL", ProtectionLevel::KeyFile},    {"File", ProtectionLevel::KeyFile},
      // KELVIN SIGN lower-cases to 'k'.
      {"\xE2\x84\xAA"
       "eyfile",
       ProtectionLevel::KeyFile},
  };
  for (const auto& [in, want] : ok) {
    auto got = protection_level_from_str(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  auto bad = protection_level_from_str("key file");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown protection level: key file");
  EXPECT_EQ(debug_name(ProtectionLevel::KeyFile), "KeyFile");
  EXPECT_EQ(to_string(ProtectionLevel::KeyFile), "keyfile");
  // "Password" is the debug spelling; the JSON text is "password", and no case folding bridges the
  // two.
  EXPECT_FALSE(protection_level_from_json_text("Password"));
}

// The network fixes the number of decimals: 9 for SOL, 8 for BTC, 18 for ETH. So 1500000000 on
// Solana is 1.500000000 in the plain form. The compact form drops trailing zeros, and the point
// too when no fraction is left; the grouped form keeps all decimals and puts commas in the whole
// part only.
TEST(WalletModel, BalanceFormats) {
  struct Row {
    std::uint64_t balance;
    Network net;
    const char *plain, *compact, *grouped;
  };
  // The rows sit on the edges: 100 SOL gets no comma while 1000 SOL is the first size that does,
  // zero keeps one digit before the point, and UINT64_MAX has 20 digits, of which 18 go behind the
  // point and leave 18 in front.
  const Row rows[] = {
      {1500000000, Network::Solana, "1.500000000 SOL", "1.5 SOL", "1.500000000 SOL"},
      {3000000000, Network::Solana, "3.000000000 SOL", "3 SOL", "3.000000000 SOL"},
      {1, Network::Solana, "0.000000001 SOL", "0.000000001 SOL", "0.000000001 SOL"},
      {0, Network::Solana, "0.000000000 SOL", "0 SOL", "0.000000000 SOL"},
      {1234567000000000, Network::Solana, "1234567.000000000 SOL", "1234567 SOL", "1,234,567.000000000 SOL"},
      {1, Network::Bitcoin, "0.00000001 BTC", "0.00000001 BTC", "0.00000001 BTC"},
      {1000000000000, Network::Solana, "1000.000000000 SOL", "1000 SOL", "1,000.000000000 SOL"},
      {100000000000, Network::Solana, "100.000000000 SOL", "100 SOL", "100.000000000 SOL"},
      {UINT64_MAX, Network::Ethereum, "18.446744073709551615 ETH", "18.446744073709551615 ETH",
       "18.446744073709551615 ETH"},
  };
  for (const auto& r : rows) {
    Wallet w;
    w.balance = r.balance;
    w.network = r.net;
    EXPECT_EQ(w.format_balance(), r.plain);
    EXPECT_EQ(w.format_balance_compact(), r.compact);
    EXPECT_EQ(w.format_balance_grouped(), r.grouped);
  }
}

TEST(WalletModel, Shortening) {
  Wallet w;
  w.public_address = "ABCDEFGHIJKL";
  // Twelve characters stay whole, because the short form is itself 5 + 3 + 4 = 12 long; from
  // thirteen on, the middle is replaced.
  EXPECT_EQ(w.short_address(), "ABCDEFGHIJKL");
  w.public_address = "ABCDEFGHIJKLM";
  EXPECT_EQ(w.short_address(), "ABCDE...JKLM");
  w.id = "3f2a1c9e-0000-4000-8000-000000000000";
  EXPECT_EQ(w.short_id(), "3f2a");
  TokenBalance t;
  t.mint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  // A mint keeps six leading characters where an address keeps five; both keep the last four.
  EXPECT_EQ(t.short_mint(), "EPjFWd...Dt1v");
}

TEST(WalletModel, TokenAmountsAndWellKnownTokens) {
  EXPECT_EQ(TokenBalance::format_amount(1500000, 6), "1.500000");
  EXPECT_EQ(TokenBalance::format_amount(5, 6), "0.000005");
  // With zero decimals there is no point at all.
  EXPECT_EQ(TokenBalance::format_amount(1500, 0), "1500");
  EXPECT_EQ(TokenBalance::format_amount(UINT64_MAX, 19), "1.8446744073709551615");
  // 10^25 does not fit in 64 bits, so scaling by a uint64_t power of ten cannot give this result;
  // the digit has to be padded with 24 zeros behind the point.
  EXPECT_EQ(TokenBalance::format_amount(7, 25), "0.0000000000000000000000007");

  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  // With neither symbol nor name given, both come from the well-known list by mint, and amount_ui
  // is derived: 2500000 with 6 decimals is 2.500000.
  auto t = TokenBalance::create(usdc, "acct", 2500000, 6, std::nullopt, std::nullopt);
  EXPECT_EQ(t.symbol, "USDC");
  EXPECT_EQ(t.name, "USD Coin");
  EXPECT_EQ(t.amount_ui, "2.500000");
  // A symbol from the caller switches the lookup off for the name as well, so a custom symbol is
  // never paired with the listed name.
  auto u = TokenBalance::create(usdc, "acct", 1, 6, "MINE", std::nullopt);
  EXPECT_EQ(u.symbol, "MINE");
  EXPECT_FALSE(u.name);

  // The size is pinned, so adding or removing a listed token means changing this number too.
  EXPECT_EQ(well_known_tokens().size(), 24u);
  EXPECT_EQ(lookup_well_known_token("So11111111111111111111111111111111111111112").first, "wSOL");
  // Mint addresses are base58, where case carries meaning: a lower-case first letter is a
  // different address, and a miss leaves both halves of the pair empty.
  auto miss = lookup_well_known_token("so11111111111111111111111111111111111111112");
  EXPECT_FALSE(miss.first);
  EXPECT_FALSE(miss.second);
}

// The hash is the first 16 hex digits, that is 8 bytes, of the SHA-256 of the file's content, and
// it exists only for a KeyFile wallet whose file can be read.
TEST(WalletModel, KeyfileHash) {
  const zazu_test::TempDir dir("zazu-kf");
  const auto file = dir / "key";
  { std::ofstream(file) << "abc"; }
  Wallet w;
  w.protection_level = ProtectionLevel::KeyFile;
  w.key_file_path = file.string();
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
  EXPECT_EQ(w.keyfile_hash(), "ba7816bf8f01cfea");
  // The path is still set and the file still exists, so the protection level alone turns the hash
  // off.
  w.protection_level = ProtectionLevel::Password;
  EXPECT_FALSE(w.keyfile_hash());
  w.protection_level = ProtectionLevel::KeyFile;
  // A missing file gives no value, not the hash of empty content.
  w.key_file_path = (dir / "missing").string();
  EXPECT_FALSE(w.keyfile_hash());
  w.key_file_path.reset();
  EXPECT_FALSE(w.keyfile_hash());
}

TEST(WalletModel, ErrorTexts) {
  // One text covers both causes, so a caller cannot tell a wrong password from damaged data.
  EXPECT_EQ(WalletError::decryption().text(), "decryption error: wrong password or corrupted data");
  EXPECT_EQ(WalletError::invalid_private_key().text(), "invalid private key");
  EXPECT_EQ(WalletError::encryption("x").text(), "encryption error: x");
  EXPECT_EQ(WalletError::invalid_seed_phrase("x").text(), "invalid seed phrase: x");
  EXPECT_EQ(WalletError::key_derivation("salt is too short").text(), "key derivation error: salt is too short");
  EXPECT_EQ(WalletError::unsupported_network("bitcoin").text(), "unsupported network: bitcoin");
  EXPECT_EQ(WalletError::rpc("timeout").text(), "RPC error: timeout");
  EXPECT_EQ(WalletError::rpc("timeout").debug_string(), "Rpc(\"timeout\")");
}

// ---------------------------------------------------------------- JSON forms

#include "model/model_json.hpp"

namespace {
// Returns a complete valid wallet document, with the first occurrence of replace_from swapped for
// replace_to; without arguments it comes back unchanged.
std::string wallet_json(const std::string& replace_from = "", const std::string& replace_to = "") {
  std::string s =
      R"({"id":"3F2A1C9E-1111-4222-8333-444455556666","name":"main","network":"solana","public_address":"Addr1",)"
      R"("private_key_hash":"ab","created_at":"2025-01-02T03:04:05.5+01:00","balance":1500000000,)"
      R"("protection_level":"keyfile","unlock_timeout_secs":300,"custom_cluster":null,"custom_rpc_url":"http://x",)"
      R"("auto_refresh_secs":30,"key_file_path":"/k","pinned":true})";
  // The fragment must occur in the document exactly as written: otherwise find gives npos and
  // replace throws std::out_of_range.
  if (!replace_from.empty()) s.replace(s.find(replace_from), replace_from.size(), replace_to);
  return s;
}
}  // namespace

TEST(WalletJson, ReadsTheWalletList) {
  auto w = read_wallet(wallet_json());
  ASSERT_TRUE(w) << w.error().text();
  // The document spells the UUID in upper case; reading normalises it to lower case.
  EXPECT_EQ(w->id, "3f2a1c9e-1111-4222-8333-444455556666");
  // The +01:00 offset is taken off: 03:04:05.5 there is 02:04:05.5 in UTC, with the half second
  // kept.
  EXPECT_EQ(w->created_at, *zazu_base::parse_rfc3339("2025-01-02T02:04:05.5Z"));
  EXPECT_EQ(w->protection_level, ProtectionLevel::KeyFile);
  EXPECT_FALSE(w->custom_cluster);
  EXPECT_EQ(w->custom_rpc_url, "http://x");
  EXPECT_TRUE(w->pinned);

  auto alias = read_wallet(wallet_json("\"public_address\"", "\"address\""));
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->public_address, "Addr1");

  // Leaves out the hash, refresh, pinned, key file and custom endpoint fields, which then take
  // their defaults, and adds an unknown key "x" whose array value is skipped.
  auto defaults = read_wallet(
      R"({"id":"3f2a1c9e-1111-4222-8333-444455556666","name":"n","network":"bitcoin","address":"A",)"
      R"("created_at":"2025-01-02T03:04:05Z","balance":0,"protection_level":"password","unlock_timeout_secs":1,"x":[1]})");
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->private_key_hash, "");
  EXPECT_EQ(defaults->auto_refresh_secs, 0u);
  EXPECT_FALSE(defaults->pinned);
  EXPECT_EQ(defaults->network, Network::Bitcoin);
}

TEST(WalletJson, Refusals) {
  struct Case {
    std::string json;
    const char* text;
  };
  // Each text is only a prefix of the error, so columns need not be counted. "address" next to
  // "public_address" is a duplicate because both name one field, and "none" is refused although
  // protection_level_from_str takes it as an alias.
  const Case cases[] = {
      {wallet_json("\"public_address\":\"Addr1\",", ""), "missing field `public_address` at line 1 column "},
      {wallet_json("\"network\":\"solana\"", "\"network\":\"Solana\""),
       "unknown variant `Solana`, expected one of `solana`, `bitcoin`, `ethereum` at line 1 column "},
      {wallet_json("\"pinned\":true", "\"pinned\":true,\"address\":\"B\""), "duplicate field `public_address`"},
      {wallet_json("\"balance\":1500000000", "\"balance\":-1"), "invalid value: integer `-1`, expected u64"},
      {wallet_json("\"protection_level\":\"keyfile\"", "\"protection_level\":\"none\""), "unknown variant `none`"},
      {wallet_json("3F2A1C9E-1111", "nope-1111"), "invalid UUID text"},
      {wallet_json("2025-01-02T03", "2025-13-02T03"), "input is out of range"},
      {"5", "invalid type: integer `5`, expected struct Wallet at line 1 column 1"},
      {"[]", "invalid length 0, expected struct Wallet with 14 elements"},
  };
  for (const auto& c : cases) {
    auto w = read_wallet(c.json);
    ASSERT_FALSE(w) << c.json;
    EXPECT_TRUE(w.error().text().starts_with(c.text)) << w.error().text();
  }
}

TEST(WalletJson, TokenBalance) {
  // The document has no symbol or name; they read as empty and are written back as explicit nulls,
  // so the output is longer than the input.
  auto t = read_token_balance(R"({"mint":"M","token_account":"T","amount":5,"amount_ui":"0.000005","decimals":6})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->amount, 5u);
  EXPECT_FALSE(t->symbol);
  EXPECT_EQ(zazu_json::write(*t),
            R"({"mint":"M","token_account":"T","amount":5,"amount_ui":"0.000005","decimals":6,"symbol":null,"name":null})");
  // 256 is one more than the largest u8, so it must be refused and not wrap to 0.
  auto bad = read_token_balance(R"({"mint":"M","token_account":"T","amount":5,"amount_ui":"x","decimals":256})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("invalid value: integer `256`, expected u8")) << bad.error().text();
  auto str = read_token_balance("\"x\"");
  EXPECT_TRUE(str.error().text().starts_with("invalid type: string \"x\", expected struct TokenBalance"));
}

// A value is stored under its JSON text, and both read back to it: the
// database writes the one and the daemon's answers the other.
TEST(WalletJson, StoredTextsAreTheJsonTexts) {
  // A new enum value has to be added to these lists by hand, or its round trip goes unchecked.
  for (auto n : {Network::Solana, Network::Bitcoin, Network::Ethereum}) {
    EXPECT_EQ(to_string(n), zazu_json::name_of(n));
    EXPECT_EQ(network_from_json_text(to_string(n)), n);
  }
  for (auto p : {ProtectionLevel::Cleartext, ProtectionLevel::Password, ProtectionLevel::KeyFile}) {
    EXPECT_EQ(to_string(p), zazu_json::name_of(p));
    EXPECT_EQ(protection_level_from_json_text(to_string(p)), p);
  }
  for (auto s : {RequestStatus::Pending, RequestStatus::Approved, RequestStatus::Denied}) {
    EXPECT_EQ(to_string(s), zazu_json::name_of(s));
    EXPECT_EQ(request_status_from_text(to_string(s)), s);
    EXPECT_EQ(zazu_json::read<RequestStatus>("\"" + std::string(to_string(s)) + "\""), s);
  }
  EXPECT_EQ(debug_name(RequestStatus::Approved), "Approved");
  // Status text is matched exactly, with neither case folding nor trimming.
  EXPECT_FALSE(request_status_from_text("Pending"));
  EXPECT_FALSE(request_status_from_text("pending "));
}
