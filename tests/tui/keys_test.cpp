// The Keys screen against a scripted daemon: the creation wizard as key
// sequences -> the commands it sends (unlocks first, then SlkCreate with its
// exact parameters) -> the state and the texts on screen; the list and
// details (usage, revoke, delete, copy); and the drawing of each view.
#include <gtest/gtest.h>

#include <fstream>

#include "../common/env_guard.hpp"
#include "../common/temp_dir.hpp"
#include "../common/test_tls.hpp"
#include "fake_daemon.hpp"
#include "tui/handlers/slk.hpp"
#include "tui/ui/slk.hpp"

namespace zazu_tui::testing {
namespace {

using json = nlohmann::json;
using app::SlkCreateStep;
using app::SlkView;

const std::string kW1 = "11111111-1111-4111-8111-111111111111";
const std::string kW2 = "22222222-2222-4222-8222-222222222222";
const std::string kKey = "33333333-3333-4333-8333-333333333333";
const std::string kMint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

zazu_wallet::Wallet protected_wallet(std::string id, std::string name, zazu_wallet::ProtectionLevel level) {
  auto w = wallet(std::move(id), std::move(name));
  w.protection_level = level;
  return w;
}

app::App keys_screen(std::vector<zazu_wallet::Wallet> wallets = {}) {
  app::App a;
  a.screen = app::Screen::Keys;
  a.content_focus = true;
  a.wallet_state.wallets = std::move(wallets);
  return a;
}

KeyEvent key(KeyCode c) { return KeyEvent::named(c); }

// The daemon lists `keys` (no uses yet); the first is opened in its details.
void open_first_key(app::App& a, FakeDaemon& d, json keys) {
  d.answers["SlkList"] = std::move(keys);
  d.answers["SlkUsageHistory"] = json::array();
  handlers::refresh_slks(a);
  d.settle(a);
  d.press(a, key(KeyCode::Enter));
}

// The daemon unlocks every wallet and creates the key `name` with `token`.
void answer_key_creation(FakeDaemon& d, const std::string& name, const std::string& token = "t") {
  d.answer<cmd::UnlockWallet>({});
  d.answers["SlkCreate"] = json{{"id", kKey}, {"name", name}, {"token", token}, {"valid_until", "x"}};
  d.answers["SlkList"] = json::array();
}

// Text typed into the focused field, one key at a time.
void type_in(FakeDaemon& d, app::App& a, std::string_view text) {
  for (char c : text) d.press(a, KeyEvent::character(static_cast<char32_t>(static_cast<unsigned char>(c))));
}

json slk_record(std::string id, std::string name, std::string valid_from, std::string valid_until, bool revoked = false,
                bool can_send = false) {
  return {{"id", id},
          {"name", name},
          {"token", "slk_0123456789abcdefghijklmnopqrstuvwxyz"},
          {"status", "Active"},
          {"wallet_ids", json::array({kW1})},
          {"permissions",
           {{"can_balance", true},
            {"can_receive", true},
            {"can_send", can_send},
            {"can_sign", false},
            {"can_send_tokens", false},
            {"allowed_tokens", json::array()},
            {"denied_tokens", json::array()},
            {"can_swap", false}}},
          {"constraints",
           {{"max_amount_per_tx", nullptr},
            {"total_amount", "5"},
            {"whitelist", json::array()},
            {"token_constraints", json::object()},
            {"max_slippage_bps", nullptr}}},
          {"amount_used", "1.5"},
          {"valid_from", valid_from},
          {"valid_until", valid_until},
          {"created_at", valid_from},
          {"revoked", revoked}};
}

// ------------------------------------------------------------------ the wizard

void run_keys(FakeDaemon& d, app::App& a, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    if (k == "Tab") d.press(a, key(KeyCode::Tab));
    else if (k == "Enter") d.press(a, key(KeyCode::Enter));
    else if (k == "Down") d.press(a, key(KeyCode::Down));
    else if (k == "Up") d.press(a, key(KeyCode::Up));
    else if (k == "Esc") d.press(a, key(KeyCode::Escape));
    else if (k == "Space") d.press(a, KeyEvent::character(U' '));
    else type_in(d, a, k);
  }
}

// The whole road of a key: every step's keys, then the commands sent.
TEST(KeyWizard, ReadOnlyKeyWithContactsVisible) {
  using PL = zazu_wallet::ProtectionLevel;
  auto a = keys_screen({protected_wallet(kW1, "Main", PL::Cleartext)});
  zazu_db::AddressBookRow bob;
  bob.id = 7;
  bob.name = "Bob";
  bob.address = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
  a.address_book.contacts = {bob};
  FakeDaemon d(a);
  answer_key_creation(d, "bot", "slk_secret");
  d.press(a, "n");
  ASSERT_EQ(a.slk_state.view, SlkView::Create);
  type_in(d, a, "bot");
  d.press(a, key(KeyCode::Tab));  // ReadOnly
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Scope);
  d.press(a, key(KeyCode::Enter));  // nothing chosen: stays
  EXPECT_EQ(a.slk_state.step, SlkCreateStep::Scope);
  run_keys(d, a, {"Down", "Space", "Down", "Down", "Space"});  // the wallet, then All contacts
  EXPECT_TRUE(a.slk_state.all_contacts);
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Permissions);
  d.press(a, key(KeyCode::Enter));  // no transfer or swap: straight to the duration
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Duration);
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
  const auto summary = screen_text(frame(a, 140, 50));
  EXPECT_NE(summary.find("Addr Book:     All contacts"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Permissions:   balance, receive"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Duration:      4 hours"), std::string::npos) << summary;
  d.clear_sent();
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "SlkCreate", "SlkList"}));
  EXPECT_EQ(d.sent[0].command["action"]["params"], (json{{"wallet_id", kW1}, {"password", ""}}));
  const json p = d.last("SlkCreate")["action"]["params"];
  EXPECT_EQ(p["name"], "bot");
  EXPECT_EQ(p["wallet_ids"], json::array({kW1}));
  EXPECT_EQ(p["all_addresses"], true);
  EXPECT_EQ(p["can_balance"], true);
  EXPECT_EQ(p["can_send"], false);
  EXPECT_EQ(p["can_swap"], false);
  EXPECT_EQ(p["duration_secs"], 14400);
  EXPECT_EQ(p["fallback_to_approval"], false);
  // The new key's details follow, its token behind [s] and [c].
  EXPECT_EQ(a.slk_state.view, SlkView::Details);
  EXPECT_EQ(a.slk_state.detail_id, kKey);
  EXPECT_FALSE(a.slk_state.token_visible);
  EXPECT_EQ(log_messages(a).back(), "Created SLK 'bot'");
}

