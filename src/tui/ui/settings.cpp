// The Settings screen: the settings list beside a read-only information panel.
#include <fstream>
#include <sstream>

#include "base/version.hpp"
#include "client/socket_paths.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/settings_rows.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_term::Constraint;
using zazu_term::Direction;

namespace {

// Gives the two opening spans of a row, both in one style, so that the item builders below can
// append their value spans to the returned vector. An unselected row carries no style of its own.
std::vector<Span> marker(bool selected, std::string_view label, const Theme& t) {
  const Style s = selected ? fg(t.yellow).bold() : Style{};
  return {Span(selected ? ">" : "  ", s), Span(std::string(label), s)};
}

Line section_header(std::string_view text) { return Line(std::string(text), Style{}.bold().underlined()); }

// The colour hangs on the exact text "ON"; every other value, "on" included, comes out red. The
// brackets are added here, so the value must arrive without them.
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

// Editing wins over selection: the row being edited shows the Enter/Esc hint even though it is
// also selected. The value is printed as given, so the caller adds the cursor mark.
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

// Only an unset value reads "(default)"; a value that is set but empty still goes through
// truncate_str like any other.
std::string shown(const std::optional<std::string>& v) { return v ? truncate_str(*v, 35) : std::string("(default)"); }

}  // namespace

// Turns the settings table into screen lines. st.selected and st.edited count table rows, not
// lines, since headings and blank lines add lines that have no table row. selected_line may be
// null, and is left untouched when no row is selected, so the caller has to initialise it.
std::vector<Line> settings_rows(const App& app, std::size_t* selected_line) {
  using Kind = handlers::SettingsRowKind;
  const Theme& t = app.theme;
  const auto& st = app.settings_state;
  const auto table = handlers::settings_rows_table();
  std::vector<Line> rows;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    if (!row.section.empty()) {
      if (!rows.empty()) rows.emplace_back();
      rows.push_back(section_header(row.section));
      rows.emplace_back();
    }
    const bool sel = st.selected == i;
    // Must run after the heading lines are added and before the row itself is: rows.size() is then
    // the index the row is about to take. This relies on each kind below pushing exactly one line.
    if (sel && selected_line) *selected_line = rows.size();
    switch (row.kind) {
      case Kind::Flag: rows.push_back(setting_item(row.label, row.shown(app), sel, t)); break;
      case Kind::Cycle: rows.push_back(cycle_item(row.label, row.shown(app), sel, t)); break;
      case Kind::Text: {
        // While a row is edited it shows the live input, uncut and with "|" at its end; otherwise
        // it shows the value stored in the config, shortened by shown().
        const bool editing = st.edited == i;
        rows.push_back(text_item(row.label, editing ? st.input.value() + "|" : shown(row.text(app.config)), sel, editing, t));
        break;
      }
      case Kind::Save: {
        const Style ms = sel ? fg(t.yellow).bold() : Style{};
        rows.push_back(Line(std::vector<Span>{Span(sel ? ">" : "  ", ms), Span(std::string(row.label), ms)}));
        break;
      }
    }
  }
  return rows;
}

// Builds the panel afresh on each call, and draw_settings calls it on each draw, so the daemon
// check and the PID file read below are repeated every time and should stay cheap.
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
  // The daemon rows go by the default socket directory, while the Socket row under Paths prints
  // app.socket_path; the two values come from separate sources.
  const auto dir = zazu_client::connection::default_socket_dir();
  const bool running = zazu_client::connection::is_daemon_running(dir);
  rows.push_back(info_item("Status", running ? "Running" : "Not running", t.subtext0, t.green));
  rows.push_back(info_item("Socket dir", dir.string(), t.subtext0, t.green));
  if (running) {
    // A PID file that cannot be opened only leaves out the PID row; the status row above has
    // already been decided without it.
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
  // The pairs point at the combos inside app.config instead of copying them, and the array order
  // is the order on screen.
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
  // The path held by the app comes first, then the one from the settings; the text stays "not
  // configured" only when both are unset.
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
  // Takes the lines by value so they can be moved into the items. It sets no block: the settings
  // list is drawn inside a border rendered separately, and the information list gets its block
  // later.
  auto list_of = [&](std::vector<Line> lines) {
    zazu_term::List list;
    list.style = panel(t);
    for (auto& l : lines) list.items.push_back({std::move(l), {}});
    return list;
  };
  // The settings scroll as far as the selected row needs; what the last
  // change came to stays in sight on the panel's last row.
  const Block settings_block = titled_block("Settings (up/down Enter to edit)", panel(t));
  settings_block.render(halves[0], buf);
  const Rect inner = settings_block.inner(halves[0]);
  const auto& message = app.settings_state.message;
  // The message asks for a row only when the inner area is higher than 2 rows. With an inner
  // height of 2 its length is 0 and the settings keep the space.
  const auto parts = zazu_term::split(inner, Direction::Vertical,
                                      {Constraint::min(0), Constraint::length(message && inner.height > 2 ? 1 : 0)});
  // Starts at 0 so that the list is rendered from a valid line even if no table row matches the
  // selection. What settings_rows stores here is a line index, which is what the list needs, as
  // its items are lines.
  std::size_t selected = 0;
  auto rows = settings_rows(app, &selected);
  list_of(std::move(rows)).render(parts[0], buf, selected);
  // A message can exist while its row has no height, so both are tested before writing.
  if (message && parts[1].height > 0) buf.set_line(parts[1].x, parts[1].y, Line(*message, fg(t.green)), parts[1].width);
  auto info = list_of(settings_info_rows(app));
  info.block = titled_block("Information (read-only)", panel(t));
  info.render(halves[1], buf);
}

}  // namespace zazu_tui::ui
