// The handlers against a scripted daemon: which commands a key sequence
// sends, which request a decision names, what the state and the screen say
// while commands run, fail or time out, and what happens when the daemon
// link goes and comes back.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_daemon.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/theme.hpp"

namespace zazu_tui::testing {
namespace {

using app::LinkState;
using Status = zazu_wallet::RequestStatus;

// The daemon lists the newest request first.
std::vector<zazu_proto::RequestResponse> listed(std::vector<std::string> newest_first) {
  std::vector<zazu_proto::RequestResponse> out;
  int second = 50;
  for (const auto& name : newest_first) {
    out.push_back(request_record("id-" + name, "Send 1 SOL for '" + name + "'",
                                 "2026-12-14T12:00:" + std::to_string(second) + "+00:00"));
    second -= 10;
  }
  return out;
}

app::App requests_screen() {
  app::App a;
  a.screen = app::Screen::Requests;
  a.content_focus = true;
  return a;
}

std::string selected_id(const app::App& a) {
  const auto* r = a.requests.selected_item();
  return r ? r->id : "(none)";
}

// Key sequences on the Requests list while requests come and go: the
// decision always names the request that was selected (and shown), never
// the one that moved into its row. (Each list stands on screen before the
// keys typed on it.)
TEST(RequestsFlow, DecisionsNameTheSelectedRequest) {
  struct Step {
    std::vector<std::string> listed;  // the daemon's list from now on (newest first); empty: unchanged
    bool arrives = false;             // a request_received event
    std::string keys;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> decisions;
    std::string selected;
  };
  const std::vector<Case> cases = {
      {"a request arriving after the selection does not move it",
       {{{"beta", "alpha"}, true, "k"}, {{"gamma", "beta", "alpha"}, true, "y"}},
       {"ApproveRequest id-alpha"},
       "id-alpha"},
      {"a request leaving keeps the selection on its request",
       {{{"gamma", "beta", "alpha"}, true, "gk"}, {{"gamma", "beta"}, true, "j"}, {{"gamma", "beta"}, false, "n"}},
       {"DenyRequest id-gamma"},
       "id-gamma"},
      {"following selects the newest as it arrives",
       {{{"alpha"}, true, ""}, {{"beta", "alpha"}, true, "y"}},
       {"ApproveRequest id-beta"},
       "id-beta"},
      {"home then down acts on the second oldest, once it stood under the cursor",
       {{{"gamma", "beta", "alpha"}, true, "gj"}, {{}, false, "y"}},
       {"ApproveRequest id-beta"},
       "id-beta"},
  };
  for (const auto& c : cases) {
    app::App a = requests_screen();
    FakeDaemon d(a);
    d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "x", std::nullopt});
    d.answer<cmd::DenyRequest>(zazu_proto::Denied{true, "x"});
    for (const auto& s : c.steps) {
      if (!s.listed.empty()) d.answer<cmd::ListRequests>(listed(s.listed));
      if (s.arrives) d.event(a, zazu_proto::event::RequestReceived{"", "", "new"});
      let_rows_stand(a);
      d.press(a, s.keys);
    }
    EXPECT_EQ(d.decisions(), c.decisions) << c.name;
    EXPECT_EQ(selected_id(a), c.selected) << c.name;
  }
}