TEST(KeyWizard, TransferOfSolWithBudgetWhitelistAndDuration) {
  using PL = zazu_wallet::ProtectionLevel;
  auto a = keys_screen({protected_wallet(kW1, "Main", PL::Cleartext)});
  FakeDaemon d(a);
  answer_key_creation(d, "payer");
  d.press(a, "n");
  type_in(d, a, "payer");
  run_keys(d, a, {"Enter", "Space", "Enter"});  // all wallets
  run_keys(d, a, {"Down", "Down", "Space", "Enter"});  // + Transfer
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::TokenScope);
  // "Only these" with nothing chosen is refused.
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.step, SlkCreateStep::TokenScope);
  ASSERT_TRUE(a.slk_state.wizard_message);
  d.press(a, "a");
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Picker);
  ASSERT_FALSE(a.slk_state.token_picker_items.empty());
  EXPECT_EQ(a.slk_state.token_picker_items[0].ticker, "SOL");
  d.press(a, key(KeyCode::Enter));  // SOL
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
  type_in(d, a, "1.5.0x");  // a second point and letters are not typed
  d.press(a, key(KeyCode::Tab));
  type_in(d, a, "5");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.token_budgets.size(), 1u);
  EXPECT_EQ(a.slk_state.token_budgets[0].max_per_tx, "1.50");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Limits);
  type_in(d, a, " 9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM , ,7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU");
  d.press(a, key(KeyCode::Tab));
  for (int i = 0; i < 3; ++i) d.press(a, key(KeyCode::Backspace));  // the default limit
  type_in(d, a, "5a0");  // digits only
  EXPECT_EQ(a.slk_state.slippage_input.value(), "50");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Duration);
  for (int i = 0; i < 5; ++i) d.press(a, key(KeyCode::Backspace));
  type_in(d, a, "6x00");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
  const auto summary = screen_text(frame(a, 160, 60));
  EXPECT_NE(summary.find("Token scope:   Only these (1 tokens)"), std::string::npos) << summary;
  EXPECT_NE(summary.find(std::string(ui::kFeesNote)), std::string::npos) << summary;
  EXPECT_NE(summary.find("Max slippage:  50 BPS (0.50%)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("⚠ ALL wallets selected"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("No spending limits set"), std::string::npos) << summary;
  d.press(a, key(KeyCode::Enter));
  const json p = d.last("SlkCreate")["action"]["params"];
  EXPECT_EQ(p["all_wallets"], true);
  EXPECT_EQ(p["wallet_ids"], json::array({kW1}));
  EXPECT_EQ(p["can_send"], true);
  EXPECT_EQ(p["can_send_tokens"], false);
  EXPECT_EQ(p["max_amount_per_tx"], "1.50");
  EXPECT_EQ(p["total_amount"], "5");
  EXPECT_EQ(p["allowed_tokens"], json::array());
  EXPECT_EQ(p["token_constraints"], json::object());
  EXPECT_EQ(p["whitelist"],
            json::array({"9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"}));
  EXPECT_EQ(p["max_slippage_bps"], 50);
  EXPECT_EQ(p["duration_secs"], 600);
  EXPECT_EQ(p["all_addresses"], false);
}

// Every figure typed is the figure stored: a character a limit or the
// duration cannot take is refused with the amount fields' hint (never
// dropped silently), a pasted one leaves the field as it was, a limit that
// does not read as an amount of its token is refused at Enter, and the
// summary shows each limit as the key will enforce it.
TEST(KeyWizard, FiguresThatDoNotReadAreRefusedNotCut) {
  auto a = keys_screen({protected_wallet(kW1, "Main", zazu_wallet::ProtectionLevel::Cleartext)});
  FakeDaemon d(a);
  answer_key_creation(d, "payer");
  FakeClipboard fake;
  a.clipboard = app::Clipboard::open();
  ASSERT_TRUE(a.clipboard);
  d.press(a, "n");
  type_in(d, a, "payer");
  run_keys(d, a, {"Enter", "Space", "Enter", "Down", "Down", "Space", "Down", "Space", "Enter", "a", "Enter"});
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);  // SOL
  const auto message = [&a] { return a.slk_state.wizard_message.value_or(""); };
  type_in(d, a, "0,");
  EXPECT_EQ(message(), "Not typed: use a point for decimals");
  EXPECT_EQ(a.slk_state.budget_max_input.value(), "0");
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Not typed: use a point for decimals"), std::string::npos);
  type_in(d, a, "1e");
  EXPECT_EQ(message(), "Not typed: an amount is digits and one point (such as 1.5)");
  // Pasted: all or nothing.
  ASSERT_TRUE(a.clipboard->set_text("2,5"));
  d.press(a, KeyEvent::character(U'v', zazu_term::kControl));
  EXPECT_EQ(message(), "Not pasted: use a point for decimals");
  EXPECT_EQ(a.slk_state.budget_max_input.value(), "01");
  // A SOL limit finer than SOL counts is refused at Enter, in its own words.
  for (int i = 0; i < 2; ++i) d.press(a, key(KeyCode::Backspace));
  type_in(d, a, "0.0000000001");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
  EXPECT_EQ(message(), "Max per TX of SOL: Invalid amount: 0.0000000001 (this token has 9 decimal places)");
  for (int i = 0; i < 12; ++i) d.press(a, key(KeyCode::Backspace));
  // The key would read ".5" as 0: refused too.
  type_in(d, a, ".5");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(message(), "Max per TX of SOL: write it with a digit before the point (such as 0.5)");
  d.press(a, key(KeyCode::Backspace));
  d.press(a, key(KeyCode::Backspace));
  type_in(d, a, "0.5");
  d.press(a, key(KeyCode::Tab));
  ASSERT_TRUE(a.clipboard->set_text("1000"));
  d.press(a, KeyEvent::character(U'v', zazu_term::kControl));
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Main) << message();
  ASSERT_EQ(a.slk_state.token_budgets.size(), 1u);
  EXPECT_EQ(a.slk_state.token_budgets[0].max_per_tx, "0.5");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Limits);
  // The whitelist holds addresses; the slippage whole basis points.
  type_in(d, a, "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM, bob");
  d.press(a, key(KeyCode::Tab));
  for (int i = 0; i < 3; ++i) d.press(a, key(KeyCode::Backspace));  // the default limit
  type_in(d, a, "0.5");
  EXPECT_EQ(message(), "Not typed: slippage is whole basis points (50 = 0.50%)");
  EXPECT_EQ(a.slk_state.slippage_input.value(), "05");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.step, SlkCreateStep::Limits);
  EXPECT_EQ(message(), "Whitelist: not an address: bob (separate addresses with commas)");
  d.press(a, key(KeyCode::Up));
  for (int i = 0; i < 5; ++i) d.press(a, key(KeyCode::Backspace));
  d.press(a, key(KeyCode::Tab));
  type_in(d, a, "0000");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(message(), "Max slippage: 1 to 9999 BPS (50 = 0.50%)");  // 50000 basis points
  d.press(a, key(KeyCode::Backspace));
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Duration) << message();
  // The duration: whole seconds.
  for (int i = 0; i < 5; ++i) d.press(a, key(KeyCode::Backspace));
  type_in(d, a, "1,5h");
  EXPECT_EQ(message(), "Not typed: the duration is whole seconds (5400 = 1 hour 30 minutes)");
  EXPECT_EQ(a.slk_state.duration_input.value(), "15");
  type_in(d, a, "999999999999");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.step, SlkCreateStep::Duration);
  EXPECT_EQ(message(), "Duration: whole seconds from 1 to 315360000 (10 years)");
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("not a duration a key can have"), std::string::npos);
  for (int i = 0; i < 14; ++i) d.press(a, key(KeyCode::Backspace));
  type_in(d, a, "5400");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Confirm) << message();
  // The summary: each limit as it will be enforced.
  const auto summary = screen_text(frame(a, 160, 60));
  EXPECT_NE(summary.find("max/tx: 0.5 SOL    budget: 1000 SOL (native)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Max slippage:  5000 BPS (50.00%)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Duration:      1 hours 30 minutes (5400 s)"), std::string::npos) << summary;
  d.press(a, key(KeyCode::Enter));
  const json p = d.last("SlkCreate")["action"]["params"];
  EXPECT_EQ(p["max_amount_per_tx"], "0.5");
  EXPECT_EQ(p["total_amount"], "1000");
  EXPECT_EQ(p["max_slippage_bps"], 5000);
  EXPECT_EQ(p["duration_secs"], 5400);
}

