// Key generation and import: BIP-39, SLIP-0010 presets, raw keys, and the
// short-lived key token; addresses cross-checked with bip39 + ed25519-hd-key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base/encoding.hpp"
#include "peers.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "wallet/bip39.hpp"
#include "wallet/keygen.hpp"
#include "wallet/slk_token.hpp"

using namespace zazu_wallet;
using namespace zazu_wallet::keygen;
using nlohmann::json;

namespace {
// Eleven words at index 0 plus "about" at index 3. The last word carries 7 entropy bits and the
// 4-bit checksum, so 16 zero bytes with checksum 0011 end in index 3.
const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kPhrase24 =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal winner thank year wave "
    "sausage worth title";

std::string err_text(const WalletError& e) { return e.text(); }
}  // namespace

TEST(Bip39, EntropyVectorsAndSeed) {
  struct Case {
    std::string entropy;
    std::string phrase;
  } cases[] = {
      {"00000000000000000000000000000000", kAbandon},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", kPhrase24},
      {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
  };
  // Each case runs both ways: entropy to phrase, then phrase through the parser and back. 32 hex
  // digits are 128 bits plus a 4-bit checksum, 132 = 12 words of 11 bits; 64 digits give 256 + 8 =
  // 264 bits, 24 words.
  for (const auto& c : cases) {
    auto m = bip39::from_entropy(*zazu_base::hex_decode(c.entropy));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->phrase.view(), c.phrase);
    auto back = bip39::parse(c.phrase);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->phrase.view(), c.phrase);
  }
  // The published test vector (passphrase "TREZOR").
  auto m = bip39::parse(kAbandon);
  EXPECT_EQ(zazu_base::hex_encode(bip39::to_seed(*m, "TREZOR").span()),
            "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f00169"
            "8e7463b04");
  // 2048 is 2^11, which is why a word stands for 11 bits. The first and last words pin the order
  // of the list as well as its size, since a word's position is its value.
  EXPECT_EQ(bip39::english_words().size(), 2048u);
  EXPECT_EQ(bip39::english_words().front(), "abandon");
  EXPECT_EQ(bip39::english_words().back(), "zoo");
}

TEST(Bip39, ParserTexts) {
  std::string eleven = kAbandon.substr(0, kAbandon.rfind(' '));
  std::string capital = kAbandon;
  // The replacement has the same 7 letters, so only the case differs. The parser itself refuses a
  // capital; the import tests further down show capitals accepted one level up.
  capital.replace(0, 7, "Abandon");
  std::string bad_sum = kAbandon;
  // "zoo" is in the word list and the count stays at 12, so this phrase can fail on nothing but
  // the checksum.
  bad_sum.replace(bad_sum.rfind(' ') + 1, 5, "zoo");
  struct Case {
    std::string phrase;
    std::string error;
  } cases[] = {
      {eleven, "mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"},
      {"", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
      {kAbandon + " " + kAbandon + " abandon", "mnemonic has an invalid word count: 25. Word count must be 12, 15, 18, 21, or 24"},
      {capital, "mnemonic contains an unknown word (word 1)"},
      {"abandon abandon abandon abandon abandon xyzzy abandon abandon abandon abandon abandon about",
       "mnemonic contains an unknown word (word 6)"},
      {"abandon abandon abandon abandon abandon aband\xff abandon abandon abandon abandon abandon about",
       "mnemonic contains an unknown word (word 6)"},
      {bad_sum, "the mnemonic has an invalid checksum"},
  };
  for (const auto& c : cases) {
    auto r = bip39::parse(c.phrase);
    // Stops the test if a phrase is accepted, because the next line reads error(), which an
    // expected holding a value does not have.
    ASSERT_FALSE(r) << c.phrase;
    EXPECT_EQ(r.error(), c.error) << c.phrase;
  }
  // White space of any kind separates words; NFKD folds compatibility forms
  // (an ideographic space, full-width letters) to the plain ones.
  std::string odd = "\n  abandon\u3000abandon\tabandon  abandon abandon abandon abandon abandon abandon abandon abandon "
                    "\xef\xbd\x81\xef\xbd\x82out\r\n";  // "ａｂout"
  // The phrase handed back is rebuilt from the recognised words with single spaces, so it equals
  // kAbandon byte for byte whatever separators came in.
  auto r = bip39::parse(odd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phrase.view(), kAbandon);
}

TEST(Keygen, ImportErrorsAndPrecedence) {
  std::string eleven = kAbandon.substr(0, kAbandon.rfind(' '));
  struct Case {
    // The calls run while the array is initialised, so the loop below only compares outcomes that
    // already exist.
    std::expected<GeneratedWallet, WalletError> result;
    std::string text;
  } cases[] = {
      {import_from_seed_phrase(Network::Solana, eleven, DerivationType::Bip44, 0),
       "invalid seed phrase: mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"},
      // A bad phrase is reported before an unsupported network.
      {import_from_seed_phrase(Network::Ethereum, eleven, DerivationType::Bip44, 0),
       "invalid seed phrase: mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"},
      {import_from_seed_phrase(Network::Bitcoin, kAbandon, DerivationType::Bip44, 0), "unsupported network: bitcoin"},
      {generate_wallet(Network::Ethereum, false, DerivationType::Bip44, 0), "unsupported network: ethereum"},
      {import_from_seed_phrase(Network::Solana, kAbandon, DerivationType::SolanaCli, 1),
       "key derivation error: Solana CLI derivation does not support account index"},
      {import_from_private_key(Network::Solana, std::vector<std::uint8_t>(33, 1)), "invalid private key"},
      {import_from_private_key(Network::Solana, std::vector<std::uint8_t>{}), "invalid private key"},
      {import_from_private_key(Network::Ethereum, std::vector<std::uint8_t>(33, 1)), "unsupported network: ethereum"},
  };
  // The two imports check in different orders: with a seed phrase the phrase is judged before the
  // network, with a private key the network comes first, so 33 bytes for Ethereum give the
  // network's error and not the key's.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(err_text(c.result.error()), c.text);
  }
  // The keypair form takes the 32-byte seed alone; 64 bytes are refused here although
  // import_from_private_key accepts that length.
  EXPECT_EQ(seed_to_keypair_bytes(std::vector<std::uint8_t>(64, 1)).error().text(), "invalid private key");
}