TEST(RequestsFlow, DecisionsWaitForReloadsAndAreSentOnce) {
  app::App a = requests_screen();
  FakeDaemon d(a);
  d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "id-beta", std::nullopt});
  d.answer<cmd::ListRequests>(listed({"beta", "alpha"}));
  d.event(a, zazu_proto::event::RequestReceived{});
  ASSERT_EQ(selected_id(a), "id-beta");
  let_rows_stand(a);
  // A reload on its way: what is on screen may be about to change.
  d.holding = true;
  d.event(a, zazu_proto::event::RequestReceived{});
  d.press(a, "y");
  EXPECT_TRUE(d.decisions().empty());
  EXPECT_EQ(a.notice, "The request list is reloading - the decision follows once it is read");
  // Once the list is read, the decision goes to the request it was pressed on.
  d.release(a);
  EXPECT_EQ(d.decisions(), (std::vector<std::string>{"ApproveRequest id-beta"}));
  d.clear_sent();
  // The approval runs in the background: a second y sends nothing more.
  d.holding = true;
  d.press(a, "yy");
  EXPECT_EQ(d.decisions(), (std::vector<std::string>{"ApproveRequest id-beta"}));
  EXPECT_EQ(d.sent.back().timeout, app::kDecisionTimeout);
  EXPECT_EQ(a.notice, "A decision on this request is already on its way");
  EXPECT_EQ(app::busy_texts(a), (std::vector<std::string>{"Approving request..."}));
  const auto text = screen_text(frame(a, 120, 30));
  EXPECT_NE(text.find("Approving request..."), std::string::npos) << text;
  // The answer: logged, the list reloaded, nothing busy any more.
  d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "id-beta", std::nullopt});
  d.clear_sent();
  d.release(a);
  EXPECT_EQ(a.logs.back().message, "Request APPROVED");
  EXPECT_EQ(a.logs.back().request_id, "id-beta");
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"ListRequests"}));
  EXPECT_TRUE(app::busy_texts(a).empty());
  EXPECT_TRUE(a.requests.deciding.empty());
}

