// Key dispatch, the sidebar and the command palette.
#include <gtest/gtest.h>

#include "fake_daemon.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

using app::Screen;
using Kind = app::SidebarItem::Kind;

std::vector<std::string> labels(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& c : a.palette.filtered) out.emplace_back(c.label);
  return out;
}

std::vector<std::string> filter(app::App& a, std::string_view query) {
  a.palette.query = query;
  handlers::filter_palette_commands(a);
  return labels(a);
}

TEST(Palette, CommandListAndFilter) {
  app::App a;
  handlers::refresh_palette_commands(a);
  EXPECT_EQ(a.palette.commands.size(), 15u);
  EXPECT_EQ(filter(a, "gtd"), (std::vector<std::string>{"Go to Dashboard", "Go to DApps"}));
  EXPECT_EQ(filter(a, "go").size(), 8u);
  EXPECT_EQ(filter(a, "key"), (std::vector<std::string>{"Go to Keys (SLK)"}));  // no wallets: no export
  EXPECT_EQ(filter(a, "quit"), (std::vector<std::string>{"Quit ZAZU"}));
  EXPECT_TRUE(filter(a, "exit").empty());  // descriptions are not searched

  a.wallet_state.wallets = {wallet("w1", "Main")};
  a.slk_state.slks.resize(1);
  handlers::refresh_palette_commands(a);
  EXPECT_EQ(a.palette.commands.size(), 23u);
  EXPECT_EQ(a.palette.commands[12].label, "Send Funds");
  EXPECT_EQ(a.palette.commands[20].label, "Revoke SLK");
  EXPECT_EQ(filter(a, "key"), (std::vector<std::string>{"Go to Keys (SLK)", "Export Seed/Key"}));
  const std::vector<std::string> wal = {"Go to Wallets", "Toggle Balance Visibility", "Create Wallet", "Import Wallet",
                                        "Send Funds", "Receive Funds", "Refresh Balance", "Export Seed/Key",
                                        "Swap Tokens", "Rename Wallet", "Delete Wallet"};
  EXPECT_EQ(filter(a, "wal"), wal);
  EXPECT_EQ(filter(a, "WAL"), wal);
  // A space in the query must meet a space.
  EXPECT_EQ(filter(a, "system quit"), (std::vector<std::string>{"Quit ZAZU"}));
  EXPECT_TRUE(filter(a, "qq").empty());
}

TEST(Palette, KeysWhileOpen) {
  app::App a;
  a.content_focus = true;
  press(a, U' ');  // a plain space on the dashboard opens it
  ASSERT_TRUE(a.palette.open);
  EXPECT_EQ(a.palette.filtered.size(), 15u);
  type(a, "qui");
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Quit ZAZU"}));
  press(a, KeyCode::Backspace);
  press(a, KeyCode::Backspace);
  press(a, KeyCode::Backspace);
  press(a, KeyCode::Backspace);  // on an empty query: nothing to remove
  EXPECT_EQ(a.palette.filtered.size(), 15u);
  press(a, KeyCode::Down);
  press(a, KeyCode::Down);
  EXPECT_EQ(a.palette.selected, 2u);
  press(a, KeyCode::Up);
  EXPECT_EQ(a.palette.selected, 1u);
  // Ctrl+p no longer closes it; the space is typed.
  press(a, U'p', zazu_term::kControl);
  EXPECT_TRUE(a.palette.open);
  press(a, U' ');
  EXPECT_EQ(a.palette.query, " ");
  press(a, KeyCode::Escape);
  EXPECT_FALSE(a.palette.open);
  EXPECT_EQ(a.palette.query, "");
  // Reopened: empty query, whole list, first selected.
  press(a, U'p', zazu_term::kControl);
  EXPECT_TRUE(a.palette.open);
  EXPECT_EQ(a.palette.filtered.size(), 15u);
  EXPECT_EQ(a.palette.selected, 0u);
  // "9" with fewer than nine matches is typed; "1" runs the first.
  type(a, "sett");
  press(a, U'9');
  EXPECT_EQ(a.palette.query, "sett9");
  press(a, KeyCode::Backspace);
  press(a, U'1');
  EXPECT_FALSE(a.palette.open);
  EXPECT_EQ(a.screen, Screen::Settings);
  EXPECT_TRUE(a.content_focus);
  // Enter on nothing keeps the palette open.
  press(a, KeyCode::Escape);  // back to the sidebar
  press(a, U' ');
  type(a, "exit");
  press(a, KeyCode::Enter);
  EXPECT_TRUE(a.palette.open);
}

