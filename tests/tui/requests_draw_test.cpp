// The Requests screen: row summaries, the two text forms of a request, the
// list and detail pane, and the two popups, compared on the drawn cells.
#include <gtest/gtest.h>

#include "tui/handlers/logging.hpp"
#include "tui/term/unicode.hpp"
#include "tui/ui/ui.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

using zazu_wallet::RequestStatus;
using zazu_db::StoredRequest;

app::App fresh_on_requests() {
  app::App a;
  a.config.settings.show_dashboard_animation = false;
  a.screen = app::Screen::Requests;
  handlers::rebuild_sidebar_state(a);
  return a;
}

StoredRequest req(std::string id, std::string action, std::string description,
                  RequestStatus status = RequestStatus::Pending, std::int64_t received = 1765700000) {
  StoredRequest r;
  r.id = std::move(id);
  r.action = std::move(action);
  r.description = std::move(description);
  r.status = status;
  r.received_at = zazu_base::from_unix(received);
  return r;
}

bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// The column of the first cell of `what` on row y (the row must hold it).
std::uint16_t column_of(const zazu_term::Buffer& b, std::uint16_t y, std::string_view what) {
  const std::string row = b.row_text(y);
  const auto pos = row.find(what);
  EXPECT_NE(pos, std::string::npos) << what;
  return static_cast<std::uint16_t>(zazu_term::display_width(row.substr(0, pos)));
}

// The first row that holds `what`, or -1.
int row_with(const zazu_term::Buffer& b, std::string_view what) {
  for (std::uint16_t y = 0; y < b.area().height; ++y)
    if (has(b.row_text(y), what)) return y;
  return -1;
}

