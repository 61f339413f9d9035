// The Settings screen: its keys, editing its rows, saving the configuration.
#include <filesystem>

#include "base/utf8.hpp"
#include "db/requests.hpp"
#include "telemetry/telemetry.hpp"
#include "tui/app/keys.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/theme.hpp"

namespace zazu_tui::handlers {

namespace tel = zazu_telemetry;
namespace fs = std::filesystem;
using zazu_logs::LogLevel;
using zazu_term::KeyCode;

namespace {

constexpr char kSettingsLogTarget[] = "zazu_tui";

}  // namespace

// ---------------------------------------------------------------- the Settings screen

namespace {

struct TextRow {
  bool app::SettingsState::*editing;
  zazu_term::TextInput app::SettingsState::*input;
};

std::optional<TextRow> text_row(std::size_t row) {
  switch (row) {
    case 6: return TextRow{&app::SettingsState::editing_log_path, &app::SettingsState::log_path_input};
    case 8: return TextRow{&app::SettingsState::editing_devnet_rpc, &app::SettingsState::devnet_rpc_input};
    case 9: return TextRow{&app::SettingsState::editing_testnet_rpc, &app::SettingsState::testnet_rpc_input};
    case 10: return TextRow{&app::SettingsState::editing_mainnet_rpc, &app::SettingsState::mainnet_rpc_input};
    default: return std::nullopt;
  }
}

std::optional<std::string>* rpc_override(App& app, std::size_t row) {
  auto& o = app.config.wallet.solana.overrides;
  switch (row) {
    case 8: return &o.devnet_rpc_url;
    case 9: return &o.testnet_rpc_url;
    case 10: return &o.mainnet_rpc_url;
    default: return nullptr;
  }
}

template <class T, std::size_t N>
T next_in_cycle(T value, const T (&cycle)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (cycle[i] == value) return cycle[(i + 1) % N];
  return cycle[0];
}

}  // namespace

void finish_editing_log_path(App& app) {
  auto& st = app.settings_state;
  st.editing_log_path = false;
  const auto text = zazu_base::trim_white_space(st.log_path_input.value());
  if (text.empty()) {
    app.config.settings.log_file_path.reset();
  } else {
    app.config.settings.log_file_path = fs::path(std::string(text));
  }
  save_config(app);
}

void finish_editing_rpc_url(App& app, std::size_t row) {
  const auto tr = text_row(row);
  auto* target = rpc_override(app, row);
  if (!tr || !target) return;
  app.settings_state.*(tr->editing) = false;
  const auto text = zazu_base::trim_white_space((app.settings_state.*(tr->input)).value());
  if (text.empty()) {
    target->reset();
  } else {
    *target = std::string(text);
  }
  save_config(app);
}

void toggle_selected_setting(App& app) {
  auto& s = app.config.settings;
  auto& st = app.settings_state;
  switch (st.selected) {
    case 0: s.hide_balance = !s.hide_balance; break;
    case 1: s.show_dashboard_animation = !s.show_dashboard_animation; break;
    case 2:
      s.theme = theme::next_flavor(s.theme);
      app.theme = theme::Theme::for_env(s.theme);
      break;
    case 3: {
      static constexpr LogLevel kCycle[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error,
                                            LogLevel::Off};
      s.log_level = next_in_cycle(s.log_level, kCycle);
      break;
    }
    case 4: {
      static constexpr std::uint64_t kCycle[] = {1000, 5000, 10000, 25000, 50000, 100000};
      s.max_log_entries = next_in_cycle(s.max_log_entries, kCycle);
      break;
    }
    case 5: s.log_to_file = !s.log_to_file; break;
    case 6:
      if (st.editing_log_path) {
        finish_editing_log_path(app);
      } else {
        st.editing_log_path = true;
        st.log_path_input = zazu_term::TextInput(s.log_file_path ? s.log_file_path->string() : std::string());
      }
      return;
    case 7: {
      static constexpr std::uint32_t kCycle[] = {0, 1, 5, 10, 25, 50, 100};
      std::uint32_t v = s.log_max_size_mb;
      bool known = false;
      for (auto c : kCycle) known = known || c == v;
      s.log_max_size_mb = known ? next_in_cycle(v, kCycle) : 0;
      break;
    }
    case 8:
    case 9:
    case 10: {
      const auto tr = *text_row(st.selected);
      if (st.*(tr.editing)) {
        finish_editing_rpc_url(app, st.selected);
      } else {
        st.*(tr.editing) = true;
        st.*(tr.input) = zazu_term::TextInput(rpc_override(app, st.selected)->value_or(std::string()));
      }
      return;
    }
    case 11: break;
    default: return;
  }
  save_config(app);
}

void handle_settings_key(App& app, const zazu_term::KeyEvent& key) {
  if (!app::combo_of(key)) return;
  auto& st = app.settings_state;
  for (std::size_t row : {std::size_t{6}, std::size_t{8}, std::size_t{9}, std::size_t{10}}) {
    const auto tr = *text_row(row);
    if (!(st.*(tr.editing))) continue;
    if (app::is(key, KeyCode::Enter)) {
      if (row == 6) {
        finish_editing_log_path(app);
      } else {
        finish_editing_rpc_url(app, row);
      }
    } else if (app::is(key, KeyCode::Escape)) {
      st.*(tr.editing) = false;
      (st.*(tr.input)).clear();
    } else {
      (st.*(tr.input)).handle(key);
    }
    return;
  }
  if (app::is_char(key, U'k') || app::is(key, KeyCode::Up)) {
    if (st.selected > 0) --st.selected;
  } else if (app::is_char(key, U'j') || app::is(key, KeyCode::Down)) {
    if (st.selected + 1 < app::kSettingsRows) ++st.selected;
  } else if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    st.selected = 0;
  } else if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    st.selected = app::kSettingsRows - 1;
  } else if (app::is(key, KeyCode::Backspace)) {
    if (st.selected == 6) {
      app.config.settings.log_file_path.reset();
      save_config(app);
    } else if (auto* o = rpc_override(app, st.selected)) {
      o->reset();
      save_config(app);
    }
  } else if (app::is(key, KeyCode::Enter) || app::is_char(key, U' ')) {
    toggle_selected_setting(app);
  }
}

void save_config(App& app) {
  auto texts = app.config.to_json_texts();
  if (!texts) {
    app.settings_state.message = "Save failed: " + texts.error().text();
    app.settings_state.message_since.reset();
    return;
  }
  const std::uint64_t seq = ++app.config_save_sequence;
  if (app.write_config) app.write_config(seq, std::move(*texts));
}

void apply_config_saved(App& app, const app::ConfigSaveResult& result) {
  // Only the newest save decides what the screen says.
  if (result.sequence != app.config_save_sequence) return;
  app.settings_state.message = result.error ? "Save failed: " + *result.error : std::string(kSettingsSaved);
  app.settings_state.message_since.reset();
  if (result.error) tel::error(kSettingsLogTarget, "Failed to save config to SQLite: " + *result.error);
}

std::string data_dir_display(const App& app) {
  std::optional<fs::path> override;
  if (app.data_dir_override) override = fs::path(*app.data_dir_override);
  auto p = zazu_db::RequestDb::default_db_path(override);
  if (!p) return "unknown";
  return p->has_parent_path() ? p->parent_path().string() : p->string();
}

std::string config_dir_display(const App& app) {
  std::optional<fs::path> override;
  if (app.config_dir_override) override = fs::path(*app.config_dir_override);
  auto d = zazu_config::Config::config_dir(override);
  if (!d) return "unknown";
  return d->string();
}

}  // namespace zazu_tui::handlers
