// Keys typed for a popup that closed on its own, in the real `zazu tui` in
// tmux at 200x50 and 80x24, against the real daemon and the local Solana
// runtime.
//
// The human has approved a request whose wallet is locked and is typing its
// password ("my-pass", Enter, and a y after it) when the Unlock popup closes
// on its own: another front end approved the request (and another agent's
// request has arrived meanwhile, which the list then selects), or approved
// it when the recipient no longer held an account of the token, so that it
// was asked again with the rent now due (and stays selected). In the
// popup's place a notice says which, and takes every key typed for the
// popup: the second request keeps waiting, the one asked again waits at its
// new figures and nothing leaves its wallet. After a pause Esc dismisses it.
//
// A transfer form stays with the wallet it was opened for: deleted from
// another front end while the human fills the form in, the form closes and a
// notice says so, taking the Enter and y typed on (which on a form that went
// on with the wallet now selected in its place would send from that one).
//
// A key on the Requests list acts only on figures that stood on screen: a
// token send on the list is asked again with the rent now due while the
// terminal is held (as a slow terminal is, showing nothing new), and a y
// typed 0.3 s later, meant for the figures still shown, approves nothing.
// Nor does a y typed as another request came under the cursor (a new one
// the list follows, or the one before deleted elsewhere), whether the
// terminal showed it yet or not.
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "../common/request_ids.hpp"
#include "peers.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e::closed_popups {
namespace {

using json = nlohmann::json;

constexpr const char* kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
constexpr const char* kCarol = "FMUEmtxhU46GzhKF4FW9MLJdQWiLgjiXP9TYRWSrqTpV";
constexpr const char* kHolder = "GsbwXfJraMomNxBcjYLcG3mxkBUiyWXAB32fGbSMQRdW";
constexpr const char* kPassword = "my-pass";

struct ClosedPopups : WithDaemon {
  zazu_peers::RpcServer rpc;
  // Two locked wallets (an unlock by another front end leaves one open),
  // and one without a password.
  json vault, safe, spare;
  std::string mint, safe_account, holder_account;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    WithDaemon::SetUp();
    if (HasFatalFailure()) return;
    vault = ok("WalletCreate", {{"name", "vault"}, {"password", kPassword}, {"network", "sol"}});
    safe = ok("WalletCreate", {{"name", "safe"}, {"password", kPassword}, {"network", "sol"}});
    spare = ok("WalletCreate", {{"name", "spare"}, {"password", nullptr}, {"network", "sol"}});
    for (const auto& w : {vault, safe, spare}) {
      ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
      rpc.airdrop(w["address"], 2'000'000'000ull);
    }
    mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
    safe_account = rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", safe["address"]}, {"amount", 10'000'000}}}))
                       .get<std::string>();
    holder_account =
        rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", kHolder}, {"amount", 0}}})).get<std::string>();
  }
  std::future<json> ask(json request) { return zazu_e2e::agent_ask(daemon->agent_socket(), std::move(request)); }
  // The request's row as the daemon lists it (null: not listed).
  json row_of(const std::string& id) {
    for (auto& row : ok("ListRequests"))
      if (row["id"] == id) return row;
    return nullptr;
  }
  // Waits until the daemon lists the request.
  void wait_listed(const std::string& id) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (row_of(id).is_null()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << id << " was never listed: " << daemon->log();
      std::this_thread::sleep_for(10ms);
    }
  }
  // Out of the next case's way: the rows deleted (a waiting one is denied
  // first), gone from the list, and their agents answered.
  void clear_requests(const Tui& tui, const std::vector<std::string>& ids,
                      std::initializer_list<std::future<json>*> answers) {
    for (const auto& id : ids)
      if (!row_of(id).is_null()) ok("DeleteRequest", {{"request_id", id}});
    EXPECT_TRUE(tui.wait_for("No requests yet")) << tui.last();
    for (auto* answer : answers)
      if (answer->valid()) ASSERT_EQ(answer->wait_for(60s), std::future_status::ready);
  }
  // Another front end's approval (of the revision given, if one is), the
  // wallet unlocked there first: the daemon's whole answer.
  json approve_elsewhere(const json& wallet, const std::string& id, std::optional<std::uint64_t> revision = std::nullopt) {
    ok("UnlockWallet", {{"wallet_id", wallet["id"]}, {"password", kPassword}});
    json params = {{"request_id", id}};
    if (revision) params["revision"] = *revision;
    zazu_e2e::LineClient c(daemon->socket());
    return c.command("c", zazu_e2e::act("ApproveRequest", params));
  }
};

