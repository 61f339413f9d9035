// The Solana wire layer, checked against fixed vectors and against the npm
// implementations (@solana/web3.js, @solana/spl-token) for the same inputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "base/encoding.hpp"
#include "peers.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "solana/message.hpp"
#include "solana/programs.hpp"

using namespace zazu_solana;
using nlohmann::json;

namespace {

// Dereferences the decode result without a check, so call it with well-formed hex only.
std::vector<std::uint8_t> unhex(std::string_view h) { return *zazu_base::hex_decode(h); }

// Same precondition as unhex: the text must be a valid 32-byte key, because the parse result is
// dereferenced unchecked.
Pubkey key_of(std::string_view b58) { return *Pubkey::parse(b58); }

// Builds a repeatable seed whose bytes count upward from n * 31, wrapping at 256. For n = 1 they
// run 31 to 62; for n = 40 the start is 1240 mod 256 = 216, so they run 216 to 247. Different n
// give different seeds because 31 is odd, so tests can use n as the identity of a key.
std::array<std::uint8_t, 32> seed_n(std::uint8_t n) {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(n * 31 + i);
  return s;
}

// Has to be a macro: FAIL() returns from the enclosing function, and only expanded in the test
// body does that end the test. A machine without the npm peers gets a failure, not a silent skip.
#define REQUIRE_PEERS() \
  if (!zazu_peers::installed()) FAIL() << zazu_peers::kNotInstalled

}  // namespace

