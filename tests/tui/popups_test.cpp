// Popups that act on one thing, and the ways out, against a scripted daemon:
// a request's details and delete confirmation hold the request they were
// opened on; a password popup closes once its request no longer waits, and
// the notice in its place takes the keys typed for it; every way out asks
// the same while requests wait.
#include <gtest/gtest.h>

#include <functional>

#include "fake_daemon.hpp"
#include "tui/handlers/dapps.hpp"
#include "tui/term/unicode.hpp"

namespace zazu_tui::testing::popups_tests {
namespace {

using app::RequestsPopup;
using Kind = app::CommandFailure::Kind;
using Status = zazu_wallet::RequestStatus;

const std::string kWallet = "11111111-1111-4111-8111-111111111111";

zazu_proto::RequestResponse row(std::string id, std::string description, int second,
                                Status status = Status::Pending) {
  return request_record(std::move(id), std::move(description), "2026-12-14T12:00:" + std::to_string(10 + second) + "+00:00",
                        status);
}

struct RequestPopups : ::testing::Test {
  app::App a;
  FakeDaemon d{a};
  void SetUp() override {
    a.screen = app::Screen::Requests;
    a.content_focus = true;
    a.wallet_state.wallets = {wallet(kWallet, "Main")};
    d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "x", std::nullopt});
    d.answer<cmd::DenyRequest>(zazu_proto::Denied{});
    d.answer<cmd::DeleteRequest>(zazu_proto::Deleted{});
  }
  // The daemon's list from now on (newest first), read again as an event makes it.
  void listed(std::vector<zazu_proto::RequestResponse> rows) {
    d.answer<cmd::ListRequests>(rows);
    d.event(a, zazu_proto::event::RequestResolved{"x"});
  }
  std::string screen() const { return screen_text(frame(a, 120, 40)); }
};

// The details popup shows and decides the request it was opened on; when
// another front end deletes it, the popup says so and its keys do nothing,
// though the list now has another request in its place.
TEST_F(RequestPopups, TheDetailsPopupHoldsItsRequest) {
  listed({row("r2", "Send 0.0202 SOL from 'Main' to Bob", 2), row("r1", "Send 1 SOL from 'Main' to Ann", 1)});
  d.press(a, "g");  // the oldest
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.requests.popup, RequestsPopup::Detail);
  EXPECT_NE(screen().find("to Ann"), std::string::npos);
  listed({row("r2", "Send 0.0202 SOL from 'Main' to Bob", 2)});
  const std::string gone = screen();
  EXPECT_NE(gone.find("Request r1 is no longer listed: it was deleted elsewhere."), std::string::npos) << gone;
  EXPECT_EQ(gone.find("to Bob"), std::string::npos) << "the next request is not shown in its place";
  d.clear_sent();
  d.press(a, "yndjk");
  EXPECT_TRUE(d.decisions().empty());
  EXPECT_EQ(a.requests.popup, RequestsPopup::Detail);
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);

  // Requests arriving while it is open move nothing: y approves the one shown.
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.requests.popup_id, "r2");
  listed({row("r3", "Send 3 SOL from 'Main' to Cy", 3), row("r2", "Send 0.0202 SOL from 'Main' to Bob", 2)});
  EXPECT_NE(screen().find("to Bob"), std::string::npos);
  let_rows_stand(a);
  d.press(a, "y");
  EXPECT_EQ(d.decisions(), std::vector<std::string>{"ApproveRequest r2"});
}

// The delete confirmation deletes the request it was opened on, or nothing.
TEST_F(RequestPopups, TheDeleteConfirmationHoldsItsRequest) {
  listed({row("r2", "Send 2 SOL for 'beta'", 2), row("r1", "Send 1 SOL for 'alpha'", 1)});
  let_rows_stand(a);
  d.press(a, "d");  // the newest, selected by following
  ASSERT_EQ(a.requests.popup, RequestsPopup::DeleteConfirm);
  EXPECT_NE(screen().find("Delete request \"wallet_send\" (r2)?"), std::string::npos) << screen();
  // Deleted elsewhere, and another agent's request arrives: y denies nobody.
  listed({row("r3", "Send 3 SOL for 'gamma'", 3), row("r1", "Send 1 SOL for 'alpha'", 1)});
  EXPECT_NE(screen().find("Request r2 is no longer listed"), std::string::npos) << screen();
  d.clear_sent();
  d.press(a, "y");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_TRUE(d.decisions().empty());
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  // Opened on r1; r4 arrives and the list follows: r1 is the one deleted.
  d.press(a, "g");
  let_rows_stand(a);
  d.press(a, "d");
  listed({row("r4", "Send 4 SOL for 'delta'", 4), row("r3", "Send 3 SOL for 'gamma'", 3),
          row("r1", "Send 1 SOL for 'alpha'", 1)});
  d.press(a, "y");
  EXPECT_EQ(d.decisions(), std::vector<std::string>{"DeleteRequest r1"});
}