// An approval that failed is logged; one the daemon refused (nothing ran)
// is also shown in the daemon's words, in a notice on the Requests screen.
TEST(RequestsFlow, FailuresAreReportedAndNothingIsLeftWaiting) {
  struct Case {
    app::CommandFailure failure;
    std::string logged;
    bool shown;  // in a notice
  };
  const std::vector<Case> cases = {
      {{app::CommandFailure::Kind::Daemon, "Request not pending", {}},
       "Failed to approve request: Request not pending", true},
      // Sent, and its answer not in: what it ran is not known, not failed.
      {{app::CommandFailure::Kind::TimedOut, "No answer from the daemon within 120 s", {}, true},
       "Approval not confirmed: No answer from the daemon within 120 s - check the request and the history", false},
      {{app::CommandFailure::Kind::Unreachable, "Connection closed", {}, true},
       "Approval not confirmed: Connection closed - check the request and the history", false},
      {{app::CommandFailure::Kind::Unreachable, "Connection failed: Connection refused", {}},
       "Failed to approve request: Connection failed: Connection refused", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    app::App a = requests_screen();
    FakeDaemon d(a);
    d.answer<cmd::ListRequests>(listed({"alpha"}));
    d.event(a, zazu_proto::event::RequestReceived{});
    let_rows_stand(a);
    d.fail<cmd::ApproveRequest>(c.failure);
    d.press(a, "y");
    bool found = false;
    for (const auto& m : log_messages(a)) found = found || m == c.logged;
    EXPECT_TRUE(found) << c.logged;
    if (c.shown) {
      ASSERT_EQ(a.closed_notices.size(), 1u);
      EXPECT_EQ(a.closed_notices[0].title, "Not approved");
      EXPECT_EQ(a.closed_notices[0].text, c.failure.message);
    } else {
      EXPECT_TRUE(a.closed_notices.empty()) << a.closed_notices[0].title;
    }
    EXPECT_TRUE(a.commands.empty());
    EXPECT_TRUE(a.requests.deciding.empty());
    EXPECT_EQ(a.requests.reloads, 0u);
  }
}

TEST(RequestsFlow, DeleteConfirmationDeletesTheSelectedRequest) {
  app::App a = requests_screen();
  FakeDaemon d(a);
  d.answer<cmd::ListRequests>(listed({"gamma", "beta", "alpha"}));
  d.event(a, zazu_proto::event::RequestReceived{});
  d.press(a, "gj");  // beta
  let_rows_stand(a);
  d.press(a, "d");
  ASSERT_EQ(a.requests.popup, app::RequestsPopup::DeleteConfirm);
  d.answer<cmd::DeleteRequest>(zazu_proto::Deleted{});
  d.answer<cmd::ListRequests>(listed({"gamma", "alpha"}));
  d.press(a, "y");
  EXPECT_EQ(d.decisions(), (std::vector<std::string>{"DeleteRequest id-beta"}));
  EXPECT_EQ(a.requests.popup, app::RequestsPopup::Closed);
  EXPECT_EQ(a.requests.items.size(), 2u);
  EXPECT_EQ(selected_id(a), "id-gamma");  // the same position, moved back into the list
}

// The contacts screen against the scripted daemon: what each key sequence
// sends and what the screen keeps afterwards.
TEST(ContactsFlow, KeySequencesToCommandsAndState) {
  const std::string address(32, 'A');
  struct Case {
    std::string name;
    bool fails;
    std::vector<std::string> sent;
    app::EditorMode editor;
    std::string last_log;
  };
  const std::vector<Case> cases = {
      {"a new contact is added and the list read again", false, {"AddressBookAdd", "AddressBookList"},
       app::EditorMode::Closed, "Contact 'Bob' added"},
      {"a refused contact keeps the editor open", true, {"AddressBookAdd"}, app::EditorMode::Adding,
       "Failed to add contact: Address already saved"},
  };
  for (const auto& c : cases) {
    app::App a;
    a.screen = app::Screen::Contacts;
    a.content_focus = true;
    FakeDaemon d(a);
    d.answer<cmd::AddressBookList>({zazu_proto::AddressBookResponse{7, "Bob", address, "solana", std::nullopt}});
    if (c.fails) {
      d.fail<cmd::AddressBookAdd>({app::CommandFailure::Kind::Daemon, "Address already saved", {}});
    } else {
      d.answer<cmd::AddressBookAdd>(zazu_proto::ContactAdded{7});
    }
    d.press(a, "nBob");
    d.press(a, zazu_term::KeyEvent::named(KeyCode::Tab));
    d.press(a, address);
    d.press(a, zazu_term::KeyEvent::named(KeyCode::Enter));
    EXPECT_EQ(d.sent_names(), c.sent) << c.name;
    ASSERT_FALSE(d.sent.empty()) << c.name;
    const auto& add = d.sent.front().command.dump();
    EXPECT_NE(add.find("\"network\":\"solana\""), std::string::npos) << add;
    EXPECT_NE(add.find("\"name\":\"Bob\""), std::string::npos) << add;
    EXPECT_EQ(a.address_book.editor_mode, c.editor) << c.name;
    EXPECT_EQ(a.logs.back().message, c.last_log) << c.name;
    EXPECT_EQ(a.address_book.contacts.size(), c.fails ? 0u : 1u) << c.name;
    EXPECT_EQ(a.address_book.name_input.value(), "Bob") << c.name;
  }
}

// The daemon link going and coming back: its state on the dashboard and the
// status bar, and every list read again once it is back.
TEST(DaemonLinkFlow, StateIsShownAndListsReloadWhenTheLinkIsBack) {
  app::App a;
  FakeDaemon d(a);
  auto shows = [&a](std::string_view text) {
    return screen_text(frame(a, 120, 30)).find(text) != std::string::npos;
  };
  EXPECT_TRUE(shows("Socket: connected"));
  handlers::apply_rpc_result(a, app::LinkChanged{LinkState::Reconnecting, 0, false, "Connection closed"});
  EXPECT_EQ(a.daemon.state, LinkState::Reconnecting);
  EXPECT_TRUE(shows("Socket: reconnecting"));
  EXPECT_TRUE(shows("Daemon: reconnecting (attempt 1)"));
  EXPECT_EQ(a.logs.back().message, "Daemon connection lost - reconnecting: Connection closed");
  handlers::apply_rpc_result(a, app::LinkChanged{LinkState::Gone, 4, false, "Connection failed: No such file"});
  EXPECT_TRUE(shows("Socket: not running"));
  EXPECT_TRUE(shows("Daemon: not running - retrying"));
  EXPECT_EQ(a.logs.back().message, "Daemon is not running");
  EXPECT_TRUE(d.sent.empty());
  handlers::apply_rpc_result(a, app::LinkChanged{LinkState::Connected, 5, true, {}});
  EXPECT_TRUE(shows("Socket: connected"));
  EXPECT_FALSE(shows("Daemon: "));
  EXPECT_EQ(log_messages(a).back(), "Daemon connection restored");
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"ListRequests", "WalletList", "SlkList", "AddressBookList", "GetSettings"}));
}

