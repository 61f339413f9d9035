// Deciding requests against a scripted daemon: a locked wallet's password
// asked for in the approval step, the dapp rows decided by their own
// commands, what an approval came to; the DApps screen's commands and
// lists; and the Contacts screen's drawing.
#include <gtest/gtest.h>

#include <functional>

#include "fake_daemon.hpp"
#include "tui/handlers/dapps.hpp"

namespace zazu_tui::testing {
namespace {

using json = nlohmann::json;
using app::DappsPopup;
using app::RequestsPopup;
using FailureKind = app::CommandFailure::Kind;

const std::string kWallet = "11111111-1111-4111-8111-111111111111";

app::App on_screen(app::Screen s) {
  app::App a;
  a.screen = s;
  a.content_focus = true;
  a.wallet_state.wallets = {wallet(kWallet, "Main")};
  return a;
}

zazu_proto::RequestResponse row(std::string id, std::string action, std::string description) {
  auto r = request_record(std::move(id), std::move(description), "2026-12-14T12:00:00+00:00");
  r.action = std::move(action);
  return r;
}

void type_keys(FakeDaemon& d, app::App& a, std::string_view text) {
  for (char c : text) d.press(a, KeyEvent::character(static_cast<char32_t>(static_cast<unsigned char>(c))));
}

zazu_proto::Approved approved(std::string id, std::optional<zazu_proto::ApprovalOutcome> outcome = std::nullopt) {
  return zazu_proto::Approved{true, std::move(id), std::move(outcome)};
}

TEST(Approvals, ALockedWalletsPasswordIsAskedForAndTheRequestApprovedAgain) {
  auto a = on_screen(app::Screen::Requests);
  FakeDaemon d(a);
  d.answer<cmd::ListRequests>({row("r1", "wallet_send", "Send 1 SOL from 'Main' to 9Wz")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  auto text = screen_text(frame(a, 120, 40));
  EXPECT_NE(text.find("The request uses wallet 'Main', which is locked."), std::string::npos) << text;
  EXPECT_TRUE(log_messages(a).back().find("Failed to approve") == std::string::npos);

  // A wrong password: the daemon's refusal shows, the popup stays, the
  // request still waits.
  d.fail_once<cmd::UnlockWallet>({FailureKind::Daemon, "Invalid password", {}});
  type_keys(d, a, "nope");
  EXPECT_EQ(screen_text(frame(a, 120, 40)).find("nope"), std::string::npos) << "a password is never drawn";
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Invalid password"), std::string::npos);
  EXPECT_TRUE(a.requests.password.empty());

  // The right one: unlocked, approved again, the outcome shown.
  d.answer<cmd::UnlockWallet>({});
  d.answer_once<cmd::ApproveRequest>(approved("r1", zazu_proto::ApprovalOutcome{std::nullopt, true, "5j7sSignature"}));
  type_keys(d, a, "pw");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  EXPECT_EQ(d.last("UnlockWallet")["action"]["params"], (json{{"wallet_id", kWallet}, {"password", "pw"}}));
  std::vector<std::string> names;
  for (const auto& s : d.sent)
    if (s.name != "ListRequests") names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ApproveRequest", "UnlockWallet", "UnlockWallet", "ApproveRequest"}));
  EXPECT_EQ(a.notice, "Approved: sent, signature 5j7sSignature...");
  EXPECT_NE(std::find(a.logs.begin(), a.logs.end(), a.logs.back()), a.logs.end());

  // Esc leaves the request waiting, and says so.
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  EXPECT_EQ(a.notice, "Not approved: the wallet stays locked and the request is still waiting");
}

// A request arriving while the password of another's approval is asked for:
// the popup keeps naming the request being decided (amount, recipient,
// wallet), the highlight stays on it, and the password approves that one.
// A locked wallet made since the list was read: the popup names it (from
// the request), never by its id, and the list is read again.
TEST(Approvals, TheLockedWalletIsNamedNotNumbered) {
  auto a = on_screen(app::Screen::Requests);
  FakeDaemon d(a);
  const std::string fresh = "99999999-9999-4999-8999-999999999999";
  d.answer<cmd::ListRequests>({row("r1", "wallet_send", "Send 1 SOL from 'Vault' to 9Wz")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", fresh});
  d.clear_sent();
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  const auto text = screen_text(frame(a, 120, 40));
  EXPECT_NE(text.find("The request uses wallet 'Vault', which is locked."), std::string::npos) << text;
  EXPECT_EQ(text.find(fresh), std::string::npos) << text;
  const auto sent = d.sent_names();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "WalletList"), sent.end());
}

TEST(Approvals, ANewRequestDuringThePasswordPopupMovesNothing) {
  auto a = on_screen(app::Screen::Requests);
  FakeDaemon d(a);
  const std::string first = "Send 0.25 SOL from 'Main' to 9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
  d.answer<cmd::ListRequests>({row("r1", "wallet_send", first)});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  ASSERT_TRUE(a.requests.follow);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);

  auto second = request_record("r2", "Send 40 SOL from 'Main' to 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU",
                               "2026-12-14T12:05:00+00:00");
  second.action = "wallet_send";
  d.answer<cmd::ListRequests>({second, row("r1", "wallet_send", first)});
  handlers::refresh_requests(a);
  d.settle(a);
  ASSERT_EQ(a.requests.items.size(), 2u);
  ASSERT_NE(a.requests.selected_item(), nullptr);
  EXPECT_EQ(a.requests.selected_item()->id, "r1") << "the highlight stays on the request being decided";
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}}) {
    const auto text = screen_text(frame(a, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)));
    std::string flat;
    for (char c : text) flat += c == '\n' ? ' ' : c;
    EXPECT_NE(flat.find("Approve: Send 0.25 SOL from 'Main' to"), std::string::npos) << text;
    EXPECT_NE(flat.find("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"), std::string::npos) << text;
    EXPECT_NE(flat.find("which is locked."), std::string::npos) << text;
  }
  d.answer<cmd::UnlockWallet>({});
  d.answer_once<cmd::ApproveRequest>(approved("r1"));
  type_keys(d, a, "pw");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(d.last("ApproveRequest")["action"]["params"]["request_id"], "r1");
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  // Closed: the list follows its newest request again.
  handlers::refresh_requests(a);
  d.settle(a);
  EXPECT_TRUE(a.requests.follow);
  ASSERT_NE(a.requests.selected_item(), nullptr);
  EXPECT_EQ(a.requests.selected_item()->id, "r2");
}