// The password popup of an approval closes once its request no longer
// waits (denied when the daemon restarted, decided or deleted elsewhere) or
// was asked again: in its place a notice says why, and takes every key typed
// for the popup (the rest of a password, its Enter, a y after it) until the
// human, after a pause, dismisses it. Nothing typed is sent: no unlock, no
// approval of the request, nor of another request the list now selects.
TEST_F(RequestPopups, APopupThatClosesOnItsOwnLeavesANoticeThatTakesItsKeys) {
  struct Case {
    std::string name;
    std::optional<zazu_proto::RequestResponse> then;  // r1 as listed then (none: gone)
    std::string title, text;
  };
  const auto r1 = [](Status status, std::optional<std::string> outcome = std::nullopt, std::uint64_t revision = 1) {
    auto r = row("r1", "Send 1 SOL from 'Main' to Ann", 1, status);
    r.outcome = std::move(outcome);
    r.revision = revision;
    return r;
  };
  const std::string here = "): nothing was approved here.";
  const std::vector<Case> cases = {
      {"approved elsewhere", r1(Status::Approved), "Approved elsewhere",
       "The request no longer waits (it was approved elsewhere" + here},
      {"denied elsewhere", r1(Status::Denied), "Denied elsewhere",
       "The request no longer waits (it was denied elsewhere" + here},
      {"expired", r1(Status::Denied, "expired"), "Expired",
       "The request no longer waits (nobody decided it in time" + here},
      {"the daemon stopped", r1(Status::Denied, "closed"), "The daemon stopped",
       "The request no longer waits (the daemon stopped before anyone decided it" + here},
      {"deleted", std::nullopt, "Deleted elsewhere", "The request no longer waits (it was deleted" + here},
      {"asked again", r1(Status::Pending, std::nullopt, 2), "The request changed",
       "The request changed since it was shown: it was asked again, with what it would do now. Nothing was approved; "
       "read it again and decide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.closed_notices.clear();
    listed({row("r1", "Send 1 SOL from 'Main' to Ann", 1)});
    let_rows_stand(a);
    d.fail_once<cmd::ApproveRequest>({Kind::PasswordRequired, "Password required for wallet", kWallet});
    d.press(a, "y");
    ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
    d.press(a, "m");
    // Another agent's request arrives meanwhile; the list follows it once
    // the popup is gone.
    std::vector<zazu_proto::RequestResponse> now = {row("r2", "Send 0.0111 SOL from 'Spare' to Cy", 2)};
    if (c.then) now.push_back(*c.then);
    listed(now);
    listed(now);
    EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
    EXPECT_TRUE(a.requests.password.empty());
    ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
    const std::string shown = screen();
    EXPECT_NE(shown.find(" " + c.title + " "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Keys typed now are ignored"), std::string::npos) << shown;
    ASSERT_EQ(a.closed_notices.size(), 1u);
    EXPECT_EQ(a.closed_notices[0].text, c.text);

    // The rest of the password, its Enter, then a y: all taken.
    d.clear_sent();
    d.press(a, "y-pass");
    d.press(a, KeyEvent::named(KeyCode::Enter));
    d.press(a, "y");
    d.press(a, KeyEvent::named(KeyCode::Escape));
    EXPECT_TRUE(d.sent_names().empty()) << d.sent_names().front();
    ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
    EXPECT_NE(screen().find("What was typed after it closed was ignored."), std::string::npos) << screen();

    // After a pause, Enter (or Esc) dismisses it; the list is there again.
    a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
    EXPECT_NE(screen().find("[Enter/Esc] Dismiss"), std::string::npos) << screen();
    d.press(a, KeyEvent::named(KeyCode::Enter));
    EXPECT_EQ(app::current_view(a), app::ViewId::Requests);
    EXPECT_TRUE(d.sent_names().empty());
  }
}

// A notice left when the popup closed because its request read approved
// says so; once the request waits again with a newer text (it was measured
// again when it ran, and asked again), the notice says that instead.
TEST_F(RequestPopups, ANoticeOfARequestApprovedThenAskedAgainSaysItChanged) {
  listed({row("r1", "Send 2 of token M from 'Main' to Ann", 1)});
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({Kind::PasswordRequired, "Password required for wallet", kWallet});
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  listed({row("r1", "Send 2 of token M from 'Main' to Ann", 1, Status::Approved)});
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "Approved elsewhere");
  auto again = row("r1", "Send 2 of token M from 'Main' to Ann and 0.00203928 SOL rent", 1);
  again.revision = 2;
  listed({again});
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "The request changed");
  EXPECT_NE(screen().find(" The request changed "), std::string::npos) << screen();
}

// The details popup stays on its request; asked again while it is open, a
// notice over it says so and takes the y typed for the text before. Once
// dismissed, the details show the new text and a y approves that revision.
TEST_F(RequestPopups, DetailsOfARequestAskedAgainSayItChangedBeforeAKeyDecides) {
  listed({row("r1", "Send 2 of token M from 'Main' to Ann", 1)});
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.requests.popup, RequestsPopup::Detail);
  auto again = row("r1", "Send 2 of token M from 'Main' to Ann and 0.00203928 SOL rent", 1);
  again.revision = 2;
  listed({again});
  ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
  EXPECT_EQ(a.requests.popup, RequestsPopup::Detail);
  d.clear_sent();
  d.press(a, "y");
  EXPECT_TRUE(d.decisions().empty());
  a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
  d.press(a, KeyEvent::named(KeyCode::Escape));
  ASSERT_EQ(app::current_view(a), app::ViewId::RequestDetail);
  EXPECT_NE(screen().find("0.00203928 SOL rent"), std::string::npos) << screen();
  let_rows_stand(a);
  d.press(a, "y");
  EXPECT_EQ(d.decisions(), std::vector<std::string>{"ApproveRequest r1"});
  EXPECT_EQ(d.last("ApproveRequest")["action"]["params"]["revision"], 2);
}

// A key on the list acts only on a text that has stood on screen. Pressed
// as the selected request was asked again (its new figures read and drawn,
// but not yet readable), y, n and d approve, deny and delete nothing; so
// does a decision pressed while the list reloads that finds the request
// asked again once read. The notice that the request changed takes the key
// and those after it; dismissed after a pause, the key acts on the revision
// now shown. Pressed once the new text stood past the pause, it acts at once.
TEST_F(RequestPopups, AKeyPressedAsTheSelectedRequestWasAskedAgainDoesNothing) {
  enum class When { JustAfter, WhileReloading, AfterThePause };
  struct Case {
    char key;
    std::vector<std::string> decisions;  // what the key does on the revision shown
    RequestsPopup popup;
  };
  const Case cases[] = {
      {'y', {"ApproveRequest r1"}, RequestsPopup::Closed},
      {'n', {"DenyRequest r1"}, RequestsPopup::Closed},
      {'d', {}, RequestsPopup::DeleteConfirm},
  };
  const auto token_send = [](std::uint64_t revision, std::string costs) {
    auto r = row("r1", "Send 2 of token M from 'Main' to Ann" + costs, 1);
    r.revision = revision;
    return r;
  };
  const auto older = row("r0", "Send 1 SOL from 'Main' to Bob", 0);
  const auto first = token_send(1, " (the recipient holds an account of this token: no rent)");
  const auto again = token_send(2, " and 0.00203928 SOL rent to open the recipient's account of this token");
  const auto key = [](char k) { return KeyEvent::character(static_cast<char32_t>(k)); };
  for (const auto& c : cases) {
    for (const When when : {When::JustAfter, When::WhileReloading, When::AfterThePause}) {
      // A deletion is confirmed in a popup that names the request: it waits
      // for no reload.
      if (c.key == 'd' && when == When::WhileReloading) continue;
      SCOPED_TRACE(std::string(1, c.key) + (when == When::JustAfter        ? " just after"
                                            : when == When::WhileReloading ? " while the list reloads"
                                                                           : " after the pause"));
      a.closed_notices.clear();
      listed({first, older});
      let_rows_stand(a);
      ASSERT_EQ(a.requests.selected_item()->id, "r1");
      ASSERT_NE(screen().find("no rent"), std::string::npos) << screen();
      d.clear_sent();
      if (when == When::WhileReloading) {
        d.holding = true;
        listed({again, older});
        d.press(a, key(c.key));
        d.release(a);
      } else {
        listed({again, older});
        if (when == When::AfterThePause) let_rows_stand(a);
        d.press(a, key(c.key));
      }
      if (when != When::AfterThePause) {
        EXPECT_TRUE(d.decisions().empty()) << d.decisions().front();
        EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
        ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
        ASSERT_EQ(a.closed_notices.size(), 1u);
        EXPECT_EQ(a.closed_notices[0].title, "The request changed");
        EXPECT_EQ(a.closed_notices[0].text,
                  "The request changed as the key was pressed: it was asked again, with what it would do now. "
                  "Nothing was approved, denied or deleted; read it again and decide.");
        EXPECT_NE(screen().find(" The request changed "), std::string::npos) << screen();
        d.press(a, key(c.key));
        EXPECT_TRUE(d.decisions().empty());
        EXPECT_NE(screen().find("What was typed since was ignored."), std::string::npos) << screen();
        a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
        d.press(a, KeyEvent::named(KeyCode::Escape));
        ASSERT_EQ(app::current_view(a), app::ViewId::Requests);
        EXPECT_NE(screen().find("0.00203928 SOL rent"), std::string::npos) << screen();
        let_rows_stand(a);
        d.press(a, key(c.key));
      }
      // On the revision shown: by its id and revision.
      EXPECT_EQ(d.decisions(), c.decisions);
      if (c.key == 'y') EXPECT_EQ(d.last("ApproveRequest")["action"]["params"]["revision"], 2);
      EXPECT_EQ(a.requests.popup, c.popup);
      if (c.popup == RequestsPopup::DeleteConfirm) {
        EXPECT_EQ(a.requests.popup_id, "r1");
        d.press(a, KeyEvent::named(KeyCode::Escape));
      }
      EXPECT_TRUE(a.closed_notices.empty());
    }
  }
}

