// The frame drawing, compared cell by cell.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/settings_rows.hpp"
#include "tui/term/unicode.hpp"
#include "tui/ui/ui.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

using zazu_term::Color;

app::App fresh() {
  app::App a;
  a.config.settings.show_dashboard_animation = false;
  a.device_name = "quiet-otter";
  handlers::rebuild_sidebar_state(a);
  return a;
}

TEST(Frame, TooSmallShowsOnlyTheMessage) {
  app::App a = fresh();
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{39, 24}, {80, 9}}) {
    const auto b = frame(a, w, h);
    const std::uint16_t mid = h / 2;
    for (std::uint16_t y = 0; y < h; ++y) {
      const std::string row = trim_right(b.row_text(y));
      if (y == mid) {
        EXPECT_NE(row.find("Terminal too small (min 40x10)"), std::string::npos);
      } else {
        EXPECT_EQ(row, "");
      }
    }
    const auto msg = b.row_text(mid).find('T');
    EXPECT_EQ(b.at(static_cast<std::uint16_t>(msg), mid).fg, zazu_term::colors::kYellow);
    EXPECT_EQ(b.at(static_cast<std::uint16_t>(msg), mid).bg, zazu_term::colors::kBlack);
  }
  const auto ok = frame(a, 40, 10);
  EXPECT_EQ(ok.row_text(0).find("Terminal too small"), std::string::npos);
}

TEST(Frame, SidebarStatusBarAndHiddenSidebar) {
  app::App a = fresh();
  a.requests.pending_count = 0;
  const auto b = frame(a, 100, 30);
  const auto r = rows_of(b);
  // The sidebar: 25 columns with its right border, the title on top.
  EXPECT_EQ(r[0].substr(0, r[0].find("│")), " Explorer " + std::string(14, ' '));
  EXPECT_EQ(r[1].substr(0, r[1].find("│")), "▎ Dashboard" + std::string(13, ' '));
  EXPECT_EQ(r[2].substr(0, r[2].find("│")).find("─"), 0u);
  EXPECT_NE(r[24].find("  Logs"), std::string::npos);
  // The status bar is the last three rows; a hint line wider than the bar
  // leaves out the sidebar's focus key and keeps the palette's. The sidebar
  // has the keys at first: the hints are its keys, not the dashboard's.
  EXPECT_EQ(r[27].find("┌"), 0u);
  EXPECT_EQ(r[29].find("└"), 0u);
  EXPECT_NE(r[28].find("[Space/Ctrl+p]Cmd [?]Help [↑↓]Navigate [Enter]Open [←→]Collapse/Expand [q]Quit│"),
            std::string::npos)
      << r[28];
  EXPECT_EQ(r[28].find("Focus Sidebar"), std::string::npos) << r[28];
  EXPECT_EQ(r[28].find("[h]Hide/Show Balance"), std::string::npos) << r[28];
  // At 80 x 24 the palette's key is still there.
  const auto small = rows_of(frame(a, 80, 24));
  EXPECT_NE(small[22].find("[Space/Ctrl+p]Cmd"), std::string::npos) << small[22];
  // Keys are bold yellow.
  const auto x = static_cast<std::uint16_t>(zazu_term::display_width(r[28].substr(0, r[28].find("[q]"))));
  EXPECT_EQ(b.at(x, 28).fg, a.theme.yellow);
  EXPECT_EQ(b.at(x, 28).modifiers & zazu_term::kBold, zazu_term::kBold);
  // The screen has the keys: its own hints.
  a.content_focus = true;
  EXPECT_NE(rows_of(frame(a, 100, 30))[28].find("[?]Help [h]Hide/Show Balance [q]Quit│"), std::string::npos);
  // With the sidebar hidden the dashboard starts at column 0.
  a.sidebar.hidden = true;
  const auto h = frame(a, 100, 30);
  EXPECT_EQ(h.row_text(0).find("┌ Dashboard ─"), 0u);
}

// The loop redraws a frame by itself only while something on it moves.
TEST(Frame, AnimatesOnlyWithTheRainShownOrASpinner) {
  app::App a = fresh();
  EXPECT_FALSE(ui::frame_animates(a));
  a.config.settings.show_dashboard_animation = true;
  EXPECT_TRUE(ui::frame_animates(a));
  a.screen = app::Screen::Requests;
  EXPECT_FALSE(ui::frame_animates(a));
  a.wallet_state.balance_in_flight.insert("w1");
  EXPECT_TRUE(ui::frame_animates(a));
}