// Opened before the wallets are read (a Space right after the start), the
// palette offers their commands once they arrive, with the query and the
// command under the cursor kept; a wallet deleted takes its commands away.
TEST(Palette, WhatItOffersFollowsTheWalletsWhileOpen) {
  app::App a;
  a.content_focus = true;
  press(a, U' ');
  type(a, "s");
  const auto before = labels(a);
  ASSERT_EQ(std::ranges::count(before, "Send Funds"), 0);
  const auto quit = std::ranges::find(before, "Quit ZAZU");
  ASSERT_NE(quit, before.end());
  a.palette.selected = static_cast<std::size_t>(quit - before.begin());

  handlers::apply_wallet_list(a, std::vector<zazu_proto::WalletResponse>{wallet_row(wallet("w1", "Main"))});
  EXPECT_TRUE(a.palette.open);
  EXPECT_EQ(a.palette.query, "s");
  EXPECT_EQ(std::ranges::count(labels(a), "Send Funds"), 1);
  ASSERT_LT(a.palette.selected, a.palette.filtered.size());
  EXPECT_EQ(a.palette.filtered[a.palette.selected].label, "Quit ZAZU");

  handlers::apply_wallet_list(a, std::vector<zazu_proto::WalletResponse>{});
  EXPECT_EQ(labels(a), before);
  EXPECT_EQ(a.palette.filtered[a.palette.selected].label, "Quit ZAZU");
}

TEST(Palette, ActionsOpenTheirViews) {
  app::App a;
  a.wallet_state.wallets = {wallet("w1", "Main")};
  a.wallet_state.selected = 3;  // out of range: refresh starts nothing
  auto run_cmd = [&](std::string_view label) {
    a.palette.open = true;
    handlers::refresh_palette_commands(a);
    for (std::size_t i = 0; i < a.palette.filtered.size(); ++i)
      if (a.palette.filtered[i].label == label) a.palette.selected = i;
    handlers::run_palette_command(a);
  };
  run_cmd("Refresh Balance");
  EXPECT_EQ(a.screen, Screen::Wallets);
  EXPECT_TRUE(a.wallet_state.balance_in_flight.empty());
  run_cmd("Import Wallet");
  EXPECT_EQ(a.wallet_state.view, app::WalletView::SelectChainNetwork);
  EXPECT_FALSE(a.wallet_state.create_mode);
  run_cmd("Pair with DApp");
  EXPECT_EQ(a.screen, Screen::DApps);
  EXPECT_EQ(a.wc_state.popup, app::DappsPopup::Pair);
  a.content_focus = false;
  run_cmd("Hide/Show Sidebar");
  EXPECT_TRUE(a.sidebar.hidden);
  EXPECT_TRUE(a.content_focus);
  a.log_view.unseen_alerts = 4;
  run_cmd("Go to Logs");
  EXPECT_EQ(a.log_view.unseen_alerts, 0u);
  run_cmd("Quit ZAZU");
  EXPECT_TRUE(a.should_quit);
}