// A key acts only on a request that stood under the cursor. Request A stood
// there; then B came there by anything but the human's own keys: the list
// followed B's arrival, or A went (deleted elsewhere) and the cursor fell to
// B, or B was the first request listed. A y, n or d pressed just after
// (also in the details popup opened on B, and one pressed while the list
// reloaded, which then put B there) approves, denies and deletes nothing,
// A and B alike: the notice that another request came under the cursor
// takes the key and those after it. Dismissed after a pause, the key acts
// on B.
TEST_F(RequestPopups, AKeyPressedAsAnotherRequestCameUnderTheCursorDoesNothing) {
  enum class When { JustAfter, WhileReloading, InTheDetails };
  const auto a_small = row("rA", "Send 0.011 SOL from 'Main' to Ann", 2);
  const auto b_big = row("rB", "Send 1.234 SOL from 'Main' to Bob", 3);
  auto b_older = b_big;
  b_older.received_at = "2026-12-14T12:00:01+00:00";
  struct Case {
    std::string name;
    std::vector<zazu_proto::RequestResponse> before, after;  // listed, newest first
  };
  const Case cases[] = {
      {"B arrives and the list follows it", {a_small}, {b_big, a_small}},
      {"A is deleted elsewhere and the cursor falls to B", {a_small, b_older}, {b_older}},
      {"B is the first request listed", {}, {b_big}},
  };
  struct Key {
    char key;
    std::vector<std::string> decisions;  // what it does on B once B stood
    RequestsPopup popup;
  };
  const Key keys[] = {
      {'y', {"ApproveRequest rB"}, RequestsPopup::Closed},
      {'n', {"DenyRequest rB"}, RequestsPopup::Closed},
      {'d', {}, RequestsPopup::DeleteConfirm},
  };
  const auto key = [](char k) { return KeyEvent::character(static_cast<char32_t>(k)); };
  for (const auto& c : cases) {
    for (const auto& k : keys) {
      for (const When when : {When::JustAfter, When::WhileReloading, When::InTheDetails}) {
        // A deletion is confirmed in a popup that names the request: it
        // waits for no reload, and the details offer it only once decided.
        if (k.key == 'd' && when != When::JustAfter) continue;
        // Nothing stood under the cursor for a key to wait with.
        if (c.before.empty() && when == When::WhileReloading) continue;
        SCOPED_TRACE(c.name + ", " + std::string(1, k.key) +
                     (when == When::JustAfter        ? " just after"
                      : when == When::WhileReloading ? " while the list reloads"
                                                     : " in the details opened on B"));
        a.closed_notices.clear();
        listed(c.before);
        let_rows_stand(a);
        if (!c.before.empty()) ASSERT_EQ(a.requests.selected_item()->id, "rA");
        d.clear_sent();
        if (when == When::WhileReloading) {
          d.holding = true;
          listed(c.after);
          d.press(a, key(k.key));
          d.release(a);
        } else {
          listed(c.after);
          ASSERT_EQ(a.requests.selected_item()->id, "rB");
          if (when == When::InTheDetails) {
            d.press(a, KeyEvent::named(KeyCode::Enter));
            ASSERT_EQ(a.requests.popup, RequestsPopup::Detail);
          }
          d.press(a, key(k.key));
        }
        EXPECT_TRUE(d.decisions().empty()) << d.decisions().front();
        EXPECT_EQ(a.requests.popup, when == When::InTheDetails ? RequestsPopup::Detail : RequestsPopup::Closed);
        ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
        ASSERT_EQ(a.closed_notices.size(), 1u);
        EXPECT_EQ(a.closed_notices[0].title, "The row changed");
        EXPECT_EQ(a.closed_notices[0].text,
                  "The row under the cursor changed as the key was pressed: another request came there. Nothing "
                  "was approved, denied or deleted; read it again and decide.");
        EXPECT_NE(screen().find(" The row changed "), std::string::npos) << screen();
        d.press(a, key(k.key));
        EXPECT_TRUE(d.decisions().empty());
        EXPECT_NE(screen().find("What was typed since was ignored."), std::string::npos) << screen();

        // Dismissed after a pause: B is shown, and the key acts on it.
        a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
        d.press(a, KeyEvent::named(KeyCode::Escape));
        EXPECT_NE(screen().find("1.234 SOL"), std::string::npos) << screen();
        let_rows_stand(a);
        d.press(a, key(k.key));
        EXPECT_EQ(d.decisions(), k.decisions);
        if (k.key == 'y') EXPECT_EQ(d.last("ApproveRequest")["action"]["params"]["revision"], 1);
        EXPECT_EQ(a.requests.popup, k.popup);
        if (k.popup != RequestsPopup::Closed) {
          EXPECT_EQ(a.requests.popup_id, "rB");
          d.press(a, KeyEvent::named(KeyCode::Escape));
        }
        if (a.requests.popup == RequestsPopup::Detail) d.press(a, KeyEvent::named(KeyCode::Escape));
        EXPECT_TRUE(a.closed_notices.empty());
      }
    }
  }
}

