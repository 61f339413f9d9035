/*
 * Defines the commands a client can send to the daemon, as plain records gathered in one variant,
 * DaemonAction. A record's `json_tag` is the text that selects it in `type`; a record with
 * parameters also has a `json_table`, its own or inherited, that ties JSON keys to members and
 * flags. The JSON layer finds the alternative by its tag and fills it through that table, so a new
 * command needs a record, a tag and a place in the variant. The records hold data and check no
 * meaning: addresses, networks and most amounts stay text for whoever runs the command. Sends and
 * swaps work in two steps, where a cost or quote command is asked first and its figure comes back
 * in the command that spends.
 */
#pragma once
// The client-socket command set: 49 commands, 10 without parameters, each
// with its parameter record. Written as {"type":"<Name>","params":{...}};
// `params` may come before `type` when read, unit commands carry none.
//
// Parameter records write every member in the order below, an absent optional
// member as null; they are read only from JSON objects.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "proto/agent_records.hpp"

namespace zazu_proto {

namespace cmd {

// Shapes shared by several commands.

struct WalletIdParams {
  // Wallet ids travel as plain text here; unlike the wallet record's own id, this one is not
  // checked as a UUID or lower-cased while the JSON is read.
  std::string wallet_id;
  // A command that derives from this record inherits the table, and with it the table's name
  // "WalletIdParams". objects_only() rules out the array form that a table can otherwise be read
  // from, so the order of entries affects just the written text.
  static constexpr auto json_table() {
    using T = WalletIdParams;
    return zazu_json::table<T>("WalletIdParams",
                               zazu_json::field("wallet_id", &T::wallet_id)).objects_only();
  }
  // Derived commands compare through this too, so a WalletDetails and a WalletDelete set side by
  // side are equal when their ids match. Inside DaemonAction they stay distinct, because
  // std::variant compares which alternative is held first.
  friend bool operator==(const WalletIdParams&, const WalletIdParams&) = default;
};

// Parameters of commands that cannot go without a password. It is a plain string, so there is no
// absent state, unlike the optional password of WalletCreate.
struct WalletPasswordParams {
  std::string wallet_id;
  std::string password;
  // kSecret marks the password for the JSON layer. The passwords, the seed phrase and the private
  // key in this command set all carry it, and a new credential member belongs under the same flag.
  static constexpr auto json_table() {
    using T = WalletPasswordParams;
    return zazu_json::table<T>("WalletPasswordParams",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("password", &T::password, zazu_json::kSecret)).objects_only();
  }
  friend bool operator==(const WalletPasswordParams&, const WalletPasswordParams&) = default;
};

// Names one key by its id. The commands built on it differ in nothing but their tag, so the tag
// alone decides whether a key is shown, revoked or deleted.
struct SlkIdParams {
  std::string slk_id;
  static constexpr auto json_table() {
    using T = SlkIdParams;
    return zazu_json::table<T>("SlkIdParams",
                               zazu_json::field("slk_id", &T::slk_id)).objects_only();
  }
  friend bool operator==(const SlkIdParams&, const SlkIdParams&) = default;
};

// Names one waiting request by its id, for commands that need nothing more. Approving needs more
// than the id, so ApproveRequest and the WalletConnect approvals have records of their own.
struct RequestIdParams {
  std::string request_id;
  static constexpr auto json_table() {
    using T = RequestIdParams;
    return zazu_json::table<T>("RequestIdParams",
                               zazu_json::field("request_id", &T::request_id)).objects_only();
  }
  friend bool operator==(const RequestIdParams&, const RequestIdParams&) = default;
};

// The commands, in declaration order.
struct WalletList {
  // The tag is the protocol's name for the command: changing this text changes what clients must
  // send, while renaming the struct alone does not. Two alternatives of DaemonAction must not
  // share a tag, or `type` could not tell them apart.
  static constexpr std::string_view json_tag = "WalletList";
  // Needed even with no members to compare: std::variant's == requires == of its alternatives, so
  // DaemonAction could not be compared without it. Two WalletList values are always equal.
  friend bool operator==(const WalletList&, const WalletList&) = default;
};

// Adds a tag to the shared record and nothing else. The tag is static, so the object holds just
// the wallet id and the inherited table covers it completely.
struct WalletDetails : WalletIdParams {
  static constexpr std::string_view json_tag = "WalletDetails";
};

struct WalletCreate {
  static constexpr std::string_view json_tag = "WalletCreate";
  std::string name;
  // Absent is written as null, not left out, and is a different value from a present but empty
  // text.
  std::optional<std::string> password;
  // Held as text, not as the Network enum, so an unknown network still reads as a well-formed
  // command and is left for whoever runs it to refuse.
  std::string network;
  static constexpr auto json_table() {
    using T = WalletCreate;
    return zazu_json::table<T>("WalletCreate",
                               zazu_json::field("name", &T::name),
                               zazu_json::field("password", &T::password, zazu_json::kSecret),
                               zazu_json::field("network", &T::network)).objects_only();
  }
  friend bool operator==(const WalletCreate&, const WalletCreate&) = default;
};

// Brings in an existing wallet from a seed phrase or a private key. Both are optional, so the
// record by itself can hold either, both or neither; choosing between them falls to the code that
// runs the command.
struct WalletImport {
  static constexpr std::string_view json_tag = "WalletImport";
  std::string name;
  std::optional<std::string> seed_phrase;
  std::optional<std::string> private_key;
  std::optional<std::string> password;
  std::string network;
  // The preset ("bip44", "solana_cli", "legacy", "ledger_live") and account
  // a seed phrase is derived with; absent: "bip44" and 0. Left out when absent.
  std::optional<std::string> derivation;
  // An absent account and an account of 0 derive the same key, yet they are different values here:
  // 0 is written as "account":0, absence writes no key at all, and == tells the two apart.
  std::optional<std::uint32_t> account;
  // Mixes both ways of writing an absent optional: seed_phrase, private_key and password become
  // null, while derivation and account disappear from the object.
  static constexpr auto json_table() {
    using T = WalletImport;
    return zazu_json::table<T>("WalletImport",
                               zazu_json::field("name", &T::name),
                               zazu_json::field("seed_phrase", &T::seed_phrase, zazu_json::kSecret),
                               zazu_json::field("private_key", &T::private_key, zazu_json::kSecret),
                               zazu_json::field("password", &T::password, zazu_json::kSecret),
                               zazu_json::field("network", &T::network),
                               zazu_json::field("derivation", &T::derivation, zazu_json::kOmitAbsent),
                               zazu_json::field("account", &T::account, zazu_json::kOmitAbsent)).objects_only();
  }
  friend bool operator==(const WalletImport&, const WalletImport&) = default;
};

// Has the same shape as WalletDetails, and no password or confirmation member: the wallet id is
// all that the command carries.
struct WalletDelete : WalletIdParams {
  static constexpr std::string_view json_tag = "WalletDelete";
};

struct WalletBalance : WalletIdParams {
  static constexpr std::string_view json_tag = "WalletBalance";
};

// About how long the daemon's reads from the chain (a balance, a token
// list, a page of history) wait for an endpoint that never answers: then it
// answers what it has stored, or names the endpoint it could not reach. A
// front end waits well beyond this for their answers.
inline constexpr std::chrono::seconds kChainReadBound{15};

// Sends the network's own coin; a token goes through WalletTokenSend. The two `confirmed_` members
// tie the command to what the person saw, so a change in cost or network between the question and
// the send stops it.
struct WalletSend {
  static constexpr std::string_view json_tag = "WalletSend";
  std::string wallet_id;
  std::string recipient;
  // Carried as text, so the digits arrive exactly as given and do not pass through a
  // floating-point JSON number.
  std::string amount;
  // What the person confirmed leaving the wallet besides the amount (the
  // network fee and rent, lamports, as WalletSendCost read them): a send
  // that would take more is refused, nothing sent, naming what it takes now.
  std::optional<std::uint64_t> confirmed_costs;
  // The network the person's confirmation named (its chain id, "solana:"
  // and the start of the genesis hash; empty when it named none known):
  // nothing is sent unless the wallet is on that network when it runs.
  // Without it, the wallet's network as it is then.
  std::optional<std::string> confirmed_chain_id;
  // Both confirmations are left out when absent. A chain id that is present but empty is still
  // written, which keeps "the confirmation named no known network" apart from "no network was
  // confirmed".
  static constexpr auto json_table() {
    using T = WalletSend;
    return zazu_json::table<T>("WalletSend",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("recipient", &T::recipient),
                               zazu_json::field("amount", &T::amount),
                               zazu_json::field("confirmed_costs", &T::confirmed_costs, zazu_json::kOmitAbsent),
                               zazu_json::field("confirmed_chain_id", &T::confirmed_chain_id, zazu_json::kOmitAbsent))
        .objects_only();
  }
  friend bool operator==(const WalletSend&, const WalletSend&) = default;
};

struct WalletTokenList : WalletIdParams {
  static constexpr std::string_view json_tag = "WalletTokenList";
};

// A token send involves two currencies: `amount` is of the token named by `mint`, while
// `confirmed_costs` is in lamports, since fee and rent are paid in SOL. The two figures must not
// be added together.
struct WalletTokenSend {
  static constexpr std::string_view json_tag = "WalletTokenSend";
  std::string wallet_id;
  std::string mint;
  std::string recipient;
  std::string amount;
  // As WalletSend's.
  std::optional<std::uint64_t> confirmed_costs;
  // Matters for tokens as well, because a mint address by itself does not say which network the
  // person had in mind.
  std::optional<std::string> confirmed_chain_id;
  static constexpr auto json_table() {
    using T = WalletTokenSend;
    return zazu_json::table<T>("WalletTokenSend",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("mint", &T::mint),
                               zazu_json::field("recipient", &T::recipient),
                               zazu_json::field("amount", &T::amount),
                               zazu_json::field("confirmed_costs", &T::confirmed_costs, zazu_json::kOmitAbsent),
                               zazu_json::field("confirmed_chain_id", &T::confirmed_chain_id, zazu_json::kOmitAbsent))
        .objects_only();
  }
  friend bool operator==(const WalletTokenSend&, const WalletTokenSend&) = default;
};

// Swaps one mint for another at a fresh quote. It has no `confirmed_costs`; the person's
// confirmation is held by `min_out_amount` and the chain id instead.
struct WalletSwap {
  static constexpr std::string_view json_tag = "WalletSwap";
  std::string wallet_id;
  std::string input_mint;
  std::string output_mint;
  std::string amount;
  // Basis points, hundredths of a percent: 50 is 0.5 % and 100 is 1 %. Absent differs from 0,
  // which asks for no slippage at all.
  std::optional<std::uint16_t> slippage_bps;
  std::optional<std::string> platform;
  // The least output, in the output mint's base units, of the quote the
  // person confirmed: a fresh quote that promises less is refused.
  std::optional<std::uint64_t> min_out_amount;
  // As WalletSend's.
  std::optional<std::string> confirmed_chain_id;
  // With a confirmed least output of 1000000, a fresh quote promising 999999 is refused. Absent
  // slippage and platform are written as null, whereas the quote command leaves the same two keys
  // out.
  static constexpr auto json_table() {
    using T = WalletSwap;
    return zazu_json::table<T>("WalletSwap",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("input_mint", &T::input_mint),
                               zazu_json::field("output_mint", &T::output_mint),
                               zazu_json::field("amount", &T::amount),
                               zazu_json::field("slippage_bps", &T::slippage_bps),
                               zazu_json::field("platform", &T::platform),
                               zazu_json::field("min_out_amount", &T::min_out_amount, zazu_json::kOmitAbsent),
                               zazu_json::field("confirmed_chain_id", &T::confirmed_chain_id, zazu_json::kOmitAbsent))
        .objects_only();
  }
  friend bool operator==(const WalletSwap&, const WalletSwap&) = default;
};

// Asks for a page of a wallet's history. The record sets no page size or start of its own: absent
// values go out as null and the receiver picks, while an offset of 0 is an explicit request for
// the beginning.
struct WalletTransactions {
  static constexpr std::string_view json_tag = "WalletTransactions";
  std::string wallet_id;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  static constexpr auto json_table() {
    using T = WalletTransactions;
    return zazu_json::table<T>("WalletTransactions",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("limit", &T::limit),
                               zazu_json::field("offset", &T::offset)).objects_only();
  }
  friend bool operator==(const WalletTransactions&, const WalletTransactions&) = default;
};

// Unlocking and exporting a seed share one shape, so the same id and password under the other tag
// would ask for something quite different.
struct UnlockWallet : WalletPasswordParams {
  static constexpr std::string_view json_tag = "UnlockWallet";
};

// A new key: its permissions and SOL limits carried flat, the per-mint limits
// as asked (what they used starts at nothing).
struct SlkCreate {
  static constexpr std::string_view json_tag = "SlkCreate";
  std::string name;
  // Sent beside `all_wallets`, and neither member rules out the other in this record: a list can
  // arrive together with the flag set.
  std::vector<std::string> wallet_ids;
  bool all_wallets = false;
  // A length in seconds and not an end time, so 3600 is one hour. The type is signed, so a
  // negative number can be read into it as well.
  std::int64_t duration_secs = 0;
  // Kept as the core's own records, so the permission and limit members are declared once there;
  // just the JSON form spreads them out.
  zazu_core::slk::SlkPermissions permissions;
  zazu_core::slk::SlkConstraints constraints;
  bool fallback_to_approval = false;
  bool all_addresses = false;
  // The highest slippage of a swap from or to each mint (the native mint:
  // SOL), beside `max_slippage_bps`; absent: none (and left out when written).
  std::optional<std::map<std::string, std::uint16_t>> token_slippage_bps;
  // An entry with two member pointers reaches into a nested record, so "can_send" sits at the top
  // level of the JSON but lands in permissions.can_send. `token_constraints` goes through
  // TokenConstraintInput, which carries the limits without their use so far. The three entries
  // marked kDefault may be missing from the object: the two flags then stay false and the slippage
  // map absent.
  static constexpr auto json_table() {
    using T = SlkCreate;
    using P = zazu_core::slk::SlkPermissions;
    using C = zazu_core::slk::SlkConstraints;
    return zazu_json::table<T>("SlkCreate",
                               zazu_json::field("name", &T::name),
                               zazu_json::field("wallet_ids", &T::wallet_ids),
                               zazu_json::field("all_wallets", &T::all_wallets),
                               zazu_json::field("duration_secs", &T::duration_secs),
                               zazu_json::field("can_balance", &T::permissions, &P::can_balance),
                               zazu_json::field("can_receive", &T::permissions, &P::can_receive),
                               zazu_json::field("can_send", &T::permissions, &P::can_send),
                               zazu_json::field("can_send_tokens", &T::permissions, &P::can_send_tokens),
                               zazu_json::field("can_swap", &T::permissions, &P::can_swap),
                               zazu_json::field("can_sign", &T::permissions, &P::can_sign),
                               zazu_json::field("max_amount_per_tx", &T::constraints, &C::max_amount_per_tx),
                               zazu_json::field("total_amount", &T::constraints, &C::total_amount),
                               zazu_json::field("whitelist", &T::constraints, &C::whitelist),
                               zazu_json::field("allowed_tokens", &T::permissions, &P::allowed_tokens),
                               zazu_json::field("denied_tokens", &T::permissions, &P::denied_tokens),
                               zazu_json::field("token_constraints", &T::constraints, &C::token_constraints)
                                   .in_form<TokenConstraintInput>(),
                               zazu_json::field("max_slippage_bps", &T::constraints, &C::max_slippage_bps),
                               zazu_json::field("fallback_to_approval", &T::fallback_to_approval, zazu_json::kDefault),
                               zazu_json::field("all_addresses", &T::all_addresses, zazu_json::kDefault),
                               zazu_json::field("token_slippage_bps", &T::token_slippage_bps,
                                                zazu_json::kDefault | zazu_json::kOmitAbsent))
        .objects_only();
  }
  friend bool operator==(const SlkCreate&, const SlkCreate&) = default;
};
// A permission flag added to the core without an entry above stops the build here, so a client can
// always state it. The check stands after the class because json_table() cannot be evaluated at
// compile time while the class is still incomplete.
static_assert(zazu_core::slk::carries_every_permission(SlkCreate::json_table()), "SlkCreate carries every permission flag");

struct SlkList {
  static constexpr std::string_view json_tag = "SlkList";
  friend bool operator==(const SlkList&, const SlkList&) = default;
};

struct SlkDetails : SlkIdParams {
  static constexpr std::string_view json_tag = "SlkDetails";
};

// Revoking and deleting are separate commands with identical parameters; a caller that mixes up
// the tags gets no error from the reading side.
struct SlkRevoke : SlkIdParams {
  static constexpr std::string_view json_tag = "SlkRevoke";
};

struct SlkDelete : SlkIdParams {
  static constexpr std::string_view json_tag = "SlkDelete";
};

// `revision`: the revision of the request's text the approval was given on
// (RequestResponse::revision); absent stands for the first. The daemon runs
// no other.
struct ApproveRequest {
  static constexpr std::string_view json_tag = "ApproveRequest";
  std::string request_id;
  // An approval given on revision 2 is not run once the request's text has moved on to revision 3.
  // Clients that show a later text must therefore send its number, since leaving it out stands for
  // the first.
  std::optional<std::uint64_t> revision;
  // kDefault lets the key be missing when read, and kOmitAbsent leaves it out when written, so an
  // approval without a revision survives a round trip unchanged.
  static constexpr auto json_table() {
    using T = ApproveRequest;
    return zazu_json::table<T>("ApproveRequest", zazu_json::field("request_id", &T::request_id),
                               zazu_json::field("revision", &T::revision, zazu_json::kDefault | zazu_json::kOmitAbsent))
        .objects_only();
  }
  friend bool operator==(const ApproveRequest&, const ApproveRequest&) = default;
};

// Carries no revision, unlike ApproveRequest: a refusal applies to the request whatever its text
// says by now.
struct DenyRequest : RequestIdParams {
  static constexpr std::string_view json_tag = "DenyRequest";
};

struct DeleteRequest : RequestIdParams {
  static constexpr std::string_view json_tag = "DeleteRequest";
};

struct ListRequests {
  static constexpr std::string_view json_tag = "ListRequests";
  friend bool operator==(const ListRequests&, const ListRequests&) = default;
};

struct AddressBookList {
  static constexpr std::string_view json_tag = "AddressBookList";
  friend bool operator==(const AddressBookList&, const AddressBookList&) = default;
};

// The new entry has no id in the command. Network and memo are optional and go out as null when
// absent.
struct AddressBookAdd {
  static constexpr std::string_view json_tag = "AddressBookAdd";
  std::string name;
  std::string address;
  std::optional<std::string> network;
  std::optional<std::string> memo;
  static constexpr auto json_table() {
    using T = AddressBookAdd;
    return zazu_json::table<T>("AddressBookAdd",
                               zazu_json::field("name", &T::name),
                               zazu_json::field("address", &T::address),
                               zazu_json::field("network", &T::network),
                               zazu_json::field("memo", &T::memo)).objects_only();
  }
  friend bool operator==(const AddressBookAdd&, const AddressBookAdd&) = default;
};

// Name and address are not optional, so a caller that changes just the memo still sends both. An
// absent network or memo is written as null and cannot be told from a wish to leave it alone.
struct AddressBookUpdate {
  static constexpr std::string_view json_tag = "AddressBookUpdate";
  // A number, unlike the text ids of wallets, keys and requests. It stays 0 until set, so a caller
  // has to fill it in.
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::optional<std::string> network;
  std::optional<std::string> memo;
  static constexpr auto json_table() {
    using T = AddressBookUpdate;
    return zazu_json::table<T>("AddressBookUpdate",
                               zazu_json::field("id", &T::id),
                               zazu_json::field("name", &T::name),
                               zazu_json::field("address", &T::address),
                               zazu_json::field("network", &T::network),
                               zazu_json::field("memo", &T::memo)).objects_only();
  }
  friend bool operator==(const AddressBookUpdate&, const AddressBookUpdate&) = default;
};

struct AddressBookDelete {
  static constexpr std::string_view json_tag = "AddressBookDelete";
  std::int64_t id = 0;
  static constexpr auto json_table() {
    using T = AddressBookDelete;
    return zazu_json::table<T>("AddressBookDelete",
                               zazu_json::field("id", &T::id)).objects_only();
  }
  friend bool operator==(const AddressBookDelete&, const AddressBookDelete&) = default;
};

struct SlkUsageHistory : SlkIdParams {
  static constexpr std::string_view json_tag = "SlkUsageHistory";
};

// Starts a WalletConnect pairing from the URI a dapp shows. The URI is kept whole as text, so a
// malformed one still reads as a valid command.
struct WcConnect {
  static constexpr std::string_view json_tag = "WcConnect";
  std::string uri;
  static constexpr auto json_table() {
    using T = WcConnect;
    return zazu_json::table<T>("WcConnect",
                               zazu_json::field("uri", &T::uri)).objects_only();
  }
  friend bool operator==(const WcConnect&, const WcConnect&) = default;
};

// Ends a connection named by its WalletConnect topic, which is not the `request_id` that the
// approve and reject commands use.
struct WcDisconnect {
  static constexpr std::string_view json_tag = "WcDisconnect";
  std::string topic;
  static constexpr auto json_table() {
    using T = WcDisconnect;
    return zazu_json::table<T>("WcDisconnect",
                               zazu_json::field("topic", &T::topic)).objects_only();
  }
  friend bool operator==(const WcDisconnect&, const WcDisconnect&) = default;
};

// Changes the chosen settings of one wallet; the daemon's own settings go through UpdateSettings.
// The key here is "cluster", while the wallet record spells the same kind of setting
// "custom_cluster".
struct WalletUpdateSettings {
  static constexpr std::string_view json_tag = "WalletUpdateSettings";
  std::string wallet_id;
  std::optional<std::string> cluster;
  std::optional<std::string> custom_rpc_url;
  std::optional<std::uint64_t> auto_refresh_secs;
  // An empty optional has one written form, null, and an empty text is a separate value. Code that
  // handles the command has to keep these two apart.
  static constexpr auto json_table() {
    using T = WalletUpdateSettings;
    return zazu_json::table<T>("WalletUpdateSettings",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("cluster", &T::cluster),
                               zazu_json::field("custom_rpc_url", &T::custom_rpc_url),
                               zazu_json::field("auto_refresh_secs", &T::auto_refresh_secs)).objects_only();
  }
  friend bool operator==(const WalletUpdateSettings&, const WalletUpdateSettings&) = default;
};

struct WalletRename {
  static constexpr std::string_view json_tag = "WalletRename";
  std::string wallet_id;
  // Sent under "new_name", not "name" as in WalletCreate, so the two parameter objects are not
  // interchangeable.
  std::string new_name;
  static constexpr auto json_table() {
    using T = WalletRename;
    return zazu_json::table<T>("WalletRename",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("new_name", &T::new_name)).objects_only();
  }
  friend bool operator==(const WalletRename&, const WalletRename&) = default;
};

struct WalletExportSeed : WalletPasswordParams {
  static constexpr std::string_view json_tag = "WalletExportSeed";
};

// Moves a wallet from one form of protection to another. Both passwords are plain strings and are
// always written, also when the old or the new level does not use one; the key file path is the
// only optional part.
struct WalletChangeProtection {
  static constexpr std::string_view json_tag = "WalletChangeProtection";
  std::string wallet_id;
  std::string old_password;
  std::string new_password;
  // Plain text here, where the wallet record uses the ProtectionLevel enum. Reading the command
  // therefore accepts any word, and turning it into a level is a later step that can fail.
  std::string protection_level;
  std::optional<std::string> key_file_path;
  static constexpr auto json_table() {
    using T = WalletChangeProtection;
    return zazu_json::table<T>("WalletChangeProtection",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("old_password", &T::old_password, zazu_json::kSecret),
                               zazu_json::field("new_password", &T::new_password, zazu_json::kSecret),
                               zazu_json::field("protection_level", &T::protection_level),
                               zazu_json::field("key_file_path", &T::key_file_path)).objects_only();
  }
  friend bool operator==(const WalletChangeProtection&, const WalletChangeProtection&) = default;
};

struct WalletCloseTokenAccount {
  static constexpr std::string_view json_tag = "WalletCloseTokenAccount";
  std::string wallet_id;
  // The address of the token account, not the mint: on Solana one owner can hold several accounts
  // of the same mint, so a mint would not say which one to close.
  std::string token_account;
  static constexpr auto json_table() {
    using T = WalletCloseTokenAccount;
    return zazu_json::table<T>("WalletCloseTokenAccount",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("token_account", &T::token_account)).objects_only();
  }
  friend bool operator==(const WalletCloseTokenAccount&, const WalletCloseTokenAccount&) = default;
};

struct WalletPin {
  static constexpr std::string_view json_tag = "WalletPin";
  std::string wallet_id;
  // States the wanted result and is not a toggle, so sending the same command twice asks for the
  // same state both times.
  bool pinned = false;
  static constexpr auto json_table() {
    using T = WalletPin;
    return zazu_json::table<T>("WalletPin",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("pinned", &T::pinned)).objects_only();
  }
  friend bool operator==(const WalletPin&, const WalletPin&) = default;
};

struct WalletAirdrop {
  static constexpr std::string_view json_tag = "WalletAirdrop";
  std::string wallet_id;
  // A floating-point number of whole SOL, unlike the text amounts of the sends. One SOL is
  // 1000000000 lamports, so 0.5 means 500000000; values such as 0.1 are not exact in binary, so a
  // conversion to lamports has to round.
  double amount_sol = 0;
  static constexpr auto json_table() {
    using T = WalletAirdrop;
    return zazu_json::table<T>("WalletAirdrop",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("amount_sol", &T::amount_sol)).objects_only();
  }
  friend bool operator==(const WalletAirdrop&, const WalletAirdrop&) = default;
};

// Both filters are independent and may be absent, which is written as null. The level is free text
// here, so an unknown level is not refused while reading.
struct GetLogs {
  static constexpr std::string_view json_tag = "GetLogs";
  std::optional<std::uint32_t> limit;
  std::optional<std::string> level;
  static constexpr auto json_table() {
    using T = GetLogs;
    return zazu_json::table<T>("GetLogs",
                               zazu_json::field("limit", &T::limit),
                               zazu_json::field("level", &T::level)).objects_only();
  }
  friend bool operator==(const GetLogs&, const GetLogs&) = default;
};

struct GetSettings {
  static constexpr std::string_view json_tag = "GetSettings";
  friend bool operator==(const GetSettings&, const GetSettings&) = default;
};

struct UpdateSettings {
  static constexpr std::string_view json_tag = "UpdateSettings";
  // A JSON document carried inside a string, so its quotes are escaped on the wire:
  // {"settings_json":"{\"a\":1}"}. Reading the command checks just the outer object; a mistake in
  // the inner text shows when that text is parsed.
  std::string settings_json;
  static constexpr auto json_table() {
    using T = UpdateSettings;
    return zazu_json::table<T>("UpdateSettings",
                               zazu_json::field("settings_json", &T::settings_json)).objects_only();
  }
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

// Carries one endpoint per Solana cluster in a single command. All three keys are written each
// time, null for an absent one, so a client that changes one endpoint still says something about
// the other two.
struct UpdateRpcOverrides {
  static constexpr std::string_view json_tag = "UpdateRpcOverrides";
  std::optional<std::string> devnet_rpc_url;
  std::optional<std::string> testnet_rpc_url;
  std::optional<std::string> mainnet_rpc_url;
  static constexpr auto json_table() {
    using T = UpdateRpcOverrides;
    return zazu_json::table<T>("UpdateRpcOverrides",
                               zazu_json::field("devnet_rpc_url", &T::devnet_rpc_url),
                               zazu_json::field("testnet_rpc_url", &T::testnet_rpc_url),
                               zazu_json::field("mainnet_rpc_url", &T::mainnet_rpc_url)).objects_only();
  }
  friend bool operator==(const UpdateRpcOverrides&, const UpdateRpcOverrides&) = default;
};

// Switching the relay on and off are two commands without parameters instead of one with a flag,
// so neither needs a table.
struct RelayEnable {
  static constexpr std::string_view json_tag = "RelayEnable";
  friend bool operator==(const RelayEnable&, const RelayEnable&) = default;
};

struct RelayDisable {
  static constexpr std::string_view json_tag = "RelayDisable";
  friend bool operator==(const RelayDisable&, const RelayDisable&) = default;
};

struct RelayStatus {
  static constexpr std::string_view json_tag = "RelayStatus";
  friend bool operator==(const RelayStatus&, const RelayStatus&) = default;
};

struct DaemonStatus {
  static constexpr std::string_view json_tag = "DaemonStatus";
  friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

struct DaemonShutdown {
  static constexpr std::string_view json_tag = "DaemonShutdown";
  friend bool operator==(const DaemonShutdown&, const DaemonShutdown&) = default;
};

struct Subscribe {
  static constexpr std::string_view json_tag = "Subscribe";
  // Event names are free text: a name that the daemon does not know does not make the command
  // unreadable.
  std::vector<std::string> events;
  static constexpr auto json_table() {
    using T = Subscribe;
    return zazu_json::table<T>("Subscribe",
                               zazu_json::field("events", &T::events)).objects_only();
  }
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

// The human's decisions on what a dapp asks, named by the id the requests
// list shows: a session proposal approved with the wallet the human chose,
// or refused; a signing request approved (with the wallet's password when it
// is locked), or refused.
struct WcApproveProposal {
  static constexpr std::string_view json_tag = "WcApproveProposal";
  std::string request_id;
  // The human's choice is part of the approval, since the proposal does not settle which wallet
  // the dapp gets. It is not optional, so a proposal cannot be approved without naming one.
  std::string wallet_id;
  static constexpr auto json_table() {
    using T = WcApproveProposal;
    return zazu_json::table<T>("WcApproveProposal", zazu_json::field("request_id", &T::request_id),
                               zazu_json::field("wallet_id", &T::wallet_id)).objects_only();
  }
  friend bool operator==(const WcApproveProposal&, const WcApproveProposal&) = default;
};

// Refusing a proposal and refusing a signing request have the same parameters but separate tags,
// so a client must remember which kind of entry an id came from.
struct WcRejectProposal : RequestIdParams {
  static constexpr std::string_view json_tag = "WcRejectProposal";
};

struct WcApproveRequest {
  static constexpr std::string_view json_tag = "WcApproveRequest";
  std::string request_id;
  // Absent is written as null and fits a wallet that is already unlocked; a locked one needs the
  // password here, as the command has no other place for it.
  std::optional<std::string> password;
  static constexpr auto json_table() {
    using T = WcApproveRequest;
    return zazu_json::table<T>("WcApproveRequest", zazu_json::field("request_id", &T::request_id),
                               zazu_json::field("password", &T::password, zazu_json::kSecret)).objects_only();
  }
  friend bool operator==(const WcApproveRequest&, const WcApproveRequest&) = default;
};

struct WcRejectRequest : RequestIdParams {
  static constexpr std::string_view json_tag = "WcRejectRequest";
};

// The WalletConnect service's real state: whether it runs and whether its
// relay connection is up.
struct WcStatus {
  static constexpr std::string_view json_tag = "WcStatus";
  friend bool operator==(const WcStatus&, const WcStatus&) = default;
};

// A fresh quote for a swap as the daemon would run it, checked against the
// other platform's quote for the same pair and amount: what a front end
// shows before the person confirms (and then sends its least output as
// WalletSwap's `min_out_amount`).
struct WalletSwapQuote {
  static constexpr std::string_view json_tag = "WalletSwapQuote";
  std::string wallet_id;
  std::string input_mint;
  std::string output_mint;
  std::string amount;
  std::optional<std::uint16_t> slippage_bps;
  std::optional<std::string> platform;
  // Has the first six keys of WalletSwap, so a client can reuse its values for both. If the
  // quote's least output is 980000, the swap that follows carries "min_out_amount":980000, which
  // turns down a later quote below it.
  static constexpr auto json_table() {
    using T = WalletSwapQuote;
    return zazu_json::table<T>("WalletSwapQuote",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("input_mint", &T::input_mint),
                               zazu_json::field("output_mint", &T::output_mint),
                               zazu_json::field("amount", &T::amount),
                               zazu_json::field("slippage_bps", &T::slippage_bps, zazu_json::kOmitAbsent),
                               zazu_json::field("platform", &T::platform, zazu_json::kOmitAbsent)).objects_only();
  }
  friend bool operator==(const WalletSwapQuote&, const WalletSwapQuote&) = default;
};

// What else a send would take from the wallet besides its amount, read
// now as the send would build it (a locked wallet too): what a front end
// names before the person confirms (and then sends as WalletSend's or
// WalletTokenSend's `confirmed_costs`). A token's when `mint` is given.
struct WalletSendCost {
  static constexpr std::string_view json_tag = "WalletSendCost";
  std::string wallet_id;
  std::string recipient;
  std::string amount;
  // Decides which send is being priced: with a mint the result belongs in WalletTokenSend, without
  // one in WalletSend. Recipient and amount should match the send that follows, because the cost
  // is read for exactly that send.
  std::optional<std::string> mint;
  static constexpr auto json_table() {
    using T = WalletSendCost;
    return zazu_json::table<T>("WalletSendCost",
                               zazu_json::field("wallet_id", &T::wallet_id),
                               zazu_json::field("recipient", &T::recipient),
                               zazu_json::field("amount", &T::amount),
                               zazu_json::field("mint", &T::mint, zazu_json::kOmitAbsent)).objects_only();
  }
  friend bool operator==(const WalletSendCost&, const WalletSendCost&) = default;
};

}  // namespace cmd

using DaemonAction = std::variant<
    cmd::WalletList,
    cmd::WalletDetails,
    cmd::WalletCreate,
    cmd::WalletImport,
    cmd::WalletDelete,
    cmd::WalletBalance,
    cmd::WalletSend,
    cmd::WalletTokenList,
    cmd::WalletTokenSend,
    cmd::WalletSwap,
    cmd::WalletTransactions,
    cmd::UnlockWallet,
    cmd::SlkCreate,
    cmd::SlkList,
    cmd::SlkDetails,
    cmd::SlkRevoke,
    cmd::SlkDelete,
    cmd::ApproveRequest,
    cmd::DenyRequest,
    cmd::DeleteRequest,
    cmd::ListRequests,
    cmd::AddressBookList,
    cmd::AddressBookAdd,
    cmd::AddressBookUpdate,
    cmd::AddressBookDelete,
    cmd::SlkUsageHistory,
    cmd::WcConnect,
    cmd::WcDisconnect,
    cmd::WalletUpdateSettings,
    cmd::WalletRename,
    cmd::WalletExportSeed,
    cmd::WalletChangeProtection,
    cmd::WalletCloseTokenAccount,
    cmd::WalletPin,
    cmd::WalletAirdrop,
    cmd::GetLogs,
    cmd::GetSettings,
    cmd::UpdateSettings,
    cmd::UpdateRpcOverrides,
    cmd::RelayEnable,
    cmd::RelayDisable,
    cmd::RelayStatus,
    cmd::DaemonStatus,
    cmd::DaemonShutdown,
    cmd::Subscribe,
    cmd::WcApproveProposal,
    cmd::WcRejectProposal,
    cmd::WcApproveRequest,
    cmd::WcRejectRequest,
    cmd::WcStatus,
    cmd::WalletSwapQuote,
    cmd::WalletSendCost>;

}  // namespace zazu_proto

// This specialization has to stand after DaemonAction is complete and before anything that uses
// its tagging, such as action_name below; C++ does not allow specializing a template after it has
// been instantiated.
template <>
struct zazu_json::Tagging<zazu_proto::DaemonAction> {
  // Adjacent puts the tag and the parameters side by side in one object, as in
  // {"type":"WalletPin","params":{"wallet_id":"w","pinned":true}}.
  static constexpr auto style = zazu_json::TagStyle::Adjacent;
  static constexpr std::string_view name = "DaemonAction";
};

namespace zazu_proto {

// The command's name as written in `type`.
inline std::string_view action_name(const DaemonAction& a) { return zazu_json::tag_of(a); }

}  // namespace zazu_proto
