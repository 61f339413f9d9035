/*
 * Declares one plain struct for each request body, paired with a constexpr json_table() that ties
 * JSON member names to pointers to the struct's members. A table holds no data: it tells the JSON
 * reader which names to take and where to store each value, and the filled struct is what later
 * code works from. Reading checks shape and type, while a rule that spans several members has no
 * place in a table. When a read fails, body_rejection answers 422 for a refusal of the data and
 * 400 for a syntax fault.
 */
#pragma once
// The JSON bodies of the API's POST routes. Each reads from an object (any
// member order, unknown members skipped, a repeated member refused, absent
// and null optional members alike) or from an array of every member's value
// in the order below. Defaults are applied where the action is built.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/slk.hpp"
#include "json/json.hpp"
#include "proto/action.hpp"

namespace zazu_web::api {

namespace bodies_detail {
using zazu_json::field;
using zazu_json::table;
}  // namespace bodies_detail

// The table's order is part of the interface because of the array form: ["main",null,"devnet"]
// fills name, leaves password empty and fills network. Inserting a member before the end shifts
// the meaning of the later positions for senders of arrays, while senders of objects notice
// nothing.
struct CreateWalletBody {
  std::string name;
  std::optional<std::string> password;
  std::optional<std::string> network;
  // Static and constexpr, so the table can be had without a body object and can be examined at
  // compile time, as the static_assert after SlkCreateBody does.
  static constexpr auto json_table() {
    using T = CreateWalletBody;
    using namespace bodies_detail;
    // The using-directive above is confined to this function, which keeps the short names field
    // and table from being visible throughout zazu_web::api.
    return table<T>("CreateWalletBody", field("name", &T::name), field("password", &T::password, zazu_json::kSecret),
                    field("network", &T::network));
  }
};

struct ImportWalletBody {
  std::string name;
  // Both sources of the key are optional and the table sets no relation between them, so a body
  // with neither or with both still reads; telling these cases apart falls to the code that uses
  // the struct.
  std::optional<std::string> seed_phrase;
  std::optional<std::string> private_key;
  std::optional<std::string> password;
  std::optional<std::string> network;
  static constexpr auto json_table() {
    using T = ImportWalletBody;
    using namespace bodies_detail;
    // The kSecret mark is set member by member, not on the type, so a further member holding key
    // material or a password needs its own.
    return table<T>("ImportWalletBody", field("name", &T::name), field("seed_phrase", &T::seed_phrase, zazu_json::kSecret),
                    field("private_key", &T::private_key, zazu_json::kSecret), field("password", &T::password, zazu_json::kSecret),
                    field("network", &T::network));
  }
};

struct DeleteWalletBody {
  std::string wallet_id;
  static constexpr auto json_table() {
    using T = DeleteWalletBody;
    using namespace bodies_detail;
    return table<T>("DeleteWalletBody", field("wallet_id", &T::wallet_id));
  }
};

struct WalletSettingsBody {
  std::string wallet_id;
  // Null and absent both leave the optional empty, so this body cannot tell "clear it" from "not
  // mentioned". An empty string is a third case: the optional then holds a value of length zero.
  std::optional<std::string> cluster;
  std::optional<std::string> custom_rpc_url;
  std::optional<std::uint64_t> auto_refresh_secs;
  static constexpr auto json_table() {
    using T = WalletSettingsBody;
    using namespace bodies_detail;
    return table<T>("WalletSettingsBody", field("wallet_id", &T::wallet_id), field("cluster", &T::cluster),
                    field("custom_rpc_url", &T::custom_rpc_url), field("auto_refresh_secs", &T::auto_refresh_secs));
  }
};

struct RenameBody {
  std::string wallet_id;
  std::string new_name;
  static constexpr auto json_table() {
    using T = RenameBody;
    using namespace bodies_detail;
    return table<T>("RenameBody", field("wallet_id", &T::wallet_id), field("new_name", &T::new_name));
  }
};

struct ExportBody {
  std::string wallet_id;
  // Not optional, unlike the password of CreateWalletBody, so there is no "none given" state to
  // handle after a read. An empty string still counts as a value.
  std::string password;
  static constexpr auto json_table() {
    using T = ExportBody;
    using namespace bodies_detail;
    return table<T>("ExportBody", field("wallet_id", &T::wallet_id), field("password", &T::password, zazu_json::kSecret));
  }
};

struct UnlockBody {
  std::string wallet_id;
  std::string password;
  static constexpr auto json_table() {
    using T = UnlockBody;
    using namespace bodies_detail;
    return table<T>("UnlockBody", field("wallet_id", &T::wallet_id), field("password", &T::password, zazu_json::kSecret));
  }
};

struct AirdropBody {
  std::string wallet_id;
  // A double, where the send and swap bodies carry their amounts as text. Fractions such as 0.1
  // have no exact double, so the value may differ slightly from the digits sent.
  std::optional<double> amount_sol;
  static constexpr auto json_table() {
    using T = AirdropBody;
    using namespace bodies_detail;
    return table<T>("AirdropBody", field("wallet_id", &T::wallet_id), field("amount_sol", &T::amount_sol));
  }
};

struct SendBody {
  std::string wallet_id;
  std::string recipient;
  // Kept as the text received: reading neither rounds it nor checks that it is a number, so "abc"
  // gets through the table as well as "1.5" does.
  std::string amount;
  // The fee and rent (lamports) the person confirmed beside the amount.
  std::optional<std::uint64_t> confirmed_costs;
  // The network the confirmation named (its chain id; empty: none known).
  std::optional<std::string> confirmed_chain_id;
  static constexpr auto json_table() {
    using T = SendBody;
    using namespace bodies_detail;
    return table<T>("SendBody", field("wallet_id", &T::wallet_id), field("recipient", &T::recipient),
                    field("amount", &T::amount), field("confirmed_costs", &T::confirmed_costs, zazu_json::kDefault),
                    field("confirmed_chain_id", &T::confirmed_chain_id, zazu_json::kDefault));
  }
};

struct SendTokenBody {
  std::string wallet_id;
  std::string mint;
  std::string recipient;
  std::string amount;
  // Whole lamports, as in SendBody: 5000 stands for 0.000005 SOL. An empty optional means no
  // figure was sent, which is different from a confirmed cost of 0.
  std::optional<std::uint64_t> confirmed_costs;
  std::optional<std::string> confirmed_chain_id;
  static constexpr auto json_table() {
    using T = SendTokenBody;
    using namespace bodies_detail;
    // The first four members are all strings, so swapping two entries here would still compile,
    // and a sender of arrays would then have, say, its mint stored as the recipient. Pairing a
    // name with the wrong member pointer would misplace the object form too.
    return table<T>("SendTokenBody", field("wallet_id", &T::wallet_id), field("mint", &T::mint),
                    field("recipient", &T::recipient), field("amount", &T::amount),
                    field("confirmed_costs", &T::confirmed_costs, zazu_json::kDefault),
                    field("confirmed_chain_id", &T::confirmed_chain_id, zazu_json::kDefault));
  }
};

// What a send would cost besides its amount: a token's when `mint` is given.
struct SendCostBody {
  std::string wallet_id;
  std::string recipient;
  std::string amount;
  std::optional<std::string> mint;
  static constexpr auto json_table() {
    using T = SendCostBody;
    using namespace bodies_detail;
    // The mint comes last here but second in SendTokenBody, so the array forms are not
    // interchangeable: this one is wallet, recipient, amount, mint, the other starts wallet, mint,
    // recipient, amount.
    return table<T>("SendCostBody", field("wallet_id", &T::wallet_id), field("recipient", &T::recipient),
                    field("amount", &T::amount), field("mint", &T::mint, zazu_json::kDefault));
  }
};

struct SwapBody {
  std::string wallet_id;
  std::string input_mint;
  std::string output_mint;
  std::string amount;
  // An explicit 0 and an absent member stay distinct, so a default must be chosen by testing
  // whether the optional holds a value, not by comparing with zero.
  std::optional<std::uint16_t> slippage_bps;
  std::optional<std::string> platform;
  // The least output (base units) of the quote the person was shown.
  std::optional<std::uint64_t> min_out_amount;
  // The network the confirmation named, as SendBody's.
  std::optional<std::string> confirmed_chain_id;
  static constexpr auto json_table() {
    using T = SwapBody;
    using namespace bodies_detail;
    return table<T>("SwapBody", field("wallet_id", &T::wallet_id), field("input_mint", &T::input_mint),
                    field("output_mint", &T::output_mint), field("amount", &T::amount),
                    field("slippage_bps", &T::slippage_bps), field("platform", &T::platform),
                    field("min_out_amount", &T::min_out_amount),
                    field("confirmed_chain_id", &T::confirmed_chain_id, zazu_json::kDefault));
  }
};

struct RequestIdBody {
  std::string request_id;
  static constexpr auto json_table() {
    using T = RequestIdBody;
    using namespace bodies_detail;
    return table<T>("RequestIdBody", field("request_id", &T::request_id));
  }
};

// An approval: the request and the revision of its text the page showed
// (absent: the first).
struct ApproveRequestBody {
  std::string request_id;
  // Left empty when absent; the reader does not put in the number of the first revision, so the
  // code using the body has to do so.
  std::optional<std::uint64_t> revision;
  static constexpr auto json_table() {
    using T = ApproveRequestBody;
    using namespace bodies_detail;
    return table<T>("ApproveRequestBody", field("request_id", &T::request_id),
                    field("revision", &T::revision, zazu_json::kDefault));
  }
};

struct SlkCreateBody {
  std::string name;
  // A refusal inside a list names the element: a value of the wrong type in second place is
  // reported under the path "wallet_ids[1]", or "[1][1]" when the whole body came as an array.
  std::vector<std::string> wallet_ids;
  std::optional<bool> all_wallets;
  // Signed, so a negative duration fits the type, and the table sets no bound on it.
  std::optional<std::int64_t> duration_secs;
  // Each flag has three states: true, false and not given. Testing the optional itself asks only
  // whether the member was sent, so a flag sent as false would pass such a test; the contained
  // value has to be read.
  std::optional<bool> can_balance;
  std::optional<bool> can_receive;
  std::optional<bool> can_send;
  std::optional<bool> can_send_tokens;
  std::optional<bool> can_swap;
  std::optional<bool> can_sign;
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_amount;
  std::optional<std::vector<std::string>> allowed_tokens;
  std::optional<std::vector<std::string>> denied_tokens;
  std::optional<std::map<std::string, zazu_core::slk::TokenConstraints>> token_constraints;  // as asked
  std::optional<std::uint16_t> max_slippage_bps;
  std::optional<std::vector<std::string>> whitelist;
  std::optional<bool> fallback_to_approval;
  std::optional<bool> all_addresses;
  // Each mint's slippage limit (the native mint: SOL's), as the form's cells hold them.
  std::optional<std::map<std::string, std::uint16_t>> token_slippage_bps;
  static constexpr auto json_table() {
    using T = SlkCreateBody;
    using namespace bodies_detail;
    // The token_constraints entry names TokenConstraintInput as the JSON form, while the member
    // stores zazu_core::slk::TokenConstraints. A change to the stored type therefore has to be
    // weighed against that input form as well.
    return table<T>("SlkCreateBody", field("name", &T::name), field("wallet_ids", &T::wallet_ids),
                    field("all_wallets", &T::all_wallets), field("duration_secs", &T::duration_secs),
                    field("can_balance", &T::can_balance), field("can_receive", &T::can_receive),
                    field("can_send", &T::can_send), field("can_send_tokens", &T::can_send_tokens),
                    field("can_swap", &T::can_swap), field("can_sign", &T::can_sign),
                    field("max_amount_per_tx", &T::max_amount_per_tx), field("total_amount", &T::total_amount),
                    field("allowed_tokens", &T::allowed_tokens), field("denied_tokens", &T::denied_tokens),
                    field("token_constraints", &T::token_constraints).in_form<zazu_proto::TokenConstraintInput>(),
                    field("max_slippage_bps", &T::max_slippage_bps), field("whitelist", &T::whitelist),
                    field("fallback_to_approval", &T::fallback_to_approval),
                    field("all_addresses", &T::all_addresses), field("token_slippage_bps", &T::token_slippage_bps));
  }
};
// Ties this table to the core's list of permissions: a flag added there without a field here stops
// the build. It looks at the table only, so it does not show that the flag is carried on into the
// action.
static_assert(zazu_core::slk::carries_every_permission(SlkCreateBody::json_table()),
              "the key creation body carries every permission flag");

struct SlkRevokeBody {
  std::string slk_id;
  static constexpr auto json_table() {
    using T = SlkRevokeBody;
    using namespace bodies_detail;
    return table<T>("SlkRevokeBody", field("slk_id", &T::slk_id));
  }
};

struct AddContactBody {
  std::string name;
  std::string address;
  std::optional<std::string> network;
  std::optional<std::string> memo;
  static constexpr auto json_table() {
    using T = AddContactBody;
    using namespace bodies_detail;
    return table<T>("AddContactBody", field("name", &T::name), field("address", &T::address),
                    field("network", &T::network), field("memo", &T::memo));
  }
};

struct UpdateContactBody {
  // The initializer gives the integer a defined value before a read fills it; a
  // default-initialized object would otherwise hold an indeterminate one. The strings and
  // optionals start out empty by themselves.
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::optional<std::string> network;
  std::optional<std::string> memo;
  static constexpr auto json_table() {
    using T = UpdateContactBody;
    using namespace bodies_detail;
    // The id comes first, so the array form is that of AddContactBody with one element in front:
    // [7,"Ann","address",null,null].
    return table<T>("UpdateContactBody", field("id", &T::id), field("name", &T::name),
                    field("address", &T::address), field("network", &T::network), field("memo", &T::memo));
  }
};

struct DeleteContactBody {
  std::int64_t id = 0;
  static constexpr auto json_table() {
    using T = DeleteContactBody;
    using namespace bodies_detail;
    return table<T>("DeleteContactBody", field("id", &T::id));
  }
};

struct WcConnectBody {
  std::string uri;
  static constexpr auto json_table() {
    using T = WcConnectBody;
    using namespace bodies_detail;
    return table<T>("WcConnectBody", field("uri", &T::uri));
  }
};

struct WcDisconnectBody {
  std::string topic;
  static constexpr auto json_table() {
    using T = WcDisconnectBody;
    using namespace bodies_detail;
    return table<T>("WcDisconnectBody", field("topic", &T::topic));
  }
};

// The human's decision on a dapp's proposal (with the wallet it gets) or
// signing request (with the wallet's password when it is locked).
struct WcProposalBody {
  std::string request_id;
  std::string wallet_id;
  static constexpr auto json_table() {
    using T = WcProposalBody;
    using namespace bodies_detail;
    return table<T>("WcProposalBody", field("request_id", &T::request_id), field("wallet_id", &T::wallet_id));
  }
};

struct WcRequestBody {
  std::string request_id;
  // An empty optional means no password was sent, which is not the same as an empty password.
  std::optional<std::string> password;
  static constexpr auto json_table() {
    using T = WcRequestBody;
    using namespace bodies_detail;
    return table<T>("WcRequestBody", field("request_id", &T::request_id),
                    field("password", &T::password, zazu_json::kSecret));
  }
};

struct UpdateSettingsBody {
  // JSON text carried inside a JSON string, so it is decoded in two stages. From
  // {"settings_json":"{\"a\":1}"} this read yields the text {"a":1}; a syntax fault in that inner
  // text does not show until it is parsed in turn.
  std::string settings_json;
  static constexpr auto json_table() {
    using T = UpdateSettingsBody;
    using namespace bodies_detail;
    return table<T>("UpdateSettingsBody", field("settings_json", &T::settings_json));
  }
};

struct RpcOverridesBody {
  // The three addresses are independent, and a body of {} reads with all of them empty. An empty
  // string is stored as a present value, so it can be told from an address left out.
  std::optional<std::string> devnet_rpc_url;
  std::optional<std::string> testnet_rpc_url;
  std::optional<std::string> mainnet_rpc_url;
  static constexpr auto json_table() {
    using T = RpcOverridesBody;
    using namespace bodies_detail;
    return table<T>("RpcOverridesBody", field("devnet_rpc_url", &T::devnet_rpc_url),
                    field("testnet_rpc_url", &T::testnet_rpc_url), field("mainnet_rpc_url", &T::mainnet_rpc_url));
  }
};

}  // namespace zazu_web::api