TEST_F(ClosedPopups, KeysTypedForAnUnlockPopupThatClosedOnItsOwnActOnNothing) {
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    json request;                                  // the one whose Unlock popup is open
    std::function<void(ClosedPopups&, const std::string&)> close;  // another front end
    std::string title;                             // the notice's cause
    std::string status;                            // the request's status after
    bool second;  // another agent's request arrives while the popup is open
  };
  const std::string sent_id = zazu_test::rid("closed-sent"), token_id = zazu_test::rid("closed-token");
  const Case cases[] = {
      {"approved by another front end", 200, 50,
       {{"type", "wallet_send"}, {"request_id", sent_id}, {"wallet_name", "vault"}, {"recipient", kBob},
        {"amount", "0.0123"}},
       [](ClosedPopups& t, const std::string& id) {
         const json r = t.approve_elsewhere(t.vault, id);
         ASSERT_EQ(r["status"], "ok") << r.dump();
       },
       " Approved elsewhere ", "Approved", true},
      {"asked again with the rent now due", 80, 24,
       {{"type", "wallet_token_send"}, {"request_id", token_id}, {"wallet_name", "safe"}, {"mint", ""},
        {"recipient", kHolder}, {"amount", "2"}},
       [](ClosedPopups& t, const std::string& id) {
         // The recipient closes its account of the token: the send would pay
         // the rent of a new one, which its text did not name.
         t.rpc.call("zazuTest_setAccount", json::array({{{"address", t.holder_account}, {"lamports", 0}}}));
         const json r = t.approve_elsewhere(t.safe, id, 1);
         ASSERT_EQ(r["status"], "error") << r.dump();
       },
       " The request changed ", "Pending", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
    json request = c.request;
    if (request.contains("mint")) request["mint"] = mint;
    const std::string id = request["request_id"];
    const std::string other = zazu_test::rid("closed-other-" + std::to_string(++n));
    const std::uint64_t safe_sol = rpc.balance(safe["address"]), spare_sol = rpc.balance(spare["address"]);

    Tui tui(env, {}, c.cols, c.rows);
    ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
    run_palette(tui, "requests");
    auto first = ask(request);
    ASSERT_TRUE(tui.wait_for("1 pending request", 60s)) << tui.last() << daemon->log();
    let_request_stand(tui, request["type"]);
    tui.keys("y");
    ASSERT_TRUE(tui.wait_for("Unlock Wallet")) << tui.last();
    tui.text("m");
    // Another agent's request, from another wallet, arrives meanwhile: the
    // list selects it once the popup is gone.
    std::optional<std::future<json>> second;
    if (c.second) {
      second = ask({{"type", "wallet_send"}, {"request_id", other}, {"wallet_name", "spare"}, {"recipient", kCarol},
                    {"amount", "0.0111"}});
      ASSERT_TRUE(tui.wait_for("2 pending requests", 60s)) << tui.last();
    }

    c.close(*this, id);
    ASSERT_TRUE(tui.wait_gone("Unlock Wallet")) << tui.last();
    // The rest of the password, its Enter and a y, as typed on.
    tui.keys("y-pass Enter y");
    EXPECT_TRUE(tui.wait_for("was ignored")) << tui.last();
    EXPECT_TRUE(tui.wait_for(c.title)) << tui.last();
    if (c.second) {
      EXPECT_EQ(row_of(other)["status"], "Pending") << "the second request was approved: " << row_of(other).dump();
      EXPECT_EQ(rpc.balance(spare["address"]), spare_sol);
    }
    EXPECT_EQ(row_of(id)["status"], c.status) << row_of(id).dump();
    if (c.status == "Pending") {
      // Asked again: it waits at its new figures, and nothing left.
      EXPECT_EQ(row_of(id)["revision"], 2) << row_of(id).dump();
      EXPECT_EQ(rpc.balance(safe["address"]), safe_sol);
      EXPECT_EQ(rpc.token_amount(safe_account), 10'000'000u);
    }

    // After a pause, Esc dismisses it: the list, no popup.
    EXPECT_TRUE(tui.wait_for("[Enter/Esc] Dismiss")) << tui.last();
    tui.keys("Escape");
    EXPECT_TRUE(tui.wait_gone(c.title)) << tui.last();
    EXPECT_EQ(tui.last().find("Unlock Wallet"), std::string::npos) << tui.last();
    EXPECT_NE(tui.last().find("Requests ("), std::string::npos) << tui.last();

    for (const auto& waiting : {id, other})
      if (row_of(waiting)["status"] == "Pending") ok("DenyRequest", {{"request_id", waiting}});
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    if (second) ASSERT_EQ(second->wait_for(60s), std::future_status::ready);
  }
}

