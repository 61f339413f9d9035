/*
 * Seals a wallet's secrets under a password and opens them again. encrypt_secrets writes the
 * secrets as JSON and hands that text to the seal; decrypt_secrets opens the ciphertext and parses
 * the text back. Parsing runs through JsonReader, a cursor over the input whose methods share one
 * position and one error message, and which writes straight into secret containers. JSON that
 * opens but does not parse is reported as a plain decryption error. The key hash stands apart and
 * uses libsodium directly.
 */
#include "wallet/crypto.hpp"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "base/encoding.hpp"
#include "base/json_escape.hpp"
#include "base/utf8.hpp"
#include "base/random.hpp"
#include "base/seal.hpp"

namespace zazu_wallet::crypto {
namespace {

void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure. The callers have no way to report one, hence the abort.
    if (sodium_init() < 0) std::abort();
  });
}

// ---- JSON form of WalletSecrets (a reader of its own: the text is secret
// and must not be copied into buffers that are not wiped).

void put_json_string(zazu_base::SecretString& out, std::string_view s) { zazu_base::append_json_string(out, s); }

// A recursive-descent reader over a view, so the text must outlive it. A method that succeeds
// leaves pos just after what it read; after a failure pos may stand anywhere inside the value, and
// reading cannot resume.
struct JsonReader {
  std::string_view in;
  std::size_t pos = 0;
  std::string error;

