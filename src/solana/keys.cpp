/*
 * Parses and prints addresses and signatures, makes and uses Ed25519 keypairs, and derives program
 * addresses. Signing and hashing go to libsodium, and each function that calls it runs
 * sodium_ready first; the curve test uses OpenSSL big numbers. find_program_address calls
 * create_program_address once per bump, which hashes the seeds and refuses a result that
 * is_on_curve accepts.
 */
#include "solana/keys.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"
#include "solana/base58.hpp"

namespace zazu_solana {
namespace {

// Threads arriving together wait for the one initialisation. A negative result means libsodium
// cannot be used, so the process stops; 1 (already initialised) passes.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

std::expected<Pubkey, Error> Pubkey::parse(std::string_view text) {
  // 32 bytes never need more than 44 base-58 characters, so longer text is refused before the
  // quadratic decoding. The exact size test below is still needed: 44 times "z" decodes to 33
  // bytes.
  if (text.size() > 44) return std::unexpected(Error{std::string(kPubkeyWrongSize)});
  auto bytes = base58_decode(text);
  if (!bytes) return std::unexpected(Error{std::string(kPubkeyInvalid)});
  if (bytes->size() != 32) return std::unexpected(Error{std::string(kPubkeyWrongSize)});
  Pubkey k;
  std::copy(bytes->begin(), bytes->end(), k.bytes.begin());
  return k;
}

bool reads_as_address(std::string_view text) { return Pubkey::parse(zazu_base::trim_white_space(text)).has_value(); }

Pubkey Pubkey::from_bytes(std::span<const std::uint8_t, 32> b) {
  Pubkey k;
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

std::string Pubkey::to_base58() const { return base58_encode(bytes); }

std::expected<Signature, Error> Signature::parse(std::string_view text) {
  // 88 characters are the most that 64 bytes can need.
  if (text.size() > 88) return std::unexpected(Error{std::string(kSignatureWrongSize)});
  auto bytes = base58_decode(text);
  if (!bytes) return std::unexpected(Error{std::string(kSignatureInvalid)});
  if (bytes->size() != 64) return std::unexpected(Error{std::string(kSignatureWrongSize)});
  Signature s;
  std::copy(bytes->begin(), bytes->end(), s.bytes.begin());
  return s;
}

std::string Signature::to_base58() const { return base58_encode(bytes); }

Pubkey ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  sodium_ready();
  Pubkey pk;
  // libsodium writes the secret key too, and its first half is the seed, so it goes into the
  // wiping type.
  zazu_base::SecretArray<64> sk;
  crypto_sign_seed_keypair(pk.bytes.data(), sk.data(), seed.data());
  return pk;
}

Keypair Keypair::from_seed(std::span<const std::uint8_t, 32> seed) {
  sodium_ready();
  Keypair kp;
  // This copy can be dropped, since libsodium also puts the public key in the second half of the
  // secret key, where pubkey() reads it.
  std::uint8_t pk[32];
  crypto_sign_seed_keypair(pk, kp.bytes.data(), seed.data());
  return kp;
}

std::expected<Keypair, Error> Keypair::from_bytes(std::span<const std::uint8_t> bytes) {
  // Both lengths begin with the seed. The test also guards first<32>(), which is undefined on a
  // shorter span.
  if (bytes.size() != 64 && bytes.size() != 32) return std::unexpected(Error{"invalid keypair length"});
  return from_seed(bytes.first<32>());
}

Pubkey Keypair::pubkey() const {
  Pubkey pk;
  std::memcpy(pk.bytes.data(), bytes.data() + 32, 32);
  return pk;
}

Signature Keypair::sign(std::span<const std::uint8_t> message) const {
  sodium_ready();
  Signature s;
  crypto_sign_detached(s.bytes.data(), nullptr, message.data(), message.size(), bytes.data());
  return s;
}

bool ed25519_verify(const Pubkey& key, std::span<const std::uint8_t> message, const Signature& sig) {
  sodium_ready();
  return crypto_sign_verify_detached(sig.bytes.data(), message.data(), message.size(), key.bytes.data()) == 0;
}

// Decompression test of an Edwards y coordinate: x^2 = (y^2 - 1) / (d y^2 + 1)
// must have a root mod p = 2^255 - 19. The sign bit only picks the root, and a
// y at or above p is reduced first, as the curve library of the runtime does.
bool is_on_curve(std::span<const std::uint8_t, 32> bytes) {
  struct CtxFree { void operator()(BN_CTX* c) const { BN_CTX_free(c); } };
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  BN_CTX_start(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* d = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  BIGNUM* y2 = BN_CTX_get(ctx.get());
  BIGNUM* u = BN_CTX_get(ctx.get());
  BIGNUM* v = BN_CTX_get(ctx.get());
  BIGNUM* t = BN_CTX_get(ctx.get());
  BIGNUM* e = BN_CTX_get(ctx.get());
  BIGNUM* one = BN_CTX_get(ctx.get());
  // Once one BN_CTX_get fails the later ones fail too, so testing the last covers them all.
  if (!one) std::abort();

  BN_one(p);
  BN_lshift(p, p, 255);
  BN_sub_word(p, 19);
  BN_one(one);
  // d = -121665 / 121666 mod p
  BN_set_word(t, 121666);
  BN_mod_inverse(t, t, p, ctx.get());
  BN_set_word(d, 121665);
  BN_mod_mul(d, d, t, p, ctx.get());
  BN_sub(d, p, d);

  std::uint8_t be[32];
  // Keys store y with the lowest byte first, while BN_bin2bn wants the highest first. After the
  // reversal the sign bit of x is the top bit of be[0], cleared next.
  for (int i = 0; i < 32; ++i) be[i] = bytes[31 - i];
  be[0] &= 0x7f;
  BN_bin2bn(be, 32, y);
  BN_nnmod(y, y, p, ctx.get());

  BN_mod_sqr(y2, y, p, ctx.get());
  BN_mod_sub(u, y2, one, p, ctx.get());
  BN_mod_mul(v, d, y2, p, ctx.get());
  BN_mod_add(v, v, one, p, ctx.get());

  bool result;
  // y is 1 or p - 1, so x = 0 is a root. The power test below would give 0 here, not 1, and refuse
  // the point.
  if (BN_is_zero(u)) {
    result = true;
  } else {
    // v is never 0: -1/d is not a square.
    BN_mod_inverse(t, v, p, ctx.get());
    BN_mod_mul(t, u, t, p, ctx.get());
    // Euler's criterion: raised to (p - 1) / 2, a nonzero square gives 1 and a non-square p - 1.
    BN_sub(e, p, one);
    BN_rshift1(e, e);
    BN_mod_exp(t, t, e, p, ctx.get());
    result = BN_is_one(t);
  }
  BN_CTX_end(ctx.get());
  return result;
}

std::expected<Pubkey, Error> create_program_address(const Seeds& seeds, const Pubkey& program_id) {
  if (seeds.size() > 16) return std::unexpected(Error{std::string(kMaxSeedLengthExceeded)});
  for (auto s : seeds)
    if (s.size() > 32) return std::unexpected(Error{std::string(kMaxSeedLengthExceeded)});
  sodium_ready();
  crypto_hash_sha256_state c;
  crypto_hash_sha256_init(&c);
  // Seeds are joined without lengths or separators, so "ab", "c" and "a", "bc" give the same
  // address.
  for (auto s : seeds) crypto_hash_sha256_update(&c, s.data(), s.size());
  crypto_hash_sha256_update(&c, program_id.bytes.data(), 32);
  static constexpr char kMarker[] = "ProgramDerivedAddress";
  // The marker's terminating zero is left out of the hash.
  crypto_hash_sha256_update(&c, reinterpret_cast<const unsigned char*>(kMarker), sizeof(kMarker) - 1);
  Pubkey out;
  crypto_hash_sha256_final(&c, out.bytes.data());
  if (is_on_curve(out.bytes)) return std::unexpected(Error{std::string(kInvalidSeeds)});
  return out;
}

std::expected<std::pair<Pubkey, std::uint8_t>, Error> find_program_address(const Seeds& seeds, const Pubkey& program_id) {
  // One fewer than create_program_address allows, as the bump takes the sixteenth place.
  if (seeds.size() > 15) return std::unexpected(Error{std::string(kMaxSeedLengthExceeded)});
  for (int bump = 255; bump >= 0; --bump) {
    const std::uint8_t b = static_cast<std::uint8_t>(bump);
    Seeds with_bump = seeds;
    // The span points at `b`, so with_bump must not outlive this pass.
    with_bump.push_back(std::span<const std::uint8_t>(&b, 1));
    auto r = create_program_address(with_bump, program_id);
    if (r) return std::pair{*r, b};
    // Only an on-curve result is worth another bump; a seed over 32 bytes would fail with each of
    // them.
    if (r.error().text != kInvalidSeeds) return std::unexpected(r.error());
  }
  return std::unexpected(Error{std::string(kNoBumpFound)});
}

}  // namespace zazu_solana