TEST(Base58, KnownVectorsAndRoundTrip) {
  // Each leading zero byte turns into one '1', and the rest is converted as a single big number.
  // So 000001 gives "11" for the two zeros and "2" for the value one, and 32 zero bytes give 32
  // ones.
  struct Case {
    std::string hex;
    std::string text;
  } cases[] = {
      {"", ""},
      {"00", "1"},
      {"000001", "112"},
      {"48656c6c6f20576f726c64", "JxF12TrwUP45BMd"},
      {"0000287fb4cd", "11233QC4"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "11111111111111111111111111111111"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base58_encode(unhex(c.hex)), c.text) << c.hex;
    auto back = base58_decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(zazu_base::hex_encode(*back), c.hex);
  }
  // The fixed seed makes a failing input come back on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> v(rng() % 70);
    // Every third vector draws its bytes from 0 and 1 only, which makes runs of leading zeros
    // common. Uniform bytes would seldom exercise that special case.
    for (auto& b : v) b = static_cast<std::uint8_t>(rng() % (i % 3 == 0 ? 2 : 256));
    auto back = base58_decode(base58_encode(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
  for (std::string bad : {"0", "O", "I", "l", "abc+", "ä", " 1"}) EXPECT_FALSE(base58_decode(bad)) << bad;
}

TEST(Keys, ParserTexts) {
  // The texts are compared exactly, so rewording an error in the parser breaks this table. "abc"
  // is valid Base58 but decodes to fewer than 32 bytes, which is why it gets the size error and
  // not the alphabet one.
  struct Case {
    std::string input;
    std::string error;  // empty: parses
  } pubkeys[] = {
      {"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", ""},
      {"11111111111111111111111111111111", ""},
      {"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ50A", "Invalid Base58 string"},  // '0' is outside the alphabet
      {"abc", "String is the wrong size"},
      {"", "String is the wrong size"},
      {std::string(45, '2'), "String is the wrong size"},
      {std::string(45, '0'), "String is the wrong size"},  // length is checked first
  };
  // An accepted key must also print back as the same text, which shows that parsing lost nothing.
  for (const auto& c : pubkeys) {
    auto r = Pubkey::parse(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(r->to_base58(), c.input);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().text, c.error) << c.input;
    }
  }
  // Signatures have their own wording. 64 bytes need at most 88 Base58 characters, so 89 is
  // already too long, while the short "0abc" fails on its alphabet before its size matters.
  EXPECT_EQ(Signature::parse("abc").error().text, "string decoded to wrong size for signature");
  EXPECT_EQ(Signature::parse("0abc").error().text, "failed to decode string to signature");
  EXPECT_EQ(Signature::parse(std::string(89, '2')).error().text, "string decoded to wrong size for signature");
  Signature s;
  s.bytes.fill(7);
  EXPECT_EQ(Signature::parse(s.to_base58())->bytes, s.bytes);
}

// The encoding stores seven bits per byte, lowest first, with the high bit meaning that another
// byte follows. 0x80 therefore becomes 80 01, and 0xffff becomes ff ff 03 because two bits remain
// for the third byte. The refused ffff07 would stand for 127 + 127 * 128 + 7 * 16384 = 131071.
TEST(CompactU16, Encodings) {
  struct Case {
    std::uint16_t value;
    std::string hex;
  } cases[] = {{0, "00"}, {0x7f, "7f"}, {0x80, "8001"}, {0xff, "ff01"}, {0x3fff, "ff7f"}, {0x4000, "808001"}, {0xffff, "ffff03"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    append_compact_u16(out, c.value);
    EXPECT_EQ(zazu_base::hex_encode(out), c.hex) << c.value;
  }
  // A transaction whose signature count is written with a redundant byte, or
  // beyond 16 bits, is refused.
  for (std::string bad : {"8000", "ffff07", ""}) EXPECT_FALSE(parse_versioned_transaction(unhex(bad))) << bad;
}

TEST(Ed25519, Rfc8032VectorOne) {
  auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // The fixed-extent span requires exactly 32 bytes behind the pointer, which the 64 hex digits
  // above supply.
  auto kp = Keypair::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  EXPECT_EQ(zazu_base::hex_encode(kp.pubkey().bytes), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // This vector signs the empty message, hence the empty braces here and in both verifications.
  auto sig = kp.sign({});
  EXPECT_EQ(zazu_base::hex_encode(sig.bytes),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465514143"
            "8e7a100b");
  EXPECT_TRUE(ed25519_verify(kp.pubkey(), {}, sig));
  // A single flipped bit must be enough to make verification fail.
  sig.bytes[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(kp.pubkey(), {}, sig));
  // The 64-byte form trusts only its first half.
  std::vector<std::uint8_t> full(seed);
  // The second half becomes 0xaa filler that does not match the seed's public key. The pair must
  // still load, with its public key derived from the seed.
  full.resize(64, 0xaa);
  EXPECT_EQ(Keypair::from_bytes(full)->pubkey(), kp.pubkey());
}

TEST(CrossCheck, OnCurveMatchesWeb3) {
  REQUIRE_PEERS();
  // Fixed seed, so the same 60 random keys are tested on each run.
  std::mt19937 rng(11);
  std::vector<std::array<std::uint8_t, 32>> keys;
  keys.push_back({});  // y = 0: x^2 = -1 has a root
  std::array<std::uint8_t, 32> y1{};
  y1[0] = 1;  // y = 1: x = 0
  keys.push_back(y1);
  // Two encodings the runtime's decompression accepts but a strict point
  // parser refuses: y at or above p (taken mod p) and x = 0 with the sign bit
  // set. The runtime's rule decides which addresses are program addresses.
  std::array<std::uint8_t, 32> big;
  big.fill(0xff);  // y = 2^255 - 1 = 18 mod p
  std::array<std::uint8_t, 32> y1_neg = y1;
  y1_neg[31] = 0x80;
  EXPECT_TRUE(is_on_curve(big));
  EXPECT_TRUE(is_on_curve(y1_neg));
  std::array<std::uint8_t, 32> y18{};
  y18[0] = 18;
  // Both encodings reduce to y = 18. They differ in the sign bit too, but that selects between the
  // two roots for x and has no say in whether a root exists.
  EXPECT_EQ(is_on_curve(big), is_on_curve(y18));
  for (int i = 0; i < 60; ++i) {
    std::array<std::uint8_t, 32> k;
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
    keys.push_back(k);
  }
  // All keys go to the peer in one batch, and the answers are matched to them by index.
  json req = json::array();
  for (const auto& k : keys) req.push_back({{"op", "oncurve"}, {"key", zazu_base::hex_encode(k)}});
  auto ans = zazu_peers::crosscheck(req);
  int on = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(is_on_curve(keys[i]), ans[i].get<bool>()) << zazu_base::hex_encode(keys[i]);
    on += ans[i].get<bool>();
  }
  // Guards against a comparison that agrees trivially. About half of random values are valid y
  // coordinates, so of the 62 keys roughly 30 should be on the curve; a peer that gave the same
  // answer to everything would fail one of these bounds.
  EXPECT_GT(on, 5);
  EXPECT_LT(on, static_cast<int>(keys.size()) - 5);
}

TEST(CrossCheck, DerivedAddressesMatchSplToken) {
  REQUIRE_PEERS();
  std::vector<Pubkey> wallets, mints;
  for (std::uint8_t i = 0; i < 6; ++i) wallets.push_back(Keypair::from_seed(seed_n(i)).pubkey());
  mints = {key_of("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"), key_of("So11111111111111111111111111111111111111112"),
           Keypair::from_seed(seed_n(40)).pubkey()};
  // An off-curve owner (a PDA) has an associated account too.
  wallets.push_back(associated_token_address(wallets[0], token_program(), mints[0]));
  // Requests and expected texts are appended in step, so that ours[i] belongs to ans[i]. Keep both
  // pushes together when adding a case.
  json req = json::array();
  std::vector<std::string> ours;
  // Seven wallets, three mints and two token programs make 42 requests. The program is part of the
  // derivation, so the same wallet and mint have a different account under each one.
  for (const auto& w : wallets)
    for (const auto& m : mints)
      for (const Pubkey* p : {&token_program(), &token_2022_program()}) {
        req.push_back({{"op", "ata"}, {"wallet", w.to_base58()}, {"mint", m.to_base58()}, {"program", p->to_base58()}});
        ours.push_back(associated_token_address(w, *p, m).to_base58());
      }
  for (const auto& m : mints) {
    req.push_back({{"op", "metadata"}, {"mint", m.to_base58()}});
    ours.push_back(token_metadata_address(m).to_base58());
  }
  // Plain PDAs with odd seeds, bump included.
  std::vector<std::vector<std::uint8_t>> seeds = {{}, {1, 2, 3}, std::vector<std::uint8_t>(32, 9)};
  // These requests add nothing to ours, since the peer answers them with an address and bump pair
  // instead of a plain string. They must stay last: with 42 + 3 = 45 texts in ours, their answers
  // start at index 45.
  for (const auto& s : seeds) {
    req.push_back({{"op", "pda"}, {"seeds", json::array({zazu_base::hex_encode(s)})}, {"program", kSystemProgramId}});
  }
  auto ans = zazu_peers::crosscheck(req);
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], ans[i].get<std::string>()) << req[i].dump();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // The inner braces make a list holding one seed, so seeds[i] is passed whole and not as
    // several one-byte seeds.
    auto r = find_program_address({seeds[i]}, system_program());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.to_base58(), ans[ours.size() + i][0].get<std::string>());
    // The bump is compared as well, because the search has to settle on the same value as the
    // peer, not merely on some off-curve address.
    EXPECT_EQ(r->second, ans[ours.size() + i][1].get<int>());
  }
}

