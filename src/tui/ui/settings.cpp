// The Settings screen: the settings list beside a read-only information panel.
#include <fstream>
#include <sstream>

#include "base/version.hpp"
#include "client/socket_paths.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_config::LogLevel;
using zazu_config::ThemeFlavor;
using zazu_term::Constraint;
using zazu_term::Direction;

namespace {

std::vector<Span> marker(bool selected, std::string_view label, const Theme& t) {
  const Style s = selected ? fg(t.yellow).bold() : Style{};
  return {Span(selected ? ">" : "  ", s), Span(std::string(label), s)};
}

Line section_header(std::string_view text) { return Line(std::string(text), Style{}.bold().underlined()); }

Line setting_item(std::string_view label, std::string_view value, bool selected, const Theme& t) {
  auto spans = marker(selected, label, t);
  spans.emplace_back(": ");
  spans.emplace_back("[" + std::string(value) + "]", fg(value == "ON" ? t.green : t.red));
  return Line(std::move(spans));
}

Line cycle_item(std::string_view label, std::string_view value, bool selected, const Theme& t) {
  auto spans = marker(selected, label, t);
  spans.emplace_back(": ");
  spans.emplace_back(std::string(value), fg(t.sapphire));
  if (selected) spans.emplace_back(" <>", fg(t.overlay0));
  return Line(std::move(spans));
}

Line text_item(std::string_view label, std::string_view value, bool selected, bool editing, const Theme& t) {
  auto spans = marker(selected, label, t);
  spans.emplace_back(": ");
  spans.emplace_back(std::string(value), fg(editing ? t.green : t.sapphire));
  if (editing) {
    spans.emplace_back(" (Enter/Esc)", fg(t.overlay0));
  } else if (selected) {
    spans.emplace_back(" (Enter/Bksp)", fg(t.overlay0));
  }
  return Line(std::move(spans));
}

Line info_item(std::string_view label, std::string_view value, Color label_color, Color value_color) {
  return Line(std::vector<Span>{Span("  " + std::string(label) + ": ", fg(label_color)), Span(std::string(value), fg(value_color))});
}

Line path_item(std::string_view label, std::string_view value, Color label_color) {
  return Line(std::vector<Span>{Span("  " + std::string(label) + ": ", fg(label_color)), Span(std::string(value))});
}

std::string_view theme_name(ThemeFlavor f) {
  switch (f) {
    case ThemeFlavor::Latte: return "Latte";
    case ThemeFlavor::Macchiato: return "Macchiato";
    case ThemeFlavor::Frappe: return "Frappe";
    default: return "Mocha";
  }
}

std::string_view level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "Debug";
    case LogLevel::Info: return "Info";
    case LogLevel::Warn: return "Warn";
    case LogLevel::Error: return "Error";
    default: return "Off";
  }
}

std::string shown(const std::optional<std::string>& v) { return v ? truncate_str(*v, 35) : std::string("(default)"); }

}  // namespace

std::vector<Line> settings_rows(const App& app) {
  const Theme& t = app.theme;
  const auto& s = app.config.settings;
  const auto& st = app.settings_state;
  const auto& o = app.config.wallet.solana.overrides;
  auto sel = [&](std::size_t row) { return st.selected == row; };
  auto text_row = [&](std::size_t row, std::string_view label, bool editing, const zazu_term::TextInput& input,
                      const std::optional<std::string>& value) {
    return text_item(label, editing ? input.value() + "|" : shown(value), sel(row), editing, t);
  };
  std::vector<Line> rows;
  rows.push_back(section_header("General"));
  rows.emplace_back();
  rows.push_back(setting_item("Hide Balances", s.hide_balance ? "ON (privacy)" : "OFF", sel(0), t));
  rows.push_back(setting_item("Animation", s.show_dashboard_animation ? "ON" : "OFF", sel(1), t));
  rows.push_back(cycle_item("Theme", theme_name(s.theme), sel(2), t));
  rows.emplace_back();
  rows.push_back(section_header("Logs"));
  rows.emplace_back();
  rows.push_back(cycle_item("Level", level_name(s.log_level), sel(3), t));
  rows.push_back(cycle_item("In-Memory Max Entries", std::to_string(s.max_log_entries), sel(4), t));
  rows.emplace_back();
  rows.push_back(section_header("Log File"));
  rows.emplace_back();
  rows.push_back(setting_item("Enabled", s.log_to_file ? "ON" : "OFF", sel(5), t));
  std::optional<std::string> path;
  if (s.log_file_path) path = s.log_file_path->string();
  rows.push_back(text_row(6, "Path", st.editing_log_path, st.log_path_input, path));
  rows.push_back(cycle_item("Max Size",
                            s.log_max_size_mb == 0 ? std::string("OFF (no limit)") : std::to_string(s.log_max_size_mb) + " MB",
                            sel(7), t));
  rows.emplace_back();
  rows.push_back(section_header("Chains > Solana"));
  rows.emplace_back();
  rows.push_back(text_row(8, "Devnet RPC", st.editing_devnet_rpc, st.devnet_rpc_input, o.devnet_rpc_url));
  rows.push_back(text_row(9, "Testnet RPC", st.editing_testnet_rpc, st.testnet_rpc_input, o.testnet_rpc_url));
  rows.push_back(text_row(10, "Mainnet RPC", st.editing_mainnet_rpc, st.mainnet_rpc_input, o.mainnet_rpc_url));
  rows.emplace_back();
  rows.push_back(section_header("Actions"));
  rows.emplace_back();
  {
    const Style ms = sel(11) ? fg(t.yellow).bold() : Style{};
    rows.push_back(Line(std::vector<Span>{Span(sel(11) ? ">" : "  ", ms), Span("[Save Settings]", ms)}));
  }
  if (st.message) {
    rows.emplace_back();
    rows.push_back(Line(*st.message, fg(t.green)));
  }
  return rows;
}