  bool fail(std::string e) {
    // The first message wins: an outer method may call fail again on the way out, as skip does
    // after a bad member name, and must not hide the inner cause.
    if (error.empty()) error = std::move(e) + " at position " + std::to_string(pos);
    return false;
  }
  void ws() {
    while (pos < in.size() && (in[pos] == ' ' || in[pos] == '\t' || in[pos] == '\n' || in[pos] == '\r')) ++pos;
  }
  // A test, not a demand: a mismatch records no error, so the caller supplies the message. White
  // space is consumed even when the character does not match.
  bool eat(char c) {
    ws();
    if (pos < in.size() && in[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Expects pos just after the "u" of an escape. Gives -1 when fewer than four characters are left
  // or one is not a hex digit.
  int hex4() {
    if (in.size() - pos < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in[pos++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return -1;
    }
    return v;
  }
  // Appends to out without clearing it, so callers pass an empty string. Bytes from 0x80 up are
  // copied as they stand.
  bool string(zazu_base::SecretString& out) {
    ws();
    if (pos >= in.size() || in[pos] != '"') return fail("expected a string");
    ++pos;
    while (pos < in.size()) {
      const unsigned char c = static_cast<unsigned char>(in[pos++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      // A backslash as the last character leaves the loop and ends as an unterminated string.
      if (pos >= in.size()) break;
      const char e = in[pos++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          int cp = hex4();
          if (cp < 0) return fail("invalid escape");
          if (cp >= 0xd800 && cp < 0xdc00) {
            if (in.substr(pos, 2) != "\\u") return fail("lone surrogate");
            pos += 2;
            const int lo = hex4();
            // The lower bound also catches the -1 of a failed hex4.
            if (lo < 0xdc00 || lo >= 0xe000) return fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            return fail("lone surrogate");
          }
          zazu_base::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fail("invalid escape");
      }
    }
    return fail("unterminated string");
  }
  // An array of integers 0..255.
  bool byte_array(zazu_base::SecretBytes& out) {
    if (!eat('[')) return fail("invalid type: expected a sequence of u8");
    // The empty array is settled here because the loop demands a number on each pass, which also
    // makes "[1,]" fail.
    if (eat(']')) return true;
    do {
      ws();
      std::size_t start = pos;
      // The digit loop stops once v passes 255, so v cannot exceed 2559 and a long run of digits
      // cannot overflow it: "2560" stops at 256 and is refused.
      unsigned v = 0;
      while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9' && v <= 255) v = v * 10 + static_cast<unsigned>(in[pos++] - '0');
      // Refuses a missing number (a minus sign too), anything above 255, fractions and exponents
      // such as 1.0 or 1e2, and leading zeros such as 07.
      if (pos == start || v > 255 || (pos < in.size() && (in[pos] == '.' || in[pos] == 'e' || in[pos] == 'E')) ||
          (pos - start > 1 && in[start] == '0'))
        return fail("invalid value: expected u8");
      out.push_back(static_cast<std::uint8_t>(v));
    } while (eat(','));
    if (!eat(']')) return fail("expected , or ]");
    return true;
  }
  // Skips any JSON value (for members that are ignored).
  bool skip(int depth = 0) {
    // Each nested value costs a stack frame, so the depth is capped to keep deeply nested input
    // from exhausting the stack.
    if (depth > 64) return fail("recursion limit exceeded");
    ws();
    if (pos >= in.size()) return fail("EOF while parsing a value");
    const char c = in[pos];
    if (c == '"') {
      // Even an ignored string is read into a secret buffer, as the whole text counts as secret.
      zazu_base::SecretString s;
      return string(s);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos;
      if (eat(close)) return true;
      do {
        if (c == '{') {
          zazu_base::SecretString k;
          if (!string(k) || !eat(':')) return fail("expected a member");
        }
        if (!skip(depth + 1)) return false;
      } while (eat(','));
      return eat(close) || fail("expected a closing bracket");
    }
    for (std::string_view lit : {"true", "false", "null"}) {
      if (in.substr(pos, lit.size()) == lit) {
        pos += lit.size();
        return true;
      }
    }
    const std::size_t start = pos;
    if (pos < in.size() && in[pos] == '-') ++pos;
    while (pos < in.size() && ((in[pos] >= '0' && in[pos] <= '9') || in[pos] == '.' || in[pos] == 'e' || in[pos] == 'E' ||
                               in[pos] == '+' || in[pos] == '-'))
      ++pos;
    return pos > start || fail("expected a value");
  }
};

}  // namespace

zazu_base::SecretString secrets_to_json(const WalletSecrets& s) {
  zazu_base::SecretString out;
  // A key byte takes at most four characters ("255,") and the fixed text 35, so 40 covers it.
  // Escapes in the phrase can exceed the estimate; the string then grows.
  out.reserve(std::max<std::size_t>(128, s.seed_phrase.size() + 4 * s.private_key.size() + 40));
  out.append("{\"seed_phrase\":");
  put_json_string(out, s.seed_phrase.view());
  out.append(",\"private_key\":[");
  for (std::size_t i = 0; i < s.private_key.size(); ++i) {
    if (i) out.push_back(',');
    char buf[4];
    int n = 0;
    unsigned v = s.private_key[i];
    char tmp[3];
    // Digits come out lowest first, 205 as 5, 0, 2, and are reversed below. The do-while lets 0
    // still write one digit.
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int j = 0; j < n; ++j) buf[j] = tmp[n - 1 - j];
    out.append(buf, static_cast<std::size_t>(n));
    // The digits are key material, so both scratch buffers are wiped on every pass.
    zazu_base::secure_zero(tmp, sizeof tmp);
    zazu_base::secure_zero(buf, sizeof buf);
  }
  out.append("]}");
  return out;
}

std::expected<WalletSecrets, std::string> secrets_from_json(std::string_view text) {
  JsonReader r{text, 0, {}};
  WalletSecrets out;
  r.ws();
  // The array form has no names, so order decides: the phrase first, then the key bytes.
  if (r.pos < text.size() && text[r.pos] == '[') {
    ++r.pos;
    if (!r.string(out.seed_phrase)) return std::unexpected(r.error);
    if (!r.eat(',')) return std::unexpected(std::string("invalid length 1, expected struct WalletSecrets with 2 elements"));
    if (!r.byte_array(out.private_key)) return std::unexpected(r.error);
    if (!r.eat(']')) return std::unexpected(std::string("trailing characters: expected ]"));
  } else if (r.eat('{')) {
    bool have_seed = false, have_key = false;
    if (!r.eat('}')) {
      do {
        zazu_base::SecretString key;
        // A missing colon leaves r.error empty, because eat records nothing; the fallback text
        // covers that case.
        if (!r.string(key) || !r.eat(':')) return std::unexpected(r.error.empty() ? "expected ':'" : r.error);
        if (key.view() == "seed_phrase") {
          // The readers append to their output, so a repeated member would join its value to the
          // first one instead of replacing it.
          if (have_seed) return std::unexpected(std::string("duplicate field `seed_phrase`"));
          have_seed = true;
          if (!r.string(out.seed_phrase)) return std::unexpected(r.error);
        } else if (key.view() == "private_key") {
          if (have_key) return std::unexpected(std::string("duplicate field `private_key`"));
          have_key = true;
          if (!r.byte_array(out.private_key)) return std::unexpected(r.error);
        } else if (!r.skip()) {
          return std::unexpected(r.error);
        }
      } while (r.eat(','));
      if (!r.eat('}')) return std::unexpected(std::string("expected , or }"));
    }
    // An empty phrase must still be written out as "": the flags track that the member was
    // present, not that it has content.
    if (!have_seed) return std::unexpected(std::string("missing field `seed_phrase`"));
    if (!have_key) return std::unexpected(std::string("missing field `private_key`"));
  } else {
    return std::unexpected(std::string("invalid type: expected struct WalletSecrets"));
  }
  r.ws();
  if (r.pos != text.size()) return std::unexpected(std::string("trailing characters"));
  return out;
}

namespace {

// Only key derivation passes its own text on. A failed open leaves the switch and becomes a
// decryption error without detail.
WalletError wallet_error(const zazu_base::seal::Error& e) {
  switch (e.kind) {
    case zazu_base::seal::Error::Kind::KeyDerivation: return WalletError::key_derivation(e.text);
    case zazu_base::seal::Error::Kind::Cipher: return WalletError::encryption("cipher setup failed");
    case zazu_base::seal::Error::Kind::Encrypt: return WalletError::encryption("aead::Error");
    case zazu_base::seal::Error::Kind::Open: break;
  }
  return WalletError::decryption();
}

}  // namespace

std::expected<EncryptedWallet, WalletError> encrypt_secrets(std::string_view wallet_id, const WalletSecrets& secrets,
                                                            std::span<const std::uint8_t> password) {
  namespace seal = zazu_base::seal;
  EncryptedWallet out;
  out.wallet_id = std::string(wallet_id);
  out.salt.resize(seal::kSaltLen);
  out.nonce.resize(seal::kNonceLen);
  const auto json = secrets_to_json(secrets);
  // The tag is stored behind the encrypted JSON, so the buffer needs room for both before sealing.
  out.ciphertext.resize(json.size() + seal::kTagLen);
  auto sealed = seal::seal(password, bytes_of(json.view()), out.salt, out.nonce, out.ciphertext);
  if (!sealed) return std::unexpected(wallet_error(sealed.error()));
  return out;
}

std::expected<WalletSecrets, WalletError> decrypt_secrets(const EncryptedWallet& stored, std::span<const std::uint8_t> password) {
  auto plain = zazu_base::seal::open(password, stored.salt, stored.nonce, stored.ciphertext);
  if (!plain) return std::unexpected(wallet_error(plain.error()));
  auto secrets = secrets_from_json(plain->view());
  // The parser's message is dropped here, so callers see the same error as for a failed open.
  if (!secrets) return std::unexpected(WalletError::decryption());
  // Moving out of the local result avoids making a second copy of the phrase and key.
  return std::move(*secrets);
}

std::string hash_private_key(std::span<const std::uint8_t> private_key) {
  // libsodium has to be initialised before its first use; later calls cost only the once-flag
  // check.
  sodium_ready();
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, private_key.data(), private_key.size());
  return zazu_base::hex_encode(digest);
}

}  // namespace zazu_wallet::crypto
