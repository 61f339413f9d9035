#pragma once
// Records carried inside agent requests and responses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/slk.hpp"
#include "json/json.hpp"

namespace zazu_proto {

// The slippage a swap runs with when it names none (`slippage_bps` absent
// or null), on the agent socket and the client socket alike: 0.50 %.
inline constexpr std::uint16_t kDefaultSlippageBps = 50;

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
  static constexpr auto json_table() {
    using T = TxFilter;
    return zazu_json::table<T>("TxFilter",
      zazu_json::field("direction", &T::direction),
      zazu_json::field("min_amount", &T::min_amount),
      zazu_json::field("max_amount", &T::max_amount),
      zazu_json::field("counterparty", &T::counterparty),
      zazu_json::field("token_mint", &T::token_mint),
      zazu_json::field("after", &T::after),
      zazu_json::field("before", &T::before),
      zazu_json::field("limit", &T::limit),
      zazu_json::field("offset", &T::offset)).omit_absent();
  }
};

// The limits a key request asks for one token mint: a form of a key's
// per-mint limits (zazu_core::slk::TokenConstraints) without the amount used,
// absent limits left out. A member holding them says
// field(...).in_form<TokenConstraintInput>(); any member order is valid on
// the wire, and a map of them writes its mints sorted.
struct TokenConstraintInput {
  static constexpr auto json_table() {
    using T = zazu_core::slk::TokenConstraints;
    return zazu_json::table<T>("TokenConstraintInput",
      zazu_json::field("max_amount_per_tx", &T::max_amount_per_tx, zazu_json::kOmitAbsent),
      zazu_json::field("total_budget", &T::total_budget, zazu_json::kOmitAbsent),
      zazu_json::field("recipient_whitelist", &T::recipient_whitelist, zazu_json::kDefault));
  }
};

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
  static constexpr auto json_table() {
    using T = TxRecord;
    return zazu_json::table<T>("TxRecord",
      zazu_json::field("signature", &T::signature),
      zazu_json::field("timestamp", &T::timestamp),
      zazu_json::field("direction", &T::direction),
      zazu_json::field("amount", &T::amount),
      zazu_json::field("counterparty", &T::counterparty),
      zazu_json::field("token_mint", &T::token_mint),
      zazu_json::field("token_symbol", &T::token_symbol),
      zazu_json::field("memo", &T::memo),
      zazu_json::field("success", &T::success));
  }
};

struct TokenInfo {
  std::string mint;
  std::optional<std::string> symbol;
  std::optional<std::string> name;
  std::string balance;
  std::uint8_t decimals = 0;
  friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
  static constexpr auto json_table() {
    using T = TokenInfo;
    return zazu_json::table<T>("TokenInfo",
      zazu_json::field("mint", &T::mint),
      zazu_json::field("symbol", &T::symbol),
      zazu_json::field("name", &T::name),
      zazu_json::field("balance", &T::balance),
      zazu_json::field("decimals", &T::decimals));
  }
};

struct WalletInfo {
  std::string id;  // short id: the first four characters of the wallet's id
  std::string name;
  std::string address;
  std::string network;
  std::string balance;
  // When the balance was read from the chain (RFC 3339), and whether the
  // chain could not be asked just now (the stored figure is given): written
  // by the daemon; left out, none.
  std::optional<bool> stale;
  std::optional<std::string> as_of;
  // True when no balance of the wallet's network was ever read (`balance`
  // then reads "not read"), and when the figure given is older than the last
  // transaction the wallet sent; left out otherwise.
  std::optional<bool> balance_unknown;
  std::optional<bool> balance_outdated;
  friend bool operator==(const WalletInfo&, const WalletInfo&) = default;
  static constexpr auto json_table() {
    using T = WalletInfo;
    return zazu_json::table<T>("WalletInfo",
      zazu_json::field("id", &T::id),
      zazu_json::field("name", &T::name),
      zazu_json::field("address", &T::address),
      zazu_json::field("network", &T::network),
      zazu_json::field("balance", &T::balance),
      zazu_json::field("stale", &T::stale, zazu_json::kOmitAbsent | zazu_json::kDefault),
      zazu_json::field("as_of", &T::as_of, zazu_json::kOmitAbsent | zazu_json::kDefault),
      zazu_json::field("balance_unknown", &T::balance_unknown, zazu_json::kOmitAbsent | zazu_json::kDefault),
      zazu_json::field("balance_outdated", &T::balance_outdated, zazu_json::kOmitAbsent | zazu_json::kDefault));
  }
};