TEST(ProgramAddress, SeedLimits) {
  // One byte more than the 32 a single seed may have.
  std::vector<std::uint8_t> long_seed(33, 1);
  EXPECT_EQ(create_program_address({long_seed}, system_program()).error().text, kMaxSeedLengthExceeded);
  std::vector<std::uint8_t> one{1};
  // Sixteen seeds are the maximum, and the search needs one more place for the bump, so a full
  // list is refused. All the spans view the same vector, which must outlive the call.
  Seeds sixteen(16, std::span<const std::uint8_t>(one));
  EXPECT_EQ(find_program_address(sixteen, system_program()).error().text, kMaxSeedLengthExceeded);
  // An address on the curve is refused.
  bool refused = false;
  // Tries one-byte seeds until a hash lands on the curve. About half of all hashes do, so the loop
  // normally stops after a few rounds.
  for (int b = 0; b < 256 && !refused; ++b) {
    // The seed is passed as a view of this variable, so it needs a name and a lifetime that covers
    // the call.
    std::uint8_t s = static_cast<std::uint8_t>(b);
    auto r = create_program_address({std::span<const std::uint8_t>(&s, 1)}, system_program());
    if (!r) {
      EXPECT_EQ(r.error().text, kInvalidSeeds);
      refused = true;
    }
  }
  // Without this check the test would pass even if no seed had ever been refused.
  EXPECT_TRUE(refused);
}