// A key that moves the cursor starts the pause of the row it lands on, as
// any other move does: the row it lands on was chosen by the list, not read
// (f and End jump to the newest, which may never have been on screen; Down
// may land on a request asked again, whose new figures only its details
// show). A y or n pressed just after acts on nothing and the notice says
// another request came there; once the row stood under the cursor the same
// key acts on it. A decision pressed on a request that stood, while the
// list reloads, is sent once the reload leaves that request there.
TEST_F(RequestPopups, AKeyThatMovesTheCursorStartsThePauseOfTheRowItLandsOn) {
  const auto r1 = row("r1", "Send 1 SOL from 'Main' to Ann", 1);
  const auto r2 = row("r2", "Send 2 SOL from 'Main' to Bob", 2);
  auto r2_again = r2;
  r2_again.revision = 2;
  r2_again.description = "Send 2 SOL from 'Main' to Bob, and 0.002 SOL rent";
  const auto r3 = row("r3", "Send 3 SOL from 'Main' to Cy", 3);
  struct Case {
    std::string name;
    std::vector<zazu_proto::RequestResponse> listed;  // newest first
    std::string start;                                // the row that stood under the cursor
    std::vector<std::string> keys;                    // the moves ("f" follows, "End", "Home")
    std::string lands;
    char decide;
    int revision;  // of the row it lands on
  };
  const Case cases[] = {
      {"k onto the one before", {r3, r2, r1}, "r3", {"k"}, "r2", 'y', 1},
      {"j onto the one after", {r3, r2, r1}, "r1", {"j"}, "r2", 'n', 1},
      {"g to the oldest", {r3, r2, r1}, "r3", {"g"}, "r1", 'y', 1},
      {"G to the newest", {r3, r2, r1}, "r1", {"G"}, "r3", 'y', 1},
      {"Home to the oldest", {r3, r2, r1}, "r3", {"Home"}, "r1", 'n', 1},
      {"End to the newest", {r3, r2, r1}, "r1", {"End"}, "r3", 'y', 1},
      {"f follows to the newest", {r3, r2, r1}, "r1", {"f"}, "r3", 'y', 1},
      {"j onto a request asked again", {r3, r2_again, r1}, "r1", {"j"}, "r2", 'y', 2},
  };
  const auto key = [](const std::string& k) {
    if (k == "Home") return KeyEvent::named(KeyCode::Home);
    if (k == "End") return KeyEvent::named(KeyCode::End);
    return KeyEvent::character(static_cast<char32_t>(k[0]));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.closed_notices.clear();
    a.requests.follow = false;
    listed(c.listed);
    // The starting row, read.
    while (a.requests.selected_item()->id != c.start) d.press(a, c.start < a.requests.selected_item()->id ? "k" : "j");
    a.requests.follow = false;
    let_rows_stand(a);
    d.clear_sent();
    for (const auto& k : c.keys) d.press(a, key(k));
    ASSERT_EQ(a.requests.selected_item()->id, c.lands);
    d.press(a, KeyEvent::character(static_cast<char32_t>(c.decide)));
    EXPECT_TRUE(d.decisions().empty()) << d.decisions().front();
    ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
    EXPECT_EQ(a.closed_notices[0].text,
              "The row under the cursor changed as the key was pressed: another request came there. Nothing was "
              "approved, denied or deleted; read it again and decide.");
    // Dismissed after a pause, and the row stood: the key acts on it, at the
    // revision shown.
    a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
    d.press(a, KeyEvent::named(KeyCode::Escape));
    let_rows_stand(a);
    d.press(a, KeyEvent::character(static_cast<char32_t>(c.decide)));
    EXPECT_EQ(d.decisions(),
              std::vector<std::string>{std::string(c.decide == 'y' ? "ApproveRequest " : "DenyRequest ") + c.lands});
    if (c.decide == 'y') EXPECT_EQ(d.last("ApproveRequest")["action"]["params"]["revision"], c.revision);
    EXPECT_TRUE(a.closed_notices.empty());
  }

  // Pressed while the list reloads, the reload leaving it where it was.
  listed({row("r3", "Send 3 SOL from 'Main' to Cy", 3), row("r2", "Send 2 SOL from 'Main' to Bob", 2, Status::Denied),
          row("r1", "Send 1 SOL from 'Main' to Ann", 1, Status::Approved)});
  d.press(a, "G");
  ASSERT_EQ(a.requests.selected_item()->id, "r3");
  let_rows_stand(a);
  d.clear_sent();
  d.holding = true;
  handlers::refresh_requests(a);
  d.press(a, "y");
  d.release(a);
  EXPECT_EQ(d.decisions(), std::vector<std::string>{"ApproveRequest r3"});
  EXPECT_TRUE(a.closed_notices.empty());
}

