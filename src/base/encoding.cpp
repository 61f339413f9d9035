/*
 * Turns bytes into hex, base64 and percent-encoded text, and reads the first two back. Both base64
 * variants share one encoder and one decoder, and the public functions only choose alphabet and
 * padding rules. Decoders return nullopt at the first violation, never a partial result, while
 * empty input gives an empty result. No state is kept between calls.
 */
#include "base/encoding.hpp"

namespace zazu_base {
namespace {
constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string b64_encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  // Four characters per started group of three bytes: 4 bytes reserve 8. Exact with padding, an
  // upper bound without.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two characters, the second ending in four zero bits: 0x4D gives indices 19
    // and 16, "TQ", then "==".
    const std::uint32_t v = in[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text, bool url, bool allow_unpadded) {
  std::size_t len = text.size();
  std::size_t pad = 0;
  // Strips at most two '='. A third stays in the text and is refused by the loop as outside the
  // alphabet.
  while (len > 0 && text[len - 1] == '=' && pad < 2) {
    --len;
    ++pad;
  }
  // Padding, once present, must complete a group of four even if it is optional: "TQ=" is refused.
  if (pad > 0 && text.size() % 4 != 0) return std::nullopt;
  if (pad == 0 && !allow_unpadded && text.size() % 4 != 0) return std::nullopt;
  // A single leftover character carries six bits, too few for a byte.
  if (len % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(len * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == (url ? '-' : '+')) v = 62;
    else if (c == (url ? '_' : '/')) v = 63;
    else return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator harmlessly, since only the low `bits`
    // bits are still unread.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // For "TQ", 19 * 64 + 16 = 1232 with 12 bits; shifting by 4 yields 77 (0x4D) and leaves four
    // zero bits. "TR" leaves a 1 there and is refused below.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero (canonical form).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}
}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0x0F]);
  }
  return s;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    // hex_value marks a non-digit with -1, so both halves are checked before they are combined.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return b64_encode(bytes, kB64, true); }
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, bool allow_unpadded) {
  return b64_decode(text, false, allow_unpadded);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return b64_encode(bytes, kB64Url, false); }
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // Padding is optional here: "TQ" and "TQ==" decode alike.
  return b64_decode(text, true, true);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kDigits;
    // unsigned, it becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

}  // namespace zazu_base
