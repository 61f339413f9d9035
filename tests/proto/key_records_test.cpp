// A key's permissions and limits on every wire that carries them: each
// message's exact text, and the same key read back from it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proto/action.hpp"
#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"
#include "proto/answers.hpp"
#include "proto/payloads.hpp"

namespace {

using namespace zazu_proto;

// Hides the message type behind two functions, so that five different types can share one array
// and one loop.
struct WireRow {
  const char* what;
  std::function<std::string()> write;
  std::function<bool(std::string_view)> reads_back;  // the text reads as the value written
  std::string want;
};

// Both closures hold their own copy of the value, so a row doesn't depend on the object it was
// made from. T needs operator== as well as a JSON reader and writer.
template <class T>
WireRow row(const char* what, T value, std::string want) {
  return {what, [value] { return zazu_json::write(value); },
          [value](std::string_view text) {
            auto back = zazu_json::read<T>(text);
            // A failed read gives false here, because the result is tested before it is
            // dereferenced.
            return back && *back == value;
          },
          std::move(want)};
}

TEST(KeyRecordsOnTheWire, ExactTextsReadBack) {
  // Members left alone are part of the check: status is never assigned, yet the text must say
  // "Active", and the unset dates must come out as "".
  SlkResponse listed{};
  listed.id = "k";
  listed.name = "n";
  listed.token = "slk_t";
  listed.permissions.can_balance = true;
  listed.permissions.can_sign = true;
  listed.permissions.can_send_tokens = true;
  listed.permissions.allowed_tokens = {"MintA"};
  listed.permissions.denied_tokens = {"MintX"};
  listed.constraints.max_amount_per_tx = "0.5";
  listed.constraints.whitelist = {"W"};
  // An entry with nothing set must survive as an entry. In this message it goes out with nulls, an
  // empty list and an empty amount_used, and after MintA although it was added first.
  listed.constraints.token_constraints["MintB"] = {};
  auto& a = listed.constraints.token_constraints["MintA"];
  a.max_amount_per_tx = "1";
  a.amount_used = "0.25";
  a.recipient_whitelist = {"R"};
  listed.constraints.max_slippage_bps = 50;
  listed.amount_used = "0";

  // No limits are set because this message's text has no constraints object. Its permissions are
  // nested under their own key, as in the list answer.
  SlkDetailsResponse details{};
  details.id = "k";
  details.permissions.can_receive = true;
  details.permissions.can_swap = true;

  // Permissions and limits are grouped in the struct but flat in the text, so can_balance and
  // total_amount stand beside name.
  cmd::SlkCreate create{};
  create.name = "n";
  create.duration_secs = 60;
  create.permissions.can_balance = true;
  create.permissions.can_sign = true;
  create.permissions.can_send_tokens = true;
  create.constraints.total_amount = "2";
  create.constraints.whitelist = {"W"};
  create.permissions.allowed_tokens = {"MintA"};
  // An unset amount inside a token's limits is left out here: MintA goes out with total_budget and
  // an empty recipient_whitelist only. At the top level the unset max_amount_per_tx is written as
  // null.
  create.constraints.token_constraints["MintA"].total_budget = "3";
  create.constraints.token_constraints["MintB"].recipient_whitelist = {"R"};
  create.constraints.max_slippage_bps = 50;

  // Also flat, but with its own field order. Of the token limits, max_amount_per_tx is the one
  // set, and total_budget then doesn't appear in the text.
  McpRequest::RequestSlk ask{};
  ask.request_id = "r";
  ask.name = "n";
  ask.permissions.can_receive = true;
  ask.permissions.can_swap = true;
  ask.constraints.max_amount_per_tx = "0.5";
  ask.duration_secs = 60;
  ask.permissions.denied_tokens = {"MintX"};
  ask.constraints.token_constraints["MintA"].max_amount_per_tx = "1";

  SlkInfoData info{};
  info.name = "n";
  info.status = "Active";
  // The wire name differs from the member: this "2" goes out as "total_budget" at the top level of
  // info. The "3" set below is also called total_budget, but inside MintA's entry.
  info.constraints.total_amount = "2";
  info.amount_used = "0.5";
  info.permissions.can_send = true;
  info.permissions.can_send_tokens = true;
  info.permissions.allowed_tokens = {"MintA"};
  info.constraints.token_constraints["MintA"].total_budget = "3";
  info.constraints.max_slippage_bps = 50;
  info.constraints.whitelist = {"W"};

  // The texts are compared whole, so field order, nulls and omitted keys all count. Moving a field
  // in a message's table changes the wire text and fails its row.
  const WireRow rows[] = {
      row("SlkList answer", listed,
          R"({"amount_used":"0","constraints":{"max_amount_per_tx":"0.5","max_slippage_bps":50,"token_constraints":{)"
          R"("MintA":{"amount_used":"0.25","max_amount_per_tx":"1","recipient_whitelist":["R"],"total_budget":null},)"
          R"("MintB":{"amount_used":"","max_amount_per_tx":null,"recipient_whitelist":[],"total_budget":null}},)"
          R"("total_amount":null,"whitelist":["W"]},"created_at":"","id":"k","name":"n","permissions":{)"
          R"("allowed_tokens":["MintA"],"can_balance":true,"can_receive":false,"can_send":false,)"
          R"("can_send_tokens":true,"can_sign":true,"can_swap":false,"denied_tokens":["MintX"]},"revoked":false,)"
          R"("status":"Active","token":"slk_t","valid_from":"","valid_until":"","wallet_ids":[]})"),
      row("SlkDetails answer", details,
          R"({"id":"k","name":"","permissions":{"can_balance":false,"can_receive":true,"can_send":false,)"
          R"("can_send_tokens":false,"can_sign":false,"can_swap":true},"status":"Active","valid_from":"",)"
          R"("valid_until":"","wallet_ids":[]})"),
      row("SlkCreate command", create,
          R"({"name":"n","wallet_ids":[],"all_wallets":false,"duration_secs":60,"can_balance":true,)"
          R"("can_receive":false,"can_send":false,"can_send_tokens":true,"can_swap":false,"can_sign":true,)"
          R"("max_amount_per_tx":null,"total_amount":"2","whitelist":["W"],"allowed_tokens":["MintA"],)"
          R"("denied_tokens":[],"token_constraints":{"MintA":{"total_budget":"3","recipient_whitelist":[]},)"
          R"("MintB":{"recipient_whitelist":["R"]}},"max_slippage_bps":50,"fallback_to_approval":false,)"
          R"("all_addresses":false})"),
      row("request_slk agent request", McpRequest{ask},
          R"({"type":"request_slk","request_id":"r","name":"n","wallet_names":[],"can_balance":false,)"
          R"("can_receive":true,"can_send":false,"can_sign":false,"max_amount_per_tx":"0.5","total_amount":null,)"
          R"("whitelist":[],"duration_secs":60,"can_send_tokens":false,"allowed_tokens":[],)"
          R"("denied_tokens":["MintX"],"token_constraints":{"MintA":{"max_amount_per_tx":"1",)"
          R"("recipient_whitelist":[]}},"can_swap":true,"max_slippage_bps":null})"),
      row("slk_info agent answer", McpResponse{McpResponse::SlkInfo{"r", true, info}},
          R"({"type":"slk_info","request_id":"r","found":true,"info":{"name":"n","status":"Active",)"
          R"("remaining_budget":null,"total_budget":"2","amount_used":"0.5","valid_until":"","valid_from":"",)"
          R"("wallets":[],"can_balance":false,"can_receive":false,"can_send":true,"can_sign":false,)"
          R"("can_swap":false,"can_send_tokens":true,"allowed_tokens":["MintA"],"denied_tokens":[],)"
          R"("token_constraints":{"MintA":{"total_budget":"3","recipient_whitelist":[]}},"max_slippage_bps":50,)"
          R"("max_amount_per_tx":null,"whitelist":["W"]}})"),
  };
  for (const auto& r : rows) {
    const std::string text = r.write();
    EXPECT_EQ(text, r.want) << r.what;
    // Reads the text just produced, not the expected one, so a wording mismatch and a value lost
    // on the way back are reported separately.
    EXPECT_TRUE(r.reads_back(text)) << r.what;
  }
}

// Each permission goes out under its own name in every message and comes back
// to the same member: a key granting that one permission only, for each.
TEST(KeyRecordsOnTheWire, EachPermissionByItsName) {
  using P = zazu_core::slk::SlkPermissions;
  // Pairs a wire name with the member it must reach. A permission missing from this list would not
  // be checked by the loops below.
  const std::pair<std::string, bool P::*> flags[] = {
      {"can_balance", &P::can_balance}, {"can_receive", &P::can_receive},         {"can_send", &P::can_send},
      {"can_sign", &P::can_sign},       {"can_send_tokens", &P::can_send_tokens}, {"can_swap", &P::can_swap}};
  for (const auto& [name, flag] : flags) {
    // The other five flags have to start out false, or the check for a single granted name would
    // fail.
    P only;
    only.*flag = true;
    SlkResponse listed{};
    listed.permissions = only;
    SlkDetailsResponse details{};
    details.permissions = only;
    cmd::SlkCreate create{};
    create.permissions = only;
    McpRequest::RequestSlk ask{};
    ask.permissions = only;
    SlkInfoData info{};
    info.permissions = only;
    // The expected text stays empty because this test looks for names in the output and never
    // reads want.
    const WireRow rows[] = {
        row("SlkList answer", listed, ""),
        row("SlkDetails answer", details, ""),
        row("SlkCreate command", create, ""),
        row("request_slk agent request", McpRequest{ask}, ""),
        row("slk_info agent answer", McpResponse{McpResponse::SlkInfo{"r", true, info}}, ""),
    };
    for (const auto& r : rows) {
      const std::string text = r.write();
      for (const auto& [other, unused] : flags) {
        // The closing quote is part of the search, so "can_send":true isn't found inside
        // "can_send_tokens":true.
        const bool granted = text.find("\"" + other + "\":true") != std::string::npos;
        // For a can_sign key, one of the six names must be true and the other five not. Reading
        // back alone would miss two names swapped in both the writer and the reader, as the value
        // would still return intact.
        EXPECT_EQ(granted, other == name) << r.what << ", " << other << ": " << text;
        // A permission that isn't granted must still be written, as false, and not left out.
        EXPECT_NE(text.find("\"" + other + "\":"), std::string::npos) << r.what << ", " << other;
      }
      EXPECT_TRUE(r.reads_back(text)) << r.what << ": " << text;
    }
  }
}

}  // namespace
