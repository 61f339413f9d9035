// Wallet engine costs beside the bare library calls they wrap:
//   build+sign a SOL transfer;
//   secrets encryption / decryption vs bare libsodium Argon2id + OpenSSL AES-256-GCM (same parameters);
//   BIP-39 seed vs a bare OpenSSL PBKDF2-HMAC-SHA512 call.
// Run: build/bench/wallet/wallet_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>

#include "solana/message.hpp"
#include "solana/programs.hpp"
#include "wallet/bip39.hpp"
#include "wallet/crypto.hpp"

namespace {

// The BIP-39 benchmarks dereference the result of parsing this phrase without a check, so a
// replacement must still parse. BM_BarePbkdf2Sha512 hashes the text exactly as written, with no
// parsing step, so keep it lower case with single spaces.
const std::string kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Deterministic secrets, with key bytes 0 to 31, so the wrapped and the bare benchmarks work on
// the same content in every run.
zazu_wallet::WalletSecrets sample() {
  zazu_wallet::WalletSecrets s;
  s.seed_phrase = zazu_base::SecretString(kPhrase);
  for (int i = 0; i < 32; ++i) s.private_key.push_back(static_cast<std::uint8_t>(i));
  return s;
}

void BM_BuildSignSolTransfer(benchmark::State& state) {
  // Both key pairs come from fixed seeds, 1 and 2 in the first byte and zeros after, and are
  // derived before the loop, so key derivation is not timed.
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 1;
  auto kp = zazu_solana::Keypair::from_seed(seed);
  auto to = zazu_solana::Keypair::from_seed(std::array<std::uint8_t, 32>{2}).pubkey();
  zazu_solana::Hash blockhash;
  blockhash.bytes.fill(7);
  for (auto _ : state) {
    // The amount is in lamports: 1,005,000,000 is 1.005 SOL.
    auto ix = zazu_solana::system_transfer(kp.pubkey(), to, 1'005'000'000);
    auto msg = zazu_solana::compile_legacy_message(std::span(&ix, 1), kp.pubkey(), blockhash);
    const zazu_solana::Keypair* signers[] = {&kp};
    // Signing consumes the message, which is why each iteration compiles a new one.
    auto tx = zazu_solana::sign_legacy(std::move(*msg), signers);
    auto bytes = zazu_solana::serialize(*tx);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BuildSignSolTransfer);

void BM_EncryptSecrets(benchmark::State& state) {
  const auto s = sample();
  for (auto _ : state) {
    auto e = zazu_wallet::crypto::encrypt_secrets("id", s, zazu_wallet::crypto::bytes_of("password"));
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EncryptSecrets)->Unit(benchmark::kMillisecond);

// The same work done with the bare library calls: random salt and nonce,
// Argon2id, AES-256-GCM over the same plaintext.
std::vector<std::uint8_t> bare_encrypt(const std::string& plain, std::uint8_t salt[16], std::uint8_t nonce[12]) {
  // Salt and nonce are written into the caller's buffers, because decryption needs the same values
  // again.
  randombytes_buf(salt, 16);
  randombytes_buf(nonce, 12);
  std::uint8_t key[32];
  // libsodium takes the memory limit in bytes: 19456 KiB times 1024 is 19,922,944. The call fails
  // when that memory cannot be had, and aborting keeps a run without a derived key out of the
  // figures.
  if (crypto_pwhash_argon2id(key, 32, "password", 8, salt, 2, 19456u * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) std::abort();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  // The nonce length has to be set after the cipher is chosen and before the nonce is given, hence
  // the two init calls.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce);
  // Ciphertext is as long as the plaintext in GCM, and the 16-byte tag follows it: 100 bytes in
  // give 116 out, with the tag at offset 100.
  std::vector<std::uint8_t> out(plain.size() + 16);
  int len = 0, fin = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
  // The tag exists only once the final call has run.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

void BM_BareArgon2AesGcmEncrypt(benchmark::State& state) {
  // The JSON is made once, outside the loop, so serialization is not part of the bare figure.
  const std::string plain(zazu_wallet::crypto::secrets_to_json(sample()).view());
  std::uint8_t salt[16], nonce[12];
  for (auto _ : state) {
    auto out = bare_encrypt(plain, salt, nonce);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareArgon2AesGcmEncrypt)->Unit(benchmark::kMillisecond);

void BM_DecryptSecrets(benchmark::State& state) {
  auto e = *zazu_wallet::crypto::encrypt_secrets("id", sample(), zazu_wallet::crypto::bytes_of("password"));
  for (auto _ : state) {
    auto d = zazu_wallet::crypto::decrypt_secrets(e, zazu_wallet::crypto::bytes_of("password"));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DecryptSecrets)->Unit(benchmark::kMillisecond);

void BM_BareArgon2AesGcmDecrypt(benchmark::State& state) {
  const std::string plain(zazu_wallet::crypto::secrets_to_json(sample()).view());
  std::uint8_t salt[16], nonce[12];
  // Fills salt and nonce as well as the ciphertext, so it must run before the loop reads them.
  const auto ct = bare_encrypt(plain, salt, nonce);
  for (auto _ : state) {
    std::uint8_t key[32];
    // The key is derived anew in every iteration, since Argon2id is part of the cost being
    // compared.
    if (crypto_pwhash_argon2id(key, 32, "password", 8, salt, 2, 19456u * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) std::abort();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce);
    std::vector<std::uint8_t> out(plain.size());
    int len = 0, fin = 0;
    EVP_DecryptUpdate(ctx, out.data(), &len, ct.data(), static_cast<int>(plain.size()));
    // The expected tag must be in place before the final call, which compares it and returns 1
    // only on a match.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(ct.data() + plain.size()));
    const int ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareArgon2AesGcmDecrypt)->Unit(benchmark::kMillisecond);

void BM_Bip39Seed(benchmark::State& state) {
  // Parsed outside the loop, so only seed derivation is timed; BM_Bip39ParseAndSeed includes the
  // parsing, and the difference between the two is its cost.
  auto m = *zazu_wallet::bip39::parse(kPhrase);
  for (auto _ : state) {
    auto seed = zazu_wallet::bip39::to_seed(m);
    benchmark::DoNotOptimize(seed);
  }
}
BENCHMARK(BM_Bip39Seed)->Unit(benchmark::kMicrosecond);

void BM_Bip39ParseAndSeed(benchmark::State& state) {
  for (auto _ : state) {
    auto m = *zazu_wallet::bip39::parse(kPhrase);
    auto seed = zazu_wallet::bip39::to_seed(m);
    benchmark::DoNotOptimize(seed);
  }
}
BENCHMARK(BM_Bip39ParseAndSeed)->Unit(benchmark::kMicrosecond);

void BM_BarePbkdf2Sha512(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char seed[64];
    // BIP-39 parameters: the salt is the 8 bytes of "mnemonic" with no passphrase appended, with
    // 2048 iterations and a 64-byte seed.
    PKCS5_PBKDF2_HMAC(kPhrase.data(), static_cast<int>(kPhrase.size()), reinterpret_cast<const unsigned char*>("mnemonic"), 8, 2048,
                      EVP_sha512(), 64, seed);
    benchmark::DoNotOptimize(seed);
  }
}
BENCHMARK(BM_BarePbkdf2Sha512)->Unit(benchmark::kMicrosecond);

}  // namespace