// Every key has a slippage limit: the wizard starts from the default one,
// shows it in the Limits step and the summary, and sends it; left empty,
// the summary names the default the daemon gives the key.
TEST(KeyWizard, AKeyStartsFromTheDefaultSlippageLimit) {
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "as it starts");
    auto a = keys_screen({protected_wallet(kW1, "Main", zazu_wallet::ProtectionLevel::Cleartext)});
    FakeDaemon d(a);
    answer_key_creation(d, "swapper");
    d.press(a, "n");
    type_in(d, a, "swapper");
    run_keys(d, a, {"Enter", "Space", "Enter"});  // all wallets
    run_keys(d, a, {"Down", "Down", "Down", "Space", "Enter"});  // + Swap
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::TokenScope);
    d.press(a, key(KeyCode::Left));  // every token
    d.press(a, key(KeyCode::Enter));
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::Limits) << a.slk_state.wizard_message.value_or("");
    EXPECT_EQ(a.slk_state.slippage_input.value(), "100");
    d.press(a, key(KeyCode::Tab));
    EXPECT_NE(screen_text(frame(a, 140, 50)).find("100 = 1.00%"), std::string::npos) << screen_text(frame(a, 140, 50));
    if (cleared)
      for (int i = 0; i < 3; ++i) d.press(a, key(KeyCode::Backspace));
    d.press(a, key(KeyCode::Enter));
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::Duration) << a.slk_state.wizard_message.value_or("");
    d.press(a, key(KeyCode::Enter));
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
    const auto summary = screen_text(frame(a, 160, 60));
    EXPECT_NE(summary.find("Max slippage:  100 BPS (1.00%)"), std::string::npos) << summary;
    d.press(a, key(KeyCode::Enter));
    const json p = d.last("SlkCreate")["action"]["params"];
    EXPECT_EQ(p["can_swap"], true);
    EXPECT_EQ(p["max_slippage_bps"], cleared ? json(nullptr) : json(100));
  }
}

// A token's limits are counted in its own decimals.
TEST(KeyWizard, ATokensLimitIsReadInItsDecimals) {
  auto a = keys_screen({protected_wallet(kW1, "Main", zazu_wallet::ProtectionLevel::Cleartext)});
  FakeDaemon d(a);
  d.press(a, "n");
  type_in(d, a, "usdc");
  run_keys(d, a, {"Enter", "Space", "Enter", "Down", "Down", "Space", "Enter", "a"});
  while (a.slk_state.picker_cursor < a.slk_state.token_picker_items.size()) d.press(a, key(KeyCode::Down));
  d.press(a, key(KeyCode::Enter));
  type_in(d, a, "usdc");
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
  type_in(d, a, "1.1234567");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.wizard_message.value_or(""),
            "Max per TX of USDC: Invalid amount: 1.1234567 (this token has 6 decimal places)");
  d.press(a, key(KeyCode::Backspace));
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Main);
}

// A key counts amounts to 12 decimal places: a limit of an 18-decimal token
// finer than that is refused with that reason (it would be enforced cut
// short); one as fine as a key counts is taken.
TEST(KeyWizard, ALimitFinerThanAKeyCountsSaysWhy) {
  auto a = keys_screen({protected_wallet(kW1, "Main", zazu_wallet::ProtectionLevel::Cleartext)});
  a.wallet_state.token_lists[kW1] = {zazu_wallet::TokenBalance::create(
      "Gh9ZwEmdLJ8DscKNTkTqPbNwLNNBjuSzaG9Vp2KGtKJr", "acct", 5'000'000'000'000'000'000ull, 18, std::string("EIGHT"),
      std::nullopt)};
  FakeDaemon d(a);
  d.press(a, "n");
  type_in(d, a, "fine");
  run_keys(d, a, {"Enter", "Space", "Enter", "Down", "Down", "Space", "Enter", "a"});
  const auto& items = a.slk_state.token_picker_items;
  while (a.slk_state.picker_cursor < items.size() && items[a.slk_state.picker_cursor].ticker != "EIGHT")
    d.press(a, key(KeyCode::Down));
  ASSERT_LT(a.slk_state.picker_cursor, items.size());
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
  type_in(d, a, "1.000000000000000001");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.wizard_message.value_or(""), "Max per TX of EIGHT: a key counts at most 12 decimal places");
  EXPECT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
  for (int i = 0; i < 6; ++i) d.press(a, key(KeyCode::Backspace));
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Main) << a.slk_state.wizard_message.value_or("");
  EXPECT_EQ(a.slk_state.token_budgets.at(0).max_per_tx, "1.000000000000");
}

// The picker's cursor stays on its token (or on the custom entry) while
// the wallets' token lists arrive and put a row before it: Enter picks the
// token that was under the cursor, not the one a new row pushed there.
TEST(KeyWizard, ThePickersCursorStaysOnItsTokenWhileRowsArrive) {
  const std::string mno = "Gh9ZwEmdLJ8DscKNTkTqPbNwLNNBjuSzaG9Vp2KGtKJr", xyz = "4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU",
                    abc = "So11111111111111111111111111111111111111112";
  const auto listed = [](std::string mint, std::string symbol) {
    return json{{"mint", mint},   {"token_account", "acct-" + symbol}, {"amount", 1'000'000}, {"balance", "1"},
                {"decimals", 6},  {"symbol", symbol},                   {"name", nullptr}};
  };
  for (const bool custom : {false, true}) {
    SCOPED_TRACE(custom ? "on the custom entry" : "on XYZ");
    auto a = keys_screen({protected_wallet(kW1, "Main", zazu_wallet::ProtectionLevel::Cleartext)});
    a.wallet_state.token_lists[kW1] = {
        zazu_wallet::TokenBalance::create(mno, "acct-MNO", 1'000'000, 6, std::string("MNO"), std::nullopt),
        zazu_wallet::TokenBalance::create(xyz, "acct-XYZ", 1'000'000, 6, std::string("XYZ"), std::nullopt)};
    FakeDaemon d(a);
    d.press(a, "n");
    type_in(d, a, "pick");
    run_keys(d, a, {"Enter", "Space", "Enter", "Down", "Down", "Space", "Enter"});
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::TokenScope);
    // The wallet's token list, read again as the picker opens, comes later.
    d.holding = true;
    d.press(a, "a");
    ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Picker);
    ASSERT_EQ(a.slk_state.token_picker_items.size(), 3u);  // SOL, MNO, XYZ
    run_keys(d, a, custom ? std::vector<std::string>{"Down", "Down", "Down"} : std::vector<std::string>{"Down", "Down"});
    // It holds a token more, ABC, whose row comes before XYZ.
    d.answers["WalletTokenList"] = json::array({listed(abc, "ABC"), listed(mno, "MNO"), listed(xyz, "XYZ")});
    d.release(a);
    ASSERT_EQ(a.slk_state.token_picker_items.size(), 4u);
    d.press(a, key(KeyCode::Enter));
    if (custom) {
      EXPECT_TRUE(a.slk_state.custom_token_active);
      EXPECT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Picker);
    } else {
      ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
      EXPECT_EQ(a.slk_state.budget_ticker, "XYZ");
      EXPECT_EQ(a.slk_state.budget_mint, xyz);
    }
  }
}

