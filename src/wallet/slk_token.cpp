/*
 * Builds a bearer token by encoding fresh random bytes as text, and wipes the intermediate text by
 * hand once the token holds it.
 */
#include "wallet/slk_token.hpp"

#include "base/random.hpp"
#include "solana/base58.hpp"

namespace zazu_wallet::slk_token {

zazu_base::SecretString generate_slk_token() {
  zazu_base::SecretArray<24> bytes;
  zazu_base::random_fill(std::span<std::uint8_t>(bytes.data(), bytes.size()));
  auto text = zazu_solana::base58_encode(bytes.span());
  zazu_base::SecretString token("slk_");
  token.append(text);
  zazu_base::secure_zero(text.data(), text.size());
  return token;
}

}  // namespace zazu_wallet::slk_token
