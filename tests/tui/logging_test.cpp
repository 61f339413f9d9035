// The application log, its file and rotation, the Logs screen's keys, and
// the Settings screen's keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../common/files.hpp"
#include "../common/temp_dir.hpp"
#include "fake_daemon.hpp"
#include "json/json.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/settings_rows.hpp"
#include "tui/tui.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

namespace fs = std::filesystem;
using zazu_config::LogLevel;
using zazu_logs::LogAction;

using zazu_test::TempDir;
using zazu_test::read_file;

// Opens the Settings screen as a person does (the palette).
void run_palette_to_settings(app::App& a, FakeDaemon& d) {
  d.press(a, KeyEvent::character(U'p', zazu_term::kControl));
  d.press(a, "settings");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(a.screen, app::Screen::Settings);
}

TEST(Log, LevelsAlertsLimitAndFile) {
  TempDir dir;
  app::App a;
  a.logs.clear();
  handlers::set_log_file_path(a, (dir.path / "zazu.log").string());
  a.config.settings.log_level = LogLevel::Warn;
  handlers::log(a, "info line");
  handlers::log_warn(a, "warn line");
  EXPECT_EQ(log_messages(a), (std::vector<std::string>{"warn line"}));
  EXPECT_EQ(a.log_view.unseen_alerts, 1u);
  a.config.settings.log_level = LogLevel::Off;
  handlers::log_error(a, "error line");
  EXPECT_EQ(a.logs.size(), 1u);
  EXPECT_EQ(a.log_view.unseen_alerts, 2u);
  // Every entry reached the file, owner-only.
  const std::string file = read_file(dir.path / "zazu.log");
  EXPECT_NE(file.find("info line"), std::string::npos);
  EXPECT_NE(file.find("error line"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "zazu.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The list limit drops the oldest and keeps the view on the same entries.
  a.config.settings.log_level = LogLevel::Debug;
  a.config.settings.max_log_entries = 3;
  a.log_view.follow = false;
  handlers::log(a, "b");
  handlers::log(a, "c");
  a.log_view.selected = 2;
  a.log_view.scroll = 1;
  handlers::log(a, "d");
  EXPECT_EQ(log_messages(a), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(a.log_view.selected, 1u);
  EXPECT_EQ(a.log_view.scroll, 0u);
  // Transactions.
  using zazu_client::connection::Ended;
  handlers::log_transaction(a, Ended::Failed, std::string("w1"), std::nullopt, "1.5", "Rcpt", std::nullopt,
                            std::nullopt, std::nullopt);
  EXPECT_EQ(a.logs.back().message, "Transaction failed: unknown");
  EXPECT_EQ(a.logs.back().level, LogLevel::Error);
  EXPECT_EQ(a.logs.back().action, LogAction::SendFailed);
  EXPECT_EQ(a.logs.back().amount, "1.5");
  // Sent and not known to have landed: a warning, never "failed".
  handlers::log_transaction(a, Ended::NotConfirmed, std::string("w1"), std::nullopt, "1.5", "Rcpt", std::nullopt,
                            std::nullopt, std::string("Connection closed"));
  EXPECT_EQ(a.logs.back().message, "Transaction not confirmed: Connection closed - check the history before sending again");
  EXPECT_EQ(a.logs.back().level, LogLevel::Warn);
}

// What the daemon saw happen (a request waiting, a balance read after money
// moved) is the daemon's own line in the user log: a terminal shows it and
// does not write it again (with two terminals open, each wrote it). Of its
// own reads a terminal writes only the one its human asked for: a read it
// makes on its own (a wallet changed elsewhere, its refresh period up) is
// made by every open terminal, and shown, not written.
TEST(Log, WhatTheDaemonSawIsShownHereAndNotWrittenAgain) {
  TempDir dir;
  app::App a;
  a.logs.clear();
  a.config.settings.log_to_file = true;
  handlers::set_log_file_path(a, (dir.path / "zazu.log").string());
  const std::string id = "11111111-1111-4111-8111-111111111111";
  list_wallets(a, {wallet(id, "Main")});
  handlers::apply_daemon_event(a, zazu_proto::event::RequestReceived{"r-1", "wallet_list", "List wallets"});
  zazu_proto::event::BalanceUpdated moved;
  moved.wallet_id = id;
  moved.balance_lamports = 1'500'000'000;
  moved.balance_sol = "1.5";
  moved.as_of = "2026-12-15T16:00:00Z";
  handlers::apply_daemon_event(a, moved);
  const auto shown = log_messages(a);
  const auto has = [](const std::vector<std::string>& lines, std::string_view start) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
  };
  EXPECT_TRUE(has(shown, "New request pending: List wallets"));
  EXPECT_TRUE(has(shown, "Balance refreshed on "));
  std::string file = read_file(dir.path / "zazu.log");
  EXPECT_EQ(file.find("New request pending"), std::string::npos) << file;
  EXPECT_EQ(file.find("Balance refreshed"), std::string::npos) << file;

  // Reads this terminal made on its own, read or not.
  app::BalanceResult quiet{id, "devnet", std::uint64_t{1'750'000'000}};
  quiet.announce = false;
  handlers::apply_rpc_result(a, quiet);
  app::BalanceResult due{id, "devnet", std::string("the network could not be reached at 127.0.0.1:9")};
  handlers::apply_rpc_result(a, due);
  EXPECT_TRUE(has(log_messages(a), "Balance refreshed on devnet: 1750000000 lamports"));
  EXPECT_TRUE(has(log_messages(a), "Balance refresh failed: the network could not be reached at 127.0.0.1:9"));
  file = read_file(dir.path / "zazu.log");
  EXPECT_EQ(file.find("Balance refresh"), std::string::npos) << file;

  // The read its human asked for.
  app::BalanceResult asked{id, "devnet", std::uint64_t{2'000'000'000}};
  asked.asked = true;
  handlers::apply_rpc_result(a, asked);
  file = read_file(dir.path / "zazu.log");
  EXPECT_NE(file.find("Balance refreshed on devnet: 2000000000 lamports"), std::string::npos) << file;
  EXPECT_EQ(file.find("1750000000"), std::string::npos) << file;
}

TEST(Log, LoadingAFileWithBadLines) {
  TempDir dir;
  const fs::path file = dir.path / "zazu.log";
  auto good = [](const char* msg, const char* level) {
    return std::string(R"({"timestamp":"2026-01-02T03:04:05Z","level":")") + level +
           R"(","category":"system","action":"info","message":")" + msg + "\"}\n";
  };
  std::ofstream(file) << good("one", "info") << "\n" << "not json at all\n" << good("two", "warn")
                      << "{\"half\":\n" << good("three", "debug") << "\xff\xfe broken bytes\n";
  app::App a;
  handlers::set_log_file_path(a, file.string());
  handlers::load_logs_from_file(a);
  EXPECT_EQ(log_messages(a), (std::vector<std::string>{"one", "two", "Loaded 2 logs from file (3 lines skipped - old format or corrupted)",
                                                   "ZAZU TUI started. Waiting for requests..."}));
  EXPECT_EQ(a.log_view.selected, 3u);
  EXPECT_EQ(a.log_view.unseen_alerts, 0u);
  // No file: nothing loaded, the start-up entry of a fresh state stays alone.
  app::App b;
  handlers::set_log_file_path(b, (dir.path / "missing.log").string());
  handlers::load_logs_from_file(b);
  EXPECT_EQ(log_messages(b), (std::vector<std::string>{"ZAZU TUI started. Waiting for requests..."}));
  // Only unreadable lines: the longer load message with 0.
  std::ofstream(dir.path / "bad.log") << "x\ny\n";
  app::App c;
  handlers::set_log_file_path(c, (dir.path / "bad.log").string());
  handlers::load_logs_from_file(c);
  EXPECT_EQ(c.logs[0].message, "Loaded 0 logs from file (2 lines skipped - old format or corrupted)");
}

TEST(Log, RotationKeepsTheNewestHalf) {
  TempDir dir;
  const fs::path file = dir.path / "zazu.log";
  {
    std::ofstream out(file);
    const std::string line(100, 'x');
    for (int i = 0; i < 10382; ++i) out << line << "\n";
  }
  // 10,382 lines of 100 bytes: 1,048,582 bytes with the line feeds, just over 1 MiB.
  app::App a;
  a.config.settings.log_max_size_mb = 1;
  handlers::set_log_file_path(a, file.string());
  handlers::check_log_rotation(a);
  const std::string after = read_file(file);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 5190 + 1);  // kept lines and the rotation entry
  EXPECT_NE(after.find("Log file rotated: removed 5192 oldest entries, kept 5190"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "zazu.log.tmp"));
  // Within 30 s nothing is looked at again.
  std::ofstream(file, std::ios::app) << std::string(2 << 20, 'y') << "\n";
  const auto size = fs::file_size(file);
  handlers::check_log_rotation(a);
  EXPECT_EQ(fs::file_size(file), size);
  // A file of exactly the limit is not rotated.
  const fs::path exact = dir.path / "exact.log";
  std::ofstream(exact) << std::string(1048575, 'z') << "\n";
  app::App b;
  b.config.settings.log_max_size_mb = 1;
  handlers::set_log_file_path(b, exact.string());
  handlers::check_log_rotation(b);
  EXPECT_EQ(fs::file_size(exact), 1048576u);
}

TEST(LogsScreen, Keys) {
  app::App a;
  a.logs.clear();
  a.screen = app::Screen::Logs;
  a.content_focus = true;
  press(a, U'G');  // empty list
  EXPECT_EQ(a.log_view.selected, 0u);
  EXPECT_TRUE(a.log_view.follow);
  press(a, KeyCode::Down);
  EXPECT_EQ(a.log_view.selected, 0u);
  for (int i = 0; i < 30; ++i) handlers::log(a, "m" + std::to_string(i));
  a.log_view.visible_rows = 10;
  EXPECT_EQ(a.log_view.selected, 29u);
  press(a, U'k');
  EXPECT_FALSE(a.log_view.follow);
  EXPECT_EQ(a.log_view.selected, 28u);
  EXPECT_EQ(a.log_view.scroll, 19u);
  for (int i = 0; i < 15; ++i) press(a, KeyCode::PageDown);
  EXPECT_EQ(a.log_view.detail_scroll, 100u);
  press(a, U'g');
  EXPECT_EQ(a.log_view.selected, 0u);
  EXPECT_EQ(a.log_view.detail_scroll, 0u);
  press(a, U'w');
  press(a, U'r');
  EXPECT_FALSE(a.log_view.wrap);
  EXPECT_TRUE(a.log_view.raw);
  press(a, U'f');
  EXPECT_TRUE(a.log_view.follow);
  EXPECT_EQ(a.log_view.selected, 29u);
  press(a, U'c');  // no clipboard here: said in the status bar of this screen
  EXPECT_EQ(a.wallet_state.status_message, "Clipboard not available: nothing copied");
  EXPECT_EQ(a.notice, "Clipboard not available: nothing copied");
  EXPECT_NE(screen_text(frame(a, 100, 30)).find("Clipboard not available: nothing copied"), std::string::npos);
}

// The daemon's settings as GetSettings gives them.
zazu_proto::SettingsView daemon_settings() {
  zazu_proto::SettingsView v;
  v.theme = "Mocha";
  v.log_level = "Info";
  v.log_to_file = true;
  v.max_log_entries = 10000;
  v.show_dashboard_animation = true;
  return v;
}

std::string row_label(std::size_t i) { return std::string(handlers::settings_rows_table()[i].label); }
std::size_t row_named(std::string_view label) {
  const auto t = handlers::settings_rows_table();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].label == label) return i;
  throw std::runtime_error("no row " + std::string(label));
}

// Each row that changes a settings member names the member its step
// changes, and no other: what the daemon is sent is what the row changed.
TEST(Settings, EachRowSendsTheMemberItChanges) {
  using Kind = handlers::SettingsRowKind;
  const auto table = handlers::settings_rows_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    zazu_config::Config before;
    zazu_config::Config after = before;
    if (row.kind == Kind::Flag || row.kind == Kind::Cycle) {
      row.step(after.settings);
    } else if (row.kind == Kind::Text) {
      row.put(after, std::string("http://example.test/x"));
      EXPECT_EQ(row.text(after), "http://example.test/x") << row_label(i);
    } else {
      continue;
    }
    const auto b = zazu_json::to_value(before.settings), a = zazu_json::to_value(after.settings);
    std::vector<std::string> changed;
    for (const auto& [k, v] : a.items())
      if (b.at(k) != v) changed.push_back(k);
    if (row.member.name.empty()) {
      // An endpoint row: the settings stay, its own override changes.
      EXPECT_TRUE(changed.empty()) << row_label(i);
      ASSERT_TRUE(row.endpoint) << row_label(i);
      EXPECT_EQ(after.wallet.solana.overrides.*row.endpoint, "http://example.test/x") << row_label(i);
      after.wallet.solana.overrides.*row.endpoint = before.wallet.solana.overrides.*row.endpoint;
      EXPECT_EQ(zazu_json::to_value(before.wallet), zazu_json::to_value(after.wallet)) << row_label(i);
    } else {
      EXPECT_EQ(changed, std::vector<std::string>{std::string(row.member.name)}) << row_label(i);
    }
  }
}

// A change goes to the daemon as the one member it changes; the screen then
// shows what the daemon holds, including what another front end saved.
TEST(Settings, AChangeSendsOnlyItsMemberAndShowsWhatTheDaemonHolds) {
  app::App a;
  FakeDaemon d(a);
  auto held = daemon_settings();
  held.devnet_rpc_url = "http://devnet.other";  // saved elsewhere
  d.answer<cmd::GetSettings>(held);
  d.answer<cmd::UpdateSettings>(zazu_proto::Saved{});
  a.content_focus = true;
  run_palette_to_settings(a, d);
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"GetSettings"}));
  EXPECT_EQ(a.config.wallet.solana.overrides.devnet_rpc_url, "http://devnet.other");
  // Down past the end stops on the last row.
  for (std::size_t i = 0; i < handlers::settings_row_count() + 2; ++i) d.press(a, KeyEvent::named(KeyCode::Down));
  EXPECT_EQ(a.settings_state.selected, handlers::settings_row_count() - 1);
  d.press(a, "g");
  a.settings_state.selected = row_named("Animation");
  d.clear_sent();
  held.show_dashboard_animation = false;
  d.answer<cmd::GetSettings>(held);
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UpdateSettings", "GetSettings"}));
  EXPECT_EQ(nlohmann::json::parse(d.last("UpdateSettings")["action"]["params"]["settings_json"].get<std::string>()),
            (nlohmann::json{{"show_dashboard_animation", false}}));
  EXPECT_FALSE(a.config.settings.show_dashboard_animation);
  EXPECT_EQ(a.settings_state.message, "Settings saved");
  EXPECT_EQ(a.config.wallet.solana.overrides.devnet_rpc_url, "http://devnet.other");
  // A refused change says so, and the screen shows the daemon's value.
  d.clear_sent();
  d.fail_once<cmd::UpdateSettings>(app::CommandFailure{app::CommandFailure::Kind::Daemon, "Failed to save settings: disk I/O error", {}});
  a.settings_state.selected = row_named("Theme");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(nlohmann::json::parse(d.last("UpdateSettings")["action"]["params"]["settings_json"].get<std::string>()),
            (nlohmann::json{{"theme", "latte"}}));
  EXPECT_EQ(a.settings_state.message, "Save failed: Failed to save settings: disk I/O error");
  EXPECT_EQ(a.config.settings.theme, zazu_config::ThemeFlavor::Mocha);
  EXPECT_EQ(a.theme.base, theme::Theme::for_env(zazu_config::ThemeFlavor::Mocha).base);
  // Cycles start again from a value off their cycle; the theme is drawn at once.
  held.log_max_size_mb = 3;  // set elsewhere
  d.answer<cmd::GetSettings>(held);
  handlers::refresh_settings(a);
  d.settle(a);
  EXPECT_EQ(a.config.settings.log_max_size_mb, 3u);
  a.settings_state.selected = row_named("Max Size");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(nlohmann::json::parse(d.last("UpdateSettings")["action"]["params"]["settings_json"].get<std::string>()),
            (nlohmann::json{{"log_max_size_mb", 0}}));
  // Backspace clears a text row (sent as null); on a flag row it sends nothing.
  d.clear_sent();
  a.settings_state.selected = row_named("Path");
  d.press(a, KeyEvent::named(KeyCode::Backspace));
  EXPECT_EQ(nlohmann::json::parse(d.last("UpdateSettings")["action"]["params"]["settings_json"].get<std::string>()),
            (nlohmann::json{{"log_file_path", nullptr}}));
  d.clear_sent();
  a.settings_state.selected = row_named("Enabled");
  d.press(a, KeyEvent::named(KeyCode::Backspace));
  EXPECT_TRUE(d.sent.empty());
}

