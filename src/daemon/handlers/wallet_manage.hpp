#pragma once
// Wallet management commands: the wallet records, their secrets and settings.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_READ_HANDLER(WalletList)
ZAZU_READ_HANDLER(WalletDetails)
ZAZU_SHARED_HANDLER(WalletCreate)
ZAZU_SHARED_HANDLER(WalletImport)
ZAZU_SHARED_HANDLER(WalletRename)
ZAZU_SHARED_HANDLER(WalletUpdateSettings)
ZAZU_SHARED_HANDLER(WalletPin)
ZAZU_SHARED_HANDLER(WalletExportSeed)
// The write lock: the wallet's unlocked secrets go with it.
ZAZU_WRITE_HANDLER(WalletDelete)
// The write lock: the wallet's unlocked secrets are wiped on success.
ZAZU_WRITE_HANDLER(WalletChangeProtection)
// Unlocks under the write lock, then schedules the wipe of the secrets once
// their time is up.
ZAZU_OWN_HANDLER(UnlockWallet)

}  // namespace vevad::handlers
