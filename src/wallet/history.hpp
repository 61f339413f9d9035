#pragma once
// Transaction history of a wallet address, read from the endpoint's signature
// list and the parsed transactions, with recognised transfers classified.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/model.hpp"
#include "wallet/rpc.hpp"

namespace zazu_wallet {

// One history entry.
struct TransactionRecord {
  std::string signature;
  std::uint64_t slot = 0;
  std::optional<std::int64_t> timestamp;  // Unix seconds
  bool success = false;
  TxDirection direction = TxDirection::Unknown;
  std::optional<std::uint64_t> amount;       // lamports or raw token units
  std::optional<std::uint8_t> decimals;      // of `amount`: 9 for SOL, the mint's for a token
  // Present whenever a transfer was recognised: the other wallet (for a
  // token transfer the owner of the other token account when the chain
  // names it, else that account).
  std::optional<std::string> counterparty;
  std::optional<std::string> token_mint;
  std::optional<std::string> token_symbol;
  std::optional<std::string> memo;
  friend bool operator==(const TransactionRecord&, const TransactionRecord&) = default;
};

namespace rpc {

// The signature list of `address` alone, newest first (at most `limit`,
// newer than `until`, older than `before`): each record holds what the list
// says (signature, slot, time, success, memo), no transfer details. A
// failure whose endpoint gave no answer has `unreachable` set.
std::expected<std::vector<TransactionRecord>, WalletError> list_signatures(const SolanaRpc& rpc,
                                                                           std::string_view address, std::size_t limit,
                                                                           std::optional<std::string_view> until,
                                                                           std::optional<std::string_view> before);
// Adds to `records` (the signature list of `address`, newest first) the
// transactions of its token accounts: a transfer into an existing token
// account names only that account. At most `limit` of each account's list,
// none at or below `above_slot` (a history stored down to there), none
// listed already; then all newest first by slot, the order of one slot's
// records kept. Best effort: an account, or the list of accounts, that
// cannot be read is left out (the wallet's own list stands). Gives, for
// each record after, whether it is of the wallet's own list.
std::vector<bool> add_token_account_lists(const SolanaRpc& rpc, std::string_view address, std::size_t limit,
                                          std::optional<std::uint64_t> above_slot,
                                          std::vector<TransactionRecord>& records);
// Fills the record's transfer details as `address` sees them from the
// transaction (getTransaction, jsonParsed). An answer without the
// transaction, or an error the endpoint answered, leaves the record as it
// is; an error only when no answer came (`unreachable`).
std::expected<void, WalletError> read_details(const SolanaRpc& rpc, std::string_view address, TransactionRecord& record);

// The transfer details of one getTransaction answer (jsonParsed) as seen by
// `address`; the record's other fields are left as they are.
void classify_transaction(const nlohmann::json& transaction, std::string_view address, TransactionRecord& record);

}  // namespace rpc
}  // namespace zazu_wallet
