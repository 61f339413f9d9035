#pragma once
// Bearer tokens of short-lived keys: "slk_" + base58 of 24 random bytes.
#include "base/secret.hpp"

namespace zazu_wallet::slk_token {

zazu_base::SecretString generate_slk_token();

}  // namespace zazu_wallet::slk_token