TEST(Dispatch, HelpGlobalBindingsAndFocus) {
  app::App a;
  handlers::rebuild_sidebar_state(a);
  // Help takes every key; q closes it without quitting.
  press(a, U'?');
  EXPECT_TRUE(a.help_open);
  press(a, U'p', zazu_term::kControl);
  press(a, U'b', zazu_term::kControl);
  EXPECT_FALSE(a.palette.open);
  EXPECT_FALSE(a.sidebar.hidden);
  press(a, U'q');
  EXPECT_FALSE(a.help_open);
  EXPECT_FALSE(a.should_quit);
  // Shift+space and Ctrl+space do not open the palette.
  press(a, U' ', zazu_term::kShift);
  press(a, U' ', zazu_term::kControl);
  EXPECT_FALSE(a.palette.open);
  // Hiding the focused sidebar moves the focus to the screen; showing it leaves it there.
  press(a, U'b', zazu_term::kControl);
  EXPECT_TRUE(a.sidebar.hidden);
  EXPECT_TRUE(a.content_focus);
  press(a, U'b', zazu_term::kControl);
  EXPECT_FALSE(a.sidebar.hidden);
  EXPECT_TRUE(a.content_focus);
  // Enter is Enter: a Ctrl+m binding would never see it.
  press(a, KeyCode::Enter);
  EXPECT_TRUE(a.content_focus);
  // Esc on a root view: the sidebar, on the current screen's row.
  a.screen = Screen::Logs;
  press(a, KeyCode::Escape);
  EXPECT_FALSE(a.content_focus);
  EXPECT_EQ(a.sidebar.items[a.sidebar.selected].kind, Kind::Logs);
  // Dashboard: h flips hidden balances and logs it at debug level.
  a.screen = Screen::Dashboard;
  a.content_focus = true;
  a.config.settings.log_level = zazu_config::LogLevel::Debug;
  press(a, U'h');
  EXPECT_TRUE(a.config.settings.hide_balance);
  EXPECT_EQ(a.logs.back().message, "Balance display: hidden");
  press(a, U'q');
  EXPECT_TRUE(a.should_quit);
}

TEST(Dispatch, TextEntryTakesGlobalKeys) {
  app::App a;
  a.screen = Screen::Settings;
  a.content_focus = true;
  a.settings_state.selected = 8;
  press(a, KeyCode::Enter);  // start editing Devnet RPC
  ASSERT_TRUE(a.settings_state.editing());
  EXPECT_EQ(handlers::current_input_mode(a), app::InputMode::TextEntry);
  press(a, U'q');
  press(a, U'?');
  press(a, U' ');
  press(a, U'p', zazu_term::kControl);
  EXPECT_FALSE(a.should_quit);
  EXPECT_FALSE(a.help_open);
  EXPECT_FALSE(a.palette.open);
  EXPECT_EQ(a.settings_state.input.value(), "q? ");
  // A paste goes into the field; outside text entry it is dropped.
  handlers::dispatch_paste(a, "http://x\n");
  EXPECT_EQ(a.settings_state.input.value(), "q? http://x");
  press(a, KeyCode::Escape);
  EXPECT_FALSE(a.settings_state.editing());
  handlers::dispatch_paste(a, "qqq");
  EXPECT_FALSE(a.should_quit);
}