TEST(KeyWizard, APresetIsAppliedOnlyWhenItChanges) {
  auto a = keys_screen({wallet(kW1, "Main")});
  FakeDaemon d(a);
  d.press(a, "n");
  type_in(d, a, "t");
  run_keys(d, a, {"Tab", "Tab", "Enter"});  // Trader
  EXPECT_TRUE(a.slk_state.perm_swap);
  EXPECT_FALSE(a.slk_state.perm_transfer);
  run_keys(d, a, {"Down", "Space", "Enter"});
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Permissions);
  run_keys(d, a, {"Down", "Down", "Down", "Space"});  // Swap off by hand
  EXPECT_FALSE(a.slk_state.perm_swap);
  run_keys(d, a, {"Esc", "Esc"});
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Name);
  d.press(a, key(KeyCode::Enter));
  EXPECT_FALSE(a.slk_state.perm_swap) << "Enter again must not turn Swap back on";
  // Four Tabs come back to the same preset; still nothing re-applied.
  run_keys(d, a, {"Esc", "Tab", "Tab", "Tab", "Tab", "Enter"});
  EXPECT_FALSE(a.slk_state.perm_swap);
  // A changed preset is applied.
  run_keys(d, a, {"Esc", "Tab", "Enter"});  // Full
  EXPECT_TRUE(a.slk_state.perm_swap && a.slk_state.perm_transfer && a.slk_state.perm_sign);
  // Esc on the name step closes the wizard; the next one starts afresh.
  run_keys(d, a, {"Esc", "Esc"});
  EXPECT_EQ(a.slk_state.view, SlkView::List);
  d.press(a, "n");
  EXPECT_EQ(a.slk_state.name_input.value(), "");
  EXPECT_TRUE(a.slk_state.perm_balance && !a.slk_state.perm_swap);
  EXPECT_EQ(a.slk_state.duration_input.value(), "14400");
}

TEST(KeyWizard, CustomTokens) {
  auto a = keys_screen({wallet(kW1, "Main")});
  FakeDaemon d(a);
  d.press(a, "n");
  type_in(d, a, "t");
  run_keys(d, a, {"Enter", "Down", "Space", "Enter", "Down", "Down", "Space", "Enter", "a"});
  ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Picker);
  struct Case {
    std::string typed;
    bool picked;
    std::string ticker, mint;
  };
  const std::vector<Case> cases = {
      {"sol", true, "SOL", "native"},
      {"NOPE", false, "", ""},
      {kMint, true, "USDC", kMint},
      {"usdc", true, "USDC", kMint},
      {"0OIl", false, "", ""},  // not base58
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The custom row is below the items.
    while (a.slk_state.picker_cursor < a.slk_state.token_picker_items.size()) d.press(a, key(KeyCode::Down));
    d.press(a, key(KeyCode::Enter));
    ASSERT_TRUE(a.slk_state.custom_token_active);
    type_in(d, a, c.typed);
    d.press(a, key(KeyCode::Enter));
    if (c.picked) {
      ASSERT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Budget);
      EXPECT_EQ(a.slk_state.budget_ticker, c.ticker);
      EXPECT_EQ(a.slk_state.budget_mint, c.mint);
      d.press(a, key(KeyCode::Escape));  // back to the picker
      d.press(a, key(KeyCode::Up));      // (the custom entry is off after a pick)
    } else {
      EXPECT_EQ(a.slk_state.token_scope_view, app::TokenScopeView::Picker);
      ASSERT_TRUE(a.slk_state.wizard_message);
      EXPECT_NE(a.slk_state.wizard_message->find("Unknown token"), std::string::npos);
      d.press(a, key(KeyCode::Up));  // custom entry off
    }
  }
}

TEST(KeyWizard, PasswordWalletsAreAskedForAndAFailureKeepsTheWizard) {
  using PL = zazu_wallet::ProtectionLevel;
  auto a = keys_screen({protected_wallet(kW1, "Main", PL::Password), protected_wallet(kW2, "Vault", PL::Password)});
  FakeDaemon d(a);
  d.answers["SlkList"] = json::array();
  d.press(a, "n");
  type_in(d, a, "k");
  run_keys(d, a, {"Enter", "Space", "Enter", "Enter", "Enter"});
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
  frame(a, 120, 40);  // the summary and its warning on screen
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.step, SlkCreateStep::UnlockWallets);
  EXPECT_EQ(a.slk_state.unlock_queue, (std::vector<std::string>{kW1, kW2}));
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Wallet 1/2: Main"), std::string::npos);
  // A wrong password: warned, asked again for the same wallet, wiped.
  d.fail_once<cmd::UnlockWallet>({app::CommandFailure::Kind::Daemon, "Invalid password", {}});
  type_in(d, a, "wrong");
  EXPECT_EQ(screen_text(frame(a, 120, 40)).find("wrong"), std::string::npos) << "a password is never drawn";
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.unlock_index, 0u);
  EXPECT_TRUE(a.slk_state.unlock_password.empty());
  EXPECT_EQ(log_messages(a).back(), "Incorrect password for wallet 'Main'");
  d.answer<cmd::UnlockWallet>({});
  type_in(d, a, "pw1");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.unlock_index, 1u);
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Wallet 2/2: Vault"), std::string::npos);
  // The daemon refuses the key: shown, the wizard stays on its summary.
  d.fail<cmd::SlkCreate>({app::CommandFailure::Kind::Daemon, "Failed to create SLK: no wallet", {}});
  type_in(d, a, "pw2");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
  EXPECT_EQ(a.slk_state.view, SlkView::Create);
  ASSERT_TRUE(a.slk_state.wizard_message);
  EXPECT_NE(screen_text(frame(a, 120, 40)).find("Failed to create SLK"), std::string::npos);
  EXPECT_EQ(a.slk_state.name_input.value(), "k");
  std::vector<std::string> pw;
  for (const auto& s : d.sent)
    if (s.name == "UnlockWallet") pw.push_back(s.command["action"]["params"]["password"]);
  EXPECT_EQ(pw, (std::vector<std::string>{"wrong", "pw1", "pw2"}));
}