// A DApps popup holds the item it was opened on while the list changes;
// once that item is gone (its proposal decided elsewhere, its session ended,
// its pairing offer aged out) the popup closes, and a notice in its place
// says why and takes the keys typed for it: nothing is approved,
// disconnected or removed, though another item now sits where it was.
// The DApps screen's items as the tests below make them: a session
// proposal's row in the requests list, a settled session, a proposal
// announced by the daemon.
zazu_proto::RequestResponse proposal_row(std::string id, std::string name, int second, Status status = Status::Pending) {
  auto r = row(std::move(id), "Connect DApp: " + name + " asks for a Solana session", second, status);
  r.action = "wc_session_proposal";
  return r;
}
app::DappSession session(std::string topic, std::string peer) {
  return app::DappSession{std::move(topic), std::move(peer), "https://example.org",
                          "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 0, 0};
}
void proposed(FakeDaemon& d, app::App& a, const std::string& name) {
  using nlohmann::json;
  d.wc_event(a, json{{"type", "SessionProposed"}, {"id", 42}, {"pairing_topic", "abcdef0123456789"},
                     {"proposer", {{"name", name}, {"description", ""}, {"url", "https://x.org"}, {"icons", json::array()}}},
                     {"required_methods", json::array()}, {"required_chains", json::array()},
                     {"optional_methods", json::array()}});
}
// Jupiter's proposal (p1, first) and Raydium's (p2), listed.
void two_proposals(app::App& a, FakeDaemon& d) {
  for (const char* name : {"Jupiter", "Raydium"}) proposed(d, a, name);
  d.answer<cmd::ListRequests>({proposal_row("p2", "Raydium", 2), proposal_row("p1", "Jupiter", 1)});
  handlers::refresh_requests(a);
  d.settle(a);
  ASSERT_EQ(a.wc_state.proposals.size(), 2u);
  ASSERT_EQ(a.wc_state.proposals[0].metadata.name, "Jupiter");
}
// Jupiter's proposal (p1) decided elsewhere as `status` says.
std::function<void(app::App&, FakeDaemon&)> proposal_now(Status status) {
  return [status](app::App& a, FakeDaemon& d) {
    d.answer<cmd::ListRequests>({proposal_row("p2", "Raydium", 2), proposal_row("p1", "Jupiter", 1, status)});
    d.event(a, zazu_proto::event::RequestResolved{"p1"});
  };
}
// Orca's session and Drift's, settled a while ago.
void two_sessions(app::App& a, FakeDaemon&) {
  a.wc_state.sessions = {session("topic-orca", "Orca"), session("topic-drift", "Drift")};
  let_rows_stand(a);
}
void orca_ends(app::App& a, FakeDaemon& d) {
  d.wc_event(a, nlohmann::json{{"type", "SessionDeleted"}, {"topic", "topic-orca"}});
}
app::App dapps_screen() {
  app::App a;
  a.screen = app::Screen::DApps;
  a.content_focus = true;
  a.wallet_state.wallets = {wallet(kWallet, "Main")};
  return a;
}

TEST(DappPopups, APopupWhoseItemGoesLeavesANoticeThatTakesItsKeys) {
  struct Case {
    std::string name;
    std::function<void(app::App&, FakeDaemon&)> open, gone;
    std::string keys;  // typed on after it went
    std::string title, text;
  };
  const std::string here = "): nothing was approved here.";
  const std::vector<Case> cases = {
      {"a proposal approved elsewhere while its wallet is chosen",
       [&](app::App& a, FakeDaemon& d) {
         two_proposals(a, d);
         let_rows_stand(a);
         d.press(a, KeyEvent::named(KeyCode::Enter));
         d.press(a, "y");
         ASSERT_EQ(a.wc_state.popup, app::DappsPopup::WalletSelect);
       },
       proposal_now(Status::Approved), "\n", "Approved elsewhere",
       "The session proposal from Jupiter no longer waits (it was approved elsewhere" + here},
      {"a proposal denied elsewhere while its details are read",
       [&](app::App& a, FakeDaemon& d) {
         two_proposals(a, d);
         d.press(a, KeyEvent::named(KeyCode::Enter));
         ASSERT_EQ(a.wc_state.popup, app::DappsPopup::ProposalDetail);
       },
       proposal_now(Status::Denied), "y\n", "Denied elsewhere",
       "The session proposal from Jupiter no longer waits (it was denied elsewhere" + here},
      {"a session that ends while its disconnection is confirmed",
       [&](app::App& a, FakeDaemon& d) {
         two_sessions(a, d);
         d.press(a, "d");
         ASSERT_EQ(a.wc_state.popup, app::DappsPopup::DisconnectConfirm);
       },
       orca_ends, "y", "Session ended", "The session with Orca is no longer active: nothing was done here."},
      {"a session that ends while its details are read",
       [&](app::App& a, FakeDaemon& d) {
         two_sessions(a, d);
         d.press(a, KeyEvent::named(KeyCode::Enter));
         ASSERT_EQ(a.wc_state.popup, app::DappsPopup::SessionDetail);
       },
       orca_ends, "dy", "Session ended", "The session with Orca is no longer active: nothing was done here."},
      {"a failed pairing offer that ages out while its details are read",
       [&](app::App& a, FakeDaemon& d) {
         for (const char* id : {"0011223344556677", "8899aabbccddeeff"}) {
           app::PairingInfo p;
           p.id = id;
           p.status = app::PairingStatus::Failed;
           p.started_at = std::string_view(id) == "0011223344556677" ? 1 : 4'000'000'000ull;
           a.wc_state.pairings.push_back(p);
         }
         a.wc_state.sessions = {session("topic-orca", "Orca")};
         d.press(a, KeyEvent::named(KeyCode::Enter));
         ASSERT_EQ(a.wc_state.popup, app::DappsPopup::PairingDetail);
       },
       [](app::App& a, FakeDaemon&) {
         a.wc_state.expire_pairings(1'000);
         handlers::dapp_list_changed(a);
       },
       "d", "Pairing gone",
       "The pairing 00112233 is no longer listed (it failed, or its session ended): nothing was done here."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::App a = dapps_screen();
    FakeDaemon d(a);
    d.answer<cmd::WcApproveProposal>(zazu_proto::Approved{true, "p2", std::nullopt});
    d.answer<cmd::WcRejectProposal>({});
    d.answer<cmd::WcDisconnect>({});
    c.open(a, d);
    if (::testing::Test::HasFatalFailure()) return;
    const std::size_t items = a.wc_state.pairings.size() + a.wc_state.proposals.size() + a.wc_state.sessions.size();
    c.gone(a, d);
    ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
    EXPECT_EQ(a.wc_state.popup, app::DappsPopup::None);
    ASSERT_EQ(a.closed_notices.size(), 1u);
    EXPECT_EQ(a.closed_notices[0].title, c.title);
    EXPECT_EQ(a.closed_notices[0].text, c.text);
    EXPECT_NE(screen_text(frame(a, 80, 24)).find(" " + c.title + " "), std::string::npos) << screen_text(frame(a, 80, 24));
    d.clear_sent();
    for (char k : c.keys)
      d.press(a, k == '\n' ? KeyEvent::named(KeyCode::Enter) : KeyEvent::character(static_cast<char32_t>(k)));
    for (const auto& name : d.sent_names())
      EXPECT_TRUE(name == "ListRequests") << name << " was sent";
    EXPECT_EQ(a.wc_state.pairings.size() + a.wc_state.proposals.size() + a.wc_state.sessions.size(), items - 1)
        << "nothing else went";
    EXPECT_EQ(a.wc_state.popup, app::DappsPopup::None);
  }
}

// A key on a DApps row acts only on a row that has stood under the cursor.
// Pressed as another row came there (the one before decided or ended
// elsewhere, a proposal arriving before it) or the row there changed, y, n
// and d open, reject, remove and disconnect nothing: the notice that the
// row changed takes the key and those after it. Dismissed after a pause,
// the key acts on the row now shown; pressed once the row stood past the
// pause, at once.
TEST(DappPopups, AKeyPressedAsTheRowUnderTheCursorChangedDoesNothing) {
  using Check = std::function<void(const app::App&, const FakeDaemon&)>;
  struct Case {
    std::string name;
    std::function<void(app::App&, FakeDaemon&)> before, change;
    char key;
    Check acted;  // what the key did on the row now under the cursor
  };
  const auto rejected = [](std::string id) -> Check {
    return [id](const app::App&, const FakeDaemon& d) {
      EXPECT_EQ(d.last("WcRejectProposal")["action"]["params"]["request_id"], id);
    };
  };
  const auto opened = [](app::DappsPopup popup, std::string id) -> Check {
    return [popup, id](const app::App& a, const FakeDaemon&) {
      EXPECT_EQ(a.wc_state.popup, popup);
      EXPECT_EQ(a.wc_state.held.id, id);
    };
  };
  const auto one_session = [](app::App& a, FakeDaemon&) {
    a.wc_state.sessions = {session("topic-orca", "Orca")};
  };
  const auto a_proposal_arrives = [](app::App& a, FakeDaemon& d) {
    proposed(d, a, "Jupiter");
    d.answer<cmd::ListRequests>({proposal_row("p1", "Jupiter", 1)});
    d.event(a, zazu_proto::event::RequestReceived{"p1", "wc_session_proposal", "Connect DApp: Jupiter"});
    ASSERT_EQ(a.wc_state.selected_item().kind, app::WcState::ItemKind::Proposal);
  };
  const auto a_pairing_offer = [](app::App& a, FakeDaemon& d) {
    d.press(a, "p");
    for (char k : std::string("wc:abcdef0123456789@2")) d.press(a, KeyEvent::character(static_cast<char32_t>(k)));
    d.press(a, KeyEvent::named(KeyCode::Enter));
    ASSERT_EQ(a.wc_state.pairings.size(), 1u);
  };
  const auto it_fails = [](app::App& a, FakeDaemon& d) {
    d.wc_event(a, nlohmann::json{{"type", "PairingFailed"}, {"topic", "abcdef0123456789"}, {"error", "Relay gone"}});
  };
  const std::vector<Case> cases = {
      {"a proposal decided elsewhere: the next one under the cursor is rejected", two_proposals,
       proposal_now(Status::Approved), 'n', rejected("p2")},
      {"a proposal decided elsewhere: the next one under the cursor is opened", two_proposals,
       proposal_now(Status::Denied), 'y', opened(app::DappsPopup::ProposalDetail, "p2")},
      {"a session ended elsewhere: the next one under the cursor is disconnected", two_sessions, orca_ends, 'd',
       opened(app::DappsPopup::DisconnectConfirm, "topic-drift")},
      {"a proposal arrives where the session was", one_session, a_proposal_arrives, 'n', rejected("p1")},
      {"the pairing offer under the cursor failed", a_pairing_offer, it_fails, 'd',
       [](const app::App& a, const FakeDaemon&) { EXPECT_TRUE(a.wc_state.pairings.empty()); }},
  };
  const auto key = [](char k) { return KeyEvent::character(static_cast<char32_t>(k)); };
  for (const auto& c : cases) {
    for (const bool stood : {false, true}) {
      SCOPED_TRACE(c.name + (stood ? ", after the pause" : ", just after"));
      app::App a = dapps_screen();
      FakeDaemon d(a);
      d.answer<cmd::WcConnect>({});
      d.answer<cmd::WcRejectProposal>({});
      c.before(a, d);
      if (::testing::Test::HasFatalFailure()) return;
      let_rows_stand(a);
      c.change(a, d);
      if (::testing::Test::HasFatalFailure()) return;
      const auto items = [&a] { return a.wc_state.pairings.size() + a.wc_state.proposals.size() + a.wc_state.sessions.size(); };
      const std::size_t listed = items();
      d.clear_sent();
      if (stood) {
        let_rows_stand(a);
      } else {
        d.press(a, key(c.key));
        for (const auto& name : d.sent_names()) EXPECT_EQ(name, "ListRequests") << name << " was sent";
        EXPECT_EQ(a.wc_state.popup, app::DappsPopup::None);
        EXPECT_EQ(items(), listed);
        ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
        ASSERT_EQ(a.closed_notices.size(), 1u);
        EXPECT_EQ(a.closed_notices[0].title, "The row changed");
        EXPECT_EQ(a.closed_notices[0].text,
                  "The row under the cursor changed as the key was pressed: nothing was done. Read it again and decide.");
        const std::string shown = screen_text(frame(a, 80, 24));
        EXPECT_NE(shown.find(" The row changed "), std::string::npos) << shown;
        d.press(a, key(c.key));
        for (const auto& name : d.sent_names()) EXPECT_EQ(name, "ListRequests") << name << " was sent";
        EXPECT_EQ(a.wc_state.popup, app::DappsPopup::None);
        a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
        d.press(a, KeyEvent::named(KeyCode::Escape));
        ASSERT_EQ(app::current_view(a), app::ViewId::Dapps);
        let_rows_stand(a);
      }
      d.press(a, key(c.key));
      c.acted(a, d);
      EXPECT_TRUE(a.closed_notices.empty());
    }
  }
}

// The palette's command `label` run by its digit, as "Space, then the digit
// of Go to Requests" does.
void go_to(app::App& a, FakeDaemon& d, std::string_view label) {
  d.press(a, " ");
  ASSERT_TRUE(a.palette.open);
  const auto& offered = a.palette.filtered;
  const auto at = std::find_if(offered.begin(), offered.end(), [&](const auto& c) { return c.label == label; });
  ASSERT_NE(at, offered.end()) << label;
  ASSERT_LT(at - offered.begin(), 9) << label << " has no digit";
  d.press(a, std::string(1, static_cast<char>('1' + (at - offered.begin()))));
  ASSERT_FALSE(a.palette.open);
}

// A row is read where the human looks: the pause counts from the first
// frame that drew it on the view in front. Request B (or a dapp's proposal)
// comes under the cursor while its list is hidden (another screen, the
// palette or the help over it) and stays hidden past the pause; the key
// that brings the list back (or opens the details on the row at once) is
// not reading it: a y, n or d then acts on nothing, and the notice that
// the row changed takes it. Once the row stood in view, the key acts on it.
TEST(ReadWhereShown, ARowThatCameWhileItsListWasHiddenHasStoodNoTimeWhenItComesBack) {
  using Step = std::function<void(app::App&, FakeDaemon&)>;
  using Check = std::function<void(const app::App&, const FakeDaemon&)>;
  const auto a_row = row("rA", "Send 0.011 SOL from 'Main' to Ann", 2);
  const auto b_row = row("rB", "Send 1.234 SOL from 'Main' to Bob", 3);
  const auto listed = [](app::App& a, FakeDaemon& d, std::vector<zazu_proto::RequestResponse> rows) {
    d.answer<cmd::ListRequests>(std::move(rows));
    d.event(a, zazu_proto::event::RequestResolved{"x"});
  };
  struct Case {
    std::string name;
    app::Screen screen;  // the list's
    Step before, hide, arrive, back;
    bool details;  // the details opened on the row at once
    char key;
    Check acted;  // what the key does once the row stood in view
  };
  const Step requests_a = [&](app::App& a, FakeDaemon& d) { listed(a, d, {a_row}); };
  const Step b_arrives = [&](app::App& a, FakeDaemon& d) { listed(a, d, {b_row, a_row}); };
  const Step to_dashboard = [](app::App& a, FakeDaemon& d) { go_to(a, d, "Go to Dashboard"); };
  const Step palette_opens = [](app::App& a, FakeDaemon& d) { d.press(a, " "); };
  const Step help_opens = [](app::App& a, FakeDaemon& d) { d.press(a, "?"); };
  const Step escape = [](app::App& a, FakeDaemon& d) { d.press(a, KeyEvent::named(KeyCode::Escape)); };
  const Step to_requests = [](app::App& a, FakeDaemon& d) { go_to(a, d, "Go to Requests"); };
  const Step to_dapps = [](app::App& a, FakeDaemon& d) { go_to(a, d, "Go to DApps"); };
  const Step one_session = [](app::App& a, FakeDaemon&) { a.wc_state.sessions = {session("topic-orca", "Orca")}; };
  const Step a_proposal_arrives = [](app::App& a, FakeDaemon& d) {
    proposed(d, a, "Jupiter");
    d.answer<cmd::ListRequests>({proposal_row("p1", "Jupiter", 1)});
    d.event(a, zazu_proto::event::RequestReceived{"p1", "wc_session_proposal", "Connect DApp: Jupiter"});
    ASSERT_EQ(a.wc_state.selected_item().kind, app::WcState::ItemKind::Proposal);
  };
  const auto decided = [](std::string decision) -> Check {
    return [decision](const app::App&, const FakeDaemon& d) {
      EXPECT_EQ(d.decisions(), std::vector<std::string>{decision});
    };
  };
  const Check delete_asked = [](const app::App& a, const FakeDaemon&) {
    EXPECT_EQ(a.requests.popup, RequestsPopup::DeleteConfirm);
    EXPECT_EQ(a.requests.popup_id, "rB");
  };
  const Check rejected = [](const app::App&, const FakeDaemon& d) {
    EXPECT_EQ(d.last("WcRejectProposal")["action"]["params"]["request_id"], "p1");
  };
  const std::vector<Case> cases = {
      {"the Dashboard, back by the palette's digit", app::Screen::Requests, requests_a, to_dashboard, b_arrives,
       to_requests, false, 'y', decided("ApproveRequest rB")},
      {"the Dashboard, back by the palette, the details opened at once", app::Screen::Requests, requests_a,
       to_dashboard, b_arrives, to_requests, true, 'y', decided("ApproveRequest rB")},
      {"the palette over the list", app::Screen::Requests, requests_a, palette_opens, b_arrives, escape, false, 'n',
       decided("DenyRequest rB")},
      {"the help over the list", app::Screen::Requests, requests_a, help_opens, b_arrives, escape, false, 'd',
       delete_asked},
      {"DApps: the Dashboard, back by the palette", app::Screen::DApps, one_session, to_dashboard,
       a_proposal_arrives, to_dapps, false, 'n', rejected},
      {"DApps: the Dashboard, back by the palette, the details opened at once", app::Screen::DApps, one_session,
       to_dashboard, a_proposal_arrives, to_dapps, true, 'n', rejected},
  };
  const auto key = [](char k) { return KeyEvent::character(static_cast<char32_t>(k)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::App a = dapps_screen();
    a.screen = c.screen;
    FakeDaemon d(a);
    d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "x", std::nullopt});
    d.answer<cmd::DenyRequest>(zazu_proto::Denied{});
    d.answer<cmd::WcRejectProposal>({});
    c.before(a, d);
    let_rows_stand(a);
    c.hide(a, d);
    if (::testing::Test::HasFatalFailure()) return;
    c.arrive(a, d);
    if (::testing::Test::HasFatalFailure()) return;
    // Hidden past the pause.
    let_rows_stand(a);
    c.back(a, d);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(a.screen, c.screen);
    ASSERT_FALSE(a.palette.open);
    ASSERT_FALSE(a.help_open);
    if (c.details) d.press(a, KeyEvent::named(KeyCode::Enter));
    const app::ViewId view = app::current_view(a);
    d.clear_sent();
    d.press(a, key(c.key));
    for (const auto& name : d.sent_names()) EXPECT_EQ(name, "ListRequests") << name << " was sent";
    EXPECT_EQ(a.requests.popup, c.details && c.screen == app::Screen::Requests ? RequestsPopup::Detail
                                                                                : RequestsPopup::Closed);
    ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
    ASSERT_EQ(a.closed_notices.size(), 1u);
    EXPECT_EQ(a.closed_notices[0].title, "The row changed");
    EXPECT_EQ(a.closed_notices[0].text,
              c.screen == app::Screen::Requests
                  ? "The row under the cursor changed as the key was pressed: another request came there. Nothing "
                    "was approved, denied or deleted; read it again and decide."
                  : "The row under the cursor changed as the key was pressed: nothing was done. Read it again and "
                    "decide.");

    // Dismissed after a pause: the row shows, and once it stood the key acts.
    a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
    d.press(a, KeyEvent::named(KeyCode::Escape));
    ASSERT_EQ(app::current_view(a), view);
    let_rows_stand(a);
    d.clear_sent();
    d.press(a, key(c.key));
    c.acted(a, d);
    EXPECT_TRUE(a.closed_notices.empty());
  }
}

// The pause counts from when the terminal showed the row, not from the
// frame that drew it: until the terminal answers the query sent after that
// frame, B has not been shown, however long ago it was drawn, and a y acts
// on nothing (the keys came before the answer). From the answer on, B
// stands the pause; the keys that act on it, and its row, are drawn dimmed
// until then.
TEST(ReadWhereShown, ARowStandsFromWhenTheTerminalShowedIt) {
  app::App a = dapps_screen();
  a.screen = app::Screen::Requests;
  FakeDaemon d(a);
  d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "x", std::nullopt});
  const auto a_row = row("rA", "Send 0.011 SOL from 'Main' to Ann", 2);
  const auto b_row = row("rB", "Send 1.234 SOL from 'Main' to Bob", 3);
  d.answer<cmd::ListRequests>({a_row});
  d.event(a, zazu_proto::event::RequestResolved{"x"});
  let_rows_stand(a);
  // The title's key hints, and whether they are dimmed.
  const auto hints_dimmed = [&a] {
    const auto buf = frame(a, 200, 50);
    for (std::uint16_t y = 0; y < 50; ++y) {
      const std::string text = buf.row_text(y);
      const auto at = text.find("y=approve");
      if (at == std::string::npos) continue;
      const auto x = static_cast<std::uint16_t>(zazu_term::display_width(text.substr(0, at)));
      return (buf.at(x, y).modifiers & zazu_term::kDim) != 0;
    }
    ADD_FAILURE() << "no key hints on screen";
    return false;
  };
  EXPECT_FALSE(hints_dimmed());

  d.terminal_lags = true;
  d.answer<cmd::ListRequests>({b_row, a_row});
  d.event(a, zazu_proto::event::RequestReceived{"rB", "wallet_send", "Send 1.234 SOL"});
  ASSERT_EQ(a.requests.selected_item()->id, "rB");
  // Drawn, not shown, however long after.
  EXPECT_FALSE(app::row_read(a, app::CursorList::Requests, app::Clock::now() + 10 * app::kReadPause));
  EXPECT_TRUE(hints_dimmed());
  d.clear_sent();
  d.press(a, "y");
  EXPECT_TRUE(d.decisions().empty());
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "The row changed");
  a.closed_notices.clear();
  d.settle(a);

  // The terminal answers: B stands from now.
  a.frames.shown = a.frames.written;
  const auto shown = app::Clock::now();
  app::note_shown(a, shown);
  EXPECT_FALSE(app::row_read(a, app::CursorList::Requests, shown + app::kReadPause / 2));
  EXPECT_TRUE(app::row_read(a, app::CursorList::Requests, shown + app::kReadPause));
  *a.requests.cursor.shown_since -= 2 * app::kReadPause;
  EXPECT_FALSE(hints_dimmed());
  d.press(a, "y");
  EXPECT_EQ(d.decisions(), std::vector<std::string>{"ApproveRequest rB"});
}

