/*
 * Checks the mapping from a 64-bit seed to a device name, and the random number primitives in rng.
 * The pcg32 and ChaCha tests compare with fixed values. The two reference tests build one python3
 * command line and the expected text side by side, one line per input in the same order, then
 * compare the whole output at once. Random inputs come from generators with fixed seeds, so each
 * run tests the same values.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>

#include "config/device_name.hpp"

using namespace zazu_config;

namespace {

// Writes each word low byte first, the order of ChaCha's serialized keystream: 0x2fef003e becomes
// "3e00ef2f". The count is in words, so 4 gives 16 bytes or 32 digits, and it must not exceed 16.
std::string hex_block(const std::array<std::uint32_t, 16>& words, int count = 16) {
  std::string out;
  char buf[3];
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) {
      std::snprintf(buf, sizeof buf, "%02x", (words[i] >> (8 * b)) & 0xff);
      out += buf;
    }
  }
  return out;
}

// Returns what the command writes to standard output. A pipe that cannot be opened gives an empty
// string, and the exit status is not passed on.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

const std::string kRef = std::string("python3 ") + ZAZU_SOURCE_DIR + "/tests/config/device_name_ref.py";

}  // namespace

// pcg32_output only turns a state into an output, so the test does the state step itself. The
// increment must be odd: sequence 54 gives 109.
TEST(DeviceName, Pcg32MatchesReferenceOutput) {
  // The reference pcg32 demo: seed 42, sequence 54.
  const std::uint64_t inc = (54ULL << 1) | 1;
  std::uint64_t state = 0;
  auto next = [&] {
    const std::uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    return rng::pcg32_output(old);
  };
  // Seeding takes one step from state 0, adds the seed and takes a second step; both outputs are
  // dropped.
  next();
  state += 42;
  next();
  const std::uint32_t want[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (std::uint32_t w : want) EXPECT_EQ(next(), w);
}

TEST(DeviceName, ChaChaMatchesPublishedVectors) {
  // All-zero 256-bit key and IV, first 16 keystream bytes, 8/12/20 rounds.
  const std::array<std::uint32_t, 8> zero{};
  EXPECT_EQ(hex_block(rng::chacha_block(zero, 0, 0, 8), 4), "3e00ef2f895f40d67f5bb8e81f09a5a1");
  EXPECT_EQ(hex_block(rng::chacha_block(zero, 0, 0, 12), 4), "9bf49a6a0755f953811fce125f2683d5");
  EXPECT_EQ(hex_block(rng::chacha_block(zero, 0, 0, 20), 4), "76b8e0ada0f13d90405d6ae55386bd28");
}

TEST(DeviceName, ChaCha20AgreesWithCryptographyPackage) {
  ASSERT_EQ(std::system("python3 -c 'import cryptography' >/dev/null 2>&1"), 0)
      << "python3-cryptography is missing (scripts/setup.sh --tests installs it)";
  std::mt19937_64 gen(7);
  std::string cmd = kRef + " --chacha20";
  std::string want;
  for (int round = 0; round < 4; ++round) {
    std::array<std::uint32_t, 8> key{};
    std::array<std::uint32_t, 4> tail{};
    for (auto& w : key) w = static_cast<std::uint32_t>(gen());
    for (auto& w : tail) w = static_cast<std::uint32_t>(gen());
    // hex_block takes sixteen words, so the key and the tail go to the front of padded arrays and
    // the count cuts the padding off.
    std::array<std::uint32_t, 16> kw{};
    std::copy(key.begin(), key.end(), kw.begin());
    std::array<std::uint32_t, 16> tw{};
    std::copy(tail.begin(), tail.end(), tw.begin());
    want += hex_block(rng::chacha_block_words(key, tail, 20)) + "\n";
    cmd += " " + hex_block(kw, 8) + " " + hex_block(tw, 4);
  }
  EXPECT_EQ(run(cmd), want);
}

TEST(DeviceName, FixedSeeds) {
  const std::pair<std::uint64_t, std::string> rows[] = {
      {0, "wild-steel-jay"},
      {1, "wise-frost-parrot"},
      {42, "fancy-peach-eagle"},
      {~0ULL, "glad-beige-eel"},
  };
  for (const auto& [seed, name] : rows) {
    EXPECT_EQ(settings::device_name_from_seed(seed), name) << seed;
    // A second call must give the same name, so no state may carry over between calls.
    EXPECT_EQ(settings::device_name_from_seed(seed), name) << "second call " << seed;
  }
}

TEST(DeviceName, AgreesWithIndependentReference) {
  std::mt19937_64 gen(2024);
  std::vector<std::uint64_t> seeds = {0, 1, 2, 0x8000000000000000ULL, ~0ULL};
  for (int i = 0; i < 40; ++i) seeds.push_back(gen());
  std::string cmd = kRef;
  std::string want;
  for (auto s : seeds) {
    cmd += " " + std::to_string(s);
    want += std::to_string(s) + " " + settings::device_name_from_seed(s) + "\n";
  }
  const std::string got = run(cmd);
  ASSERT_FALSE(got.empty()) << "the python3 reference gave no output (scripts/setup.sh --tests installs python3)";
  EXPECT_EQ(got, want);
}

TEST(DeviceName, ShapeIsThreeWords) {
  std::mt19937_64 gen(99);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string n = settings::device_name_from_seed(gen());
    EXPECT_EQ(std::count(n.begin(), n.end(), '-'), 2) << n;
    seen.insert(n);
  }
  // Leaves room for some repeated names.
  EXPECT_GT(seen.size(), 150u);
}
