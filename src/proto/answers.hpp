#pragma once
// What each client-socket command answers: the typed `data` of its "ok"
// response. The daemon writes these records and the client library reads
// them back, so both ends agree on one type per command:
//
//   zazu_proto::answer_t<cmd::WalletList>   is std::vector<WalletResponse>
//   zazu_proto::answer_t<cmd::WalletSend>   is SolSent
//
// Every object of an answer goes on the wire with its members in ascending
// byte order of their names (the tables say sorted_members()), whatever the
// order they are declared in.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secret.hpp"
#include "json/common.hpp"
#include "json/json.hpp"
#include "proto/action.hpp"
#include "proto/payloads.hpp"

namespace zazu_proto {

// ---------------------------------------------------------------- one-flag answers

// {"deleted": true}
struct Deleted {
  bool deleted = true;
  static constexpr auto json_table() {
    return zazu_json::table<Deleted>("Deleted", field("deleted", &Deleted::deleted)).sorted_members();
  }
  friend bool operator==(const Deleted&, const Deleted&) = default;
};
// {"unlocked": true}
struct Unlocked {
  bool unlocked = true;
  static constexpr auto json_table() {
    return zazu_json::table<Unlocked>("Unlocked", field("unlocked", &Unlocked::unlocked)).sorted_members();
  }
  friend bool operator==(const Unlocked&, const Unlocked&) = default;
};
// {"updated": true}
struct Updated {
  bool updated = true;
  static constexpr auto json_table() {
    return zazu_json::table<Updated>("Updated", field("updated", &Updated::updated)).sorted_members();
  }
  friend bool operator==(const Updated&, const Updated&) = default;
};
// {"renamed": true}
struct Renamed {
  bool renamed = true;
  static constexpr auto json_table() {
    return zazu_json::table<Renamed>("Renamed", field("renamed", &Renamed::renamed)).sorted_members();
  }
  friend bool operator==(const Renamed&, const Renamed&) = default;
};
// {"changed": true}
struct Changed {
  bool changed = true;
  static constexpr auto json_table() {
    return zazu_json::table<Changed>("Changed", field("changed", &Changed::changed)).sorted_members();
  }
  friend bool operator==(const Changed&, const Changed&) = default;
};
// {"pinned": <as asked>}
struct Pinned {
  bool pinned = false;
  static constexpr auto json_table() {
    return zazu_json::table<Pinned>("Pinned", field("pinned", &Pinned::pinned)).sorted_members();
  }
  friend bool operator==(const Pinned&, const Pinned&) = default;
};
// {"revoked": true}
struct Revoked {
  bool revoked = true;
  static constexpr auto json_table() {
    return zazu_json::table<Revoked>("Revoked", field("revoked", &Revoked::revoked)).sorted_members();
  }
  friend bool operator==(const Revoked&, const Revoked&) = default;
};
// {"saved": true}
struct Saved {
  bool saved = true;
  static constexpr auto json_table() {
    return zazu_json::table<Saved>("Saved", field("saved", &Saved::saved)).sorted_members();
  }
  friend bool operator==(const Saved&, const Saved&) = default;
};
// {"disconnected": true}
struct Disconnected {
  bool disconnected = true;
  static constexpr auto json_table() {
    return zazu_json::table<Disconnected>("Disconnected", field("disconnected", &Disconnected::disconnected))
        .sorted_members();
  }
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
// {"subscribed": true}
struct Subscribed {
  bool subscribed = true;
  static constexpr auto json_table() {
    return zazu_json::table<Subscribed>("Subscribed", field("subscribed", &Subscribed::subscribed)).sorted_members();
  }
  friend bool operator==(const Subscribed&, const Subscribed&) = default;
};

// ---------------------------------------------------------------- wallet answers

// WalletDetails: one wallet with its network and protection level under their
// type names ("Solana", "Password").
struct WalletDetailsResponse {
  std::string id;
  std::string name;
  std::string address;
  TypeName<zazu_wallet::Network> network;
  std::uint64_t balance_lamports = 0;
  std::string balance_sol;
  std::optional<std::string> custom_cluster;
  std::optional<std::string> custom_rpc_url;
  std::uint64_t auto_refresh_secs = 0;
  TypeName<zazu_wallet::ProtectionLevel> protection_level;
  bool pinned = false;
  // The wallet's network as the daemon resolved it (as in WalletResponse).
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
  // The stored balance's state, as in WalletResponse.
  std::optional<bool> balance_unknown;
  std::optional<bool> balance_outdated;
  static constexpr auto json_table() {
    using T = WalletDetailsResponse;
    constexpr unsigned kAdded = zazu_json::kDefault | zazu_json::kOmitAbsent;
    return zazu_json::table<T>("WalletDetailsResponse", field("id", &T::id), field("name", &T::name),
                               field("address", &T::address), field("network", &T::network),
                               field("balance_lamports", &T::balance_lamports), field("balance_sol", &T::balance_sol),
                               field("custom_cluster", &T::custom_cluster), field("custom_rpc_url", &T::custom_rpc_url),
                               field("auto_refresh_secs", &T::auto_refresh_secs),
                               field("protection_level", &T::protection_level), field("pinned", &T::pinned),
                               field("cluster", &T::cluster, kAdded), field("rpc_url", &T::rpc_url, kAdded),
                               field("explorer_tx_url", &T::explorer_tx_url, kAdded),
                               field("dapp_chain_id", &T::dapp_chain_id, kAdded),
                               field("dapp_chain_unknown", &T::dapp_chain_unknown, kAdded),
        field("network_name", &T::network_name, kAdded),
                               field("balance_unknown", &T::balance_unknown, kAdded),
                               field("balance_outdated", &T::balance_outdated, kAdded))
        .sorted_members();
  }
  friend bool operator==(const WalletDetailsResponse&, const WalletDetailsResponse&) = default;
};

// WalletCreate: the new wallet.
struct WalletCreated {
  std::string id;
  std::string name;
  std::string address;
  TypeName<zazu_wallet::Network> network;
  static constexpr auto json_table() {
    using T = WalletCreated;
    return zazu_json::table<T>("WalletCreated", field("id", &T::id), field("name", &T::name),
                               field("address", &T::address), field("network", &T::network))
        .sorted_members();
  }
  friend bool operator==(const WalletCreated&, const WalletCreated&) = default;
};

// WalletImport: the imported wallet.
struct WalletImported {
  std::string id;
  std::string name;
  std::string address;
  static constexpr auto json_table() {
    using T = WalletImported;
    return zazu_json::table<T>("WalletImported", field("id", &T::id), field("name", &T::name),
                               field("address", &T::address))
        .sorted_members();
  }
  friend bool operator==(const WalletImported&, const WalletImported&) = default;
};

// WalletExportSeed: the wallet's secrets (held in wiping buffers).
struct ExportedSeed {
  zazu_base::SecretString seed_phrase;
  zazu_base::SecretString private_key;  // base58
  static constexpr auto json_table() {
    using T = ExportedSeed;
    return zazu_json::table<T>("ExportedSeed", field("seed_phrase", &T::seed_phrase, zazu_json::kSecret),
                               field("private_key", &T::private_key, zazu_json::kSecret))
        .sorted_members();
  }
  friend bool operator==(const ExportedSeed&, const ExportedSeed&) = default;
};

// WalletSend: the signature with the amount and recipient as sent.
struct SolSent {
  std::string signature;
  std::string amount;
  std::string recipient;
  static constexpr auto json_table() {
    using T = SolSent;
    return zazu_json::table<T>("SolSent", field("signature", &T::signature), field("amount", &T::amount),
                               field("recipient", &T::recipient))
        .sorted_members();
  }
  friend bool operator==(const SolSent&, const SolSent&) = default;
};

// WalletTokenSend: the signature with the mint as sent.
struct TokenSent {
  std::string signature;
  std::string mint;
  static constexpr auto json_table() {
    using T = TokenSent;
    return zazu_json::table<T>("TokenSent", field("signature", &T::signature), field("mint", &T::mint))
        .sorted_members();
  }
  friend bool operator==(const TokenSent&, const TokenSent&) = default;
};

// WalletSwap: the signature with both mints as sent.
struct Swapped {
  std::string signature;
  std::string input_mint;
  std::string output_mint;
  static constexpr auto json_table() {
    using T = Swapped;
    return zazu_json::table<T>("Swapped", field("signature", &T::signature), field("input_mint", &T::input_mint),
                               field("output_mint", &T::output_mint))
        .sorted_members();
  }
  friend bool operator==(const Swapped&, const Swapped&) = default;
};

// WalletSendCost: what else leaves the wallet with a send (lamports), read
// as the send would build it: the network fee, and the rent of the
// recipient's new token account (0 when it holds one, or for SOL).
struct SendCostResponse {
  std::uint64_t fee = 0;
  std::uint64_t rent = 0;
  static constexpr auto json_table() {
    using T = SendCostResponse;
    return zazu_json::table<T>("SendCostResponse", field("fee", &T::fee), field("rent", &T::rent)).sorted_members();
  }
  friend bool operator==(const SendCostResponse&, const SendCostResponse&) = default;
};

// WalletSwapQuote: the quote as the person confirms it, amounts of the
// output in its units (`min_out_amount` in base units, to send back with
// WalletSwap), and the reference it was checked against (or why none could
// check it). The price impact (percent, as the aggregator wrote it), the
// route and the platform's fee in basis points are what the person weighs;
// they are absent in an answer from a daemon that did not send them.
struct SwapQuoteResponse {
  std::string platform;
  std::string input_mint;
  std::string output_mint;
  std::string out_amount;
  std::string min_out;
  std::uint64_t min_out_amount = 0;
  std::uint16_t slippage_bps = 0;
  std::optional<std::string> reference_platform;
  std::optional<std::string> reference_out_amount;
  std::optional<std::string> unchecked;
  std::optional<std::string> price_impact;
  std::optional<std::string> route_label;
  std::optional<std::uint16_t> platform_fee_bps;
  // The rent (lamports) the wallet pays to open its account of the output
  // token, when it holds none yet; left out otherwise.
  std::optional<std::uint64_t> output_account_rent;
  static constexpr auto json_table() {
    using T = SwapQuoteResponse;
    return zazu_json::table<T>("SwapQuoteResponse", field("platform", &T::platform), field("input_mint", &T::input_mint),
                               field("output_mint", &T::output_mint), field("out_amount", &T::out_amount),
                               field("min_out", &T::min_out), field("min_out_amount", &T::min_out_amount),
                               field("slippage_bps", &T::slippage_bps), field("reference_platform", &T::reference_platform),
                               field("reference_out_amount", &T::reference_out_amount), field("unchecked", &T::unchecked),
                               field("price_impact", &T::price_impact), field("route_label", &T::route_label),
                               field("platform_fee_bps", &T::platform_fee_bps),
                               field("output_account_rent", &T::output_account_rent,
                                     zazu_json::kDefault | zazu_json::kOmitAbsent))
        .sorted_members();
  }
  friend bool operator==(const SwapQuoteResponse&, const SwapQuoteResponse&) = default;
};

// WalletCloseTokenAccount, WalletAirdrop: {"signature"}.
struct Signature {
  std::string signature;
  static constexpr auto json_table() {
    return zazu_json::table<Signature>("Signature", field("signature", &Signature::signature)).sorted_members();
  }
  friend bool operator==(const Signature&, const Signature&) = default;
};

// One entry of WalletTransactions made from a stored history row (amount in
// base units of its asset: SOL without a mint, else the token of
// `token_mint`; `decimals` when known). The direction is written through the
// model's one text table ("Sent", "Received", "Unknown").
struct StoredTransaction {
  std::optional<std::int64_t> amount;
  std::optional<std::string> counterparty;
  std::string direction;
  std::string signature;
  bool success = false;
  std::optional<std::int64_t> timestamp;
  std::optional<std::int64_t> decimals;
  std::optional<std::string> token_mint;
  std::optional<std::string> token_symbol;
  std::optional<std::string> memo;
  // True on every entry when the chain could not be read (or not all of what
  // the page needs) and the stored history is answered; left out otherwise.
  std::optional<bool> stale;
  static constexpr auto json_table() {
    using T = StoredTransaction;
    using zazu_json::kDefault;
    using zazu_json::kOmitAbsent;
    return zazu_json::table<T>("StoredTransaction", field("amount", &T::amount),
                               field("counterparty", &T::counterparty), field("direction", &T::direction),
                               field("signature", &T::signature), field("success", &T::success),
                               field("timestamp", &T::timestamp), field("decimals", &T::decimals, kDefault | kOmitAbsent),
                               field("token_mint", &T::token_mint, kDefault | kOmitAbsent),
                               field("token_symbol", &T::token_symbol, kDefault | kOmitAbsent),
                               field("memo", &T::memo, kDefault | kOmitAbsent),
                               field("stale", &T::stale, kDefault | kOmitAbsent))
        .sorted_members();
  }
  friend bool operator==(const StoredTransaction&, const StoredTransaction&) = default;
};

// One entry of WalletTransactions read from the chain: the agent protocol's
// history record (amount as SOL text), its members in name order.
struct ChainTransaction : TxRecord {
  static constexpr auto json_table() { return TxRecord::json_table().sorted_members(); }
  friend bool operator==(const ChainTransaction&, const ChainTransaction&) = default;
};

// One entry of WalletTransactions: a stored row when the wallet has stored
// history, else a record read from the chain. Read back as a chain record when
// its `amount` is a text, else as a stored row.
using TransactionEntry = std::variant<StoredTransaction, ChainTransaction>;

// ---------------------------------------------------------------- key, request and contact answers

// SlkCreate: the new key.
struct SlkCreated {
  std::string id;
  std::string name;
  std::string token;
  std::string valid_until;  // numeric-offset date-time text
  static constexpr auto json_table() {
    using T = SlkCreated;
    return zazu_json::table<T>("SlkCreated", field("id", &T::id), field("name", &T::name), field("token", &T::token, zazu_json::kSecret),
                               field("valid_until", &T::valid_until))
        .sorted_members();
  }
  friend bool operator==(const SlkCreated&, const SlkCreated&) = default;
};

// The six permission flags of a key, as SlkDetails shows them: a form of the
// key's permissions (zazu_core::slk::SlkPermissions) without its token lists.
struct SlkPermissionFlags {
  static constexpr auto json_table() {
    using T = zazu_core::slk::SlkPermissions;
    return zazu_json::table<T>("SlkPermissionFlags", field("can_balance", &T::can_balance),
                               field("can_receive", &T::can_receive), field("can_send", &T::can_send),
                               field("can_sign", &T::can_sign), field("can_send_tokens", &T::can_send_tokens),
                               field("can_swap", &T::can_swap))
        .sorted_members();
  }
};
static_assert(zazu_core::slk::carries_every_permission(SlkPermissionFlags::json_table()),
              "SlkDetails shows every permission flag");

// SlkDetails: one key without its token: what it grants (its limits, what
// it has used of them, its token lists, its scope flags and whether a
// refusal falls back to the human). The members after `permissions` are
// absent in an answer from a daemon that did not send them.
struct SlkDetailsResponse {
  std::string id;
  std::string name;
  zazu_core::slk::SlkStatus status = zazu_core::slk::SlkStatus::Active;
  std::string valid_from;  // numeric-offset date-time texts
  std::string valid_until;
  std::vector<std::string> wallet_ids;
  zazu_core::slk::SlkPermissions permissions;  // its six flags (the token lists are not sent)
  std::optional<zazu_core::slk::SlkConstraints> constraints;
  std::optional<std::string> amount_used;  // SOL counted against the total
  // As SlkResponse's: held back from its budgets (none: nothing held).
  std::optional<std::string> amount_held;
  std::optional<std::map<std::string, std::string>> token_amounts_held;
  std::optional<std::vector<std::string>> allowed_tokens;
  std::optional<std::vector<std::string>> denied_tokens;
  std::optional<bool> fallback_to_approval;
  std::optional<bool> all_wallets;
  std::optional<bool> all_addresses;
  static constexpr auto json_table() {
    using T = SlkDetailsResponse;
    constexpr auto kNew = zazu_json::kDefault | zazu_json::kOmitAbsent;
    return zazu_json::table<T>("SlkDetailsResponse", field("id", &T::id), field("name", &T::name),
                               field("status", &T::status), field("valid_from", &T::valid_from),
                               field("valid_until", &T::valid_until), field("wallet_ids", &T::wallet_ids),
                               field("permissions", &T::permissions).in_form<SlkPermissionFlags>(),
                               field("constraints", &T::constraints, kNew), field("amount_used", &T::amount_used, kNew),
                               field("amount_held", &T::amount_held, kNew),
                               field("token_amounts_held", &T::token_amounts_held, kNew),
                               field("allowed_tokens", &T::allowed_tokens, kNew),
                               field("denied_tokens", &T::denied_tokens, kNew),
                               field("fallback_to_approval", &T::fallback_to_approval, kNew),
                               field("all_wallets", &T::all_wallets, kNew),
                               field("all_addresses", &T::all_addresses, kNew))
        .sorted_members();
  }
  friend bool operator==(const SlkDetailsResponse&, const SlkDetailsResponse&) = default;
};

// What an approved request ended in, as its agent received it: `ok` with
// the transaction's signature when one was sent, or the error.
struct ApprovalOutcome {
  std::optional<std::string> error;
  bool ok = false;
  std::optional<std::string> signature;
  // True when a transaction was sent and whether it landed is not known:
  // not a failure (check the history before trying again). Left out otherwise.
  std::optional<bool> outcome_unknown;
  // A fact beside the outcome that is not part of it, such as "sent; the
  // relay connection is down: the dapp is told once it is back" for a
  // dapp's transaction that left while its answer could not reach the dapp
  // yet. Left out otherwise.
  std::optional<std::string> warning;
  static constexpr auto json_table() {
    using T = ApprovalOutcome;
    return zazu_json::table<T>("ApprovalOutcome", zazu_json::field("error", &T::error, zazu_json::kOmitAbsent),
                               field("ok", &T::ok),
                               zazu_json::field("signature", &T::signature, zazu_json::kOmitAbsent),
                               zazu_json::field("outcome_unknown", &T::outcome_unknown, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               zazu_json::field("warning", &T::warning, zazu_json::kOmitAbsent | zazu_json::kDefault))
        .sorted_members();
  }
  friend bool operator==(const ApprovalOutcome&, const ApprovalOutcome&) = default;
};

// ApproveRequest: {"approved": true, "request_id"}, and `outcome` when the
// request was waiting and has run.
struct Approved {
  bool approved = true;
  std::string request_id;
  std::optional<ApprovalOutcome> outcome;
  static constexpr auto json_table() {
    return zazu_json::table<Approved>("Approved", field("approved", &Approved::approved),
                                      zazu_json::field("outcome", &Approved::outcome, zazu_json::kOmitAbsent),
                                      field("request_id", &Approved::request_id))
        .sorted_members();
  }
  friend bool operator==(const Approved&, const Approved&) = default;
};

// DenyRequest: {"denied": true, "request_id"}.
struct Denied {
  bool denied = true;
  std::string request_id;
  // For a dapp's request whose answer the relay has not taken (or cannot
  // take): why, and when its dapp is told. Left out otherwise.
  std::optional<std::string> warning;
  static constexpr auto json_table() {
    return zazu_json::table<Denied>("Denied", field("denied", &Denied::denied),
                                    field("request_id", &Denied::request_id),
                                    zazu_json::field("warning", &Denied::warning, zazu_json::kOmitAbsent | zazu_json::kDefault))
        .sorted_members();
  }
  friend bool operator==(const Denied&, const Denied&) = default;
};

// AddressBookAdd: the new contact's row id.
struct ContactAdded {
  std::int64_t id = 0;
  static constexpr auto json_table() {
    return zazu_json::table<ContactAdded>("ContactAdded", field("id", &ContactAdded::id)).sorted_members();
  }
  friend bool operator==(const ContactAdded&, const ContactAdded&) = default;
};

// ---------------------------------------------------------------- settings, relay, daemon and dapp answers

// WcConnect: {"status": "pairing initiated"}.
struct PairingStarted {
  std::string status = "pairing initiated";
  static constexpr auto json_table() {
    return zazu_json::table<PairingStarted>("PairingStarted", field("status", &PairingStarted::status))
        .sorted_members();
  }
  friend bool operator==(const PairingStarted&, const PairingStarted&) = default;
};

// GetSettings: the settings a front end shows, theme and log level under their
// capitalised names ("Mocha", "Info").
struct SettingsView {
  std::string theme;
  std::string log_level;
  bool log_to_file = false;
  std::optional<std::string> log_file_path;
  std::uint32_t log_max_size_mb = 0;
  std::uint64_t max_log_entries = 0;
  bool show_dashboard_animation = false;
  bool hide_balance = false;
  std::optional<std::string> devnet_rpc_url;
  std::optional<std::string> testnet_rpc_url;
  std::optional<std::string> mainnet_rpc_url;
  // By cluster name ("devnet", "testnet", "mainnet", "custom"): the endpoint
  // the daemon uses for a wallet on that cluster without an address of its
  // own (overrides honoured). Left out when absent.
  std::optional<std::map<std::string, std::string>> cluster_rpc_urls;
  static constexpr auto json_table() {
    using T = SettingsView;
    return zazu_json::table<T>("SettingsView", field("theme", &T::theme), field("log_level", &T::log_level),
                               field("log_to_file", &T::log_to_file), field("log_file_path", &T::log_file_path),
                               field("log_max_size_mb", &T::log_max_size_mb),
                               field("max_log_entries", &T::max_log_entries),
                               field("show_dashboard_animation", &T::show_dashboard_animation),
                               field("hide_balance", &T::hide_balance), field("devnet_rpc_url", &T::devnet_rpc_url),
                               field("testnet_rpc_url", &T::testnet_rpc_url),
                               field("mainnet_rpc_url", &T::mainnet_rpc_url),
                               field("cluster_rpc_urls", &T::cluster_rpc_urls,
                                     zazu_json::kDefault | zazu_json::kOmitAbsent))
        .sorted_members();
  }
  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// RelayEnable: {"enabled": true, "relay_code"}.
struct RelayEnabled {
  bool enabled = true;
  std::string relay_code;
  static constexpr auto json_table() {
    return zazu_json::table<RelayEnabled>("RelayEnabled", field("enabled", &RelayEnabled::enabled),
                                          field("relay_code", &RelayEnabled::relay_code))
        .sorted_members();
  }
  friend bool operator==(const RelayEnabled&, const RelayEnabled&) = default;
};

// RelayDisable: {"enabled": false}.
struct RelayDisabled {
  bool enabled = false;
  static constexpr auto json_table() {
    return zazu_json::table<RelayDisabled>("RelayDisabled", field("enabled", &RelayDisabled::enabled))
        .sorted_members();
  }
  friend bool operator==(const RelayDisabled&, const RelayDisabled&) = default;
};

// RelayStatus.
struct RelayStatusResponse {
  bool enabled = false;
  bool connected = false;
  std::optional<std::string> relay_code;
  // The relay service's base address, when one has been set up.
  std::optional<std::string> relay_url;
  static constexpr auto json_table() {
    using T = RelayStatusResponse;
    return zazu_json::table<T>("RelayStatusResponse", field("enabled", &T::enabled),
                               field("connected", &T::connected), field("relay_code", &T::relay_code),
                               zazu_json::field("relay_url", &T::relay_url, zazu_json::kOmitAbsent))
        .sorted_members();
  }
  friend bool operator==(const RelayStatusResponse&, const RelayStatusResponse&) = default;
};

// WcStatus: whether the WalletConnect service runs (it ends for good when its
// relay connection is lost), whether that connection is up now, and how many
// dapp sessions it serves.
struct WcStatusResponse {
  bool running = false;
  bool connected = false;
  std::uint64_t sessions = 0;
  // When it is not running: why it ended (the next pairing or disconnect
  // starts it again). While it makes a lost relay connection again: why it
  // was lost and when it tries next.
  std::optional<std::string> reason;
  // True while a lost relay connection is being made again; left out otherwise.
  std::optional<bool> reconnecting;
  static constexpr auto json_table() {
    using T = WcStatusResponse;
    return zazu_json::table<T>("WcStatusResponse", field("running", &T::running), field("connected", &T::connected),
                               field("sessions", &T::sessions),
                               zazu_json::field("reason", &T::reason, zazu_json::kOmitAbsent),
                               zazu_json::field("reconnecting", &T::reconnecting, zazu_json::kOmitAbsent | zazu_json::kDefault))
        .sorted_members();
  }
  friend bool operator==(const WcStatusResponse&, const WcStatusResponse&) = default;
};

// DaemonShutdown: {"message": "shutdown initiated"}.
struct ShutdownStarted {
  std::string message = "shutdown initiated";
  static constexpr auto json_table() {
    return zazu_json::table<ShutdownStarted>("ShutdownStarted", field("message", &ShutdownStarted::message))
        .sorted_members();
  }
  friend bool operator==(const ShutdownStarted&, const ShutdownStarted&) = default;
};

// The data of a "password_required" response: the wallet whose password is needed.
struct PasswordNeeded {
  std::string wallet_id;
  static constexpr auto json_table() {
    return zazu_json::table<PasswordNeeded>("PasswordNeeded", field("wallet_id", &PasswordNeeded::wallet_id))
        .sorted_members();
  }
  friend bool operator==(const PasswordNeeded&, const PasswordNeeded&) = default;
};

// ---------------------------------------------------------------- the map

template <class Cmd>
struct AnswerOf;  // no answer type: not a command

#define ZAZU_ANSWER(Cmd, ...)          \
  template <>                          \
  struct AnswerOf<cmd::Cmd> {          \
    using type = __VA_ARGS__;          \
  };
ZAZU_ANSWER(WalletList, std::vector<WalletResponse>)
ZAZU_ANSWER(WalletDetails, WalletDetailsResponse)
ZAZU_ANSWER(WalletCreate, WalletCreated)
ZAZU_ANSWER(WalletImport, WalletImported)
ZAZU_ANSWER(WalletDelete, Deleted)
ZAZU_ANSWER(WalletBalance, BalanceResponse)
ZAZU_ANSWER(WalletSend, SolSent)
ZAZU_ANSWER(WalletTokenList, std::vector<TokenBalanceResponse>)
ZAZU_ANSWER(WalletTokenSend, TokenSent)
ZAZU_ANSWER(WalletSwap, Swapped)
ZAZU_ANSWER(WalletSwapQuote, SwapQuoteResponse)
ZAZU_ANSWER(WalletSendCost, SendCostResponse)
ZAZU_ANSWER(WalletTransactions, std::vector<TransactionEntry>)
ZAZU_ANSWER(UnlockWallet, Unlocked)
ZAZU_ANSWER(SlkCreate, SlkCreated)
ZAZU_ANSWER(SlkList, std::vector<SlkResponse>)
ZAZU_ANSWER(SlkDetails, SlkDetailsResponse)
ZAZU_ANSWER(SlkRevoke, Revoked)
ZAZU_ANSWER(SlkDelete, Deleted)
ZAZU_ANSWER(ApproveRequest, Approved)
ZAZU_ANSWER(DenyRequest, Denied)
ZAZU_ANSWER(DeleteRequest, Deleted)
ZAZU_ANSWER(ListRequests, std::vector<RequestResponse>)
ZAZU_ANSWER(AddressBookList, std::vector<AddressBookResponse>)
ZAZU_ANSWER(AddressBookAdd, ContactAdded)
ZAZU_ANSWER(AddressBookUpdate, Updated)
ZAZU_ANSWER(AddressBookDelete, Deleted)
ZAZU_ANSWER(SlkUsageHistory, std::vector<SlkUsage>)
ZAZU_ANSWER(WcConnect, PairingStarted)
ZAZU_ANSWER(WcDisconnect, Disconnected)
ZAZU_ANSWER(WcApproveProposal, Approved)
ZAZU_ANSWER(WcRejectProposal, Denied)
ZAZU_ANSWER(WcApproveRequest, Approved)
ZAZU_ANSWER(WcRejectRequest, Denied)
ZAZU_ANSWER(WcStatus, WcStatusResponse)
ZAZU_ANSWER(WalletUpdateSettings, Updated)
ZAZU_ANSWER(WalletRename, Renamed)
ZAZU_ANSWER(WalletExportSeed, ExportedSeed)
ZAZU_ANSWER(WalletChangeProtection, Changed)
ZAZU_ANSWER(WalletCloseTokenAccount, Signature)
ZAZU_ANSWER(WalletPin, Pinned)
ZAZU_ANSWER(WalletAirdrop, Signature)
ZAZU_ANSWER(GetLogs, std::vector<nlohmann::json>)
ZAZU_ANSWER(GetSettings, SettingsView)
ZAZU_ANSWER(UpdateSettings, Saved)
ZAZU_ANSWER(UpdateRpcOverrides, Saved)
ZAZU_ANSWER(RelayEnable, RelayEnabled)
ZAZU_ANSWER(RelayDisable, RelayDisabled)
ZAZU_ANSWER(RelayStatus, RelayStatusResponse)
ZAZU_ANSWER(DaemonStatus, DaemonStatusResponse)
ZAZU_ANSWER(DaemonShutdown, ShutdownStarted)
ZAZU_ANSWER(Subscribe, Subscribed)
#undef ZAZU_ANSWER

// The answer type of a command.
template <class Cmd>
using answer_t = typename AnswerOf<Cmd>::type;

// The data text of an answer, as the daemon puts it into an "ok" response.
// Written into room of the size of this thread's last answer of the same
// type, so a large answer (a list of a thousand wallets) is not regrown and
// copied step by step.
template <class A>
zazu_json::RawJson answer_json(const A& answer) {
  thread_local std::size_t last_size = 0;
  zazu_json::RawJson out;
  out.text.reserve(last_size + last_size / 8);
  zazu_json::write_to(out.text, answer);
  last_size = out.text.size();
  return out;
}

// Reads an answer back from a response's data text.
template <class A>
std::expected<A, zazu_json::Error> read_answer(std::string_view data) {
  return zazu_json::read<A>(data);
}

}  // namespace zazu_proto

// The WalletTransactions entry: untagged, told apart by the kind of `amount`.
template <>
struct zazu_json::Codec<zazu_proto::TransactionEntry> {
  static std::string expected() { return "a transaction record"; }
  static bool read(const Reader& r, std::uint32_t& i, zazu_proto::TransactionEntry& out);
  static void write(std::string& out, const zazu_proto::TransactionEntry& v) {
    std::visit([&](const auto& e) { Codec<std::decay_t<decltype(e)>>::write(out, e); }, v);
  }
};