// A phrase as a person types it: capitals and extra white space give the
// wallet of the phrase itself, whose stored phrase is the word list's.
TEST(Keygen, ImportTakesThePhraseAsTyped) {
  auto plain = import_from_seed_phrase(Network::Solana, kAbandon, DerivationType::Bip44, 0);
  ASSERT_TRUE(plain);
  std::string typed = "  " + kAbandon + "\n";
  // Offset 2 skips the two leading spaces, so exactly the first word is replaced.
  typed.replace(2, 7, "ABANDON");
  // The first word fills offsets 2 to 8 and its space is at 9. Searching from 10 finds the space
  // after the second word, at 17, and widens it to five characters including a tab.
  typed.replace(typed.find(' ', 10), 1, "   \t ");
  typed.replace(typed.rfind("about"), 5, "About");
  auto loose = import_from_seed_phrase(Network::Solana, typed, DerivationType::Bip44, 0);
  ASSERT_TRUE(loose) << err_text(loose.error());
  EXPECT_EQ(loose->public_address, plain->public_address);
  EXPECT_EQ(loose->seed_phrase.view(), kAbandon);
  // "Abandon", ten plain words and "abandonx" make 12, so the count is right and the unknown last
  // word is what must be refused: tolerance for case and spacing does not extend to spelling.
  auto wrong = import_from_seed_phrase(Network::Solana, "Abandon " + kAbandon.substr(0, kAbandon.rfind(' ')) + "x",
                                       DerivationType::Bip44, 0);
  ASSERT_FALSE(wrong);
}

TEST(Keygen, PrivateKeyImportAndKeypairForm) {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  auto a = import_from_private_key(Network::Solana, key);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->seed_phrase.empty());
  // A 64-byte key whose second half does not match: the first half decides.
  std::vector<std::uint8_t> full = key;
  // resize keeps the 32 key bytes and appends 32 bytes of 0x55, which are not the public key of
  // that seed.
  full.resize(64, 0x55);
  auto b = import_from_private_key(Network::Solana, full);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->public_address.view(), b->public_address.view());
  auto kp = seed_to_keypair_bytes(key);
  ASSERT_TRUE(kp);
  // The 64 bytes are the seed followed by the public key: this checks the first half, and the next
  // line encodes the second half to compare it with the address.
  EXPECT_TRUE(std::equal(key.begin(), key.end(), kp->bytes));
  EXPECT_EQ(zazu_solana::base58_encode(std::span<const std::uint8_t>(kp->bytes + 32, 32)), a->public_address.view());
  auto addr = zazu_solana::base58_decode(a->public_address.view());
  EXPECT_EQ(addr->size(), 32u);
}

TEST(Keygen, PathsAndGeneration) {
  EXPECT_EQ(path_string_with_account(DerivationType::Bip44, 2), "m/44'/501'/2'/0'");
  // The path text for SolanaCli ignores the account and does not refuse it; it is the import that
  // rejects a non-zero one.
  EXPECT_EQ(path_string_with_account(DerivationType::SolanaCli, 7), "(raw seed)");
  EXPECT_EQ(path_string_with_account(DerivationType::Legacy, 0), "m/44'/501'/0'");
  EXPECT_EQ(path_string_with_account(DerivationType::LedgerLive, 7), "m/44'/501'/7'/0'/0'");
  for (bool longer : {false, true}) {
    auto g = generate_wallet(Network::Solana, longer, DerivationType::Bip44, 0);
    ASSERT_TRUE(g);
    auto m = bip39::parse(g->seed_phrase.view());
    ASSERT_TRUE(m) << "generated phrase does not parse";
    EXPECT_EQ(m->word_count(), longer ? 24u : 12u);
    // Importing the generated phrase with the same preset and account must lead back to the same
    // address, otherwise a written-down phrase would not restore the wallet.
    auto again = import_from_seed_phrase(Network::Solana, g->seed_phrase.view(), DerivationType::Bip44, 0);
    EXPECT_EQ(again->public_address.view(), g->public_address.view());
  }
  auto g1 = generate_wallet(Network::Solana, false, DerivationType::Bip44, 0);
  auto g2 = generate_wallet(Network::Solana, false, DerivationType::Bip44, 0);
  EXPECT_NE(g1->seed_phrase.view(), g2->seed_phrase.view());
}