// On the DApps list too, a key that moves the cursor does not read the row
// it lands on: n on the proposal j moved to rejects nothing until it stood.
TEST(ReadWhereShown, OnTheDappsListAKeyThatMovesTheCursorReadsNothing) {
  app::App a = dapps_screen();
  FakeDaemon d(a);
  d.answer<cmd::WcRejectProposal>({});
  a.wc_state.sessions = {session("topic-orca", "Orca")};
  proposed(d, a, "Jupiter");
  d.answer<cmd::ListRequests>({proposal_row("p1", "Jupiter", 1)});
  d.event(a, zazu_proto::event::RequestReceived{"p1", "wc_session_proposal", "Connect DApp: Jupiter"});
  // The session, read.
  while (a.wc_state.selected_item().kind != app::WcState::ItemKind::Session) d.press(a, "j");
  let_rows_stand(a);
  d.clear_sent();
  while (a.wc_state.selected_item().kind != app::WcState::ItemKind::Proposal) d.press(a, "j");
  d.press(a, "n");
  EXPECT_TRUE(d.last("WcRejectProposal").is_null());
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "The row changed");
  a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
  d.press(a, KeyEvent::named(KeyCode::Escape));
  let_rows_stand(a);
  d.press(a, "n");
  EXPECT_EQ(d.last("WcRejectProposal")["action"]["params"]["request_id"], "p1");
}