TEST(KeyWizard, AKeyFileThatCannotBeReadCreatesNoKey) {
  using PL = zazu_wallet::ProtectionLevel;
  auto w = protected_wallet(kW1, "Cold", PL::KeyFile);
  w.key_file_path = "/dev/zero";  // never a regular file: refused without reading
  auto a = keys_screen({w});
  FakeDaemon d(a);
  d.press(a, "n");
  type_in(d, a, "k");
  run_keys(d, a, {"Enter", "Space", "Enter", "Enter", "Enter"});
  frame(a, 120, 40);  // the summary and its warning on screen
  d.press(a, key(KeyCode::Enter));
  EXPECT_TRUE(d.last("SlkCreate").is_null());
  EXPECT_TRUE(d.last("UnlockWallet").is_null());
  EXPECT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
  ASSERT_TRUE(a.slk_state.wizard_message);
  EXPECT_NE(a.slk_state.wizard_message->find("Failed to unlock wallet 'Cold'"), std::string::npos);

  // A readable key file unlocks the wallet with its contents.
  const std::string path = ::testing::TempDir() + "/zazu-keyfile-test";
  std::ofstream(path) << "key-file-secret";
  a.wallet_state.wallets[0].key_file_path = path;
  answer_key_creation(d, "k");
  d.press(a, key(KeyCode::Enter));
  EXPECT_EQ(d.last("UnlockWallet")["action"]["params"]["password"], "key-file-secret");
  EXPECT_FALSE(d.last("SlkCreate").is_null());
}

// The wizard reads a key file as the wallet screen does: an HTTPS URL is
// fetched, a plain HTTP one refused, and bytes that are not UTF-8 give the
// same key text the wallet was created with.
TEST(KeyWizard, KeyFilesAreReadAsOnTheWalletScreen) {
  using PL = zazu_wallet::ProtectionLevel;
  zazu_test::TestCa ca("IP:127.0.0.1");
  zazu_test::TlsFileServer server(ca);
  server.put("key", "200 OK", "remote-key-secret\n");
  zazu_test::EnvGuard env({{"SSL_CERT_FILE", ca.ca_file()}, {"SSL_CERT_DIR", std::nullopt}});
  const zazu_test::TempDir dir;
  const std::string latin1 = (dir.path / "latin1").string();
  std::ofstream(latin1) << "caf\xE9 au lait";

  struct Row {
    std::string path;
    std::expected<std::string, std::string> want;  // the password sent, or the wizard's message
  };
  const Row rows[] = {
      {"http://127.0.0.1:" + server.port() + "/key",
       std::unexpected("Failed to unlock wallet 'Cold': Plain HTTP not supported for security. Use HTTPS or local file.")},
      {server.url("key"), "remote-key-secret\n"},
      {latin1, "caf\xEF\xBF\xBD au lait"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto w = protected_wallet(kW1, "Cold", PL::KeyFile);
    w.key_file_path = row.path;
    auto a = keys_screen({w});
    FakeDaemon d(a);
    answer_key_creation(d, "k");
    d.press(a, "n");
    type_in(d, a, "k");
    run_keys(d, a, {"Enter", "Space", "Enter", "Enter", "Enter"});
    frame(a, 120, 40);  // the summary and its warning on screen
    d.press(a, key(KeyCode::Enter));
    if (row.want) {
      EXPECT_EQ(d.last("UnlockWallet")["action"]["params"]["password"], *row.want);
      EXPECT_FALSE(d.last("SlkCreate").is_null());
    } else {
      EXPECT_TRUE(d.last("UnlockWallet").is_null());
      EXPECT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
      ASSERT_TRUE(a.slk_state.wizard_message);
      EXPECT_EQ(*a.slk_state.wizard_message, row.want.error());
    }
  }
}

TEST(KeyWizard, DrawnAtTwoSizes) {
  auto a = keys_screen({wallet(kW1, "Main")});
  handlers::reset_slk_create_state(a);
  a.slk_state.view = SlkView::Create;
  for (auto [w, h] : {std::pair{100, 40}, std::pair{200, 60}}) {
    SCOPED_TRACE(w);
    auto text = screen_text(frame(a, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)));
    EXPECT_NE(text.find(" Create SLK - Step 1/7: Name "), std::string::npos) << text;
    EXPECT_NE(text.find("(x) None — configure manually"), std::string::npos) << text;
    EXPECT_NE(text.find("[Tab] Cycle preset | [Enter] Next | [Esc] Cancel"), std::string::npos) << text;
  }
  a.slk_state.step = SlkCreateStep::Scope;
  a.slk_state.all_wallets = true;
  auto text = screen_text(frame(a, 120, 40));
  EXPECT_NE(text.find("[x] ALL wallets"), std::string::npos) << text;
  EXPECT_NE(text.find("[Enter] Next (ALL wallets)"), std::string::npos) << text;
  EXPECT_NE(text.find("( ) All contacts"), std::string::npos) << text;
  a.slk_state.step = SlkCreateStep::Limits;
  a.slk_state.slippage_input.set_value("65535");
  a.slk_state.perm_swap = true;
  text = screen_text(frame(a, 120, 40));
  EXPECT_NE(text.find("65535 = 655.35%"), std::string::npos) << text;
}