TEST(CrossCheck, PresetAddressesMatchBip39AndEd25519HdKey) {
  // Without the peer packages this fails instead of skipping, so a run lacking the cross-check
  // cannot pass unnoticed.
  if (!zazu_peers::installed()) FAIL() << zazu_peers::kNotInstalled;
  struct Case {
    DerivationType type;
    std::uint32_t account;
    std::string path;
  };
  std::vector<Case> cases;
  for (std::uint32_t a : {0u, 1u, 7u}) {
    cases.push_back({DerivationType::Bip44, a, "m/44'/501'/" + std::to_string(a) + "'/0'"});
    cases.push_back({DerivationType::Legacy, a, "m/44'/501'/" + std::to_string(a) + "'"});
    cases.push_back({DerivationType::LedgerLive, a, "m/44'/501'/" + std::to_string(a) + "'/0'/0'"});
  }
  // Added outside the loop because this preset takes account 0 only. With three presets for three
  // accounts, that makes 10 cases per phrase.
  cases.push_back({DerivationType::SolanaCli, 0, "raw"});
  // req and ours grow in step, so ours[i] is the wallet's answer to req[i]: one seed and 10
  // addresses per phrase, 22 entries in all. An entry pushed to only one of them would shift every
  // later comparison.
  json req = json::array();
  std::vector<std::string> ours;
  std::set<std::string> distinct;
  for (const std::string& phrase : {kAbandon, kPhrase24}) {
    req.push_back({{"op", "seed"}, {"mnemonic", phrase}});
    ours.push_back(zazu_base::hex_encode(bip39::to_seed(*bip39::parse(phrase)).span()));
    for (const auto& c : cases) {
      auto w = import_from_seed_phrase(Network::Solana, phrase, c.type, c.account);
      ASSERT_TRUE(w);
      EXPECT_EQ(w->seed_phrase.view(), phrase);
      ours.push_back(std::string(w->public_address.view()));
      // Only addresses go into the set, not the seeds, so the final count is 2 * 10 = 20.
      distinct.insert(ours.back());
      req.push_back({{"op", "derive"}, {"mnemonic", phrase}, {"path", c.path}});
    }
  }
  auto ans = zazu_peers::crosscheck(req);
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], ans[i].get<std::string>()) << req[i].dump();
  EXPECT_EQ(distinct.size(), 2 * cases.size());  // every preset and account gives its own address
}

TEST(Keygen, SloppyTypingImportsTheSameWallet) {
  auto clean = import_from_seed_phrase(Network::Solana, kAbandon, DerivationType::Bip44, 0);
  std::string sloppy = kAbandon;
  // The search resumes at p + 2, past both spaces; from p + 1 it would find the second of the pair
  // and insert forever. The first gap, at 7, becomes 7 and 8, and the search from 9 finds the next
  // at 16.
  for (std::size_t p = sloppy.find(' '); p != std::string::npos; p = sloppy.find(' ', p + 2)) sloppy.insert(p, " ");
  sloppy += "\n";
  auto w = import_from_seed_phrase(Network::Solana, sloppy, DerivationType::Bip44, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->public_address.view(), clean->public_address.view());
  EXPECT_EQ(w->seed_phrase.view(), kAbandon);
}

TEST(SlkToken, FormatAndRandomness) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    // The token stays in a named local because the view below does not own its characters.
    auto t = slk_token::generate_slk_token();
    std::string_view v = t.view();
    ASSERT_TRUE(v.starts_with("slk_"));
    auto body = v.substr(4);
    // A 24-byte value in base58 is shortest when all bytes are zero, one "1" each, so 24
    // characters. At about 5.86 bits a character, 192 bits need at most 33.
    EXPECT_GE(body.size(), 24u);
    EXPECT_LE(body.size(), 33u);
    auto bytes = zazu_solana::base58_decode(body);
    ASSERT_TRUE(bytes) << v;
    EXPECT_EQ(bytes->size(), 24u);
    // insert reports false for a token seen before. The text is copied into the set since the
    // token itself ends with this pass of the loop.
    EXPECT_TRUE(seen.insert(std::string(v)).second);
  }
}