TEST(StatusBar, TextsByScreenAndPendingNotice) {
  app::App a = fresh();
  a.screen = app::Screen::Settings;
  a.content_focus = true;
  EXPECT_EQ(ui::status_hint_text(a),
            "[Space/Ctrl+p]Cmd [Ctrl+f]Focus Sidebar [Ctrl+b]Toggle Sidebar [?]Help [↑↓]Navigate [Enter]Edit");
  a.config.settings.vim_mode = true;
  EXPECT_NE(ui::status_hint_text(a).find("[?]Help [↑↓/jk]Navigate [Enter]Edit"), std::string::npos);
  a.screen = app::Screen::Logs;
  EXPECT_NE(ui::status_hint_text(a).find("[↑↓/jk]Scroll [G]End [f]Follow [c]Copy"), std::string::npos);
  a.requests.pending_count = 1;
  EXPECT_EQ(ui::status_hint_text(a), " 1 pending request - [Space/Ctrl+p] Cmd to review ");
  a.requests.pending_count = 2;
  EXPECT_EQ(ui::status_hint_text(a), " 2 pending requests - [Space/Ctrl+p] Cmd to review ");
  const auto b = frame(a, 100, 30);
  const std::string row = b.row_text(28);
  EXPECT_NE(row.find(" 2 pending requests - [Space/Ctrl+p] Cmd to review "), std::string::npos);
  const auto x = static_cast<std::uint16_t>(zazu_term::display_width(row.substr(0, row.find("2 pending"))));
  EXPECT_EQ(b.at(x, 28).bg, a.theme.yellow);
  // Dark text on the yellow (light selection text on it read at 1.2:1).
  EXPECT_EQ(b.at(x, 28).fg, a.theme.notice_fg);
  EXPECT_NE(b.at(x, 28).fg, a.theme.selection_fg);
  // A binding whose text holds "]" ends the key span early.
  a.requests.pending_count = 0;
  a.config.keybindings.show_help = zazu_config::KeyCombo::plain(U']');
  EXPECT_NE(ui::status_hint_text(a).find("[]]Help"), std::string::npos);
}

TEST(Help, LinesFollowBindingsAndScreen) {
  app::App a = fresh();
  a.screen = app::Screen::Logs;
  std::vector<std::string> text;
  for (const auto& l : ui::help_lines(a)) text.push_back(l.plain());
  EXPECT_EQ(text[1], "ZAZU - Human-in-the-Loop Wallet Authorization");
  EXPECT_EQ(text[6], "Global");
  EXPECT_EQ(text[8], "[Space/Ctrl+p] Command Palette");
  // The default focus key is one a terminal can send.
  EXPECT_EQ(text[9], "[Ctrl+f] Focus Sidebar");
  for (const auto& l : text) EXPECT_EQ(l.find("Note:"), std::string::npos) << l;
  // Ctrl+m is Enter in a terminal: bound to it, the help says so.
  a.config.keybindings.toggle_sidebar = zazu_config::KeyCombo::with_ctrl(U'm');
  text.clear();
  for (const auto& l : ui::help_lines(a)) text.push_back(l.plain());
  EXPECT_EQ(text[9], "[Ctrl+m] Focus Sidebar");
  EXPECT_EQ(text[13], "Note: Ctrl+m reaches a program as Enter, so \"Focus Sidebar\" cannot fire; bind it to another key.");
  EXPECT_EQ(text[15], "Logs");
  EXPECT_EQ(text[17], "[j/k] Scroll up/down");
  EXPECT_EQ(text[19], "[f] Toggle follow (auto-scroll)");
  EXPECT_EQ(text.back(), "[↑↓/PgUp/PgDn/Home/End] Scroll   Esc or ? to close");
  // A binding that can fire has no note; a rebound help key shows itself.
  a.config.keybindings.toggle_sidebar = zazu_config::KeyCombo::with_ctrl(U'o');
  a.config.keybindings.show_help = zazu_config::KeyCombo::plain(U'H');
  text.clear();
  for (const auto& l : ui::help_lines(a)) text.push_back(l.plain());
  EXPECT_EQ(text[10], "[Ctrl+b] Hide/Show Sidebar");
  EXPECT_EQ(text[11], "[H] This help");
  EXPECT_EQ(text[13], "");
  EXPECT_EQ(text[14], "Logs");
  // The popup: 80 x 24 on 100 x 30, its border on row 3.
  a.help_open = true;
  const auto b = frame(a, 100, 30);
  const std::string top = b.row_text(3);
  ASSERT_NE(top.find("┌ Help ─"), std::string::npos);
  EXPECT_EQ(zazu_term::display_width(top.substr(0, top.find("┌ Help"))), 10u);
  EXPECT_EQ(zazu_term::display_width(top.substr(top.find("┌ Help"), top.find("┐") + 3 - top.find("┌ Help"))), 80u);
}