// The widest key (Full preset, every wallet, every token, no limit) at small
// sizes: the warnings come first in the summary, the summary scrolls and
// says "more below", and Create is neither offered nor done before every
// warning has been on screen. The list steps keep their cursor row visible.
TEST(KeyWizard, WarningsAreReadBeforeCreateOnASmallTerminal) {
  const char* kWarnings[] = {"⚠ Token scope: ALL tokens (unrestricted).",
                             "⚠ No spending limits set. This SLK can transfer unlimited funds.",
                             "⚠ ALL wallets selected (including wallets created in the future).",
                             "⚠ Sign permission enabled — can authorize any on-chain action."};
  // A warning is on screen when its words are (it may wrap over rows).
  auto shown = [](const std::string& screen, std::string_view warning) {
    std::string flat;
    for (char c : screen) flat += c == '\n' ? ' ' : c;
    std::size_t at = 0;
    for (std::size_t i = 0; i < warning.size();) {
      const std::size_t sp = warning.find(' ', i);
      const auto word = warning.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
      at = flat.find(word, at);
      if (at == std::string::npos) return false;
      at += word.size();
      if (sp == std::string_view::npos) break;
      i = sp + 1;
    }
    return true;
  };
  struct Size {
    std::uint16_t w, h;
  };
  // The last size is too small for the warnings to fit at once: the summary
  // must be scrolled before Create is offered (its steps are walked at 80 x 24).
  for (const Size size : {Size{80, 24}, Size{100, 30}, Size{120, 40}, Size{100, 18}}) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    const Size walk = size.h >= 24 ? size : Size{80, 24};
    std::vector<zazu_wallet::Wallet> ws;
    for (int i = 0; i < 9; ++i)
      ws.push_back(protected_wallet("w" + std::to_string(i), "Wallet " + std::to_string(i),
                                    zazu_wallet::ProtectionLevel::Cleartext));
    auto a = keys_screen(ws);
    for (int i = 0; i < 6; ++i) {
      zazu_db::AddressBookRow c;
      c.id = i + 1;
      c.name = "Contact" + std::to_string(i);
      c.address = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
      a.address_book.contacts.push_back(c);
    }
    FakeDaemon d(a);
    answer_key_creation(d, "all");
    d.press(a, "n");
    type_in(d, a, "all");
    // Name: Tab cycles the presets, each one on screen as it is chosen.
    for (const char* label : {"Read-only — balance", "Trader — read + swap", "Full — all permissions"}) {
      d.press(a, key(KeyCode::Tab));
      const auto text = screen_text(frame(a, walk.w, walk.h));
      EXPECT_NE(text.find(std::string("(x) ") + label), std::string::npos) << text;
    }
    d.press(a, key(KeyCode::Enter));
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::Scope);
    // Scope: the cursor's row is on screen down to the last contact, and back.
    for (int i = 0; i < 9 + 2 + 6; ++i) d.press(a, key(KeyCode::Down));
    auto text = screen_text(frame(a, walk.w, walk.h));
    EXPECT_NE(text.find("Contact5"), std::string::npos) << text;
    if (walk.h <= 30) {
      EXPECT_NE(text.find("more above"), std::string::npos) << "the list scrolled to the cursor\n" << text;
    }
    for (int i = 0; i < 9 + 2 + 6; ++i) d.press(a, key(KeyCode::Up));
    text = screen_text(frame(a, walk.w, walk.h));
    EXPECT_NE(text.find("[ ] ALL wallets"), std::string::npos) << text;
    d.press(a, KeyEvent::character(U' '));
    d.press(a, key(KeyCode::Enter));
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::Permissions);
    for (int i = 0; i < 4; ++i) d.press(a, key(KeyCode::Down));
    text = screen_text(frame(a, walk.w, walk.h));
    EXPECT_NE(text.find("[x] Sign"), std::string::npos) << text;
    d.press(a, key(KeyCode::Enter));
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::TokenScope);
    d.press(a, key(KeyCode::Left));  // All tokens
    ASSERT_EQ(a.slk_state.token_scope_mode, app::TokenScopeMode::AllTokens);
    run_keys(d, a, {"Enter", "Enter", "Enter"});
    ASSERT_EQ(a.slk_state.step, SlkCreateStep::Confirm);
    ASSERT_EQ(ui::slk_summary_warnings(a).size(), 4u);

    // Enter before any frame: the warnings were never shown, nothing is sent.
    d.clear_sent();
    d.press(a, key(KeyCode::Enter));
    EXPECT_TRUE(d.sent.empty());
    std::size_t seen = 0;
    for (int i = 0; i < 60; ++i) {
      text = screen_text(frame(a, size.w, size.h));
      for (std::size_t k = seen; k < 4 && shown(text, kWarnings[k]); ++k) seen = k + 1;
      if (seen == 4) break;
      // Not all read yet: Create is not offered and Enter does nothing.
      EXPECT_EQ(text.find("[Enter] Create SLK"), std::string::npos) << text;
      EXPECT_EQ(text.find("[Enter]Create SLK"), std::string::npos) << "nor in the status bar\n" << text;
      EXPECT_NE(text.find("[↓] Read the warnings below"), std::string::npos) << text;
      EXPECT_NE(text.find("more below"), std::string::npos) << text;
      d.press(a, key(KeyCode::Enter));
      EXPECT_TRUE(d.sent.empty());
      d.press(a, key(KeyCode::Down));
    }
    ASSERT_EQ(seen, 4u) << "every warning reachable";
    if (size.h == 18) {
      EXPECT_GT(a.slk_state.summary_scroll, 0u) << "the warnings needed scrolling there";
    }
    EXPECT_NE(text.find("[Enter] Create SLK"), std::string::npos) << text;
    if (size.h == 24) {
      EXPECT_NE(text.find("more below"), std::string::npos) << "the rest of the summary is below";
    }
    d.press(a, key(KeyCode::Enter));
    EXPECT_FALSE(d.last("SlkCreate").is_null());
  }
}

