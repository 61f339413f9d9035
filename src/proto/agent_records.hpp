#pragma once
// Records carried inside agent requests and responses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zazu_proto {

// History filter of a wallet_transactions request. Every field is optional;
// none fields are left out when written.
struct TxFilter {
  std::optional<std::string> direction;
  std::optional<std::string> min_amount;
  std::optional<std::string> max_amount;
  std::optional<std::string> counterparty;
  std::optional<std::string> token_mint;
  std::optional<std::int64_t> after;
  std::optional<std::int64_t> before;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  friend bool operator==(const TxFilter&, const TxFilter&) = default;
};

// Limits a key request asks for one token mint.
struct TokenConstraintInput {
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_budget;
  std::vector<std::string> recipient_whitelist;
  friend bool operator==(const TokenConstraintInput&, const TokenConstraintInput&) = default;
};

// Mint address -> limits. Any member order is valid on the wire; this map
// writes its keys sorted.
using TokenConstraintMap = std::map<std::string, TokenConstraintInput>;

struct TxRecord {
  std::string signature;
  std::int64_t timestamp = 0;
  std::string direction;
  std::string amount;
  std::optional<std::string> counterparty;
  std::optional<std::string> token_mint;
  std::optional<std::string> token_symbol;
  std::optional<std::string> memo;
  bool success = false;
  friend bool operator==(const TxRecord&, const TxRecord&) = default;
};

struct TokenInfo {
  std::string mint;
  std::optional<std::string> symbol;
  std::optional<std::string> name;
  std::string balance;
  std::uint8_t decimals = 0;
  friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

struct WalletInfo {
  std::string id;  // short id: the first four characters of the wallet's id
  std::string name;
  std::string address;
  std::string network;
  std::string balance;
  friend bool operator==(const WalletInfo&, const WalletInfo&) = default;
};

struct SlkWalletInfo {
  std::string id;
  std::string name;
  std::string address;
  friend bool operator==(const SlkWalletInfo&, const SlkWalletInfo&) = default;
};

struct SlkInfoData {
  std::string name;
  std::string status;
  std::optional<std::string> remaining_budget;
  std::optional<std::string> total_budget;
  std::string amount_used;
  std::string valid_until;
  std::string valid_from;
  std::vector<SlkWalletInfo> wallets;
  bool can_balance = false;
  bool can_receive = false;
  bool can_send = false;
  bool can_sign = false;
  bool can_swap = false;
  bool can_send_tokens = false;
  std::vector<std::string> allowed_tokens;
  std::vector<std::string> denied_tokens;
  TokenConstraintMap token_constraints;
  std::optional<std::uint16_t> max_slippage_bps;
  std::optional<std::string> max_amount_per_tx;
  std::vector<std::string> whitelist;
  friend bool operator==(const SlkInfoData&, const SlkInfoData&) = default;
};

struct WcSessionData {
  std::string topic;
  std::string peer_name;
  std::string peer_url;
  std::string wallet_address;
  std::uint64_t expiry = 0;
  std::uint64_t created_at = 0;
  friend bool operator==(const WcSessionData&, const WcSessionData&) = default;
};

struct AddressBookContact {
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::string network;
  std::optional<std::string> memo;
  friend bool operator==(const AddressBookContact&, const AddressBookContact&) = default;
};

// JSON Schema of TokenConstraintInput as the key-request tool publishes it
// under "$defs" (keys sorted, compact).
extern const char* const kTokenConstraintInputSchemaName;  // "TokenConstraintInput"
extern const char* const kTokenConstraintInputSchema;

}  // namespace zazu_proto