TEST(Palette, PopupGeometryAndRows) {
  app::App a = fresh();
  a.palette.open = true;
  handlers::refresh_palette_commands(a);
  const auto b = frame(a, 80, 24);
  // 48 columns wide, from the third row, centred.
  const std::string top = b.row_text(2);
  EXPECT_NE(top.find("┌ Command Palette ─"), std::string::npos);
  EXPECT_EQ(zazu_term::display_width(top.substr(0, top.find("┌"))), 16u);
  EXPECT_EQ(zazu_term::display_width(top.substr(top.find("┌"), top.find("┐") + 3 - top.find("┌"))), 48u);
  const std::string r3 = b.row_text(3);
  EXPECT_NE(r3.find("│> "), std::string::npos);
  const std::string first = b.row_text(5);
  EXPECT_NE(first.find("│[1] Navigation Go to Dashboard  View portfolio│"), std::string::npos);
  EXPECT_EQ(b.at(static_cast<std::uint16_t>(zazu_term::display_width(first.substr(0, first.find("[1]")))), 5).bg,
            a.theme.palette_selection_bg);
  const auto item = ui::render_command_item(a.palette.commands[9], 9, a.theme);
  EXPECT_EQ(item.line.plain(), "    View       Toggle Balance Visibility  Show/hide wallet balances");
  const auto hint = ui::render_command_item(a.palette.commands[8], 8, a.theme);
  EXPECT_EQ(hint.line.plain(), "[9] View       Hide/Show Sidebar  Toggle sidebar visibility [Ctrl+b]");
  a.palette.query = "zzz";
  handlers::filter_palette_commands(a);
  EXPECT_NE(frame(a, 80, 24).row_text(5).find("No matching commands"), std::string::npos);
}