// A row's summary is drawn from what the request carries (its wallet,
// amount, token, recipient, the token a swap buys), never cut from its
// description, whose tail names the fee and the rent of a new account.
TEST(RequestsScreen, RowSummaries) {
  using zazu_db::RequestFacts;
  const std::string fee_tail =
      "; also leaves the wallet: the network fee of 0.000005000 SOL and 0.002039280 SOL rent to open the recipient's "
      "account of this token";
  struct Case {
    std::string action, description;
    RequestFacts facts;
    std::string wallet, moves;
  };
  const Case cases[] = {
      {"wallet_send", "Send 0.5 SOL from 'Ops' to 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU; also leaves the wallet: "
                      "the network fee of 0.000005000 SOL",
       {"Ops", "0.5", "SOL", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", std::nullopt},
       "\"Ops\"", "0.5 SOL  -> 7xKXtg...gAsU"},
      // A token send that opens the recipient's account: its recipient, not
      // the words of the rent.
      {"wallet_token_send",
       "Send 2.5 of token EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v from 'Main' to "
       "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM" + fee_tail,
       {"Main", "2.5", "3fgJZCQp2wAhqVsB3jcGPw8HwSxwTJRiqAFVAsK2kcdT", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM",
        std::nullopt},
       "\"Main\"", "2.5 3fgJ...kcdT  -> 9WzDXw...AWWM"},
      {"wallet_token_send", "Send 1 of token EPjF… from 'Main' to bob" + fee_tail,
       {"Main", "1", "USDC", "bob", std::nullopt}, "\"Main\"", "1 USDC  -> bob"},
      {"wallet_send", "Send 1 SOL to 14-characters!", {std::nullopt, "1", "SOL", "14-characters!", std::nullopt}, "",
       "1 SOL  -> 14-characters!"},
      {"wallet_send", "Send 1 SOL to 15-characters!!", {std::nullopt, "1", "SOL", "15-characters!!", std::nullopt}, "",
       "1 SOL  -> 15-cha...rs!!"},
      // Shortened by characters, never inside one.
      {"wallet_send", "x", {std::nullopt, "1", "SOL", "ééééééxxxxxxxxxxüüüü", std::nullopt}, "", "1 SOL  -> éééééé...üüüü"},
      // As the daemon describes an agent's swap: the pair by symbol.
      {"wallet_swap",
       "Swap 0.21 SOL \u2192 USDC in 'Main' (SOL So11111111111111111111111111111111111111112, USDC "
       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v; max slippage 50 bps; Raydium quote: 1.000000 USDC expected, at "
       "least 0.995000 USDC, which this approval binds; Jupiter quotes 1.000100 USDC)",
       {"Main", "0.21", "SOL", std::nullopt, "USDC"}, "\"Main\"", "0.21 SOL \u2192 USDC"},
      {"wallet_balance", "Balance of 'Main'", {"Main", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "\"Main\"",
       ""},
      // A row an older build stored without what it carries: the name its
      // text quotes, and nothing cut from the rest.
      {"wallet_send", "Send 0.5 SOL from 'Ops' to 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", {}, "\"Ops\"", ""},
      {"address_book_add", "Add contact 'Bob' (9WzDXw…)", {}, "\"Bob\"", ""},
      {"wallet_balance", "Balance of 'Main", {}, "", ""},
      {"wallet_list", "List wallets", {}, "", ""},
  };
  for (const auto& c : cases) {
    StoredRequest r = req("id", c.action, c.description);
    r.facts = c.facts;
    const ui::RequestSummary s = ui::request_summary(r);
    EXPECT_EQ(s.wallet, c.wallet) << c.description;
    EXPECT_EQ(s.moves, c.moves) << c.description;
    EXPECT_EQ(ui::request_summary_text(r),
              c.wallet.empty() ? c.moves : c.moves.empty() ? c.wallet : c.wallet + "  " + c.moves)
        << c.description;
  }
  EXPECT_EQ(ui::extract_quoted("a 'b' 'c'"), "b");
  EXPECT_EQ(ui::extract_quoted("it's"), std::nullopt);
}

// Where a row is wider than the list (80 columns: the list is 53 wide),
// the time, the wallet, the action's alignment and then its name give way:
// what a send moves and its recipient are never the first to go.
TEST(RequestsScreen, ARowKeepsWhatItMovesAndItsRecipientWhenNarrow) {
  app::App a = fresh_on_requests();
  StoredRequest sol = req("r1", "wallet_send", "Send 0.5 SOL from 'Operations wallet' to …", RequestStatus::Pending);
  sol.facts = {"Operations wallet", "0.5", "SOL", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", std::nullopt};
  StoredRequest token = req("r2", "wallet_token_send", "Send 2.5 of token … to …", RequestStatus::Approved);
  token.facts = {"Main", "12345.123456", "3fgJZCQp2wAhqVsB3jcGPw8HwSxwTJRiqAFVAsK2kcdT",
                 "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", std::nullopt};
  token.outcome = zazu_db::RequestOutcome::Failed;
  a.requests.items = {sol, token};
  a.requests.selected = 0;
  a.requests.follow = false;
  // Wide: everything, in its columns.
  auto b = frame(a, 200, 50);
  int y = row_with(b, "wallet_send");
  ASSERT_GT(y, 0);
  EXPECT_TRUE(has(b.row_text(static_cast<std::uint16_t>(y)),
                  " ● wallet_send           \"Operations wallet\"  0.5 SOL  -> 7xKXtg...gAsU  08:13:20"))
      << b.row_text(static_cast<std::uint16_t>(y));
  y = row_with(b, "wallet_token_send");
  EXPECT_TRUE(has(b.row_text(static_cast<std::uint16_t>(y)),
                  " ✗ wallet_token_send     \"Main\"  12345.123456 3fgJ...kcdT  -> 9WzDXw...AWWM  08:13:20  failed"))
      << b.row_text(static_cast<std::uint16_t>(y));
  // 80 columns.
  b = frame(a, 80, 24);
  y = row_with(b, "wallet_send");
  ASSERT_GT(y, 0);
  EXPECT_TRUE(has(b.row_text(static_cast<std::uint16_t>(y)), " ● wallet_send           0.5 SOL  -> 7xKXtg...gAsU"))
      << b.row_text(static_cast<std::uint16_t>(y));
  y = row_with(b, "-> 9WzDXw...AWWM");
  ASSERT_GT(y, 0) << screen_text(b);
  EXPECT_TRUE(has(b.row_text(static_cast<std::uint16_t>(y)), "12345.123456 3fgJ...kcdT  -> 9WzDXw...AWWM"))
      << b.row_text(static_cast<std::uint16_t>(y));
}

TEST(RequestsScreen, JsonAndHumanForms) {
  StoredRequest r = req("id-1", "wallet_send", "line \"one\"\r\nback\\slash\n");
  EXPECT_EQ(ui::request_json_pretty(r),
            "{\n"
            "  \"id\": \"id-1\",\n"
            "  \"action\": \"wallet_send\",\n"
            "  \"description\": \"line \\\"one\\\"\\r\\nback\\\\slash\\n\",\n"
            "  \"status\": \"pending\",\n"
            "  \"received_at\": \"2025-12-14T08:13:20+00:00\",\n"
            "  \"decided_at\": null,\n"
            "  \"tx_signature\": null\n"
            "}");
  EXPECT_EQ(ui::request_human_readable(r, std::nullopt),
            "ID:          id-1\n\nStatus:      PENDING\n\n─── Action ───\nwallet_send\n\n─── Description ───\n"
            "line \"one\"\nback\\slash\n\n─── Timestamps ───\nReceived:    2025-12-14 08:13:20 UTC\nDecided:     —");
  r.description.clear();
  r.status = RequestStatus::Approved;
  r.decided_at = zazu_base::UtcTime{1765700001, 500000000};
  r.tx_signature = "5sig";
  const std::string human = ui::request_human_readable(r, std::nullopt);
  EXPECT_TRUE(has(human, "─── Description ───\n\n─── Timestamps ───")) << human;
  EXPECT_TRUE(human.ends_with("Decided:     2025-12-14 08:13:21 UTC\n\n─── Transaction ───\nSignature:   5sig")) << human;
  EXPECT_TRUE(ui::request_human_readable(r, "https://x/tx/5sig").ends_with("\nExplorer:    https://x/tx/5sig"));
  const std::string json = ui::request_json_pretty(r);
  EXPECT_TRUE(has(json, "\"status\": \"approved\","));
  EXPECT_TRUE(has(json, "\n  \"decided_at\": \"2025-12-14T08:13:21.500+00:00\",\n"
                        "  \"tx_signature\": \"5sig\"\n}"))
      << json;
  // A control character an agent put into its description stays visible as
  // an escape in the JSON form (the text stays valid JSON).
  r.description = "a\x1b[2Jb";
  EXPECT_TRUE(has(ui::request_json_pretty(r), "\"description\": \"a\\u001b[2Jb\""));
  // Detail lines: the scroll counts source lines.
  const auto lines = ui::detail_lines("one\ntwo\nthree\nfour", 3, false, app::App{}.theme);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].spans.at(0).content, "four");
  EXPECT_TRUE(ui::detail_lines("one", 5, true, app::App{}.theme).empty());
}

// What a decided request ended in, as the detail and the JSON form show it;
// a request nobody decided in time reads as expired, not denied.
TEST(RequestsScreen, Outcomes) {
  using zazu_db::RequestOutcome;
  struct Case {
    RequestStatus status;
    std::optional<RequestOutcome> outcome;
    std::optional<std::string> reason, signature;
    std::string status_line;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {RequestStatus::Approved, std::nullopt, std::nullopt, std::nullopt, "APPROVED", std::nullopt},
      {RequestStatus::Approved, RequestOutcome::Success, std::nullopt, "5sig", "APPROVED", "Sent"},
      {RequestStatus::Approved, RequestOutcome::Success, std::nullopt, std::nullopt, "APPROVED", "Done"},
      {RequestStatus::Approved, RequestOutcome::Success, "the dapp could not be told: relay connection lost", "5sig",
       "APPROVED", "Sent; the dapp could not be told: relay connection lost"},
      {RequestStatus::Approved, RequestOutcome::Failed, "insufficient funds", std::nullopt, "APPROVED",
       "Failed: insufficient funds"},
      {RequestStatus::Approved, RequestOutcome::Unknown, "not confirmed: check the history", std::nullopt, "APPROVED",
       "Not confirmed: check the history"},
      {RequestStatus::Denied, RequestOutcome::Expired, std::nullopt, std::nullopt, "EXPIRED",
       "Expired: nobody decided in time"},
      {RequestStatus::Approved, RequestOutcome::NotDelivered, "WC actor error: channel closed", std::nullopt, "APPROVED",
       "Not delivered: WC actor error: channel closed"},
      {RequestStatus::Denied, std::nullopt, std::nullopt, std::nullopt, "DENIED", std::nullopt},
      // Still waiting when the daemon stopped: closed, not a human's denial.
      {RequestStatus::Denied, RequestOutcome::Closed, "closed when the daemon stopped, before anyone decided", std::nullopt,
       "CLOSED", "Closed when the daemon stopped, before anyone decided"},
      // Approved and stored by an older version, which kept no outcome.
      {RequestStatus::Approved, RequestOutcome::NotRecorded, std::nullopt, std::nullopt, "APPROVED",
       "Outcome not recorded"},
  };
  for (const auto& c : cases) {
    StoredRequest r = req("id-9", "wallet_send", "Send 1 SOL to x", c.status);
    r.outcome = c.outcome;
    r.outcome_reason = c.reason;
    r.tx_signature = c.signature;
    EXPECT_EQ(ui::request_outcome_text(r), c.shown);
    const std::string human = ui::request_human_readable(r, std::nullopt);
    std::string head = "ID:          id-9\n\nStatus:      " + c.status_line;
    if (c.shown) head += "\nOutcome:     " + *c.shown;
    EXPECT_TRUE(human.starts_with(head + "\n\n─── Action ───")) << human;
    const std::string json = ui::request_json_pretty(r);
    EXPECT_EQ(has(json, "\"outcome\": \""), c.outcome.has_value()) << json;
    if (c.reason) { EXPECT_TRUE(has(json, "\"outcome_reason\": \"" + *c.reason + "\"\n}")) << json; }
  }
}

// Whether a dapp's request had its answer given to its dapp, apart from
// its outcome, as the detail and the JSON form show it; nothing for a row
// without that word (an agent's, or one an older version stored).
TEST(RequestsScreen, WhetherTheDappWasTold) {
  using zazu_db::DappAnswer;
  using zazu_db::RequestOutcome;
  struct Case {
    std::optional<DappAnswer> answer;
    std::optional<std::string> shown;
    const char* json;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {DappAnswer::Waiting, "not told yet: its answer is kept, and given once the relay connection is back", "waiting"},
      {DappAnswer::Told, "told: the relay took its answer", "told"},
      {DappAnswer::NotTold, "not told: its answer could not be given", "not_told"},
  };
  for (const auto& c : cases) {
    StoredRequest r = req("id-7", "wc_sign_and_send_transaction", "DApp request: send", RequestStatus::Approved);
    r.outcome = RequestOutcome::Success;
    r.tx_signature = "5sig";
    r.dapp_answer = c.answer;
    EXPECT_EQ(ui::request_dapp_text(r), c.shown);
    const std::string human = ui::request_human_readable(r, std::nullopt);
    std::string head = "ID:          id-7\n\nStatus:      APPROVED\nOutcome:     Sent";
    if (c.shown) head += "\nDApp:        " + *c.shown;
    EXPECT_TRUE(human.starts_with(head + "\n\n─── Action ───")) << human;
    const std::string json = ui::request_json_pretty(r);
    if (c.json) EXPECT_TRUE(has(json, "\"dapp_answer\": \"" + std::string(c.json) + "\"\n}")) << json;
    else EXPECT_FALSE(has(json, "dapp_answer")) << json;
  }
}

TEST(RequestsScreen, EmptyListHasNoCountAndNoDetail) {
  app::App a = fresh_on_requests();
  const auto b = frame(a, 120, 30);
  const std::string t = screen_text(b);
  EXPECT_TRUE(has(t, "┌ Requests(↑↓=nav, Home/End=top/bottom, y=approve, n=deny, d=delete, w=wrap, r=raw) ─")) << t;
  EXPECT_TRUE(has(t, "No requests yet. Waiting for incoming authorization requests..."));
  EXPECT_FALSE(has(t, "┌ Detail"));
  EXPECT_EQ(a.requests.visible_rows, 25u);  // 27 rows of pane, 2 borders
}

TEST(RequestsScreen, ListSelectionAndDetailPane) {
  app::App a = fresh_on_requests();
  a.requests.items = {req("r1", "wallet_send", "Send 0.5 SOL from 'Ops' to 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU",
                          RequestStatus::Pending, 1765700000),
                      req("r2", "wallet_balance", "Balance of 'Main'", RequestStatus::Approved, 1765703723),
                      req("r3", "wallet_list", "List wallets", RequestStatus::Denied, 1765707384)};
  a.requests.items[0].facts = {"Ops", "0.5", "SOL", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", std::nullopt};
  a.requests.items[1].facts.wallet = "Main";
  a.requests.selected = 0;
  a.requests.follow = false;
  const auto b = frame(a, 140, 40);
  const std::string t = screen_text(b);
  EXPECT_TRUE(has(t, "┌ Requests (1/3) (↑↓=nav, Home/End=top/bottom, y=approve, n=deny, d=delete, w=wrap, r=raw) ─")) << t;
  // 37 rows of pane: 35 % (12 rows) for the list, the rest for the detail.
  EXPECT_EQ(a.requests.visible_rows, 10u);
  const int first = row_with(b, "wallet_send");
  ASSERT_GT(first, 0);
  const auto y = static_cast<std::uint16_t>(first);
  EXPECT_TRUE(has(b.row_text(y), " ● wallet_send           \"Ops\"  0.5 SOL  -> 7xKXtg...gAsU  08:13:20")) << b.row_text(y);
  EXPECT_TRUE(has(b.row_text(y + 1), " ✓ wallet_balance        \"Main\"  09:15:23"));
  EXPECT_TRUE(has(b.row_text(y + 2), " ✗ wallet_list           10:16:24"));
  const auto& th = a.theme;
  EXPECT_EQ(b.at(column_of(b, y, "●"), y).fg, th.yellow);
  EXPECT_EQ(b.at(column_of(b, y + 1, "✓"), y + 1).fg, th.green);
  EXPECT_EQ(b.at(column_of(b, y + 2, "✗"), y + 2).fg, th.red);
  // The selected row's action and summary on the selection colours.
  const auto& sel = b.at(column_of(b, y, "wallet_send"), y);
  EXPECT_EQ(sel.fg, th.selection_fg);
  EXPECT_EQ(sel.bg, th.selection_bg);
  EXPECT_EQ(sel.modifiers & zazu_term::kBold, zazu_term::kBold);
  EXPECT_EQ(b.at(column_of(b, y, "\"Ops\""), y).bg, th.selection_bg);
  EXPECT_EQ(b.at(column_of(b, y + 1, "wallet_balance"), y + 1).fg, th.text);
  EXPECT_EQ(b.at(column_of(b, y + 1, "\"Main\""), y + 1).fg, th.overlay0);
  // The detail pane: the whole description, labels coloured.
  EXPECT_TRUE(has(t, "┌ Detail [Human] [wrap] ─"));
  EXPECT_TRUE(has(t, "Send 0.5 SOL from 'Ops' to 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"));
  const int id_row = row_with(b, "ID:          r1");
  ASSERT_GT(id_row, first);
  EXPECT_EQ(b.at(column_of(b, static_cast<std::uint16_t>(id_row), "ID:"), static_cast<std::uint16_t>(id_row)).fg,
            th.sapphire);
  // Raw, unwrapped, with a signature: the title says so.
  a.requests.raw = true;
  a.requests.wrap = false;
  a.requests.items[0].tx_signature = "5sig";
  const std::string raw = screen_text(frame(a, 140, 40));
  EXPECT_TRUE(has(raw, "┌ Detail [JSON] [no-wrap] [e=explorer] ─")) << raw;
  EXPECT_TRUE(has(raw, "\"tx_signature\": \"5sig\""));
  a.requests.items[0].tx_signature.reset();
  EXPECT_TRUE(has(screen_text(frame(a, 140, 40)), "┌ Detail [JSON] [no-wrap] ─"));
}

TEST(RequestsScreen, AgentTextCannotRepaintTheScreen) {
  app::App a = fresh_on_requests();
  a.requests.items = {req("r1", "wallet_send\x1b[2J", "Send 1 SOL\x1b[31m to 'x'\r\n\x07ok")};
  const auto b = frame(a, 120, 30);
  const std::string t = screen_text(b);
  EXPECT_FALSE(has(t, "\x1b"));
  EXPECT_FALSE(has(t, "\x07"));
  EXPECT_TRUE(has(t, "wallet_send\xEF\xBF\xBD[2J")) << t;
  EXPECT_TRUE(has(t, "Send 1 SOL\xEF\xBF\xBD[31m to 'x'"));
  EXPECT_TRUE(has(t, "\xEF\xBF\xBDok"));
}

TEST(RequestsScreen, SelectionPastTheEndFollowAndTinyList) {
  app::App a = fresh_on_requests();
  for (int i = 1; i <= 50; ++i) a.requests.items.push_back(req("r" + std::to_string(i), "act " + std::to_string(i), ""));
  // Past the end: the list takes the whole pane, no row is highlighted and
  // no popup is drawn.
  a.requests.selected = 50;
  a.requests.follow = true;
  a.requests.scroll = 3;
  a.requests.popup = app::RequestsPopup::Detail;
  const auto b = frame(a, 100, 15);
  EXPECT_EQ(a.requests.visible_rows, 10u);
  const std::string t = screen_text(b);
  EXPECT_FALSE(has(t, "┌ Detail"));
  EXPECT_FALSE(has(t, "Request Details"));
  EXPECT_FALSE(has(t, "act 40 "));
  for (int i = 41; i <= 50; ++i) EXPECT_TRUE(has(t, "act " + std::to_string(i) + " ")) << i;
  for (std::uint16_t y = 0; y < 12; ++y)
    for (std::uint16_t x = 25; x < 100; ++x) EXPECT_NE(b.at(x, y).bg, a.theme.selection_bg);
  // Not following: the window starts at the scroll offset.
  a.requests.follow = false;
  const std::string s = screen_text(frame(a, 100, 15));
  EXPECT_TRUE(has(s, "act 4 "));
  EXPECT_FALSE(has(s, "act 3 "));
  // A list of height 1 has no visible rows.
  zazu_term::Buffer tiny(zazu_term::Rect{0, 0, 60, 1});
  ui::draw_requests(tiny, a, tiny.area());
  EXPECT_EQ(a.requests.visible_rows, 0u);
}

TEST(RequestsScreen, DetailPopupAndDeleteConfirm) {
  app::App a = fresh_on_requests();
  a.requests.items = {req("r1", "wallet_list", "List every wallet")};
  a.requests.selected = 0;
  a.requests.popup = app::RequestsPopup::Detail;
  a.requests.popup_id = "r1";
  std::string t = screen_text(frame(a, 100, 40));
  EXPECT_TRUE(has(t, "┌ Request Details (press Esc to close) ─")) << t;
  a.requests.popup = app::RequestsPopup::DeleteConfirm;
  const auto b = frame(a, 100, 40);
  t = screen_text(b);
  EXPECT_TRUE(has(t, "┌ Confirm Delete ─")) << t;
  EXPECT_TRUE(has(t, "Delete request \"wallet_list\" (r1)?"));
  EXPECT_TRUE(has(t, "This cannot be undone."));
  EXPECT_TRUE(has(t, "[y] Yes, delete  [n/Esc] Cancel"));
  // centered_rect(50, 30) of 100 x 40: 50 x 12 at column 25, row 14.
  EXPECT_EQ(column_of(b, 14, "┌ Confirm Delete"), 25);
  EXPECT_EQ(b.at(25, 14).fg, a.theme.red);
}

}  // namespace
}  // namespace zazu_tui::testing
