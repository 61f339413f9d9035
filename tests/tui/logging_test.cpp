// The application log, its file and rotation, the Logs screen's keys, and
// the Settings screen's keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../common/files.hpp"
#include "../common/temp_dir.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/tui.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

namespace fs = std::filesystem;
using zazu_config::LogLevel;
using zazu_logs::LogAction;

using zazu_test::TempDir;
using zazu_test::read_file;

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

TEST(Settings, RowsCycleAndSaveThroughTheWriter) {
  app::App a;
  std::vector<std::uint64_t> writes;
  a.write_config = [&](std::uint64_t seq, zazu_config::Config::Texts) { writes.push_back(seq); };
  a.screen = app::Screen::Settings;
  a.content_focus = true;
  for (int i = 0; i < 12; ++i) press(a, KeyCode::Down);
  EXPECT_EQ(a.settings_state.selected, 11u);
  press(a, U'g');
  press(a, KeyCode::Enter);  // Hide Balances
  EXPECT_TRUE(a.config.settings.hide_balance);
  ASSERT_EQ(writes.size(), 1u);
  // Nothing claims success before the writer answers.
  EXPECT_FALSE(a.settings_state.message);
  handlers::apply_config_saved(a, app::ConfigSaveResult{1, std::nullopt});
  EXPECT_EQ(a.settings_state.message, "Settings saved");
  // An older answer after a newer save does not speak for it. (A plain
  // space opens the palette on a screen in normal mode, so Enter it is.)
  press(a, KeyCode::Enter);
  press(a, KeyCode::Enter);
  a.settings_state.message.reset();
  handlers::apply_config_saved(a, app::ConfigSaveResult{2, std::nullopt});
  EXPECT_FALSE(a.settings_state.message);
  handlers::apply_config_saved(a, app::ConfigSaveResult{3, std::string("database error: disk I/O error")});
  EXPECT_EQ(a.settings_state.message, "Save failed: database error: disk I/O error");
  // Cycles.
  a.config.settings.log_max_size_mb = 3;
  a.settings_state.selected = 7;
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.config.settings.log_max_size_mb, 0u);
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.config.settings.log_max_size_mb, 1u);
  a.config.settings.max_log_entries = 100000;
  a.settings_state.selected = 4;
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.config.settings.max_log_entries, 1000u);
  a.config.settings.log_level = LogLevel::Off;
  a.settings_state.selected = 3;
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.config.settings.log_level, LogLevel::Debug);
  a.settings_state.selected = 2;
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.config.settings.theme, zazu_config::ThemeFlavor::Latte);
  EXPECT_EQ(a.theme.base, zazu_term::Color::hex(0xeff1f5));
  // Text rows: blanks store none; Esc keeps the old value and does not save.
  a.settings_state.selected = 8;
  a.config.wallet.solana.overrides.devnet_rpc_url = "http://old";
  const auto before = writes.size();
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.settings_state.devnet_rpc_input.value(), "http://old");
  press(a, U'x');
  press(a, KeyCode::Escape);
  EXPECT_EQ(a.config.wallet.solana.overrides.devnet_rpc_url, "http://old");
  EXPECT_EQ(writes.size(), before);
  press(a, KeyCode::Enter);  // start editing again: the first key is not typed
  EXPECT_EQ(a.settings_state.devnet_rpc_input.value(), "http://old");
  a.settings_state.devnet_rpc_input.clear();
  press(a, U' ');
  press(a, U' ');
  press(a, KeyCode::Enter);
  EXPECT_FALSE(a.config.wallet.solana.overrides.devnet_rpc_url);
  EXPECT_EQ(writes.size(), before + 1);
  // Backspace clears the path row and saves; on a toggle row it does nothing.
  a.config.settings.log_file_path = "/x/y.log";
  a.settings_state.selected = 6;
  press(a, KeyCode::Backspace);
  EXPECT_FALSE(a.config.settings.log_file_path);
  a.settings_state.selected = 0;
  const auto n = writes.size();
  press(a, KeyCode::Backspace);
  EXPECT_EQ(writes.size(), n);
}

}  // namespace
}  // namespace zazu_tui::testing