TEST_F(ClosedPopups, KeysTypedForATransferFormWhoseWalletWasDeletedSendNothing) {
  // The newest wallet comes first in the list and is the one selected; the
  // one after it (`spare`) has no password, so that a review of it would
  // send at the first y.
  const json doomed = ok("WalletCreate", {{"name", "doomed"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", doomed["id"]}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
  rpc.airdrop(doomed["address"], 2'000'000'000ull);
  const json listed = ok("WalletList");
  ASSERT_GE(listed.size(), 2u);
  ASSERT_EQ(listed[0]["name"], "doomed") << listed.dump();
  ASSERT_EQ(listed[1]["name"], "spare") << listed.dump();
  const auto balances = [&] {
    std::vector<std::uint64_t> out{rpc.balance(kBob)};
    for (const auto& w : {vault, safe, spare}) out.push_back(rpc.balance(w["address"]));
    return out;
  };
  const auto before = balances();

  Tui tui(env, {}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "wallets");
  ASSERT_TRUE(tui.wait_for("> doomed")) << tui.last();
  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("From: doomed")) << tui.last();
  tui.text(kBob);
  tui.keys("Tab");
  tui.text("0.0123");
  ASSERT_TRUE(tui.wait_for("> 0.0123")) << tui.last();

  ok("WalletDelete", {{"wallet_id", doomed["id"]}});
  EXPECT_TRUE(tui.wait_gone("From: doomed")) << tui.last();
  // Typed on: the review, its confirmation, and both again.
  tui.keys("Enter y Enter y");
  EXPECT_TRUE(tui.wait_for("was ignored")) << tui.last();
  EXPECT_TRUE(tui.wait_for(" Wallet deleted ")) << tui.last();
  EXPECT_NE(tui.last().find("The wallet doomed was deleted elsewhere: nothing was sent."), std::string::npos)
      << tui.last();
  EXPECT_EQ(balances(), before);

  // Dismissed after a pause: the wallet list, no form and no review.
  ASSERT_TRUE(tui.wait_for("[Enter/Esc] Dismiss")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone(" Wallet deleted ")) << tui.last();
  EXPECT_EQ(tui.last().find("Transfer Funds"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("Confirm Transfer"), std::string::npos) << tui.last();
  EXPECT_EQ(balances(), before);
}

// The terminal held: its server stopped (it neither shows what the terminal
// UI writes nor passes keys on), and let go at the end of the scope whatever
// happens in between.
struct HeldTerminal {
  pid_t server;
  explicit HeldTerminal(const Tui& tui) : server(std::atoi(tui.tmux("display -p -t t '#{pid}'").c_str())) {
    if (server <= 0) throw std::runtime_error("no tmux server to hold");
    ::kill(server, SIGSTOP);
  }
  ~HeldTerminal() { release(); }
  void release() {
    if (server > 0) ::kill(server, SIGCONT);
    server = 0;
  }
};

// Dismisses the notice that holds `text`, once it can be.
void dismiss_notice(const Tui& tui, const std::string& text) {
  ASSERT_TRUE(tui.wait_for("[Enter/Esc] Dismiss")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone(text)) << tui.last();
}

// A token send selected on the Requests list, its text "(the recipient holds
// an account of this token: no rent)", is asked again: the recipient's
// account of the token went, and its new revision adds the rent of a new
// one. Held: the terminal shows nothing new while the new revision arrives,
// and a y typed 0.3 s after it exists reaches the terminal UI as the
// terminal is let go. The y was meant for the figures still on screen: it
// approves nothing, the notice that the request changed takes it (and a y
// after it), and nothing leaves the wallet. Dismissed after a pause, a y
// typed once the figures the notice covered stood in view approves the
// revision now shown. Stood: typed after the new figures stood on screen
// past the pause, the y approves the new revision at once. Either way the
// rent is paid only by a y typed on it, as the chain shows.
TEST_F(ClosedPopups, AKeyOnTheRequestsListActsOnlyOnFiguresThatStoodOnScreen) {
  constexpr const char* kNoRent = "(the recipient holds an account of this token: no rent)";
  constexpr const char* kRentDue = "SOL rent to open the recipient's account of this token";
  // Each sends another amount: an equal transfer would be built over the
  // same blockhash as the one before, which the chain runs only once.
  struct Case {
    const char* name;
    bool held;
    const char* amount;
    std::uint64_t raw;
  };
  int n = 0;
  const Case cases[] = {{"the terminal held", true, "2", 2'000'000},
                        {"the new figures stood on screen", false, "3", 3'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = zazu_test::rid("listed-token-" + std::to_string(++n));
    // The recipient holds an account of the token (again, after a case that
    // opened one).
    if (!rpc.account_exists(holder_account))
      rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", kHolder}, {"amount", 0}}}));
    ASSERT_TRUE(rpc.account_exists(holder_account));

    Tui tui(env, {}, 200, 50);
    ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
    run_palette(tui, "requests");
    auto answer = ask({{"type", "wallet_token_send"}, {"request_id", id}, {"wallet_name", "safe"}, {"mint", mint},
                       {"recipient", kHolder}, {"amount", c.amount}});
    ASSERT_TRUE(tui.wait_for("1 pending request", 60s)) << tui.last() << daemon->log();
    ASSERT_TRUE(tui.wait_for(kNoRent)) << tui.last();
    const std::uint64_t safe_sol = rpc.balance(safe["address"]), safe_tokens = rpc.token_amount(safe_account);

    // Asked again: another front end approves the first revision, and the
    // send would now open the recipient's account.
    std::optional<HeldTerminal> hold;
    if (c.held) hold.emplace(tui);
    rpc.call("zazuTest_setAccount", json::array({{{"address", holder_account}, {"lamports", 0}}}));
    const json refused = approve_elsewhere(safe, id, 1);
    const auto asked_again = std::chrono::steady_clock::now();
    ASSERT_EQ(refused["status"], "error") << refused.dump();
    ASSERT_EQ(row_of(id)["revision"], 2) << row_of(id).dump();
    ASSERT_EQ(row_of(id)["status"], "Pending") << row_of(id).dump();

    if (c.held) {
      // The y, 0.3 s after the new revision exists, passed on as the
      // terminal is let go.
      std::this_thread::sleep_until(asked_again + 300ms);
      std::thread key([&tui] { tui.keys("y"); });
      hold->release();
      key.join();
      const bool noticed = tui.wait_for(" The request changed ");
      EXPECT_TRUE(noticed) << tui.last();
      EXPECT_NE(tui.last().find("Nothing was approved, denied or deleted"), std::string::npos) << tui.last();
      // Nothing ran at the new figures: the request waits, nothing left the
      // wallet and the recipient has no account of the token.
      EXPECT_EQ(row_of(id)["status"], "Pending") << "revision 2 ran: " << row_of(id).dump();
      EXPECT_EQ(rpc.balance(safe["address"]), safe_sol);
      EXPECT_EQ(rpc.token_amount(safe_account), safe_tokens);
      EXPECT_FALSE(rpc.account_exists(holder_account));
      ASSERT_TRUE(noticed);
      tui.keys("y");
      EXPECT_TRUE(tui.wait_for("was ignored")) << tui.last();
      EXPECT_EQ(row_of(id)["status"], "Pending") << row_of(id).dump();
      // Dismissed after a pause: the list shows the new figures, which the
      // notice covered, and a y acts on them once they stood in view.
      ASSERT_TRUE(tui.wait_for("[Enter/Esc] Dismiss")) << tui.last();
      tui.keys("Escape");
      ASSERT_TRUE(tui.wait_gone(" The request changed ")) << tui.last();
      ASSERT_NE(tui.last().find(kRentDue), std::string::npos) << tui.last();
      let_request_stand(tui);
    } else {
      // Shown, and left standing past the pause.
      ASSERT_TRUE(tui.wait_for(kRentDue)) << tui.last();
      std::this_thread::sleep_for(1500ms);
    }
    tui.keys("y");
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const json got = answer.get();
    EXPECT_EQ(got.value("type", ""), "token_transaction_result") << got.dump();
    EXPECT_EQ(got.value("success", false), true) << got.dump();
    EXPECT_EQ(row_of(id)["status"], "Approved") << row_of(id).dump();
    EXPECT_TRUE(tui.wait_for("Status:      APPROVED")) << tui.last();
    EXPECT_EQ(tui.last().find(" The request changed "), std::string::npos) << tui.last();
    // The wallet paid the rent of the recipient's new account.
    EXPECT_EQ(rpc.token_amount(holder_account), c.raw);
    EXPECT_EQ(rpc.token_amount(safe_account), safe_tokens - c.raw);
    EXPECT_GT(rpc.balance(holder_account), 0u);
    EXPECT_GE(safe_sol - rpc.balance(safe["address"]), rpc.balance(holder_account));
  }
}

// A key acts only on a request that stood under the cursor. Request A
// (0.011 SOL) stood there past the pause; then B (1.234 SOL, from the same
// wallet, which has no password: a y on it runs at once) came there: the
// list followed B's arrival, or another front end deleted A and the cursor
// fell to B. A y typed as soon as B is drawn, or 0.3 s after B came while
// the terminal is held (it still shows A alone), approves nothing: the
// notice that another request came under the cursor takes it, B (and A,
// unless deleted) still waits, and nothing leaves the wallet. Typed after B
// stood past the pause, the y approves B, and the chain shows 1.234 SOL
// gone to its recipient.
//
// The pause counts from when the list drew B on the screen in front. B
// arriving while the human is on the Dashboard (the list follows it there,
// unseen) has stood no time when the palette brings the Requests screen
// back (Space, then the digit of "Go to Requests"), however long ago it
// came: a y 0.15 s after that key, or typed while the terminal is held 0.3
// s and passed on with the palette's keys (the pane still shows the
// Dashboard), approves nothing. Typed 1.6 s after the list came back, it
// approves B.
TEST_F(ClosedPopups, AKeyOnTheRequestsListActsOnlyOnARequestThatStoodUnderTheCursor) {
  struct Case {
    const char* name;
    bool deleted;  // A is deleted elsewhere (else B arrives)
    bool held;     // the terminal is held 0.3 s from B's coming (away: from the palette's keys)
    bool stood;    // the y waits until B stood past the pause
    bool away;     // B arrives while the Dashboard is shown; the palette brings the list back
  };
  const Case cases[] = {
      {"B arrives and the list follows it", false, false, false, false},
      {"B arrives while the terminal is held", false, true, false, false},
      {"A is deleted elsewhere", true, false, false, false},
      {"A is deleted elsewhere while the terminal is held", true, true, false, false},
      {"B stood past the pause", false, false, true, false},
      {"B arrives while the Dashboard is shown; y 0.15 s after the list came back", false, false, false, true},
      {"B arrives while the Dashboard is shown; y with the palette's keys, the terminal held", false, true, false,
       true},
      {"B arrives while the Dashboard is shown; y 1.6 s after the list came back", false, false, true, true},
  };
  // The request the details pane shows: the one under the cursor.
  const auto under_cursor = [](const std::string& id) { return "ID:          " + id; };
  const auto send = [](const std::string& id, const char* recipient, const char* amount) {
    return json{{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "spare"}, {"recipient", recipient},
                {"amount", amount}};
  };
  // Enough for two approvals of B, whatever a case before ran.
  rpc.airdrop(spare["address"], 3'000'000'000ull);
  Tui tui(env, {}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  // The digit the palette gives "Go to Requests" (its query empty).
  tui.keys("Space");
  ASSERT_TRUE(tui.wait_for("Go to Requests")) << tui.last();
  std::string digit;
  for (std::size_t at = tui.last().find("Go to Requests"); at > 0 && digit.empty(); --at)
    if (tui.last()[at] == ']' && at >= 2 && tui.last()[at - 2] == '[') digit = tui.last().substr(at - 1, 1);
  ASSERT_FALSE(digit.empty()) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Go to Requests")) << tui.last();
  run_palette(tui, "requests");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string a = zazu_test::rid("stood-a-" + std::to_string(n));
    const std::string b = zazu_test::rid("stood-b-" + std::to_string(n));
    // B's recipient: another than the earlier cases' in the later ones (an
    // equal transfer to the same recipient a moment after another would be
    // built over the same blockhash, which the chain runs once).
    const char* to = c.away ? kHolder : kCarol;
    const std::uint64_t spare_sol = rpc.balance(spare["address"]), to_sol = rpc.balance(to);
    std::optional<std::future<json>> b_answer;
    // Deleted: B waits first, and A comes under the cursor as the list
    // follows it.
    if (c.deleted) {
      b_answer = ask(send(b, to, "1.234"));
      ASSERT_TRUE(tui.wait_for(under_cursor(b), 60s)) << tui.last() << daemon->log();
    }
    auto a_answer = ask(send(a, kBob, "0.011"));
    ASSERT_TRUE(tui.wait_for(under_cursor(a), 60s)) << tui.last() << daemon->log();
    if (!c.stood) let_request_stand(tui);

    if (c.away) {
      // To the Dashboard; B arrives, the list follows it there unseen, and
      // it stays under the cursor past the pause.
      run_palette(tui, "dashboard");
      ASSERT_TRUE(tui.wait_gone(under_cursor(a))) << tui.last();
      b_answer = ask(send(b, to, "1.234"));
      ASSERT_TRUE(tui.wait_for("Requests ! (2)", 60s)) << tui.last() << daemon->log();
      // Hidden past the pause.
      std::this_thread::sleep_for(1200ms);
      if (c.held) {
        // Space, the digit and the y, typed while the terminal is held, and
        // passed on together as it is let go 0.3 s later.
        HeldTerminal hold(tui);
        const auto typed = std::chrono::steady_clock::now();
        std::thread key([&tui, &digit] { tui.keys("Space " + digit + " y"); });
        std::this_thread::sleep_until(typed + 300ms);
        hold.release();
        key.join();
      } else {
        tui.keys("Space");
        ASSERT_TRUE(tui.wait_for("Go to Requests")) << tui.last();
        tui.keys(digit);
        const auto back = std::chrono::steady_clock::now();
        if (c.stood) ASSERT_TRUE(tui.wait_for(under_cursor(b))) << tui.last();
        std::this_thread::sleep_until(back + (c.stood ? 1600ms : 150ms));
        tui.keys("y");
      }
    } else {
      std::optional<HeldTerminal> hold;
      if (c.held) hold.emplace(tui);
      if (c.deleted) {
        ok("DeleteRequest", {{"request_id", a}});
      } else {
        b_answer = ask(send(b, to, "1.234"));
        wait_listed(b);
        if (HasFatalFailure()) return;
      }
      const auto came = std::chrono::steady_clock::now();
      if (c.held) {
        // The y, 0.3 s after B came, passed on as the terminal is let go.
        std::this_thread::sleep_until(came + 300ms);
        std::thread key([&tui] { tui.keys("y"); });
        hold->release();
        key.join();
      } else {
        ASSERT_TRUE(tui.wait_for(under_cursor(b))) << tui.last();
        if (c.stood) let_request_stand(tui);
        tui.keys("y");
      }
    }

    if (c.stood) {
      ASSERT_EQ(b_answer->wait_for(60s), std::future_status::ready);
      const json got = b_answer->get();
      EXPECT_EQ(got.value("type", ""), "transaction_result") << got.dump();
      EXPECT_EQ(got.value("success", false), true) << got.dump();
      EXPECT_EQ(row_of(b)["status"], "Approved") << row_of(b).dump();
      EXPECT_EQ(rpc.balance(to), to_sol + 1'234'000'000u);
      EXPECT_TRUE(tui.wait_for("Status:      APPROVED")) << tui.last();
      EXPECT_EQ(tui.last().find(" The row changed "), std::string::npos) << tui.last();
    } else {
      const bool noticed = tui.wait_for(" The row changed ");
      EXPECT_TRUE(noticed) << tui.last();
      EXPECT_NE(tui.last().find("another request came there"), std::string::npos) << tui.last();
      // Nothing ran: B waits (A too, unless deleted), and nothing left.
      EXPECT_EQ(row_of(b)["status"], "Pending") << "B ran: " << row_of(b).dump();
      if (!c.deleted) EXPECT_EQ(row_of(a)["status"], "Pending") << "A ran: " << row_of(a).dump();
      EXPECT_EQ(rpc.balance(spare["address"]), spare_sol);
      EXPECT_EQ(rpc.balance(to), to_sol);
      ASSERT_TRUE(noticed);
      // Dismissed after a pause: the list, B under the cursor.
      dismiss_notice(tui, " The row changed ");
      if (HasFatalFailure()) return;
      EXPECT_NE(tui.last().find(under_cursor(b)), std::string::npos) << tui.last();
    }

    // Out of the next case's way: both rows deleted (a waiting one is
    // denied first), and gone from the list.
    for (const auto& id : {a, b})
      if (!row_of(id).is_null()) ok("DeleteRequest", {{"request_id", id}});
    EXPECT_TRUE(tui.wait_gone(under_cursor(b))) << tui.last();
    ASSERT_EQ(a_answer.wait_for(60s), std::future_status::ready);
    if (b_answer->valid()) ASSERT_EQ(b_answer->wait_for(60s), std::future_status::ready);
  }
}

// What the pane shows of the request under the cursor: its id in the details.
std::string under_cursor(const std::string& id) { return "ID:          " + id; }

// A send from the wallet without a password (a y on it runs at once).
json spare_send(const std::string& id, const char* recipient, const std::string& amount) {
  return json{{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "spare"}, {"recipient", recipient},
              {"amount", amount}};
}

// Following off, so that an arrival leaves the cursor where it is.
void follow_off(const Tui& tui) {
  if (tui.screen().find("[FOLLOW]") == std::string::npos) return;
  tui.keys("f");
  ASSERT_TRUE(tui.wait_gone("[FOLLOW]")) << tui.last();
}

// A key that moves the cursor lands on a row the list chose, not one the
// human read: f (following on: the newest), End, G, or Down onto B, which
// arrived below A, where the cursor stood past the pause with following
// off. A y pressed 0.3 s after that key, with the terminal live, or typed
// with the key while the terminal is held 0.3 s (so that the pane never
// showed B), approves nothing: the notice that another request came under
// the cursor takes it, and nothing leaves the wallet. The control: the same
// key, and a y once B stood under the cursor on the pane (its keys drawn as
// acting, a second after the pane showed it), pays B.
TEST_F(ClosedPopups, AKeyThatMovesTheCursorActsOnTheRowItLandsOnOnlyOnceThePaneShowedItThere) {
  struct Case {
    const char* move;  // the key, as send-keys names it
    bool held;         // the terminal held 0.3 s from before B came
    bool control;      // the y waits until B stood on the pane
  };
  const Case cases[] = {{"f", false, false},   {"f", true, false},   {"f", false, true},
                        {"End", false, false}, {"End", true, false}, {"End", false, true},
                        {"G", false, false},   {"G", true, false},   {"G", false, true},
                        {"Down", false, false}, {"Down", true, false}, {"Down", false, true}};
  rpc.airdrop(spare["address"], 3'000'000'000ull);
  Tui tui(env, {}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "requests");
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    SCOPED_TRACE(std::string(c.move) + (c.held ? ", the terminal held 0.3 s" : "") +
                 (c.control ? ", y once B stood" : ", y 0.3 s after the key"));
    const std::string a = zazu_test::rid("moved-a-" + std::to_string(n));
    const std::string b = zazu_test::rid("moved-b-" + std::to_string(n));
    // Another amount each time: an equal transfer a moment after another
    // would be built over the same blockhash.
    const std::uint64_t lamports = 100'000'000ull + static_cast<std::uint64_t>(n) * 1'000'000ull;
    const std::string amount = "0.1" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    const std::uint64_t spare_sol = rpc.balance(spare["address"]), carol_sol = rpc.balance(kCarol);

    auto a_answer = ask(spare_send(a, kBob, "0.011"));
    ASSERT_TRUE(tui.wait_for(under_cursor(a), 60s)) << tui.last() << daemon->log();
    follow_off(tui);
    let_request_stand(tui);
    std::optional<HeldTerminal> hold;
    if (c.held) hold.emplace(tui);
    auto b_answer = ask(spare_send(b, kCarol, amount));
    if (c.held) {
      wait_listed(b);
      if (HasFatalFailure()) return;
      // The key and the y, typed while the pane still shows A alone, and
      // passed on as the terminal is let go 0.3 s later.
      const auto typed = std::chrono::steady_clock::now();
      std::thread keys([&tui, &c] { tui.keys(std::string(c.move) + " y"); });
      std::this_thread::sleep_until(typed + 300ms);
      hold->release();
      keys.join();
    } else {
      ASSERT_TRUE(tui.wait_for("(1/2)", 60s)) << tui.last() << daemon->log();
      ASSERT_NE(tui.last().find(under_cursor(a)), std::string::npos) << tui.last();
      tui.keys(c.move);
      const auto moved = std::chrono::steady_clock::now();
      ASSERT_TRUE(tui.wait_for(under_cursor(b))) << tui.last();
      if (c.control) {
        let_request_stand(tui);
        // Read: not before it stood a second on the pane.
        EXPECT_GE(std::chrono::steady_clock::now() - moved, 900ms);
      } else {
        std::this_thread::sleep_until(moved + 300ms);
      }
      tui.keys("y");
    }

    if (c.control) {
      ASSERT_EQ(b_answer.wait_for(60s), std::future_status::ready);
      const json got = b_answer.get();
      EXPECT_EQ(got.value("success", false), true) << got.dump();
      EXPECT_EQ(row_of(b)["status"], "Approved") << row_of(b).dump();
      EXPECT_EQ(rpc.balance(kCarol), carol_sol + lamports);
      EXPECT_TRUE(tui.wait_for("Status:      APPROVED")) << tui.last();
      EXPECT_EQ(tui.last().find(" The row changed "), std::string::npos) << tui.last();
    } else {
      const bool noticed = tui.wait_for(" The row changed ");
      EXPECT_TRUE(noticed) << tui.last();
      EXPECT_NE(tui.last().find("another request came there"), std::string::npos) << tui.last();
      EXPECT_EQ(row_of(b)["status"], "Pending") << "B ran: " << row_of(b).dump();
      EXPECT_EQ(row_of(a)["status"], "Pending") << "A ran: " << row_of(a).dump();
      EXPECT_EQ(rpc.balance(spare["address"]), spare_sol);
      EXPECT_EQ(rpc.balance(kCarol), carol_sol);
      ASSERT_TRUE(noticed);
      dismiss_notice(tui, " The row changed ");
      if (HasFatalFailure()) return;
      EXPECT_NE(tui.last().find(under_cursor(b)), std::string::npos) << tui.last();
    }
    clear_requests(tui, {a, b}, {&a_answer, &b_answer});
  }
}

// A token send (T) is asked again, the rent of the recipient's new account
// added: its list line reads as before, only its details name the rent. The
// human moves the cursor up to another request (A), reads it, and comes
// back down onto T: a y as soon as T's details show approves nothing (the
// key that moved the cursor does not read the row it lands on); once T
// stood under the cursor on the pane, the y approves the revision shown,
// and the chain shows the rent paid.
TEST_F(ClosedPopups, DownOntoARequestAskedAgainActsOnItOnlyOnceThePaneShowedItThere) {
  constexpr const char* kRentDue = "SOL rent to open the recipient's account of this token";
  Tui tui(env, {}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "requests");
  int n = 0;
  for (const bool control : {false, true}) {
    SCOPED_TRACE(control ? "y once T stood" : "y as soon as T's details show");
    ++n;
    const std::string a = zazu_test::rid("again-a-" + std::to_string(n));
    const std::string t = zazu_test::rid("again-t-" + std::to_string(n));
    const std::string amount = std::to_string(n + 3);
    if (!rpc.account_exists(holder_account))
      rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", kHolder}, {"amount", 0}}}));
    auto a_answer = ask(spare_send(a, kBob, "0.011"));
    ASSERT_TRUE(tui.wait_for(under_cursor(a), 60s)) << tui.last() << daemon->log();
    auto t_answer = ask({{"type", "wallet_token_send"}, {"request_id", t}, {"wallet_name", "safe"}, {"mint", mint},
                         {"recipient", kHolder}, {"amount", amount}});
    ASSERT_TRUE(tui.wait_for("/2", 60s)) << tui.last() << daemon->log();
    if (tui.last().find(under_cursor(t)) == std::string::npos) {
      tui.keys("Down");
      ASSERT_TRUE(tui.wait_for(under_cursor(t))) << tui.last();
    }
    const std::uint64_t safe_sol = rpc.balance(safe["address"]), safe_tokens = rpc.token_amount(safe_account);

    // Asked again: another front end approves its first revision, and the
    // send would now open the recipient's account.
    rpc.call("zazuTest_setAccount", json::array({{{"address", holder_account}, {"lamports", 0}}}));
    const json refused = approve_elsewhere(safe, t, 1);
    ASSERT_EQ(refused["status"], "error") << refused.dump();
    ASSERT_EQ(row_of(t)["revision"], 2) << row_of(t).dump();
    ASSERT_TRUE(tui.wait_for(kRentDue)) << tui.last();
    // Up to A, read there.
    tui.keys("Up");
    ASSERT_TRUE(tui.wait_for(under_cursor(a))) << tui.last();
    let_request_stand(tui);
    tui.keys("Down");
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(tui.wait_for(kRentDue)) << tui.last();
    ASSERT_NE(tui.last().find(under_cursor(t)), std::string::npos) << tui.last();
    if (control) {
      let_request_stand(tui);
      EXPECT_GE(std::chrono::steady_clock::now() - moved, 900ms);
    }
    tui.keys("y");
    if (control) {
      ASSERT_EQ(t_answer.wait_for(60s), std::future_status::ready);
      const json got = t_answer.get();
      EXPECT_EQ(got.value("success", false), true) << got.dump();
      EXPECT_EQ(row_of(t)["status"], "Approved") << row_of(t).dump();
      EXPECT_TRUE(rpc.account_exists(holder_account));
      EXPECT_GT(rpc.balance(holder_account), 0u);
    } else {
      // The notice says another request came there, or, when the list read
      // T's new revision only once T stood under the cursor, that it was
      // asked again: nothing was done either way.
      const bool noticed = tui.wait_for("Nothing was approved, denied or deleted");
      EXPECT_TRUE(noticed) << tui.last();
      EXPECT_EQ(row_of(t)["status"], "Pending") << "revision 2 ran: " << row_of(t).dump();
      EXPECT_EQ(rpc.balance(safe["address"]), safe_sol);
      EXPECT_EQ(rpc.token_amount(safe_account), safe_tokens);
      EXPECT_FALSE(rpc.account_exists(holder_account));
      ASSERT_TRUE(noticed);
      dismiss_notice(tui, "Nothing was approved, denied or deleted");
      if (HasFatalFailure()) return;
    }
    clear_requests(tui, {a, t}, {&a_answer, &t_answer});
  }
}

// The pause counts from when the terminal showed the row, however far
// behind it is. A stood under the cursor; the terminal is held (a slow
// link: it shows nothing new) while B arrives and the list follows it, and
// a y typed 1.3 s or 3 s later reaches the terminal UI as the terminal is
// let go, the pane having shown A alone: it approves nothing. The control:
// let go with no key, a y once B stood on the pane pays B.
TEST_F(ClosedPopups, AKeyActsOnlyOnARowThePaneShowedHoweverFarBehindTheTerminalIs) {
  struct Case {
    std::chrono::milliseconds behind;
    bool control;
  };
  const Case cases[] = {{1300ms, false}, {1300ms, true}, {3000ms, false}, {3000ms, true}};
  rpc.airdrop(spare["address"], 3'000'000'000ull);
  Tui tui(env, {}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "requests");
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    SCOPED_TRACE(std::to_string(c.behind.count()) + " ms behind" + (c.control ? ", y once B stood" : ""));
    const std::string a = zazu_test::rid("behind-a-" + std::to_string(n));
    const std::string b = zazu_test::rid("behind-b-" + std::to_string(n));
    const std::string amount = "0.2" + std::to_string(n);
    const std::uint64_t lamports = 200'000'000ull + static_cast<std::uint64_t>(n) * 10'000'000ull;
    const std::uint64_t spare_sol = rpc.balance(spare["address"]), carol_sol = rpc.balance(kCarol);
    auto a_answer = ask(spare_send(a, kBob, "0.011"));
    ASSERT_TRUE(tui.wait_for(under_cursor(a), 60s)) << tui.last() << daemon->log();
    ASSERT_NE(tui.last().find("[FOLLOW]"), std::string::npos) << tui.last();
    let_request_stand(tui);

    std::optional<HeldTerminal> hold(std::in_place, tui);
    auto b_answer = ask(spare_send(b, kCarol, amount));
    wait_listed(b);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + c.behind);
    if (c.control) {
      hold->release();
      ASSERT_TRUE(tui.wait_for(under_cursor(b))) << tui.last();
      const auto shown = std::chrono::steady_clock::now();
      let_request_stand(tui);
      EXPECT_GE(std::chrono::steady_clock::now() - shown, 700ms);
      tui.keys("y");
      ASSERT_EQ(b_answer.wait_for(60s), std::future_status::ready);
      const json got = b_answer.get();
      EXPECT_EQ(got.value("success", false), true) << got.dump();
      EXPECT_EQ(rpc.balance(kCarol), carol_sol + lamports);
      EXPECT_TRUE(tui.wait_for("Status:      APPROVED")) << tui.last();
    } else {
      std::thread key([&tui] { tui.keys("y"); });
      hold->release();
      key.join();
      const bool noticed = tui.wait_for(" The row changed ");
      EXPECT_TRUE(noticed) << tui.last();
      EXPECT_EQ(row_of(b)["status"], "Pending") << "B ran: " << row_of(b).dump();
      EXPECT_EQ(rpc.balance(spare["address"]), spare_sol);
      EXPECT_EQ(rpc.balance(kCarol), carol_sol);
      ASSERT_TRUE(noticed);
      dismiss_notice(tui, " The row changed ");
      if (HasFatalFailure()) return;
    }
    clear_requests(tui, {a, b}, {&a_answer, &b_answer});
  }
}

}  // namespace
}  // namespace zazu_tui_e2e::closed_popups