// A daemon still upgrading its database at start answers every command so
// (the client library's Upgrading failure, with its words): the screen
// says what it does instead of failing lists, and once a command is
// answered again the link reads as connected and every list is read again.
TEST(DaemonLinkFlow, ADaemonUpgradingItsDatabaseIsShownAsSuch) {
  app::App a;
  FakeDaemon d(a);
  auto shows = [&a](std::string_view text) {
    return screen_text(frame(a, 160, 30)).find(text) != std::string::npos;
  };
  const std::string words =
      "The daemon is upgrading its database: copying the history rows to the table kept per network (20000 of "
      "400019 rows); it serves again once that is done";
  const app::CommandFailure upgrading{app::CommandFailure::Kind::Upgrading, words, {}};
  for (const char* name : {"ListRequests", "WalletList", "SlkList", "AddressBookList", "WcListSessions", "GetSettings"})
    d.answers[name] = std::unexpected(upgrading);
  handlers::reload_all(a);
  d.settle(a);
  EXPECT_EQ(a.daemon.state, LinkState::Upgrading);
  EXPECT_TRUE(shows("Socket: upgrading its database"));
  EXPECT_TRUE(shows("Daemon: The daemon is upgrading its database: copying the history rows"));
  const auto logged = log_messages(a);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Daemon: " + words), 1);

  d.answers.clear();
  d.answer<cmd::ListRequests>({});
  d.clear_sent();
  handlers::reload_all(a);
  d.settle(a);
  EXPECT_EQ(a.daemon.state, LinkState::Connected);
  EXPECT_TRUE(shows("Socket: connected"));
  EXPECT_FALSE(shows("upgrading"));
  const auto after = log_messages(a);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Daemon connection restored"), 1);
  // The lists are read again.
  const auto sent = d.sent_names();
  EXPECT_GE(std::count(sent.begin(), sent.end(), "ListRequests"), 2);
}