TEST(KeyWizard, DurationAndSlippageTexts) {
  const std::vector<std::pair<std::int64_t, std::string>> durations = {
      {59, "59 seconds"},     {60, "1 minutes"},           {3599, "59 minutes"}, {3600, "1 hours"},
      {3660, "1 hours 1 minutes"}, {86399, "23 hours 59 minutes"}, {86400, "1 days"}, {90000, "1 days 1 hours"},
      {86400 + 3599, "1 days"}, {-5, "-5 seconds"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(ui::format_duration(s), text) << s;
  EXPECT_EQ(ui::read_duration("2h"), 3600);
  EXPECT_EQ(ui::read_duration("-60"), -60);
  EXPECT_EQ(ui::read_duration(""), 3600);
  EXPECT_EQ(ui::read_slippage("+50"), 50);
  EXPECT_EQ(ui::read_slippage("70000"), std::nullopt);
  EXPECT_EQ(ui::read_slippage("-5"), std::nullopt);
  EXPECT_EQ(ui::slippage_percent(50), "0.50");
}

// ------------------------------------------------------------------ list and details

// A key's constraints can be read at 80x24: the details get the rows they
// need (their blank rows go first) and scroll with PgUp/PgDn.
TEST(KeysScreen, ConstraintsAreReadableAt80x24) {
  auto a = keys_screen();
  FakeDaemon d(a);
  auto record = slk_record(kKey, "agent-bot", "2026-01-01T00:00:00+00:00", "2099-01-01T00:00:00+00:00", false, true);
  record["constraints"]["max_amount_per_tx"] = "0.5";
  record["constraints"]["whitelist"] = json::array({"9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"});
  record["constraints"]["max_slippage_bps"] = 50;
  open_first_key(a, d, json::array({record}));
  ASSERT_EQ(a.slk_state.view, SlkView::Details);
  std::string shown = screen_text(frame(a, 80, 24));
  EXPECT_NE(shown.find("Constraints:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Max per TX: 0.5 (native)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Budget: 1.5 / 5 used (native)"), std::string::npos) << shown;
  // What does not fit is below, a page away.
  if (a.slk_state.detail_rows > a.slk_state.detail_visible) {
    EXPECT_NE(shown.find("more below"), std::string::npos) << shown;
    d.press(a, key(KeyCode::PageDown));
    shown = screen_text(frame(a, 80, 24));
  }
  EXPECT_NE(shown.find("Max slippage: 50 BPS"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[r]evoke"), std::string::npos) << shown;
}

// What a key holds back (given back for sends found nowhere, which may
// still land) is shown beside its budget; a key that holds nothing shows no
// such line.
TEST(KeysScreen, WhatAKeyHoldsBackIsShownBesideItsBudget) {
  auto a = keys_screen();
  FakeDaemon d(a);
  auto record = slk_record(kKey, "agent-bot", "2026-01-01T00:00:00+00:00", "2099-01-01T00:00:00+00:00");
  record["amount_held"] = "0.040005";
  record["token_amounts_held"] = {{"MintA111111111111111111111111111111111111111", "5"}};
  open_first_key(a, d, json::array({record}));
  ASSERT_EQ(a.slk_state.view, SlkView::Details);
  std::string shown = screen_text(frame(a, 160, 50));
  EXPECT_NE(shown.find("Held back: 0.040005 SOL, 5 of MintA111111111111111111111111111111111111111 (sends found "
                       "nowhere that may still land)"),
            std::string::npos)
      << shown;

  d.answers["SlkList"] = json::array({slk_record(kKey, "agent-bot", "2026-01-01T00:00:00+00:00", "2099-01-01T00:00:00+00:00")});
  handlers::refresh_slks(a);
  d.settle(a);
  shown = screen_text(frame(a, 160, 50));
  EXPECT_EQ(shown.find("Held back"), std::string::npos) << shown;
}

TEST(KeysScreen, ListDetailsRevokeDelete) {
  auto a = keys_screen();
  FakeDaemon d(a);
  d.answers["SlkList"] = json::array({slk_record(kKey, "agent-bot", "2026-01-01T00:00:00+00:00", "2099-01-01T00:00:00+00:00"),
                                      slk_record("44444444-4444-4444-8444-444444444444", "old", "2020-01-01T00:00:00+00:00",
                                                 "2020-01-02T00:00:00+00:00")});
  const json use = {{"id", "55555555-5555-4555-8555-555555555555"},
                    {"slk_id", kKey},
                    {"timestamp", "2026-12-14T10:30:00+00:00"},
                    {"operation", "send"},
                    {"wallet_id", kW1},
                    {"network", "solana"},
                    {"amount", "0.5"},
                    {"recipient", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"},
                    {"tx_id", "5j7sAbCdEfGhIjKlMnOp"},
                    {"success", true},
                    {"error", nullptr}};
  d.answers["SlkUsageHistory"] = json::array({use});
  // The first answer holds a record that does not read: it is refused whole.
  d.once["SlkUsageHistory"].push_back(json::array({use, {{"bad", true}}}));
  handlers::refresh_slks(a);
  d.settle(a);
  ASSERT_EQ(a.slk_state.slks.size(), 2u);
  auto text = screen_text(frame(a, 140, 40));
  EXPECT_NE(text.find(" Keys (2) - [n]ew | [c]opy | [Enter] details | [q]uit "), std::string::npos) << text;
  EXPECT_NE(text.find("[ACTIVE ] agent-bot            [bal,recv] expires: 2099-01-01 00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("[EXPIRED] old"), std::string::npos) << text;

  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.slk_state.view, SlkView::Details);
  EXPECT_EQ(d.last("SlkUsageHistory")["action"]["params"]["slk_id"], kKey);
  EXPECT_TRUE(a.slk_state.usage.empty());
  EXPECT_EQ(log_messages(a).back().rfind("Failed to load usage history: Serialization error: ", 0), 0u)
      << log_messages(a).back();
  handlers::load_slk_usage_history(a);
  d.settle(a);
  ASSERT_EQ(a.slk_state.usage.size(), 1u);
  text = screen_text(frame(a, 140, 50));
  EXPECT_NE(text.find("Token: slk_0123456789abcdef... [s] show | [c] copy"), std::string::npos) << text;
  EXPECT_NE(text.find("Budget: 1.5 / 5 used (native)"), std::string::npos) << text;
  // A key without a slippage limit of its own has the default one.
  EXPECT_NE(text.find("Max slippage: 100 BPS"), std::string::npos) << text;
  EXPECT_NE(text.find("Usage History (1) - [↑↓/jk] scroll | [e] explorer"), std::string::npos) << text;
  // A use's amount with its unit.
  EXPECT_NE(text.find("[OK] 12-14 10:30 send     0.5 SOL -> 9WzDXwBb... [5j7sAb..MnOp]"), std::string::npos) << text;
  EXPECT_EQ(text.find("slk_0123456789abcdefghij"), std::string::npos) << "the token stays hidden until [s]";
  d.press(a, "s");
  EXPECT_NE(screen_text(frame(a, 140, 50)).find("slk_0123456789abcdefghijklmnopqrstuvwxyz [s] hide"), std::string::npos);

  d.answer<cmd::SlkRevoke>({});
  d.press(a, "r");
  EXPECT_EQ(d.last("SlkRevoke")["action"]["params"]["slk_id"], kKey);
  EXPECT_EQ(a.slk_state.view, SlkView::Details);

  // d, then n: back to the details; d, then y: deleted, back to the list.
  d.press(a, "d");
  ASSERT_EQ(a.slk_state.view, SlkView::ConfirmDelete);
  text = screen_text(frame(a, 140, 50));
  EXPECT_NE(text.find("Delete SLK: agent-bot [33333333]?"), std::string::npos) << text;
  d.press(a, "n");
  EXPECT_EQ(a.slk_state.view, SlkView::Details);
  d.press(a, "d");
  d.fail_once<cmd::SlkDelete>({app::CommandFailure::Kind::Daemon, "locked", {}});
  d.press(a, "y");
  EXPECT_EQ(a.slk_state.view, SlkView::ConfirmDelete) << "a failed delete keeps the confirmation";
  EXPECT_EQ(log_messages(a).back(), "Failed to delete SLK: locked");
  d.answers["SlkDelete"] = json{{"deleted", true}};
  d.press(a, "y");
  EXPECT_EQ(a.slk_state.view, SlkView::List);
  EXPECT_EQ(log_messages(a).back(), "Deleted SLK: agent-bot [33333333]");

  // An expired key cannot be revoked; nothing is sent.
  a.slk_state.selected = 1;
  d.press(a, key(KeyCode::Enter));
  d.clear_sent();
  d.press(a, "r");
  EXPECT_EQ(d.last("SlkRevoke"), nullptr);
  EXPECT_EQ(log_messages(a).back(), "Cannot revoke: SLK is not active");
}

// The cell where `text` starts on the screen (columns, not bytes).
std::optional<std::pair<std::uint16_t, std::uint16_t>> cell_of(const zazu_term::Buffer& b, std::string_view text) {
  for (std::uint16_t y = 0; y < b.area().height; ++y) {
    std::string row;
    std::vector<std::uint16_t> column_of_byte;
    for (std::uint16_t x = 0; x < b.area().width; ++x) {
      const auto& sym = b.at(x, y).symbol;
      for (std::size_t i = 0; i < sym.size(); ++i) column_of_byte.push_back(x);
      row += sym;
    }
    if (auto pos = row.find(text); pos != std::string::npos) return std::pair{column_of_byte[pos], y};
  }
  return std::nullopt;
}

// Colours of the list, at two sizes: a status in its colour, the selected
// row in the selection colours, a permission list in its own.
// The screens follow the daemon: a key's use reported while its details are
// open reloads the key (its budget) and its usage; an address-book change
// reloads the contacts; opening the Wallets screen loads the list's balances.
TEST(KeysScreen, DetailsAndContactsFollowTheDaemonsEvents) {
  auto a = keys_screen({wallet(kW1, "Main"), wallet(kW2, "Vault")});
  FakeDaemon d(a);
  auto key_used = [](const std::string& used) {
    json k = slk_record(kKey, "agent-bot", "2026-01-01T00:00:00+00:00", "2099-01-01T00:00:00+00:00", false, true);
    k["amount_used"] = used;
    k["constraints"]["total_amount"] = "1";
    return json::array({k});
  };
  open_first_key(a, d, key_used("0"));
  ASSERT_EQ(a.slk_state.view, SlkView::Details);
  auto text = screen_text(frame(a, 140, 50));
  EXPECT_NE(text.find("Budget: 0 / 1 used"), std::string::npos) << text;

  // 0.96 SOL spent under the key: the daemon says so; no key is pressed.
  d.answers["SlkList"] = key_used("0.96");
  d.answers["SlkUsageHistory"] = json::array({{{"id", "55555555-5555-4555-8555-555555555555"},
                                               {"slk_id", kKey},
                                               {"timestamp", "2026-12-14T10:30:00+00:00"},
                                               {"operation", "send"},
                                               {"wallet_id", kW1},
                                               {"network", "solana"},
                                               {"amount", "0.96"},
                                               {"recipient", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"},
                                               {"tx_id", "5j7sAbCdEfGhIjKlMnOp"},
                                               {"success", true},
                                               {"error", nullptr}}});
  d.clear_sent();
  handlers::apply_daemon_event(a, zazu_proto::event::SlkChanged{kKey});
  d.settle(a);
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"SlkList", "SlkUsageHistory"}));
  text = screen_text(frame(a, 140, 50));
  EXPECT_NE(text.find("Budget: 0.96 / 1 used"), std::string::npos) << text;
  EXPECT_NE(text.find("Usage History (1)"), std::string::npos) << text;
  EXPECT_NE(text.find("0.96 SOL -> 9WzDXwBb..."), std::string::npos) << text;
  // Another key's use reloads the list only.
  d.clear_sent();
  handlers::apply_daemon_event(
      a, zazu_proto::event::SlkChanged{"44444444-4444-4444-8444-444444444444"});
  d.settle(a);
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"SlkList"}));

  // An agent's contact, approved: the contacts are read again.
  d.answer<cmd::AddressBookList>(
      {zazu_proto::AddressBookResponse{7, "Carol", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", "solana", std::nullopt}});
  d.clear_sent();
  handlers::apply_daemon_event(a, zazu_proto::event::AddressBookChanged{});
  d.settle(a);
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"AddressBookList"}));
  a.screen = app::Screen::Contacts;
  text = screen_text(frame(a, 140, 40));
  EXPECT_NE(text.find("Carol"), std::string::npos) << text;

  // The daemon's settings changed elsewhere: they are read again.
  d.clear_sent();
  handlers::apply_daemon_event(a, zazu_proto::event::SettingsChanged{});
  d.settle(a);
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"GetSettings"}));

  // The Wallets screen opens (from the sidebar): every listed balance loads,
  // quietly (the figures go to the list, not the status line).
  d.answers["WalletBalance"] = json{{"wallet_id", kW1}, {"name", "Main"}, {"balance_lamports", 2'240'000'000ull},
                                    {"balance_sol", "2.240000000"}};
  d.answers["WalletList"] = json::array();
  d.clear_sent();
  a.screen = app::Screen::Keys;
  a.slk_state.view = SlkView::List;
  a.content_focus = false;  // the sidebar: its Wallets row
  for (std::size_t i = 0; i < a.sidebar.items.size(); ++i)
    if (a.sidebar.items[i].kind == app::SidebarItem::Kind::Wallets) a.sidebar.selected = i;
  d.press(a, key(KeyCode::Enter));
  ASSERT_EQ(a.screen, app::Screen::Wallets);
  std::vector<std::string> balances;
  for (const auto& s : d.sent)
    if (s.name == "WalletBalance") balances.push_back(s.command["action"]["params"]["wallet_id"]);
  EXPECT_EQ(balances, (std::vector<std::string>{kW1, kW2}));
  EXPECT_FALSE(a.wallet_state.status_message.has_value());
}