// An endpoint goes as the three overrides, the other two as the daemon holds
// them just before (another terminal's endpoint is kept); Esc sends nothing.
TEST(Settings, AnEndpointKeepsTheOthersTheDaemonHolds) {
  app::App a;
  FakeDaemon d(a);
  auto held = daemon_settings();
  d.answer<cmd::GetSettings>(held);
  d.answer<cmd::UpdateRpcOverrides>(zazu_proto::Saved{});
  d.answer<cmd::WalletList>({});
  a.content_focus = true;
  run_palette_to_settings(a, d);
  a.settings_state.selected = row_named("Devnet RPC");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_TRUE(a.settings_state.editing());
  d.press(a, "x");
  d.press(a, KeyEvent::named(KeyCode::Escape));
  EXPECT_FALSE(a.settings_state.editing());
  d.clear_sent();
  // Meanwhile another terminal saved a testnet endpoint.
  held.testnet_rpc_url = "http://testnet.other";
  d.answer_once<cmd::GetSettings>(held);
  held.devnet_rpc_url = "http://127.0.0.1:8899";
  d.answer<cmd::GetSettings>(held);
  d.press(a, KeyEvent::named(KeyCode::Enter));
  EXPECT_EQ(a.settings_state.input.value(), "");
  d.press(a, "  http://127.0.0.1:8899 ");
  d.press(a, KeyEvent::named(KeyCode::Enter));
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"GetSettings", "UpdateRpcOverrides", "WalletList", "GetSettings"}));
  const auto params = d.last("UpdateRpcOverrides")["action"]["params"];
  EXPECT_EQ(params["devnet_rpc_url"], "http://127.0.0.1:8899");
  EXPECT_EQ(params["testnet_rpc_url"], "http://testnet.other");
  EXPECT_TRUE(params["mainnet_rpc_url"].is_null());
  EXPECT_EQ(a.settings_state.message, "Settings saved");
  EXPECT_EQ(a.config.wallet.solana.overrides.testnet_rpc_url, "http://testnet.other");
}

// Balances hidden here with the dashboard's key (not saved) stay hidden when
// the daemon's settings are read again, until the daemon's value changes.
TEST(Settings, BalancesHiddenHereStayHiddenUntilTheDaemonsValueChanges) {
  app::App a;
  FakeDaemon d(a);
  auto held = daemon_settings();
  d.answer<cmd::GetSettings>(held);
  handlers::refresh_settings(a);
  d.settle(a);
  EXPECT_FALSE(a.config.settings.hide_balance);
  a.content_focus = true;
  d.press(a, "h");  // the dashboard's key
  ASSERT_TRUE(a.config.settings.hide_balance);
  handlers::refresh_settings(a);
  d.settle(a);
  EXPECT_TRUE(a.config.settings.hide_balance);
  // Hidden, then shown, elsewhere: the daemon's value now rules.
  held.hide_balance = true;
  d.answer<cmd::GetSettings>(held);
  handlers::refresh_settings(a);
  d.settle(a);
  held.hide_balance = false;
  d.answer<cmd::GetSettings>(held);
  handlers::refresh_settings(a);
  d.settle(a);
  EXPECT_FALSE(a.config.settings.hide_balance);
}

}  // namespace
}  // namespace zazu_tui::testing