std::vector<Line> settings_info_rows(const App& app) {
  const Theme& t = app.theme;
  const auto& kb = app.config.keybindings;
  auto k = [](const zazu_config::KeyCombo& c) { return zazu_config::keybindings::to_string(c); };
  std::vector<Line> rows;
  auto section = [&](std::string_view h, bool first = false) {
    if (!first) rows.emplace_back();
    rows.push_back(section_header(h));
    rows.emplace_back();
  };
  section("Device", true);
  rows.push_back(info_item("Name", app.device_name, t.subtext0, t.green));
  section("Daemon");
  const auto dir = zazu_client::connection::default_socket_dir();
  const bool running = zazu_client::connection::is_daemon_running(dir);
  rows.push_back(info_item("Status", running ? "Running" : "Not running", t.subtext0, t.green));
  rows.push_back(info_item("Socket dir", dir.string(), t.subtext0, t.green));
  if (running) {
    std::ifstream in(dir / zazu_client::connection::kPidFileName, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      rows.push_back(info_item("PID", trim(text), t.subtext0, t.green));
    }
  }
  section("Version");
  for (const auto& [label, value] : zazu_base::full_version_info()) rows.push_back(info_item(label, value, t.subtext0, t.green));
  section("Navigation");
  rows.push_back(info_item("Command Palette", "Space / " + k(kb.toggle_palette), t.text, t.sapphire));
  rows.push_back(info_item("Focus Sidebar", k(kb.toggle_sidebar), t.text, t.sapphire));
  rows.push_back(info_item("Hide/Show Sidebar", k(kb.collapse_sidebar), t.text, t.sapphire));
  section("General");
  rows.push_back(info_item("Quit", k(kb.quit), t.text, t.sapphire));
  rows.push_back(info_item("Copy", k(kb.clipboard_copy), t.text, t.sapphire));
  section("Requests");
  rows.push_back(info_item("Approve", k(kb.approve), t.text, t.sapphire));
  rows.push_back(info_item("Deny", k(kb.deny), t.text, t.sapphire));
  rows.push_back(info_item("Delete", k(kb.delete_request), t.text, t.sapphire));
  section("Wallet Actions");
  const std::pair<std::string_view, const zazu_config::KeyCombo*> wallet_keys[] = {
      {"Create", &kb.wallet_create},        {"Import", &kb.wallet_import},
      {"Delete", &kb.wallet_delete},        {"Export Seed", &kb.wallet_show_seed},
      {"Swap", &kb.wallet_swap},            {"Receive", &kb.wallet_receive},
      {"Transfer", &kb.wallet_transfer},    {"Refresh Bal", &kb.wallet_refresh_balance},
      {"Rename", &kb.wallet_rename},        {"Pin", &kb.wallet_pin},
      {"History", &kb.wallet_history},      {"Tokens", &kb.wallet_toggle_tokens},
      {"Close Empty", &kb.wallet_close_empty}};
  for (const auto& [label, combo] : wallet_keys) rows.push_back(info_item(label, k(*combo), t.text, t.sapphire));
  section("Paths");
  rows.push_back(path_item("Config", handlers::config_dir_display(app), t.subtext0));
  rows.push_back(path_item("Data", handlers::data_dir_display(app), t.subtext0));
  std::string log_file = "not configured";
  if (app.log_file_path) {
    log_file = *app.log_file_path;
  } else if (app.config.settings.log_file_path) {
    log_file = app.config.settings.log_file_path->string();
  }
  rows.push_back(path_item("Log File", log_file, t.subtext0));
  rows.push_back(path_item("Socket", app.socket_path, t.subtext0));
  return rows;
}

void draw_settings(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto halves = zazu_term::split(area, Direction::Horizontal, {Constraint::percentage(50), Constraint::percentage(50)});
  auto draw_list = [&](Rect r, std::string_view title, std::vector<Line> lines) {
    zazu_term::List list;
    list.style = panel(t);
    list.block = titled_block(title, panel(t));
    for (auto& l : lines) list.items.push_back({std::move(l), {}});
    list.render(r, buf);
  };
  draw_list(halves[0], "Settings (up/down Enter to edit)", settings_rows(app));
  draw_list(halves[1], "Information (read-only)", settings_info_rows(app));
}

}  // namespace zazu_tui::ui