// A row read before its list was hidden, unchanged since, is still read when
// the list comes back: a key acts on it at once. One hidden before it stood
// past the pause stands again from its next drawing.
TEST(ReadWhereShown, ARowReadBeforeItsListWasHiddenStaysRead) {
  for (const bool stood : {true, false}) {
    SCOPED_TRACE(stood ? "read before" : "hidden before it stood");
    app::App a = dapps_screen();
    a.screen = app::Screen::Requests;
    FakeDaemon d(a);
    d.answer<cmd::ApproveRequest>(zazu_proto::Approved{true, "x", std::nullopt});
    d.answer<cmd::ListRequests>({row("rA", "Send 0.011 SOL from 'Main' to Ann", 2)});
    d.event(a, zazu_proto::event::RequestResolved{"x"});
    if (stood) let_rows_stand(a);
    go_to(a, d, "Go to Dashboard");
    let_rows_stand(a);
    go_to(a, d, "Go to Requests");
    d.clear_sent();
    d.press(a, "y");
    if (stood) {
      EXPECT_EQ(d.decisions(), std::vector<std::string>{"ApproveRequest rA"});
      EXPECT_TRUE(a.closed_notices.empty());
    } else {
      EXPECT_TRUE(d.decisions().empty());
      ASSERT_EQ(a.closed_notices.size(), 1u);
      EXPECT_EQ(a.closed_notices[0].title, "The row changed");
    }
  }
}