// An answer that does not read as its command's: the command fails (a
// decision as not confirmed: the daemon said it was done), the connection
// that carried it is dropped and the screen shows the link reconnecting
// until the link says it is back; nothing is left waiting. An answer that
// reads, even as the daemon's refusal, keeps the connection.
TEST(DaemonLinkFlow, AnAnswerThatDoesNotReadDropsTheConnection) {
  struct Case {
    std::string name;
    FakeDaemon::Scripted approve;  // the answer to ApproveRequest
    std::string logged;            // the start of the command's last log line
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"garbage", nlohmann::json("garbage"), "Approval not confirmed: Serialization error: ", true},
      {"a list for a decision", nlohmann::json::array({1, 2}), "Approval not confirmed: Serialization error: ", true},
      {"the daemon's refusal", std::unexpected(app::CommandFailure{app::CommandFailure::Kind::Daemon,
                                                                   "Request not pending", {}}),
       "Failed to approve request: Request not pending", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::App a = requests_screen();
    FakeDaemon d(a);
    // The dashboard, wide enough for the decision's notice and the link's
    // state on the status bar.
    auto shows = [&a](std::string_view text) {
      const auto screen = a.screen;
      a.screen = app::Screen::Dashboard;
      const bool found = screen_text(frame(a, 400, 30)).find(text) != std::string::npos;
      a.screen = screen;
      return found;
    };
    d.answer<cmd::ListRequests>(listed({"alpha"}));
    d.event(a, zazu_proto::event::RequestReceived{});
    let_rows_stand(a);
    d.answers["ApproveRequest"] = c.approve;
    d.press(a, "y");
    const auto logs = log_messages(a);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& m) { return m.rfind(c.logged, 0) == 0; }))
        << ::testing::PrintToString(logs);
    EXPECT_TRUE(a.commands.empty());
    EXPECT_TRUE(app::busy_texts(a).empty());
    EXPECT_TRUE(a.requests.deciding.empty());
    if (!c.dropped) {
      EXPECT_TRUE(d.distrusted.empty());
      EXPECT_EQ(a.daemon.state, LinkState::Connected);
      EXPECT_TRUE(shows("Socket: connected"));
      continue;
    }
    EXPECT_EQ(d.distrusted, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(a.daemon.state, LinkState::Reconnecting);
    EXPECT_TRUE(shows("Socket: reconnecting"));
    EXPECT_TRUE(shows("Daemon: reconnecting (attempt 1)"));
    const std::string lost = "Daemon connection lost - reconnecting: an answer could not be read (Serialization error: ";
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& m) { return m.rfind(lost, 0) == 0; }))
        << ::testing::PrintToString(logs);
    // Commands go on while the link is reopened: the list is read again.
    EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"ListRequests", "ApproveRequest", "ListRequests"}));
    // The link is back on a new connection: the lists are read again.
    d.clear_sent();
    d.connection = 2;
    handlers::apply_rpc_result(a, app::LinkChanged{LinkState::Connected, 1, false, {}});
    d.settle(a);
    EXPECT_EQ(a.daemon.state, LinkState::Connected);
    EXPECT_TRUE(shows("Socket: connected"));
    EXPECT_FALSE(shows("Daemon: "));
    EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"ListRequests", "WalletList", "SlkList", "AddressBookList", "GetSettings"}));
    EXPECT_EQ(d.distrusted, (std::vector<std::uint64_t>{1}));
  }
}

// The pending-requests notice reads well in every colour mode: at least
// 4.5:1 between its text and its background.
TEST(Theme, PendingNoticeContrast) {
  using zazu_config::ThemeFlavor;
  for (auto f : {ThemeFlavor::Mocha, ThemeFlavor::Latte, ThemeFlavor::Macchiato, ThemeFlavor::Frappe}) {
    const auto t = theme::Theme::of_flavor(f);
    EXPECT_GE(theme::contrast_ratio(t.notice_fg, t.notice_bg), 4.5) << static_cast<int>(f);
  }
  const auto mono = theme::Theme::monochrome();
  EXPECT_GE(theme::contrast_ratio(mono.notice_fg, mono.notice_bg), 4.5);
  // The old pairing, light text on light yellow, is what this guards against.
  const auto mocha = theme::Theme::of_flavor(ThemeFlavor::Mocha);
  EXPECT_LT(theme::contrast_ratio(mocha.selection_fg, mocha.yellow), 2.0);
  // The notice is drawn in those colours.
  app::App a;
  a.requests.pending_count = 2;
  const auto buf = frame(a, 120, 30);
  const auto row = rows_of(buf)[28];
  const auto x = row.find("2 pending requests");
  ASSERT_NE(x, std::string::npos) << row;
  bool checked = false;
  for (std::uint16_t col = 0; col < 120 && !checked; ++col) {
    const auto& cell = buf.at(col, 28);
    if (cell.symbol == "2") {
      EXPECT_EQ(cell.fg, a.theme.notice_fg);
      EXPECT_EQ(cell.bg, a.theme.notice_bg);
      checked = true;
    }
  }
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace zazu_tui::testing
