/*
 * Derives a readable device name, adjective-colour-animal, from a 64-bit seed. The seed drives
 * eight PCG32 steps that fill a ChaCha key, one 12-round block is computed from that key, and the
 * top bits of its first three words pick one entry from each word list. Nothing else enters the
 * result, so a seed gives the same name each time, and a change to the constants, the rounds or
 * the order of a list changes names.
 */
#include "config/device_name.hpp"

#include <string_view>

namespace zazu_config::rng {
namespace {

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the callers use
// 16, 12, 8 and 7.
constexpr std::uint32_t rotl(std::uint32_t v, int n) noexcept { return (v << n) | (v >> (32 - n)); }

// The ChaCha quarter round, on four words of x picked by index. Each line uses the result of the
// one before, so the order cannot change; the additions wrap modulo 2^32 by design.
constexpr void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) noexcept {
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace

std::uint32_t pcg32_output(std::uint64_t state) noexcept {
  const auto x = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
  // The top five bits of the state choose a right rotation of 0 to 31.
  const auto r = static_cast<unsigned>(state >> 59);
  // The mask keeps the left shift below 32: for r = 0 both shifts are 0 and x comes out unchanged,
  // and for r = 1 an x of 1 becomes 0x80000000.
  return (x >> r) | (x << ((32 - r) & 31));
}

// Advances the state first and takes the output from the new state, so the caller must keep
// passing the same variable to walk the sequence.
std::uint32_t pcg32_seed_step(std::uint64_t& state) noexcept {
  state = state * 0x5851F42D4C957F2DULL + 0xA17654E46FBE17F3ULL;
  return pcg32_output(state);
}

std::array<std::uint32_t, 16> chacha_block_words(const std::array<std::uint32_t, 8>& key,
                                                 const std::array<std::uint32_t, 4>& tail, int rounds) noexcept {
  // "expand 32-byte k" as four little-endian words.
  std::array<std::uint32_t, 16> input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  // Layout of the block: words 0 to 3 the constant, 4 to 11 the key, 12 to 15 the tail.
  for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
  for (int i = 0; i < 4; ++i) input[12 + i] = tail[i];
  auto x = input;
  // Each pass does two rounds, four quarters on the columns and then four on the diagonals, so 12
  // rounds take six passes and an odd count would be rounded up.
  for (int i = 0; i < rounds; i += 2) {
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  // Adding the input back keeps the rounds from being run backwards to the key.
  for (int i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

// Splits counter and stream into the four tail words, low half first: a counter of 2^32 gives the
// words 0 and 1.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                           std::uint64_t stream, int rounds) noexcept {
  return chacha_block_words(key,
                            {static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                             static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(stream >> 32)},
                            rounds);
}

}  // namespace zazu_config::rng

namespace zazu_config::settings {
namespace {

// The lists must keep 64 entries, as the six-bit index relies on it, and their order, as a name
// depends on the position.
constexpr std::string_view kAdjectives[64] = {
    "brave",  "calm",   "clever", "cool",   "cozy",   "curious", "daring", "eager",  "fancy", "fierce", "gentle",
    "glad",   "happy",  "hardy",  "hasty",  "jolly",  "keen",    "kind",   "lively", "lucky", "merry",  "mighty",
    "noble",  "plucky", "proud",  "quick",  "quiet",  "rapid",   "ready",  "rusty",  "sharp", "shy",    "silly",
    "sleek",  "smart",  "snappy", "sneaky", "spicy",  "steady",  "stout",  "sturdy", "subtle", "sunny", "super",
    "swift",  "tidy",   "tough",  "tricky", "vivid",  "wacky",   "warm",   "wild",   "wise",  "witty",  "zany",
    "zen",    "bold",   "brisk",  "crisp",  "deft",   "fresh",   "grand",  "neat",   "peppy"};

// "amber" stands twice (indexes 0 and 56); names already handed out depend on it.
constexpr std::string_view kColours[64] = {
    "amber", "aqua",   "azure",  "beige",  "black",   "blue",  "brass",  "bronze", "brown", "coral", "cream",
    "crimson", "cyan", "ebony",  "emerald", "fawn",   "flame", "gold",   "gray",   "green", "indigo", "ivory",
    "jade",  "lemon",  "lilac",  "lime",   "mauve",   "mint",  "navy",   "ochre",  "olive", "onyx",  "opal",
    "peach", "pearl",  "pink",   "plum",   "red",     "rose",  "ruby",   "rust",   "sage",  "sand",  "silver",
    "slate", "smoke",  "steel",  "stone",  "tan",     "teal",  "topaz",  "umber",  "violet", "wheat", "white",
    "wine",  "amber",  "blush",  "cedar",  "chalk",   "cloud", "dusk",   "frost",  "honey"};

constexpr std::string_view kAnimals[64] = {
    "alpaca", "badger", "bear",   "bison",  "bunny",  "camel",  "cat",    "cobra",  "crane",  "crow",    "deer",
    "dingo",  "dog",    "dove",   "duck",   "eagle",  "eel",    "elk",    "falcon", "ferret", "finch",   "fox",
    "frog",   "gecko",  "goat",   "goose",  "guppy",  "hawk",   "heron",  "horse",  "husky",  "ibis",    "iguana",
    "impala", "jackal", "jay",    "koala",  "lark",   "lemur",  "lion",   "llama",  "lynx",   "macaw",   "mink",
    "moose",  "moth",   "newt",   "okapi",  "otter",  "owl",    "panda",  "parrot", "puma",   "quail",   "raven",
    "robin",  "salmon", "seal",   "shark",  "sloth",  "snail",  "snake",  "sparrow", "swan"};

}  // namespace

std::string device_name_from_seed(std::uint64_t seed) {
  std::array<std::uint32_t, 8> key{};
  std::uint64_t state = seed;
  // state carries over from word to word, so each key word comes from the next step of the
  // sequence.
  for (auto& word : key) word = rng::pcg32_seed_step(state);
  const auto block = rng::chacha_block(key, 0, 0, 12);
  // An index in [0, 64) is the high half of w * 64, i.e. w >> 26.
  std::string name;
  // For example, a word of 0x0C000000 shifted right by 26 is 3, which picks "cool".
  name += kAdjectives[block[0] >> 26];
  name += '-';
  name += kColours[block[1] >> 26];
  name += '-';
  name += kAnimals[block[2] >> 26];
  return name;
}

}  // namespace zazu_config::settings