// The status bar's hints are those of what has the keys: Esc on the wallet
// list gives them to the sidebar, and the list's keys are no longer offered.
TEST(Dispatch, TheHintsFollowTheFocus) {
  app::App a;
  a.screen = Screen::Wallets;
  a.content_focus = true;
  list_wallets(a, {wallet("w1", "Main")});
  handlers::rebuild_sidebar_state(a);
  EXPECT_NE(ui::status_hint_text(a).find("Xfer"), std::string::npos) << ui::status_hint_text(a);
  press(a, KeyCode::Escape);
  ASSERT_FALSE(a.content_focus);
  const std::string hints = ui::status_hint_text(a);
  EXPECT_EQ(hints.find("Xfer"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("Swap"), std::string::npos) << hints;
  EXPECT_NE(hints.find("[↑↓]Navigate [Enter]Open [←→]Collapse/Expand [q]Quit"), std::string::npos) << hints;
  // The keys back to the list: its hints again.
  press(a, KeyCode::Enter);
  ASSERT_TRUE(a.content_focus);
  EXPECT_NE(ui::status_hint_text(a).find("Xfer"), std::string::npos);
}

TEST(Sidebar, RowsKeysAndSync) {
  app::App a;
  list_wallets(a, {wallet("w1", "Main", true, "mainnet"), wallet("w2", "Other"), wallet("w3", "Pinned2", true)});
  a.wallet_state.token_lists["w1"] = {zazu_wallet::TokenBalance{}, zazu_wallet::TokenBalance{}};
  a.wallet_state.token_lists["w1"][0].symbol = "USDC";
  handlers::rebuild_sidebar_state(a);
  std::vector<Kind> kinds;
  for (const auto& i : a.sidebar.items) kinds.push_back(i.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Dashboard, Kind::Wallets, Kind::PinnedWallet, Kind::PinnedWallet,
                                      Kind::Contacts, Kind::Keys, Kind::DApps, Kind::Requests, Kind::Logs,
                                      Kind::Settings}));
  EXPECT_EQ(a.sidebar.items[2].label, "MAINNET");
  EXPECT_EQ(a.sidebar.items[3].label, "DEVNET");
  // Expanding a pinned wallet whose tokens are known adds its token rows.
  a.sidebar.selected = 2;
  press(a, KeyCode::Right);
  ASSERT_EQ(a.sidebar.items.size(), 12u);
  EXPECT_EQ(a.sidebar.items[3].label, "USDC");
  EXPECT_EQ(a.sidebar.items[4].label, "Unknown");
  EXPECT_FALSE(a.wallet_state.tokens_loading);
  // Expanding one whose tokens are not known starts a refresh and adds nothing yet.
  a.sidebar.selected = 5;
  press(a, U'l');
  EXPECT_TRUE(a.wallet_state.tokens_loading);
  EXPECT_EQ(a.sidebar.items.size(), 12u);
  // Right on an expanded row moves the focus to the screen.
  press(a, KeyCode::Right);
  EXPECT_TRUE(a.content_focus);
  a.content_focus = false;
  // Collapsing the wallets header hides its rows; the selection stays put.
  a.sidebar.selected = 1;
  press(a, KeyCode::Left);
  EXPECT_EQ(a.sidebar.items.size(), 8u);
  EXPECT_EQ(a.sidebar.selected, 1u);
  // A plain space opens the palette while the screen is in normal mode,
  // even with the sidebar focused.
  press(a, U' ');
  EXPECT_TRUE(a.palette.open);
  press(a, KeyCode::Escape);
  handlers::handle_sidebar_key(a, KeyEvent::character(U' '));  // as it gets a space when the screen takes text
  EXPECT_EQ(a.sidebar.items.size(), 12u);
  // Opening a token row: the wallet's details, the token, its scroll.
  a.sidebar.selected = 4;
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.screen, Screen::Wallets);
  EXPECT_EQ(a.wallet_state.view, app::WalletView::Details);
  EXPECT_EQ(a.wallet_state.target_wallet, "w1");
  EXPECT_EQ(a.wallet_state.selected_token, 1u);
  EXPECT_EQ(a.wallet_state.token_scroll, 0u);
  // End, Home and the sync to the current screen.
  a.content_focus = false;
  press(a, U'G');
  EXPECT_EQ(a.sidebar.selected, a.sidebar.items.size() - 1);
  press(a, U'g');
  EXPECT_EQ(a.sidebar.selected, 0u);
  handlers::sync_sidebar_to_tab(a);
  EXPECT_EQ(a.sidebar.items[a.sidebar.selected].kind, Kind::Wallets);
  // The Logs row clears the alert count.
  a.log_view.unseen_alerts = 3;
  press(a, U'G');
  press(a, U'k');
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.screen, Screen::Logs);
  EXPECT_EQ(a.log_view.unseen_alerts, 0u);
}

}  // namespace
}  // namespace zazu_tui::testing