struct SlkWalletInfo {
  std::string id;
  std::string name;
  std::string address;
  friend bool operator==(const SlkWalletInfo&, const SlkWalletInfo&) = default;
  static constexpr auto json_table() {
    using T = SlkWalletInfo;
    return zazu_json::table<T>("SlkWalletInfo",
      zazu_json::field("id", &T::id),
      zazu_json::field("name", &T::name),
      zazu_json::field("address", &T::address));
  }
};

// A key as an agent reads it: its permissions and SOL limits carried flat,
// the SOL budget named `total_budget`, the per-mint limits as asked.
struct SlkInfoData {
  std::string name;
  std::string status;
  std::optional<std::string> remaining_budget;  // what it holds back counted as used
  std::string amount_used;
  std::string valid_until;
  std::string valid_from;
  std::vector<SlkWalletInfo> wallets;
  zazu_core::slk::SlkPermissions permissions;
  zazu_core::slk::SlkConstraints constraints;
  // SOL its sends found nowhere (which may still land) gave back, held back
  // from its budget while the network may still show them; none: nothing.
  std::optional<std::string> amount_held;
  friend bool operator==(const SlkInfoData&, const SlkInfoData&) = default;
  static constexpr auto json_table() {
    using T = SlkInfoData;
    using P = zazu_core::slk::SlkPermissions;
    using C = zazu_core::slk::SlkConstraints;
    return zazu_json::table<T>("SlkInfoData",
      zazu_json::field("name", &T::name),
      zazu_json::field("status", &T::status),
      zazu_json::field("remaining_budget", &T::remaining_budget),
      zazu_json::field("total_budget", &T::constraints, &C::total_amount),
      zazu_json::field("amount_used", &T::amount_used),
      zazu_json::field("valid_until", &T::valid_until),
      zazu_json::field("valid_from", &T::valid_from),
      zazu_json::field("wallets", &T::wallets),
      zazu_json::field("can_balance", &T::permissions, &P::can_balance),
      zazu_json::field("can_receive", &T::permissions, &P::can_receive),
      zazu_json::field("can_send", &T::permissions, &P::can_send),
      zazu_json::field("can_sign", &T::permissions, &P::can_sign),
      zazu_json::field("can_swap", &T::permissions, &P::can_swap, zazu_json::kDefault),
      zazu_json::field("can_send_tokens", &T::permissions, &P::can_send_tokens, zazu_json::kDefault),
      zazu_json::field("allowed_tokens", &T::permissions, &P::allowed_tokens, zazu_json::kDefault),
      zazu_json::field("denied_tokens", &T::permissions, &P::denied_tokens, zazu_json::kDefault),
      zazu_json::field("token_constraints", &T::constraints, &C::token_constraints, zazu_json::kDefault)
          .in_form<TokenConstraintInput>(),
      zazu_json::field("max_slippage_bps", &T::constraints, &C::max_slippage_bps),
      zazu_json::field("max_amount_per_tx", &T::constraints, &C::max_amount_per_tx),
      zazu_json::field("whitelist", &T::constraints, &C::whitelist),
      // Last: the positional form of an older peer reads as before.
      zazu_json::field("amount_held", &T::amount_held, zazu_json::kDefault | zazu_json::kOmitAbsent));
  }
};
static_assert(zazu_core::slk::carries_every_permission(SlkInfoData::json_table()), "SlkInfoData carries every permission flag");

struct WcSessionData {
  std::string topic;
  std::string peer_name;
  std::string peer_url;
  std::string wallet_address;
  std::uint64_t expiry = 0;
  std::uint64_t created_at = 0;
  friend bool operator==(const WcSessionData&, const WcSessionData&) = default;
  static constexpr auto json_table() {
    using T = WcSessionData;
    return zazu_json::table<T>("WcSessionData",
      zazu_json::field("topic", &T::topic),
      zazu_json::field("peer_name", &T::peer_name),
      zazu_json::field("peer_url", &T::peer_url),
      zazu_json::field("wallet_address", &T::wallet_address),
      zazu_json::field("expiry", &T::expiry),
      zazu_json::field("created_at", &T::created_at));
  }
};

struct AddressBookContact {
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::string network;
  std::optional<std::string> memo;
  friend bool operator==(const AddressBookContact&, const AddressBookContact&) = default;
  static constexpr auto json_table() {
    using T = AddressBookContact;
    return zazu_json::table<T>("AddressBookContact",
      zazu_json::field("id", &T::id),
      zazu_json::field("name", &T::name),
      zazu_json::field("address", &T::address),
      zazu_json::field("network", &T::network),
      zazu_json::field("memo", &T::memo));
  }
};

// JSON Schema of TokenConstraintInput as the key-request tool publishes it
// under "$defs" (keys sorted, compact).
extern const char* const kTokenConstraintInputSchemaName;  // "TokenConstraintInput"
extern const char* const kTokenConstraintInputSchema;

}  // namespace zazu_proto