TEST(KeysScreen, Colours) {
  auto a = keys_screen();
  FakeDaemon d(a);
  d.answers["SlkList"] = json::array({slk_record(kKey, "agent-bot", "2026-01-01T00:00:00+00:00", "2099-01-01T00:00:00+00:00"),
                                      slk_record("44444444-4444-4444-8444-444444444444", "old", "2020-01-01T00:00:00+00:00",
                                                 "2020-01-02T00:00:00+00:00", true)});
  handlers::refresh_slks(a);
  d.settle(a);
  a.slk_state.selected = 1;
  for (auto [w, h] : {std::pair{100, 30}, std::pair{200, 60}}) {
    SCOPED_TRACE(w);
    const auto b = frame(a, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    const auto active = cell_of(b, "ACTIVE");
    ASSERT_TRUE(active);
    EXPECT_EQ(b.at(active->first, active->second).fg, a.theme.success);
    const auto perms = cell_of(b, "[bal,recv]");
    ASSERT_TRUE(perms);
    EXPECT_EQ(b.at(perms->first, perms->second).fg, a.theme.sapphire);
    const auto revoked = cell_of(b, "REVOKED");
    ASSERT_TRUE(revoked);
    EXPECT_EQ(b.at(revoked->first, revoked->second).fg, a.theme.selection_fg) << "the selected row";
    EXPECT_EQ(b.at(revoked->first, revoked->second).bg, a.theme.selection_bg);
  }
  // The wizard's Sign row: its description red whether or not it is ticked.
  handlers::reset_slk_create_state(a);
  a.slk_state.view = SlkView::Create;
  a.slk_state.step = SlkCreateStep::Permissions;
  const auto b = frame(a, 120, 40);
  const auto sign = cell_of(b, "Sign messages (danger)");
  ASSERT_TRUE(sign);
  EXPECT_EQ(b.at(sign->first, sign->second).fg, a.theme.red);
  const auto marker = cell_of(b, "[x] Balance");
  ASSERT_TRUE(marker);
  EXPECT_EQ(b.at(marker->first, marker->second).fg, a.theme.green);
  const std::uint16_t label = static_cast<std::uint16_t>(marker->first + 4);
  EXPECT_EQ(b.at(label, marker->second).fg, a.theme.selection_fg) << "the highlighted row's label";
  EXPECT_EQ(b.at(label, marker->second).bg, a.theme.selection_bg);
  const auto receive = cell_of(b, "[x] Receive");
  ASSERT_TRUE(receive);
  EXPECT_EQ(b.at(receive->first, receive->second).fg, a.theme.green);
}

TEST(KeysScreen, EmptyAndUnknown) {
  auto a = keys_screen();
  auto text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find("No SLKs created yet. Press [n] to create one."), std::string::npos) << text;
  a.slk_state.view = SlkView::ConfirmDelete;
  a.slk_state.detail_id = kKey;
  text = screen_text(frame(a, 100, 30));
  EXPECT_NE(text.find("SLK not found"), std::string::npos) << text;
  EXPECT_NE(text.find("Delete SLK: Unknown [????]?"), std::string::npos) << text;
}

}  // namespace
}  // namespace zazu_tui::testing
