#pragma once
// The `data` payloads of the daemon's answers to list and status commands,
// and the readers that front ends and the daemon's agent side use to take them
// back. A payload becomes a dynamic JSON value (objects sorted by member name);
// every declared member is written, an absent optional one as null.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "json/common.hpp"
#include "core/slk.hpp"
#include "json/json.hpp"
#include "model/model_json.hpp"
#include "proto/agent_records.hpp"

namespace zazu_proto {

using zazu_json::field;
using zazu_json::kDefault;

// The enumerations on the wire are the records' own (networks, protection
// levels and request statuses from model/, key statuses from core/), written
// by their own text tables. Some answers name a value by its type name
// instead ("Solana", "Password", "Approved"): those names are here.
//
// An enumeration value under its type name: the names come from
// `json_type_names(E)` below.
template <class E>
struct TypeName {
  E value{};
  friend bool operator==(const TypeName&, const TypeName&) = default;
};
constexpr auto json_type_names(zazu_wallet::ProtectionLevel) {
  return zazu_json::enum_table<zazu_wallet::ProtectionLevel>({"Cleartext", "Password", "KeyFile"});
}
constexpr auto json_type_names(zazu_wallet::Network) {
  return zazu_json::enum_table<zazu_wallet::Network>({"Solana", "Bitcoin", "Ethereum"});
}
constexpr auto json_type_names(zazu_wallet::RequestStatus) {
  return zazu_json::enum_table<zazu_wallet::RequestStatus>({"Pending", "Approved", "Denied"});
}

// `balance` lamports as SOL with exactly 9 decimals ("0.000000000", "1.500000000").
std::string lamports_to_sol_text(std::uint64_t lamports);

struct WalletResponse {
  std::string id;
  std::string name;
  std::string address;
  zazu_wallet::Network network = zazu_wallet::Network::Solana;
  std::uint64_t balance = 0;
  std::string balance_sol;
  zazu_wallet::ProtectionLevel protection_level = zazu_wallet::ProtectionLevel::Cleartext;
  std::optional<std::string> custom_cluster;
  std::optional<std::string> custom_rpc_url;
  std::uint64_t auto_refresh_secs = 0;
  std::optional<std::string> key_file_path;
  bool pinned = false;
  std::string created_at;  // numeric-offset date-time text
  std::uint64_t unlock_timeout_secs = 0;
  // The wallet's network as the daemon resolved it: the cluster's name
  // ("devnet", "testnet", "mainnet", "custom"), the endpoint its requests go
  // to, and its explorer link of a transaction ("{tx}" stands for the
  // signature). Front ends show these and derive nothing; left out when absent.
  std::optional<std::string> cluster;
  std::optional<std::string> rpc_url;
  std::optional<std::string> explorer_tx_url;
  // The chain a dapp is offered and checked against ("solana:" and the
  // start of the genesis hash of the network the endpoint serves), or, when
  // that is not known, why (`dapp_chain_unknown`): such a wallet is offered
  // to no dapp.
  std::optional<std::string> dapp_chain_id;
  std::optional<std::string> dapp_chain_unknown;
  // The network the endpoint serves as the front ends name it, and whether
  // it is another than the cluster the endpoint was set for, or not known:
  // "Mainnet (custom RPC, set for Devnet)" (zazu_config's network_name).
  std::optional<std::string> network_name;
  // The stored balance is the figure last read on the wallet's network:
  // `balance_unknown` true when none was ever read there (`balance` and
  // `balance_sol` then say nothing: a front end shows it as not read), and
  // `balance_outdated` true when it was read before the last transaction the
  // wallet sent (it may no longer hold). Left out otherwise.
  std::optional<bool> balance_unknown;
  std::optional<bool> balance_outdated;
  static constexpr auto json_table() {
    using T = WalletResponse;
    constexpr unsigned kAdded = zazu_json::kDefault | zazu_json::kOmitAbsent;
    return zazu_json::table<T>(
        "WalletResponse", field("id", &T::id), field("name", &T::name), field("address", &T::address),
        field("network", &T::network), field("balance", &T::balance), field("balance_sol", &T::balance_sol),
        field("protection_level", &T::protection_level), field("custom_cluster", &T::custom_cluster),
        field("custom_rpc_url", &T::custom_rpc_url), field("auto_refresh_secs", &T::auto_refresh_secs),
        field("key_file_path", &T::key_file_path), field("pinned", &T::pinned), field("created_at", &T::created_at),
        field("unlock_timeout_secs", &T::unlock_timeout_secs), field("cluster", &T::cluster, kAdded),
        field("rpc_url", &T::rpc_url, kAdded), field("explorer_tx_url", &T::explorer_tx_url, kAdded),
        field("dapp_chain_id", &T::dapp_chain_id, kAdded), field("dapp_chain_unknown", &T::dapp_chain_unknown, kAdded),
        field("network_name", &T::network_name, kAdded),
        field("balance_unknown", &T::balance_unknown, kAdded), field("balance_outdated", &T::balance_outdated, kAdded))
        .sorted_members();
  }
  friend bool operator==(const WalletResponse&, const WalletResponse&) = default;
};

struct BalanceResponse {
  std::string wallet_id;
  std::string name;
  std::uint64_t balance_lamports = 0;
  std::string balance_sol;
  // When the figure was read from the chain (RFC 3339, UTC); absent when
  // that is not known (a stored figure from before read times were kept).
  std::optional<std::string> as_of;
  // True when the chain could not be asked and the stored figure is
  // answered; false for a figure read just now.
  std::optional<bool> stale;
  // True when the chain could not be asked and no figure of the wallet's
  // network was ever read (`balance_lamports` and `balance_sol` then say
  // nothing); true when the stored figure answered is older than the last
  // transaction the wallet sent. Left out otherwise.
  std::optional<bool> balance_unknown;
  std::optional<bool> balance_outdated;
  static constexpr auto json_table() {
    using T = BalanceResponse;
    constexpr unsigned kAdded = zazu_json::kDefault | zazu_json::kOmitAbsent;
    return zazu_json::table<T>("BalanceResponse", field("wallet_id", &T::wallet_id), field("name", &T::name),
                               field("balance_lamports", &T::balance_lamports), field("balance_sol", &T::balance_sol),
                               field("as_of", &T::as_of, zazu_json::kOmitAbsent),
                               field("stale", &T::stale, zazu_json::kOmitAbsent),
                               field("balance_unknown", &T::balance_unknown, kAdded),
                               field("balance_outdated", &T::balance_outdated, kAdded))
        .sorted_members();
  }
  friend bool operator==(const BalanceResponse&, const BalanceResponse&) = default;
};

struct TokenBalanceResponse {
  std::string mint;
  std::string token_account;
  std::uint64_t amount = 0;
  std::string balance;
  std::uint8_t decimals = 0;
  std::optional<std::string> symbol;
  std::optional<std::string> name;
  static constexpr auto json_table() {
    using T = TokenBalanceResponse;
    return zazu_json::table<T>("TokenBalanceResponse", field("mint", &T::mint),
                               field("token_account", &T::token_account), field("amount", &T::amount),
                               field("balance", &T::balance), field("decimals", &T::decimals),
                               field("symbol", &T::symbol), field("name", &T::name))
        .sorted_members();
  }
  friend bool operator==(const TokenBalanceResponse&, const TokenBalanceResponse&) = default;
};

struct RequestResponse {
  std::string id;
  std::string action;
  std::string description;
  TypeName<zazu_wallet::RequestStatus> status{zazu_wallet::RequestStatus::Pending};
  std::string received_at;                 // numeric-offset date-time text
  std::optional<std::string> decided_at;   // same form
  std::optional<std::string> tx_signature;
  // What the decided request ended in: "success", "failed", "unknown",
  // "expired", "not_delivered", "closed" or "not_recorded" (approved and
  // stored by an older build, which kept no outcome); absent while it waits,
  // after a plain denial and while an approved action still runs. Both left
  // out when absent.
  std::optional<std::string> outcome;
  std::optional<std::string> outcome_reason;
  // The explorer link of `tx_signature` on the network it was sent on (of
  // the wallet that signed it, when an older build did not record that), as
  // the daemon resolved it; left out when absent.
  std::optional<std::string> explorer_url;
  // What the request carries, as the daemon named it when it stored the
  // request (zazu_db::RequestFacts): the wallet, the amount and its token,
  // the recipient, the token a swap buys. Each left out when absent (the
  // request carries none, or an older build stored it without them).
  std::optional<std::string> wallet;
  std::optional<std::string> amount;
  std::optional<std::string> token;
  std::optional<std::string> recipient;
  std::optional<std::string> to_token;
  // Which text of the request `description` is (zazu_db::StoredRequest): an
  // approval of it names this. Absent (an older daemon): the first.
  std::uint64_t revision = 1;
  // Whether a dapp's request had its answer given to its dapp, apart from
  // its outcome (zazu_db::DappAnswer): "waiting" (kept; given once the
  // relay connection is back, or at the next start), "told" (the relay took
  // it) or "not_told" (it could not be given). Left out when absent (not a
  // dapp's request, or a row an older build stored).
  std::optional<std::string> dapp_answer;
  static constexpr auto json_table() {
    using T = RequestResponse;
    return zazu_json::table<T>("RequestResponse", field("id", &T::id), field("action", &T::action),
                               field("description", &T::description), field("status", &T::status),
                               field("received_at", &T::received_at), field("decided_at", &T::decided_at),
                               field("tx_signature", &T::tx_signature),
                               field("outcome", &T::outcome, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("outcome_reason", &T::outcome_reason, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("explorer_url", &T::explorer_url, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("wallet", &T::wallet, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("amount", &T::amount, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("token", &T::token, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("recipient", &T::recipient, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("to_token", &T::to_token, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("revision", &T::revision, zazu_json::kDefault),
                               field("dapp_answer", &T::dapp_answer, zazu_json::kOmitAbsent | zazu_json::kDefault))
        .sorted_members();
  }
  friend bool operator==(const RequestResponse&, const RequestResponse&) = default;
};

struct AddressBookResponse {
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::string network;
  std::optional<std::string> memo;
  static constexpr auto json_table() {
    using T = AddressBookResponse;
    return zazu_json::table<T>("AddressBookResponse", field("id", &T::id), field("name", &T::name),
                               field("address", &T::address), field("network", &T::network), field("memo", &T::memo))
        .sorted_members();
  }
  friend bool operator==(const AddressBookResponse&, const AddressBookResponse&) = default;
};

struct SlkResponse {
  std::string id;
  std::string name;
  std::string token;
  zazu_core::slk::SlkStatus status = zazu_core::slk::SlkStatus::Active;
  std::vector<std::string> wallet_ids;
  zazu_core::slk::SlkPermissions permissions;  // members sorted too, as the whole answer
  zazu_core::slk::SlkConstraints constraints;
  std::string amount_used;
  std::string valid_from;   // numeric-offset date-time texts
  std::string valid_until;
  std::string created_at;
  bool revoked = false;
  // What sends found nowhere (which may still land) gave back, held back
  // from its budgets while the network may still show them: SOL (fees
  // included) and each token by mint; none: nothing (or an older daemon).
  std::optional<std::string> amount_held;
  std::optional<std::map<std::string, std::string>> token_amounts_held;
  static constexpr auto json_table() {
    using T = SlkResponse;
    constexpr auto kNew = zazu_json::kDefault | zazu_json::kOmitAbsent;
    return zazu_json::table<T>("SlkResponse", field("id", &T::id), field("name", &T::name), field("token", &T::token, zazu_json::kSecret),
                               field("status", &T::status), field("wallet_ids", &T::wallet_ids),
                               field("permissions", &T::permissions), field("constraints", &T::constraints),
                               field("amount_used", &T::amount_used), field("valid_from", &T::valid_from),
                               field("valid_until", &T::valid_until), field("created_at", &T::created_at),
                               field("revoked", &T::revoked), field("amount_held", &T::amount_held, kNew),
                               field("token_amounts_held", &T::token_amounts_held, kNew))
        .sorted_members();
  }
  friend bool operator==(const SlkResponse&, const SlkResponse&) = default;
};

struct DaemonStatusResponse {
  std::string status = "running";
  std::uint32_t pid = 0;
  std::string device_name;
  static constexpr auto json_table() {
    using T = DaemonStatusResponse;
    return zazu_json::table<T>("DaemonStatusResponse", field("status", &T::status), field("pid", &T::pid),
                               field("device_name", &T::device_name))
        .sorted_members();
  }
  friend bool operator==(const DaemonStatusResponse&, const DaemonStatusResponse&) = default;
};

// One entry of a key's usage history: the key model's one record of a use
// (zazu_core::slk::SlkUsage, its table), written with its members in name
// order as every answer is. `timestamp` is UTC text ending in "Z"; ids must
// hold UUIDs.
struct SlkUsage : zazu_core::slk::SlkUsage {
  static constexpr auto json_table() { return zazu_core::slk::SlkUsage::json_table().sorted_members(); }
  friend bool operator==(const SlkUsage&, const SlkUsage&) = default;
};

// One address-book element as the terminal UI reads it (`created_at` is not
// carried on the wire and reads as 0).
struct AddressBookRow {
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::string network;
  std::optional<std::string> memo;
  std::int64_t created_at = 0;
  static constexpr auto json_table() {
    using T = AddressBookRow;
    return zazu_json::table<T>("AddressBookRow", field("id", &T::id), field("name", &T::name),
                               field("address", &T::address), field("network", &T::network), field("memo", &T::memo),
                               field("created_at", &T::created_at, kDefault));
  }
  friend bool operator==(const AddressBookRow&, const AddressBookRow&) = default;
};

// The dynamic value of a payload or a list of payloads (members sorted by name).
template <class T>
nlohmann::json payload(const T& v) {
  return zazu_json::to_value(v);
}

// Reads each element of a JSON array as T; elements that fail are dropped
// (the agent side's transaction history). A value that is not an array gives
// an empty list.
template <class T>
std::vector<T> read_each_lenient(const nlohmann::json& arr) {
  std::vector<T> out;
  if (!arr.is_array()) return out;
  for (const auto& e : arr) {
    if (auto r = zazu_json::read_value<T>(e)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace zazu_proto

template <class E>
struct zazu_json::Codec<zazu_proto::TypeName<E>> {
  static std::string expected() { return "enum"; }
  static bool read(const Reader& r, std::uint32_t& i, zazu_proto::TypeName<E>& out) {
    static constexpr auto names = zazu_proto::json_type_names(E{}).names;
    std::size_t idx = 0;
    if (!read_variant_name(r, i, names.data(), names.size(), idx)) return false;
    out.value = static_cast<E>(idx);
    return true;
  }
  static void write(std::string& out, const zazu_proto::TypeName<E>& v) {
    write_string(out, zazu_proto::json_type_names(E{}).name_of(v.value));
  }
};