TEST(CrossCheck, SolTransferBytesEqualWeb3) {
  REQUIRE_PEERS();
  // The amounts include zero and the largest 64-bit value, the two ends of the lamports field.
  struct Case {
    std::uint8_t seed;
    std::uint8_t to_seed;
    std::uint64_t lamports;
  } cases[] = {{1, 2, 1}, {3, 4, 1'005'000'000}, {5, 6, 18'446'744'073'709'551'615ull}, {7, 8, 0}};
  const std::string blockhash = "CmpNeggWJ4JaWJeJ8YKN1Zypmk7uvQq3PECGUCAEMbky";
  json req = json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    auto from = Keypair::from_seed(seed_n(c.seed));
    auto to = Keypair::from_seed(seed_n(c.to_seed)).pubkey();
    Instruction ix = system_transfer(from.pubkey(), to, c.lamports);
    auto msg = compile_legacy_message(std::span(&ix, 1), from.pubkey(), key_of(blockhash));
    ASSERT_TRUE(msg);
    // The signers are passed as pointers to keypairs that stay owned here.
    const Keypair* signers[] = {&from};
    auto tx = sign_legacy(*msg, signers);
    ASSERT_TRUE(tx);
    // Comparing the complete serialized transaction covers the signature count, the signature, the
    // account order and the instruction data at once.
    ours.push_back(zazu_base::base64_encode(serialize(*tx)));
    auto seed = seed_n(c.seed);
    // The amount travels as a string because a JavaScript number is exact only up to 2^53, and the
    // largest case is 2^64 - 1.
    req.push_back({{"op", "transfer"}, {"seed", zazu_base::hex_encode(seed)}, {"to", to.to_base58()},
                   {"lamports", std::to_string(c.lamports)}, {"blockhash", blockhash}});
  }
  auto ans = zazu_peers::crosscheck(req);
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], ans[i].get<std::string>()) << i;
}

TEST(LegacyMessage, AccountOrderAndHeader) {
  auto payer = Keypair::from_seed(seed_n(1)).pubkey();
  auto cosigner = Keypair::from_seed(seed_n(2)).pubkey();
  auto w1 = Keypair::from_seed(seed_n(3)).pubkey();
  auto w2 = Keypair::from_seed(seed_n(4)).pubkey();
  auto ro = Keypair::from_seed(seed_n(5)).pubkey();
  auto program = Keypair::from_seed(seed_n(6)).pubkey();
  // Each account entry is key, signer flag, writable flag. The accounts are listed out of their
  // final order on purpose, and w1 is still read-only here.
  Instruction a{program, {{w2, false, true}, {ro, false, false}, {cosigner, true, false}, {w1, false, false}}, {1}};
  // The same account marked writable in a later instruction becomes writable;
  // the payer listed as read-only stays the writable fee payer.
  Instruction b{program, {{w1, false, true}, {payer, false, false}}, {2}};
  std::vector<Instruction> ixs{a, b};
  auto m = compile_legacy_message(ixs, payer, Hash{});
  ASSERT_TRUE(m);
  // Two signatures are required (payer and cosigner), one signer is read-only (cosigner), and two
  // non-signers are read-only (ro and the program).
  EXPECT_EQ(m->header, (MessageHeader{2, 1, 2}));
  // Within a group the keys are ordered by value and not by first use, so the expectation is
  // sorted too. The groups run from writable signers through read-only signers and writable
  // non-signers to read-only non-signers.
  std::vector<Pubkey> writable{w1, w2};
  std::sort(writable.begin(), writable.end());
  std::vector<Pubkey> readonly{ro, program};
  std::sort(readonly.begin(), readonly.end());
  std::vector<Pubkey> expected{payer, cosigner, writable[0], writable[1], readonly[0], readonly[1]};
  EXPECT_EQ(m->account_keys, expected);
  auto idx = [&](const Pubkey& k) { return static_cast<std::uint8_t>(std::find(expected.begin(), expected.end(), k) - expected.begin()); };
  EXPECT_EQ(m->instructions[0].program_id_index, idx(program));
  EXPECT_EQ(m->instructions[0].accounts, (std::vector<std::uint8_t>{idx(w2), idx(ro), idx(cosigner), idx(w1)}));
  // The payer's read-only mention in the second instruction still resolves to slot 0, with no
  // second entry for it.
  EXPECT_EQ(m->instructions[1].accounts, (std::vector<std::uint8_t>{idx(w1), 0}));
  // With six keys and header {2, 1, 2}, slot 1 is the read-only signer, and the last two slots, 4
  // and 5, are read-only non-signers. That leaves 0, 2 and 3 writable.
  EXPECT_TRUE(is_writable_index(m->header, expected.size(), 0));
  EXPECT_FALSE(is_writable_index(m->header, expected.size(), 1));
  EXPECT_TRUE(is_writable_index(m->header, expected.size(), 3));
  EXPECT_FALSE(is_writable_index(m->header, expected.size(), 4));
  // Signing needs every signer's keypair.
  auto kp = Keypair::from_seed(seed_n(1));
  // The cosigner's keypair is withheld, so signing must fail instead of returning a partly signed
  // transaction.
  const Keypair* only_payer[] = {&kp};
  EXPECT_FALSE(sign_legacy(*m, only_payer));
  // Round trip through the versioned reader.
  auto parsed = parse_versioned_message(serialize(*m));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<LegacyMessage>(*parsed), *m);
}