// Every way out (the quit key, the palette's Quit, Ctrl+C: the same
// function) asks once while requests wait, and says what they become when
// the daemon is gone.
TEST_F(RequestPopups, EveryWayOutAsksTheSame) {
  listed({row("r2", "Send 2 SOL for 'beta'", 2), row("r1", "Send 1 SOL for 'alpha'", 1)});
  const std::string waits = "2 pending requests still wait for a decision - press q again to quit";
  // The palette's Quit.
  d.press(a, " ");
  d.press(a, "quit zazu");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_FALSE(a.should_quit);
  EXPECT_EQ(a.notice.value_or(""), waits);
  // Asked: the palette's Quit again leaves.
  d.press(a, " ");
  d.press(a, "quit zazu");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_TRUE(a.should_quit);

  // Ctrl+C (handled before the key dispatch, by the same function).
  a.should_quit = false;
  handlers::ask_to_quit(a, std::exchange(a.quit_asked, false));
  EXPECT_FALSE(a.should_quit);
  EXPECT_EQ(a.notice.value_or(""), waits);
  d.press(a, "q");
  EXPECT_TRUE(a.should_quit);

  // Another key in between forgets it.
  a.should_quit = false;
  d.press(a, "q");
  d.press(a, KeyEvent::named(KeyCode::Down));
  handlers::ask_to_quit(a, std::exchange(a.quit_asked, false));
  EXPECT_FALSE(a.should_quit);

  // With the daemon gone, the listed requests can no longer be decided.
  for (const auto& [state, text] : std::vector<std::pair<app::LinkState, std::string>>{
           {app::LinkState::Gone,
            "The daemon is not running: the 2 requests listed can no longer be decided - press q again to quit"},
           {app::LinkState::Reconnecting,
            "The daemon cannot be reached: the 2 requests listed cannot be decided until it is back - press q again "
            "to quit"}}) {
    a.should_quit = false;
    a.quit_asked = false;
    a.daemon.state = state;
    d.press(a, "q");
    EXPECT_FALSE(a.should_quit);
    EXPECT_EQ(a.notice.value_or(""), text);
  }
  // No request waiting: every way out leaves at once.
  a.daemon.state = app::LinkState::Connected;
  listed({row("r2", "Send 2 SOL for 'beta'", 2, Status::Denied)});
  a.should_quit = false;
  a.quit_asked = false;
  d.press(a, " ");
  d.press(a, "quit zazu");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_TRUE(a.should_quit);
}

// The help popup scrolls to its end at 80x24: the Wallets section's last
// key can be read.
TEST(HelpPopup, ScrollsToItsEnd) {
  app::App a;
  a.screen = app::Screen::Wallets;
  a.content_focus = true;
  handlers::dispatch_key(a, KeyEvent::character(U'?'));
  ASSERT_TRUE(a.help_open);
  std::string shown = screen_text(frame(a, 80, 24));
  EXPECT_NE(shown.find("Wallet"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Wallet details & per-wallet settings"), std::string::npos) << shown;
  EXPECT_NE(shown.find("more below"), std::string::npos) << shown;
  handlers::dispatch_key(a, KeyEvent::named(KeyCode::End));
  shown = screen_text(frame(a, 80, 24));
  for (const char* line : {"Delete wallet", "Wallet details & per-wallet settings", "Esc or ? to close", "more above"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  EXPECT_EQ(shown.find("more below"), std::string::npos) << shown;
  // Line by line back up; Esc closes, and the next opening starts at the top.
  handlers::dispatch_key(a, KeyEvent::named(KeyCode::Up));
  EXPECT_EQ(a.help_scroll + a.help_visible + 1, a.help_rows);
  handlers::dispatch_key(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_FALSE(a.help_open);
  handlers::dispatch_key(a, KeyEvent::character(U'?'));
  EXPECT_EQ(a.help_scroll, 0u);
}

struct ContactList : ::testing::Test {
  app::App a;
  FakeDaemon d{a};
  std::vector<zazu_proto::AddressBookResponse> book;
  void SetUp() override {
    a.screen = app::Screen::Contacts;
    a.content_focus = true;
    for (int i = 1; i <= 40; ++i)
      book.push_back({i, "contact-" + std::to_string(i), std::string(43, 'A') + std::to_string(i % 10), "solana", std::nullopt});
    d.answer<cmd::AddressBookList>(book);
    d.answer<cmd::AddressBookDelete>(zazu_proto::Deleted{});
    handlers::reload_address_book(a);
    d.settle(a);
  }
};

// The list scrolls with its selection; a deletion is asked first and acts
// on the contact shown, or on nothing once it is gone.
TEST_F(ContactList, TheListScrollsAndADeletionIsConfirmed) {
  for (int i = 0; i < 30; ++i) d.press(a, "j");
  std::string shown = screen_text(frame(a, 80, 24));
  EXPECT_NE(shown.find("contact-31 "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("contact-1 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Contacts (31/40)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("more above"), std::string::npos) << shown;
  // Its title is on its top border, with the top corners.
  for (const auto& row : rows_of(frame(a, 80, 24))) {
    if (row.find("Contacts (31/40)") == std::string::npos) continue;
    EXPECT_NE(row.find("┌ Contacts (31/40)"), std::string::npos) << row;
    EXPECT_NE(row.find("┐"), std::string::npos) << row;
    EXPECT_EQ(row.find("└"), std::string::npos) << row;
    EXPECT_EQ(row.find("┘"), std::string::npos) << row;
  }
  d.clear_sent();
  d.press(a, "d");
  EXPECT_TRUE(d.sent.empty()) << "nothing is deleted before it is confirmed";
  shown = screen_text(frame(a, 80, 24));
  EXPECT_NE(shown.find("Delete contact \"contact-31\"?"), std::string::npos) << shown;
  d.press(a, "n");
  EXPECT_FALSE(a.address_book.deleting_id);
  EXPECT_TRUE(d.sent.empty());
  d.press(a, "d");
  d.press(a, "y");
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"AddressBookDelete", "AddressBookList"}));
  EXPECT_EQ(d.sent[0].command["action"]["params"]["id"], 31);
  // Deleted elsewhere while asked: said so, and y deletes nothing.
  d.press(a, "k");
  d.press(a, "d");
  const auto asked = *a.address_book.deleting_id;
  book.erase(std::remove_if(book.begin(), book.end(), [&](const auto& c) { return c.id == asked; }), book.end());
  d.answer<cmd::AddressBookList>(book);
  d.event(a, zazu_proto::event::AddressBookChanged{});
  EXPECT_NE(screen_text(frame(a, 80, 24)).find("This contact is no longer listed"), std::string::npos);
  d.clear_sent();
  d.press(a, "y");
  EXPECT_TRUE(d.sent.empty());
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_FALSE(a.address_book.deleting_id);
}

// At 80x24 a key's delete confirmation shows its keys, whatever its name.
TEST(KeyPopups, TheDeleteConfirmationShowsItsKeysAt80x24) {
  for (const std::string name : {"reader", "a key with a name long enough to wrap over two rows of the popup"}) {
    app::App a;
    a.screen = app::Screen::Keys;
    a.content_focus = true;
    zazu_core::slk::Slk k;
    k.id = "0f8e2d4c-1b3a-4c5d-9e8f-7a6b5c4d3e2f";
    k.name = name;
    a.slk_state.slks = {k};
    a.slk_state.detail_id = k.id;
    a.slk_state.view = app::SlkView::ConfirmDelete;
    const std::string shown = screen_text(frame(a, 80, 24));
    EXPECT_NE(shown.find("[y/Enter] Yes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[n/Esc] No"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Delete SLK: " + name.substr(0, 6)), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace zazu_tui::testing::popups_tests