TEST(Dashboard, PortfolioAndCounters) {
  app::App a = fresh();
  auto text = [&] { return screen_text(frame(a, 100, 30)); };
  EXPECT_NE(text().find("Portfolio: No wallets"), std::string::npos);
  EXPECT_NE(text().find("Requests: 0 pending"), std::string::npos);
  EXPECT_NE(text().find("Device: quiet-otter"), std::string::npos);
  list_wallets(a, {wallet("w1", "a", false, std::nullopt, 1'500'000'000)});
  a.wallet_state.balances_read = {"w1", "w2", "w3"};
  EXPECT_NE(text().find("Portfolio (1 wallets)"), std::string::npos);
  EXPECT_NE(text().find("  SOL/Dev: 1.5000"), std::string::npos);
  EXPECT_NE(text().find("  Total: 0 SOL"), std::string::npos);
  auto three = a.wallet_state.wallets;
  three.push_back(wallet("w2", "b", false, "Mainnet", 2'000'000'000));
  three.push_back(wallet("w3", "c", false, "mainnet", 0));
  list_wallets(a, three);
  a.sol_price = 150.5;
  const std::string t = text();
  // Grouped by the network the daemon gave: "Mainnet" and "mainnet" are one.
  EXPECT_NE(t.find("  SOL/Main: 2.0000"), std::string::npos);
  EXPECT_EQ(t.find("  SOL/Main: 0.0000"), std::string::npos);
  EXPECT_NE(t.find("  Total: 2.0000 SOL (~$301.00)"), std::string::npos);
  // A mainnet wallet whose balance is not read yet is not counted as 0.
  three.push_back(wallet("w4", "d", false, "mainnet", 0));
  list_wallets(a, three);
  const std::string u = text();
  EXPECT_NE(u.find("  Total: 2.0000 SOL + … (1 unread)"), std::string::npos) << u;
  EXPECT_NE(u.find("  SOL/Main: 2.0000 + … (1 unread)"), std::string::npos) << u;
  // With mainnet configured, the wallet without a cluster of its own is on
  // mainnet and counts in the total.
  zazu_config::SolanaConfig mainnet;
  mainnet.network = zazu_config::SolanaNetwork::Mainnet;
  list_wallets(a, three, mainnet);
  EXPECT_NE(text().find("  SOL/Main: 3.5000 + … (1 unread)"), std::string::npos) << text();
  EXPECT_NE(text().find("  Total: 3.5000 SOL + … (1 unread)"), std::string::npos) << text();
  // Nothing read yet: no figure at all, never a 0 beside the unread.
  a.wallet_state.balances_read.clear();
  EXPECT_NE(text().find("  SOL/Main: … (4 unread)"), std::string::npos) << text();
  EXPECT_NE(text().find("  Total: … (4 unread)"), std::string::npos) << text();
  EXPECT_EQ(text().find("0.0000"), std::string::npos) << text();
  a.wallet_state.balances_read = {"w1", "w2", "w3"};
  a.config.settings.hide_balance = true;
  EXPECT_NE(text().find("  Balance hidden"), std::string::npos);
  // The static banner below the panel.
  EXPECT_NE(text().find("Zave Rovu, Deri Viver, OZ-Uvuzaziv"), std::string::npos);
}

TEST(Dashboard, AnimationDrawsRainLetterAndBanner) {
  app::App a = fresh();
  a.config.settings.show_dashboard_animation = true;
  a.animation_frame = 10;
  app::MatrixDrop d;
  d.x = 40.7f;
  d.y = 20.2f;
  d.direction = 0;
  d.length = 3;
  for (auto& c : d.chars) c = U'7';
  a.matrix_drops = {d};
  const auto b = frame(a, 100, 40);
  // The head at the truncated position, the trail above it.
  EXPECT_EQ(b.at(40, 20).symbol, "7");
  EXPECT_EQ(b.at(40, 20).fg, a.theme.rain_head);
  EXPECT_EQ(b.at(40, 19).fg, a.theme.rain_trail);
  EXPECT_EQ(b.at(40, 18).fg, a.theme.rain_trail);
  const std::string t = screen_text(b);
  EXPECT_NE(t.find("███████╗ █████╗ ███████╗██╗   ██╗"), std::string::npos);
  EXPECT_NE(t.find("Zerir-aveda Vivodu zevo ZE Dozade Diduv Izod Erididi"), std::string::npos);
  // Some of the turning letter is drawn from the depth ramp.
  EXPECT_NE(t.find_first_of(".,-~:;=!*#$@M", t.find("│", t.find("Device"))), std::string::npos);
}

TEST(LogsScreen, ListTitleAndDetail) {
  app::App a = fresh();
  a.logs.clear();
  a.screen = app::Screen::Logs;
  std::string t = screen_text(frame(a, 100, 30));
  EXPECT_NE(t.find("┌ Logs(↑↓/jk=nav, f=follow, w=wrap, r=raw, c=copy, G=end) "), std::string::npos);
  EXPECT_NE(t.find("No logs yet."), std::string::npos);
  EXPECT_NE(t.find("Select a log entry to view details"), std::string::npos);
  EXPECT_NE(t.find("┌ Detail [Human] [wrap] ─"), std::string::npos);
  for (int i = 0; i < 3; ++i) handlers::log_warn(a, "warning " + std::to_string(i));
  a.log_view.raw = true;
  const auto b = frame(a, 100, 30);
  t = screen_text(b);
  EXPECT_NE(t.find("┌ Logs (3/3 [FOLLOW]) (↑↓/jk=nav"), std::string::npos);
  EXPECT_NE(t.find("┌ Detail [JSON] [wrap] ─"), std::string::npos);
  EXPECT_NE(t.find("\"message\": \"warning 2\""), std::string::npos);
  EXPECT_EQ(a.log_view.visible_rows, 11u);  // 27 rows of pane, 13 for the list, 2 borders
  // The selected row is reversed, in its level's colour.
  const auto r = rows_of(b);
  for (std::uint16_t y = 0; y < r.size(); ++y) {
    const auto pos = r[y].find("warning 2");
    if (pos == std::string::npos || r[y].find("[W]") == std::string::npos) continue;
    const auto x = static_cast<std::uint16_t>(zazu_term::display_width(r[y].substr(0, pos)));
    EXPECT_EQ(b.at(x, y).fg, a.theme.yellow);
    EXPECT_EQ(b.at(x, y).modifiers & zazu_term::kReversed, zazu_term::kReversed);
  }
}

TEST(SettingsScreen, RowsAndInformation) {
  app::App a = fresh();
  std::vector<std::string> rows;
  for (const auto& l : ui::settings_rows(a)) rows.push_back(l.plain());
  ASSERT_EQ(rows.size(), 26u);
  EXPECT_EQ(rows[2], ">Hide Balances: [OFF]");
  EXPECT_EQ(rows[3], "  Animation: [OFF]");
  EXPECT_EQ(rows[4], "  Theme: Mocha");
  EXPECT_EQ(rows[14], "  Path: (default)");
  EXPECT_EQ(rows[15], "  Max Size: OFF (no limit)");
  EXPECT_EQ(rows[25], "  [Save Settings]");
  a.config.settings.hide_balance = true;
  a.settings_state.selected = 2;
  a.config.wallet.solana.overrides.mainnet_rpc_url = "https://a-very-long-mainnet-endp....example/rpc";
  a.settings_state.message = "Settings saved";
  rows.clear();
  const auto lines = ui::settings_rows(a);
  for (const auto& l : lines) rows.push_back(l.plain());
  ASSERT_EQ(rows.size(), 26u);
  EXPECT_EQ(rows[2], "  Hide Balances: [ON (privacy)]");
  EXPECT_EQ(lines[2].spans.back().style.fg, a.theme.red);
  EXPECT_EQ(rows[4], ">Theme: Mocha <>");
  EXPECT_EQ(rows[21], "  Mainnet RPC: https://a-very-long-mainnet-endp...");
  // At 80x24 the list scrolls to its selected row, and what the last change
  // came to stays in sight below it.
  a.screen = app::Screen::Settings;
  a.settings_state.selected = handlers::settings_row_count() - 1;
  const std::string small = screen_text(frame(a, 80, 24));
  EXPECT_NE(small.find(">[Save Settings]"), std::string::npos) << small;
  EXPECT_NE(small.find("Settings saved"), std::string::npos) << small;
  a.settings_state.selected = 0;
  const std::string top = screen_text(frame(a, 80, 24));
  EXPECT_NE(top.find(">Hide Balances"), std::string::npos) << top;
  EXPECT_NE(top.find("Settings saved"), std::string::npos) << top;
  const auto info = ui::settings_info_rows(a);
  std::string all;
  for (const auto& l : info) all += l.plain() + "\n";
  EXPECT_NE(all.find("  Name: quiet-otter\n"), std::string::npos);
  EXPECT_NE(all.find("  Command Palette: Space / Ctrl+p\n"), std::string::npos);
  EXPECT_NE(all.find("  Close Empty: z\n"), std::string::npos);
  EXPECT_NE(all.find("  Log File: not configured\n"), std::string::npos);
}

// Balances shown or hidden here with the dashboard's key are this
// terminal's view: the Settings row says what the daemon holds, also when
// the daemon's settings are read again unchanged.
TEST(SettingsScreen, HideBalancesSaysTheDaemonsValue) {
  app::App a = fresh();
  zazu_proto::SettingsView held;
  held.theme = "Mocha";
  held.log_level = "Info";
  held.hide_balance = true;
  handlers::apply_settings_view(a, held);
  ASSERT_TRUE(a.config.settings.hide_balance);
  const auto row = [&a] { return ui::settings_rows(a)[2].plain(); };
  EXPECT_EQ(row(), ">Hide Balances: [ON (privacy)]");
  handlers::handle_dashboard_key(a, KeyEvent::character(U'h'));
  EXPECT_FALSE(a.config.settings.hide_balance);
  EXPECT_EQ(row(), ">Hide Balances: [ON (privacy)]");
  handlers::apply_settings_view(a, held);
  EXPECT_FALSE(a.config.settings.hide_balance);
  EXPECT_EQ(row(), ">Hide Balances: [ON (privacy)]");
  // Turned off elsewhere: shown so here, and the view follows.
  held.hide_balance = false;
  handlers::apply_settings_view(a, held);
  EXPECT_EQ(row(), ">Hide Balances: [OFF]");
  EXPECT_FALSE(a.config.settings.hide_balance);
}

// A wallet's token panel counts what it shows: at any height, one with no
// room for a single token row gives the count alone, never "(1-0 of 2)".
TEST(WalletDetails, TheTokenPanelNeverCountsRowsItDoesNotShow) {
  app::App a = fresh();
  list_wallets(a, {wallet("11111111-1111-4111-8111-111111111111", "Main")});
  a.screen = app::Screen::Wallets;
  a.content_focus = true;
  a.wallet_state.view = app::WalletView::Details;
  a.wallet_state.token_lists["11111111-1111-4111-8111-111111111111"] = {
      zazu_wallet::TokenBalance::create("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "A1", 5, 6, "USDC", "USD Coin"),
      zazu_wallet::TokenBalance::create("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB", "A2", 7, 6, "USDT", "Tether")};
  bool counted = false;
  for (std::uint16_t rows = 10; rows <= 50; ++rows) {
    for (std::uint16_t cols : {80, 120, 200}) {
      const std::string text = screen_text(frame(a, cols, rows));
      EXPECT_EQ(text.find("-0 of "), std::string::npos) << cols << "x" << rows << "\n" << text;
      counted = counted || text.find("of 2)") != std::string::npos || text.find("(2 token accounts") != std::string::npos;
    }
  }
  EXPECT_TRUE(counted);
}

TEST(Common, TruncateShortenAndHighlight) {
  EXPECT_EQ(ui::truncate_str("Trading Wallet Main", 16), "Trading Walle...");
  EXPECT_EQ(ui::truncate_str("Caf\xc3\xa9 wallet", 7), "Caf...");
  EXPECT_EQ(ui::truncate_str("exactly", 7), "exactly");
  for (std::size_t b : {0, 1, 2, 3}) EXPECT_EQ(ui::truncate_str("longer", b), "...");
  EXPECT_EQ(ui::shorten_middle("7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 20, 8, 8), "7xKXtg2C...uJosgAsU");
  EXPECT_EQ(ui::shorten_middle("12345678901234567890", 20, 8, 8), "12345678901234567890");
  EXPECT_EQ(ui::centered_rect(50, 30, zazu_term::Rect{0, 0, 100, 40}), (zazu_term::Rect{25, 14, 50, 12}));
  const theme::Theme t = theme::Theme::of_flavor(zazu_config::ThemeFlavor::Mocha);
  auto colour_of_value = [&](std::string_view line) { return ui::highlight_json_line(line, t).spans.back().style.fg; };
  EXPECT_EQ(colour_of_value("  \"a\": null,"), t.json_null);
  EXPECT_EQ(colour_of_value("  \"a\": nullable"), t.json_number);
  EXPECT_EQ(colour_of_value("  \"a\": \"x\""), t.json_string);
  EXPECT_EQ(colour_of_value("  \"a\": false"), t.json_bool);
  EXPECT_EQ(ui::highlight_json_line("  }", t).spans[0].style.fg, t.json_bracket);
  EXPECT_EQ(ui::highlight_human_line("  Signature: abc", t).spans[0].style.fg, t.sapphire);
  EXPECT_EQ(ui::highlight_human_line("  Sig: abc", t).spans.size(), 1u);
  EXPECT_EQ(ui::highlight_human_line("─── Action ───", t).spans[0].style.fg, t.mauve);
  const auto pw = ui::render_password_field("", "Password", t);
  EXPECT_EQ(pw.text[0].plain(), "> ▌");
  EXPECT_EQ(ui::render_password_field("\xc3\xa9\xc3\xa9", "Password", t).text[0].plain(), "> ****▌");
}

TEST(Contacts, RowsShortenAddresses) {
  app::App a = fresh();
  zazu_db::AddressBookRow c;
  c.name = "Bob";
  c.address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  c.network = "solana";
  const auto row = ui::render_contact_row(a, 0, c);
  EXPECT_EQ(row.cells[1].plain(), "7xKXtg2C...uJosgAsU");
  EXPECT_EQ(row.cells[3].plain(), "");
  EXPECT_EQ(row.style.bg, a.theme.selection_bg);
  EXPECT_EQ(ui::render_contact_row(a, 1, c).style.bg, a.theme.base);
}

}  // namespace
}  // namespace zazu_tui::testing