TEST(CrossCheck, V0TransactionsReadAndResign) {
  REQUIRE_PEERS();
  auto payer_seed = seed_n(1);
  auto other_seed = seed_n(2);
  std::vector<std::string> table_addresses;
  for (std::uint8_t i = 10; i < 14; ++i) table_addresses.push_back(Keypair::from_seed(seed_n(i)).pubkey().to_base58());
  const std::string table = Keypair::from_seed(seed_n(20)).pubkey().to_base58();
  // This request has one signer and asks for a signed transaction. The variant below adds the
  // second signer and leaves the signatures out.
  json base = {{"op", "v0"},
               {"payer_seed", zazu_base::hex_encode(payer_seed)},
               {"other_seed", nullptr},
               {"blockhash", "CmpNeggWJ4JaWJeJ8YKN1Zypmk7uvQq3PECGUCAEMbky"},
               {"lookup_table", table},
               {"lookup_addresses", table_addresses},
               {"to_static", Keypair::from_seed(seed_n(30)).pubkey().to_base58()},
               {"lamports", "1000"},
               {"sign", true}};
  json two = base;
  two["other_seed"] = zazu_base::hex_encode(other_seed);
  two["sign"] = false;
  auto ans = zazu_peers::crosscheck(json::array({base, two}));

  // One signer: read, check the lookups, write back byte for byte.
  auto bytes = *zazu_base::base64_decode(ans[0].get<std::string>());
  auto tx = parse_versioned_transaction(bytes);
  ASSERT_TRUE(tx) << tx.error().text;
  // Byte equality matters because signatures cover the serialized message: any change in
  // re-encoding would invalidate them.
  EXPECT_EQ(serialize(*tx), bytes);
  auto& m = std::get<V0Message>(tx->message);
  ASSERT_EQ(m.address_table_lookups.size(), 1u);
  EXPECT_EQ(m.address_table_lookups[0].account_key.to_base58(), table);
  // The transaction writes to the first of the four table addresses and reads none of the others,
  // so one index is expected and the read-only list is empty.
  EXPECT_EQ(m.address_table_lookups[0].writable_indexes, (std::vector<std::uint8_t>{0}));
  EXPECT_TRUE(m.address_table_lookups[0].readonly_indexes.empty());
  auto payer = Keypair::from_seed(payer_seed);
  EXPECT_EQ(m.account_keys[0], payer.pubkey());
  EXPECT_TRUE(ed25519_verify(payer.pubkey(), serialize(tx->message), tx->signatures[0]));
  // Our signature over the message bytes equals theirs (Ed25519 is deterministic).
  EXPECT_EQ(payer.sign(serialize(tx->message)), tx->signatures[0]);

  // Two signers, unsigned: two zeroed slots; the header asks for both.
  auto bytes2 = *zazu_base::base64_decode(ans[1].get<std::string>());
  auto tx2 = parse_versioned_transaction(bytes2);
  ASSERT_TRUE(tx2);
  EXPECT_EQ(tx2->signatures.size(), 2u);
  EXPECT_EQ(header_of(tx2->message).num_required_signatures, 2);
  // An empty slot is a zeroed signature, so a reader can tell who has yet to sign.
  EXPECT_EQ(tx2->signatures[0], Signature{});

  // Malformed inputs.
  auto truncated = bytes;
  truncated.pop_back();
  EXPECT_FALSE(parse_versioned_transaction(truncated));
  auto trailing = bytes;
  trailing.push_back(0);
  EXPECT_EQ(parse_versioned_transaction(trailing).error().text, "transaction has trailing bytes");
  auto v1 = bytes;
  // Byte 0 is the signature count and bytes 1 to 64 hold the single signature, so index 65 is the
  // first message byte. Its high bit marks a versioned message and the low seven bits give the
  // version: 0x81 is version 1.
  v1[1 + 64] = 0x81;
  EXPECT_EQ(parse_versioned_transaction(v1).error().text, "unsupported message version 1");
}