TEST(Approvals, AnApprovedRequestThatFailedSaysSo) {
  auto a = on_screen(app::Screen::Requests);
  FakeDaemon d(a);
  d.answer<cmd::ListRequests>({row("r1", "wallet_send", "Send")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.answer_once<cmd::ApproveRequest>(approved("r1", zazu_proto::ApprovalOutcome{"insufficient funds", false, std::nullopt}));
  d.press(a, "y");
  EXPECT_EQ(a.notice, "Approved, but it failed: insufficient funds");
}

// Every row of the requests list is decided by the one pair of commands
// (the daemon routes them by who holds the request); only a proposal's
// approval waits for the wallet it gets.
TEST(Approvals, EveryRowIsDecidedByOneCommandPair) {
  struct Case {
    std::string action, keys;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"wc_sign_message", "y", {"ApproveRequest"}},
      {"wc_sign_transaction", "n", {"DenyRequest"}},
      {"wc_session_proposal", "n", {"DenyRequest"}},
      {"wc_session_proposal", "y", {}},  // the wallet is chosen first
      {"wallet_balance", "n", {"DenyRequest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.keys);
    auto a = on_screen(app::Screen::Requests);
    FakeDaemon d(a);
    d.answer<cmd::ListRequests>({row("r1", c.action, "DApp request")});
    handlers::refresh_requests(a);
    d.settle(a);
    let_rows_stand(a);
    d.clear_sent();
    d.press(a, c.keys);
    std::vector<std::string> names;
    for (const auto& s : d.sent)
      if (s.name != "ListRequests") names.push_back(s.name);
    EXPECT_EQ(names, c.sent);
    for (const auto& s : d.sent) {
      if (s.name != "ListRequests") {
        EXPECT_EQ(s.command["action"]["params"]["request_id"], "r1");
      }
    }
  }
}

// A wallet without a password is opened with the empty one: nothing is
// asked. Should the daemon refuse that, the password is asked for.
TEST(Approvals, AWalletWithoutPasswordIsOpenedWithoutAsking) {
  auto a = on_screen(app::Screen::Requests);
  a.wallet_state.wallets[0].protection_level = zazu_wallet::ProtectionLevel::Cleartext;
  FakeDaemon d(a);
  d.answer<cmd::ListRequests>({row("r1", "wallet_send", "Send 1 SOL from 'Main' to 9Wz")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.answer<cmd::UnlockWallet>({});
  d.answer_once<cmd::ApproveRequest>(approved("r1", zazu_proto::ApprovalOutcome{std::nullopt, true, "5j7sSignature"}));
  d.clear_sent();
  d.press(a, "y");
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  std::vector<std::string> names;
  for (const auto& s : d.sent)
    if (s.name != "ListRequests") names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ApproveRequest", "UnlockWallet", "ApproveRequest"}));
  EXPECT_EQ(d.last("UnlockWallet")["action"]["params"], (json{{"wallet_id", kWallet}, {"password", ""}}));
  EXPECT_EQ(a.notice, "Approved: sent, signature 5j7sSignature...");

  // The daemon says the wallet has a password after all: it is asked for.
  d.answer<cmd::ListRequests>({row("r2", "wallet_send", "Send 2 SOL from 'Main' to 9Wz")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.fail_once<cmd::UnlockWallet>({FailureKind::Daemon, "Invalid password", {}});
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Invalid password"), std::string::npos);
}

TEST(Approvals, AProposalGetsTheChosenWallet) {
  auto a = on_screen(app::Screen::Requests);
  a.wallet_state.wallets.push_back(wallet("22222222-2222-4222-8222-222222222222", "Second"));
  FakeDaemon d(a);
  d.answer<cmd::ListRequests>({row("p1", "wc_session_proposal", "Connect DApp: Jupiter")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::WalletChoice);
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Select Wallet"), std::string::npos);
  d.answer<cmd::WcApproveProposal>(approved("p1"));
  d.press(a, "j");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(d.last("WcApproveProposal")["action"]["params"],
            (json{{"request_id", "p1"}, {"wallet_id", "22222222-2222-4222-8222-222222222222"}}));
  EXPECT_EQ(a.notice, "DApp session approved with wallet 'Second'");

  // A dapp signing request for a locked wallet unlocks it as an agent's
  // request does, and is approved again.
  d.answer<cmd::ListRequests>({row("s1", "wc_sign_message", "DApp request: sign")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.answer<cmd::UnlockWallet>({});
  d.answer<cmd::ApproveRequest>(approved("s1"));
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  type_keys(d, a, "pw");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(d.last("UnlockWallet")["action"]["params"], (json{{"wallet_id", kWallet}, {"password", "pw"}}));
  EXPECT_EQ(d.last("ApproveRequest")["action"]["params"], (json{{"request_id", "s1"}, {"revision", 1}}));
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);

  // A transaction that left while its dapp could not be told: sent, and
  // that said beside it.
  d.answer<cmd::ListRequests>({row("s2", "wc_sign_and_send_transaction", "DApp request: send")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.answer_once<cmd::ApproveRequest>(approved(
      "s2", zazu_proto::ApprovalOutcome{std::nullopt, true, "5j7sSignature", std::nullopt,
                                        "sent; the dapp could not be told: relay connection lost"}));
  d.press(a, "y");
  EXPECT_EQ(a.notice,
            "Approved: sent; the dapp could not be told: relay connection lost (signature 5j7sSignature...)");

  // A message signed, a signing that failed, and a request denied while the
  // relay connection is down: each said at once, with when its dapp is told.
  const std::string later = "the relay connection is down: the dapp is told once it is back";
  d.answer<cmd::ListRequests>({row("s3", "wc_sign_message", "DApp request: sign")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.answer_once<cmd::ApproveRequest>(
      approved("s3", zazu_proto::ApprovalOutcome{std::nullopt, true, std::nullopt, std::nullopt, later}));
  d.press(a, "y");
  EXPECT_EQ(a.notice, "Approved: " + later);
  d.answer<cmd::ListRequests>({row("s4", "wc_sign_transaction", "DApp request: sign a transaction")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.answer_once<cmd::ApproveRequest>(
      approved("s4", zazu_proto::ApprovalOutcome{"Signing failed: no key", false, std::nullopt, std::nullopt, later}));
  d.press(a, "y");
  EXPECT_EQ(a.notice, "Approved, but it failed: Signing failed: no key (" + later + ")");
  d.answer<cmd::ListRequests>({row("s5", "wc_sign_message", "DApp request: sign again")});
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);
  d.answer_once<cmd::DenyRequest>(zazu_proto::Denied{true, "s5", later});
  d.press(a, "n");
  EXPECT_EQ(d.last("DenyRequest")["action"]["params"], (json{{"request_id", "s5"}}));
  EXPECT_EQ(a.notice, "Denied: " + later);
}

// A dapp's session proposal is approved with the wallet its choice shows,
// on the Requests screen and on the DApps screen alike: the cursor stays on
// its wallet while the list changes (a wallet made elsewhere comes before
// it), and once its own wallet is deleted elsewhere the
// choice closes with a notice that takes the Enter typed for it: the
// session never gets a wallet the human did not pick.
TEST(Approvals, AWalletChoiceStaysOnItsWalletAndClosesWhenItGoes) {
  const auto main = wallet(kWallet, "Main"), second = wallet("22222222-2222-4222-8222-222222222222", "Second"),
             third = wallet("33333333-3333-4333-8333-333333333333", "Third"),
             fresh = wallet("44444444-4444-4444-8444-444444444444", "Fresh");
  struct Case {
    app::Screen screen;
    std::function<void(app::App&, FakeDaemon&)> open;  // the choice, its cursor on the first wallet
    std::function<bool(const app::App&)> open_now;     // whether the choice is open
  };
  const auto listed = [](app::App& a, FakeDaemon& d, std::vector<zazu_wallet::Wallet> ws) {
    std::vector<zazu_proto::WalletResponse> rows;
    for (const auto& w : ws) rows.push_back(wallet_row(w));
    d.answer<cmd::WalletList>(rows);
    handlers::refresh_wallets(a);
    d.settle(a);
  };
  const Case cases[] = {
      {app::Screen::Requests, [](app::App& a, FakeDaemon& d) { d.press(a, "y"); },
       [](const app::App& a) { return a.requests.popup == RequestsPopup::WalletChoice; }},
      {app::Screen::DApps,
       [](app::App& a, FakeDaemon& d) {
         d.press(a, KeyEvent::named(KeyCode::Enter));
         d.press(a, "y");
       },
       [](const app::App& a) { return a.wc_state.popup == DappsPopup::WalletSelect; }},
  };
  for (const auto& c : cases) {
    for (const bool goes : {false, true}) {
      SCOPED_TRACE(std::string(c.screen == app::Screen::Requests ? "Requests" : "DApps") + (goes ? ", goes" : ", stays"));
      auto a = on_screen(c.screen);
      FakeDaemon d(a);
      d.wc_event(a, json{{"type", "SessionProposed"}, {"id", 42}, {"pairing_topic", "abcdef0123456789"},
                         {"proposer", {{"name", "Jupiter"}, {"description", ""}, {"url", "https://jup.ag"}, {"icons", json::array()}}},
                         {"required_methods", json::array()}, {"required_chains", json::array()},
                         {"optional_methods", json::array()}});
      d.answer<cmd::ListRequests>({row("p1", "wc_session_proposal", "Connect DApp: Jupiter")});
      d.answer<cmd::WcApproveProposal>(approved("p1"));
      listed(a, d, {main, second, third});
      handlers::refresh_requests(a);
      d.settle(a);
      let_rows_stand(a);
      c.open(a, d);
      ASSERT_TRUE(c.open_now(a));
      d.press(a, "j");  // Second
      d.clear_sent();
      if (!goes) {
        // Fresh made elsewhere (the newest comes first): the choice stays on
        // Second.
        listed(a, d, {fresh, main, second, third});
        ASSERT_TRUE(c.open_now(a));
        d.press(a, KeyEvent::named(KeyCode::Enter));
        EXPECT_EQ(d.last("WcApproveProposal")["action"]["params"]["wallet_id"], second.id);
        continue;
      }
      // Second deleted elsewhere: a notice in the choice's place takes the
      // Enter typed for it (and what follows).
      listed(a, d, {main, third});
      EXPECT_FALSE(c.open_now(a));
      ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
      ASSERT_EQ(a.closed_notices.size(), 1u);
      EXPECT_EQ(a.closed_notices[0].title, "Wallet deleted");
      EXPECT_EQ(a.closed_notices[0].text, "The wallet Second was deleted elsewhere: nothing was approved here.");
      d.press(a, KeyEvent::named(KeyCode::Enter));
      d.press(a, "y");
      d.press(a, KeyEvent::named(KeyCode::Enter));
      EXPECT_EQ(d.last("WcApproveProposal"), nullptr);
      EXPECT_EQ(d.last("ApproveRequest"), nullptr);
    }
  }
}

// An approval names the revision of the request's text on screen: the
// list's and the details popup's as they read when the key is pressed, one
// that asks for its wallet's password the text it was given on. One pressed
// while the list reloads waits for it, and is sent only if the request
// still reads the text it was pressed on. A refusal (the request was asked
// again) shows the daemon's words in a notice that takes the keys until it
// is dismissed, and the text the request reads now; asked again while the
// password is asked, the popup closes and nothing is approved. (Each new
// text is left to stand on screen before the next key on it.)
TEST(Approvals, AnApprovalNamesTheRevisionOfTheTextOnScreen) {
  auto a = on_screen(app::Screen::Requests);
  FakeDaemon d(a);
  const auto listed = [&](std::uint64_t revision, const std::string& fee) {
    auto r = row("r1", "wallet_token_send", "Send 2 of token M from 'Main' to 9Wz; also leaves the wallet: " + fee);
    r.revision = revision;
    d.answer<cmd::ListRequests>({r});
  };
  const auto approval = [&] { return d.last("ApproveRequest")["action"]["params"]; };
  const auto on_screen_now = [&](const std::string& text) {
    return screen_text(frame(a, 160, 40)).find(text) != std::string::npos;
  };
  listed(2, "fee two");
  handlers::refresh_requests(a);
  d.settle(a);
  let_rows_stand(a);

  const std::string refusal = "The request changed since it was shown: ... Read it again and decide.";
  d.fail_once<cmd::ApproveRequest>({FailureKind::Daemon, refusal, {}});
  listed(3, "fee three");
  d.press(a, "y");
  EXPECT_EQ(approval(), (json{{"request_id", "r1"}, {"revision", 2}}));
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "Not approved");
  EXPECT_EQ(a.closed_notices[0].text, refusal);
  EXPECT_TRUE(on_screen_now(" Not approved "));
  EXPECT_TRUE(on_screen_now("The request changed since it was shown"));
  d.press(a, "y");
  EXPECT_EQ(d.decisions(), std::vector<std::string>{"ApproveRequest r1"}) << "the notice takes the keys";
  a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_TRUE(on_screen_now("fee three"));
  EXPECT_FALSE(on_screen_now("fee two"));

  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.requests.popup, RequestsPopup::Detail);
  let_rows_stand(a);
  d.answer_once<cmd::ApproveRequest>(approved("r1"));
  d.press(a, "y");
  EXPECT_EQ(approval(), (json{{"request_id", "r1"}, {"revision", 3}}));

  // Pressed while the list reloads; it reads another text once read:
  // nothing is approved, and a notice says the request changed.
  let_rows_stand(a);
  d.clear_sent();
  d.holding = true;
  listed(4, "fee four");
  handlers::refresh_requests(a);
  d.press(a, "y");
  d.release(a);
  EXPECT_TRUE(approval().is_null()) << approval();
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "The request changed");
  a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_TRUE(on_screen_now("fee four"));

  // Its wallet's password is asked; the request is asked again meanwhile.
  let_rows_stand(a);
  d.clear_sent();
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  EXPECT_EQ(approval(), (json{{"request_id", "r1"}, {"revision", 4}}));
  type_keys(d, a, "pw");
  listed(5, "fee five");
  d.event(a, zazu_proto::event::RequestReceived{"r1", "wallet_token_send", "fee five"});
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  ASSERT_EQ(a.closed_notices.size(), 1u);
  EXPECT_EQ(a.closed_notices[0].title, "The request changed");
  EXPECT_TRUE(a.requests.password.empty());
  EXPECT_TRUE(d.last("UnlockWallet").is_null());
  a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_TRUE(on_screen_now("fee five"));

  // Given on the text it reads now: unlocked, and that revision approved.
  let_rows_stand(a);
  d.fail_once<cmd::ApproveRequest>({FailureKind::PasswordRequired, "Password required for wallet", kWallet});
  d.answer<cmd::UnlockWallet>({});
  d.answer_once<cmd::ApproveRequest>(approved("r1"));
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::Password);
  type_keys(d, a, "pw");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  EXPECT_EQ(approval(), (json{{"request_id", "r1"}, {"revision", 5}}));
}

// ------------------------------------------------------------------ DApps

TEST(Dapps, PairingSaysOnlyWhatTheDaemonSaid) {
  auto a = on_screen(app::Screen::DApps);
  FakeDaemon d(a);
  auto text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find("No active DApp connections."), std::string::npos) << text;

  // Not a wc: URI: refused, nothing sent.
  d.press(a, "p");
  ASSERT_EQ(a.wc_state.popup, DappsPopup::Pair);
  type_keys(d, a, "WC:abc");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.wc_state.status_message, "Invalid URI: must start with wc:");
  EXPECT_TRUE(d.last("WcConnect").is_null());

  // The daemon cannot pair: its reason shows and the list stays as it was.
  d.fail_once<cmd::WcConnect>({FailureKind::Daemon, "WC actor not running", {}});
  d.press(a, "p");
  type_keys(d, a, "  wc:abc@2?relay-protocol=irn  ");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(d.last("WcConnect")["action"]["params"]["uri"], "wc:abc@2?relay-protocol=irn");
  EXPECT_TRUE(a.wc_state.pairings.empty());
  EXPECT_EQ(a.wc_state.status_message, "Pairing failed: WC actor not running");

  // Paired: now it says so.
  d.answer<cmd::WcConnect>({});
  d.press(a, "p");
  type_keys(d, a, "wc:abcdef0123456789@2");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.wc_state.pairings.size(), 1u);
  EXPECT_EQ(a.wc_state.pairings[0].id, "abcdef0123456789");
  EXPECT_EQ(a.wc_state.pairings[0].status, app::PairingStatus::Waiting);
  EXPECT_EQ(a.wc_state.status_message, "Pairing...");
  EXPECT_EQ(log_messages(a).back(), "WC [abcdef01]: pairing initiated");
  text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find("> abcdef01 [WAITING] Pairing..."), std::string::npos) << text;
}

TEST(Dapps, ProposalsComeFromTheRequestsListAndAreDecidedThere) {
  auto a = on_screen(app::Screen::DApps);
  FakeDaemon d(a);
  d.wc_event(a,
          json{{"type", "SessionProposed"},
               {"id", 42},
               {"pairing_topic", "abcdef0123456789"},
               {"proposer", {{"name", "Jupiter"}, {"description", "Swap"}, {"url", "https://jup.ag"}, {"icons", json::array()}}},
               {"required_methods", {"solana_signTransaction"}},
               {"required_chains", {"solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1"}},
               {"optional_methods", json::array()}});
  d.answer<cmd::ListRequests>({row("p1", "wc_session_proposal", "Connect DApp: Jupiter asks for a Solana session")});
  handlers::refresh_requests(a);
  d.settle(a);
  ASSERT_EQ(a.wc_state.proposals.size(), 1u);
  EXPECT_EQ(a.wc_state.proposals[0].request_id, "p1");
  auto text = screen_text(frame(a, 120, 40));
  EXPECT_NE(text.find("> abcdef01 [PROPOSAL] Jupiter - https://jup.ag"), std::string::npos) << text;
  let_rows_stand(a);
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.wc_state.popup, DappsPopup::ProposalDetail);
  text = screen_text(frame(a, 120, 40));
  EXPECT_NE(text.find("Optional methods: none"), std::string::npos) << text;
  d.press(a, "y");
  ASSERT_EQ(a.wc_state.popup, DappsPopup::WalletSelect);
  // A refusal leaves the proposal listed.
  d.fail_once<cmd::WcApproveProposal>({FailureKind::Daemon, "No dapp request waits under this id: p1", {}});
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.wc_state.proposals.size(), 1u);
  EXPECT_EQ(a.wc_state.status_message, "Approve failed: No dapp request waits under this id: p1");
  // Approved: said so, and the row goes once the list no longer has it.
  d.answer<cmd::WcApproveProposal>(approved("p1"));
  d.answer<cmd::ListRequests>({});
  d.press(a, KeyEvent::named(KeyCode::Enter));
  d.press(a, "y");
  ASSERT_EQ(a.wc_state.popup, DappsPopup::WalletSelect);
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(d.last("WcApproveProposal")["action"]["params"], (json{{"request_id", "p1"}, {"wallet_id", kWallet}}));
  EXPECT_EQ(a.wc_state.status_message, "Approved: connecting to Jupiter...");
  EXPECT_TRUE(a.wc_state.proposals.empty());
}

// The pairing row follows the approval of its proposal, and a pairing the
// relay failed says why on the DApps screen itself, whole and in red.
TEST(Dapps, PairingRowsFollowApprovalAndFailure) {
  auto a = on_screen(app::Screen::DApps);
  FakeDaemon d(a);
  d.answer<cmd::WcConnect>({});
  d.press(a, "p");
  type_keys(d, a, "wc:abcdef0123456789@2");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  d.wc_event(a,
          json{{"type", "SessionProposed"},
               {"id", 42},
               {"pairing_topic", "abcdef0123456789"},
               {"proposer", {{"name", "Jupiter"}, {"description", "Swap"}, {"url", "https://jup.ag"}, {"icons", json::array()}}},
               {"required_methods", {"solana_signTransaction"}},
               {"required_chains", {"solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1"}},
               {"optional_methods", json::array()}});
  d.answer<cmd::ListRequests>({row("p1", "wc_session_proposal", "Connect DApp: Jupiter asks for a Solana session")});
  handlers::refresh_requests(a);
  d.settle(a);
  ASSERT_EQ(a.wc_state.pairings.size(), 1u);
  EXPECT_EQ(a.wc_state.pairings[0].status, app::PairingStatus::Proposed);
  // Approved on the Requests screen, once its row there stood: the row no
  // longer reads [PROPOSED].
  a.screen = app::Screen::Requests;
  let_rows_stand(a);
  d.answer<cmd::WcApproveProposal>(approved("p1"));
  d.press(a, "y");
  ASSERT_EQ(a.requests.popup, RequestsPopup::WalletChoice);
  d.answer<cmd::ListRequests>({});
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.wc_state.pairings[0].status, app::PairingStatus::Connected);
  a.screen = app::Screen::DApps;
  auto text = screen_text(frame(a, 120, 40));
  EXPECT_EQ(text.find("[PROPOSED]"), std::string::npos) << text;
  EXPECT_NE(text.find("[CONNECTED]"), std::string::npos) << text;
  // Its session ends (the dapp disconnected): the row no longer reads
  // [CONNECTED]; it goes with its last session.
  a.wc_state.sessions.push_back(app::DappSession{"session-1", "Jupiter", "https://jup.ag",
                                                 "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 0, 0, "abcdef0123456789"});
  d.wc_event(a, json{{"type", "SessionDeleted"}, {"topic", "session-1"}});
  text = screen_text(frame(a, 120, 40));
  EXPECT_EQ(text.find("[CONNECTED]"), std::string::npos) << text;
  EXPECT_TRUE(a.wc_state.pairings.empty());

  // A second pairing the relay could not make: its reason, whole, at 80 x 24.
  d.answer<cmd::WcConnect>({});
  d.press(a, "p");
  type_keys(d, a, "wc:0011223344556677@2");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  const std::string reason =
      "the relay refused the subscription for this pairing topic: the project id is not allowed on this relay";
  d.wc_event(a,
          json{{"type", "PairingFailed"}, {"topic", "0011223344556677"}, {"error", reason}});
  ASSERT_EQ(a.wc_state.status_message, "Pairing failed: " + reason);
  EXPECT_TRUE(a.wc_state.status_error);
  const auto b = frame(a, 80, 24);
  std::string flat;
  for (char c : screen_text(b)) flat += c == '\n' ? ' ' : c;
  std::string squeezed;  // the wrapped rows joined, border cells and runs of blanks dropped
  for (char c : flat)
    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
  for (const char* word : {"Pairing", "failed:", "relay", "subscription", "project", "allowed", "relay"})
    EXPECT_NE(squeezed.find(word), std::string::npos) << word << "\n" << screen_text(b);
  EXPECT_NE(squeezed.find("this relay"), std::string::npos) << screen_text(b);
}

TEST(Dapps, DisconnectWaitsForTheDaemon) {
  auto a = on_screen(app::Screen::DApps);
  FakeDaemon d(a);
  a.wc_state.sessions.push_back(app::DappSession{"topic-1234567890abcdef", "Orca", "https://orca.so",
                                                 "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 0, 0});
  let_rows_stand(a);
  d.press(a, "d");
  ASSERT_EQ(a.wc_state.popup, DappsPopup::DisconnectConfirm);
  EXPECT_NE(screen_text(frame(a, 100, 30)).find("Disconnect from Orca?"), std::string::npos);
  d.fail_once<cmd::WcDisconnect>({FailureKind::Daemon, "WC actor not running", {}});
  d.press(a, "y");
  EXPECT_EQ(a.wc_state.sessions.size(), 1u);
  EXPECT_EQ(a.wc_state.status_message, "Disconnect failed: WC actor not running");
  d.answer<cmd::WcDisconnect>({});
  d.press(a, "d");
  d.press(a, "y");
  EXPECT_EQ(d.last("WcDisconnect")["action"]["params"]["topic"], "topic-1234567890abcdef");
  EXPECT_TRUE(a.wc_state.sessions.empty());
  EXPECT_EQ(a.wc_state.status_message, "Disconnected from Orca");
}

// A session's dapp is shown where it says it lives: its URL's origin, with
// a host in look-alike letters in its ASCII form.
TEST(Dapps, ASessionsUrlIsItsOriginInAsciiForm) {
  auto a = on_screen(app::Screen::DApps);
  a.wc_state.sessions.push_back(app::DappSession{"topic-1234567890abcdef", "Unisw\u0430p",
                                                 "https://app.unisw\u0430p.org/swap?ref=1",
                                                 "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 0, 0});
  a.wc_state.popup = DappsPopup::SessionDetail;
  const auto text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find("URL:     https://app.xn--uniswp-7nf.org"), std::string::npos) << text;
  EXPECT_EQ(text.find("unisw\u0430p.org"), std::string::npos) << text;
}

TEST(Dapps, Timestamps) {
  const auto now = static_cast<std::uint64_t>(zazu_base::utc_now().seconds);
  EXPECT_EQ(ui::format_unix_timestamp(0), "unknown");
  EXPECT_EQ(ui::format_unix_timestamp(now), "just now");
  EXPECT_EQ(ui::format_unix_timestamp(now - 3600), "1h ago");
  EXPECT_EQ(ui::format_unix_timestamp(now - 86400 - 3600 - 1800), "1d 1h ago");
  EXPECT_EQ(ui::format_unix_timestamp(now + 2 * 86400 + 3 * 3600 + 30), "in 2d 3h");
}

// ------------------------------------------------------------------ Contacts

TEST(ContactsScreen, TableEditorAndEmpty) {
  auto a = on_screen(app::Screen::Contacts);
  auto text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find("No contacts saved. Press [n] to add one."), std::string::npos) << text;
  EXPECT_EQ(text.find("Copy addr"), std::string::npos) << "no hint line without contacts";
  zazu_db::AddressBookRow c;
  c.id = 1;
  c.name = "Bob\x1b]0;pwned\x07";
  c.address = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
  c.network = "solana";
  a.address_book.contacts = {c};
  for (auto [w, h] : {std::pair{100, 30}, std::pair{200, 60}}) {
    text = screen_text(frame(a, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)));
    EXPECT_NE(text.find("9WzDXwBb...9zYtAWWM"), std::string::npos) << text;
    EXPECT_NE(text.find("[n] New  [Enter] Edit  [d] Delete  [c] Copy addr"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "control characters are drawn inert";
  }
  a.address_book.editor_mode = app::EditorMode::Editing;
  text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find(" Edit Contact "), std::string::npos) << text;
  EXPECT_NE(text.find("Memo (optional)"), std::string::npos) << text;
}

// A contact the editor cannot save says why in the editor, not only in the
// logs: a field refused here, or the daemon's reason.
TEST(ContactsScreen, TheEditorShowsWhyAContactWasNotSaved) {
  auto a = on_screen(app::Screen::Contacts);
  FakeDaemon d(a);
  d.press(a, "n");
  ASSERT_EQ(a.address_book.editor_mode, app::EditorMode::Adding);
  type_keys(d, a, "Bob");
  d.press(a, KeyEvent::named(KeyCode::Tab));
  type_keys(d, a, "9WzDX");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_TRUE(d.last("AddressBookAdd").is_null());
  auto text = screen_text(frame(a, 80, 24));
  EXPECT_NE(text.find("Address must be 32-44 characters"), std::string::npos) << text;
  // The daemon refuses the address: its reason, in the editor, which stays open.
  a.address_book.address_input.set_value("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWW0");
  d.fail_once<cmd::AddressBookAdd>({FailureKind::Daemon, "Invalid Solana address: not base58", {}});
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.address_book.editor_mode, app::EditorMode::Adding);
  text = screen_text(frame(a, 160, 40));
  EXPECT_NE(text.find("Failed to add contact: Invalid Solana address: not base58"), std::string::npos) << text;
  // Esc forgets it; a new editor starts without it.
  d.press(a, KeyEvent::named(KeyCode::Escape));
  d.press(a, "n");
  EXPECT_FALSE(a.address_book.editor_message);
}

// q in a popup or a detail view closes it; on a screen with requests
// waiting it asks once before quitting.
TEST(Quit, ClosesPopupsAndAsksOnceWithRequestsPending) {
  auto a = on_screen(app::Screen::Requests);
  FakeDaemon d(a);
  d.answer<cmd::ListRequests>({row("r1", "wallet_send", "Send 1 SOL from 'Main' to 9Wz")});
  handlers::refresh_requests(a);
  d.settle(a);
  ASSERT_EQ(a.requests.pending_count, 1u);
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.requests.popup, RequestsPopup::Detail);
  d.press(a, "q");
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  EXPECT_FALSE(a.should_quit);
  a.screen = app::Screen::DApps;
  a.wc_state.sessions.push_back(app::DappSession{"topic-1234567890abcdef", "Orca", "https://orca.so",
                                                 "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 0, 0});
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_NE(a.wc_state.popup, DappsPopup::None);
  d.press(a, "q");
  EXPECT_EQ(a.wc_state.popup, DappsPopup::None);
  EXPECT_FALSE(a.should_quit);
  // On the screen itself: asked once, then quit; another key in between forgets it.
  d.press(a, "q");
  EXPECT_FALSE(a.should_quit);
  EXPECT_EQ(a.notice, "1 pending request still waits for a decision - press q again to quit");
  d.press(a, KeyEvent::named(KeyCode::Down));
  d.press(a, "q");
  EXPECT_FALSE(a.should_quit);
  d.press(a, "q");
  EXPECT_TRUE(a.should_quit);
}

}  // namespace
}  // namespace zazu_tui::testing
