// The Settings screen: its rows, its keys, and its changes, which go to the
// daemon (the one writer of the settings) and show what the daemon holds.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "db/requests.hpp"
#include "json/json.hpp"
#include "telemetry/telemetry.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/settings_rows.hpp"
#include "tui/theme.hpp"

namespace zazu_tui::handlers {

namespace tel = zazu_telemetry;
namespace fs = std::filesystem;
using zazu_logs::LogLevel;
using zazu_term::KeyCode;

namespace {

// Turns each change made on the Settings screen into a command to the daemon, and keeps the screen
// in step with what the daemon holds. A key builds a whole new configuration from the one shown,
// draws it at once and queues it; the queue is sent one change at a time, and each answer starts
// the next. When the queue is empty the daemon's settings are read back and replace what is shown,
// which also undoes a change the daemon refused. The queue, the flag for a change in flight, the
// read counter and the daemon's last known hide-balance value all live in app.settings_state.
constexpr char kSettingsLogTarget[] = "zazu_tui";

}  // namespace

// ---------------------------------------------------------------- the rows

namespace {

using zazu_config::Config;
using zazu_config::Settings;

// Wraps from the last entry to the first, and a value that is not in the list also gives the
// first. With the sizes 0, 1, 5, 10, 25, 50, 100, a value of 100 gives 0, 5 gives 10, and 7 gives
// 0.
template <class T, std::size_t N>
constexpr T next_in_cycle(T value, const T (&cycle)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (cycle[i] == value) return cycle[(i + 1) % N];
  return cycle[0];
}

// A row is known elsewhere by its index here: the cursor, the open edit and the queued changes all
// hold that index. The lambdas capture nothing, which is what lets them convert to the plain
// function pointers of SettingsRow.
constexpr SettingsRow kSettingsRowTable[] = {
    {.section = "General",
     .label = "Hide Balances",
     .kind = SettingsRowKind::Flag,
     // The daemon's value: balances shown or hidden here with the
     // dashboard's key are this terminal's view only.
     .shown =
         [](const App& a) {
           // Until the daemon's settings have been read once there is no held value, and the
           // configuration in use stands in for it.
           const bool held = a.settings_state.held_hide_balance.value_or(a.config.settings.hide_balance);
           return std::string(held ? "ON (privacy)" : "OFF");
         },
     .step = [](Settings& s) { s.hide_balance = !s.hide_balance; },
     .member = &Settings::hide_balance},
    {.label = "Animation",
     .kind = SettingsRowKind::Flag,
     .shown = [](const App& a) { return std::string(a.config.settings.show_dashboard_animation ? "ON" : "OFF"); },
     .step = [](Settings& s) { s.show_dashboard_animation = !s.show_dashboard_animation; },
     .member = &Settings::show_dashboard_animation},
    {.label = "Theme",
     .kind = SettingsRowKind::Cycle,
     .shown = [](const App& a) { return std::string(zazu_config::settings::debug_name(a.config.settings.theme)); },
     .step = [](Settings& s) { s.theme = theme::next_flavor(s.theme); },
     .member = &Settings::theme},
    {.section = "Logs",
     .label = "Level",
     .kind = SettingsRowKind::Cycle,
     .shown = [](const App& a) { return std::string(zazu_config::settings::debug_name(a.config.settings.log_level)); },
     .step =
         [](Settings& s) {
           static constexpr LogLevel kCycle[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error,
                                                 LogLevel::Off};
           s.log_level = next_in_cycle(s.log_level, kCycle);
         },
     .member = &Settings::log_level},
    {.label = "In-Memory Max Entries",
     .kind = SettingsRowKind::Cycle,
     .shown = [](const App& a) { return std::to_string(a.config.settings.max_log_entries); },
     .step =
         [](Settings& s) {
           // A limit off this list, such as 2000, goes to 1000 on the next Enter, and 100000 wraps
           // to 1000 too.
           static constexpr std::uint64_t kCycle[] = {1000, 5000, 10000, 25000, 50000, 100000};
           s.max_log_entries = next_in_cycle(s.max_log_entries, kCycle);
         },
     .member = &Settings::max_log_entries},
    {.section = "Log File",
     .label = "Enabled",
     .kind = SettingsRowKind::Flag,
     .shown = [](const App& a) { return std::string(a.config.settings.log_to_file ? "ON" : "OFF"); },
     .step = [](Settings& s) { s.log_to_file = !s.log_to_file; },
     .member = &Settings::log_to_file},
    {.label = "Path",
     .kind = SettingsRowKind::Text,
     .text = [](const Config& c) -> std::optional<std::string> {
       // An unset path stays "none" rather than an empty path, so the edit field opens empty and
       // the two cases are not mixed up.
       if (!c.settings.log_file_path) return std::nullopt;
       return c.settings.log_file_path->string();
     },
     .put =
         [](Config& c, std::optional<std::string> v) {
           c.settings.log_file_path = v ? std::optional<fs::path>(fs::path(*v)) : std::nullopt;
         },
     .member = &Settings::log_file_path},
    {.label = "Max Size",
     .kind = SettingsRowKind::Cycle,
     .shown =
         [](const App& a) {
           const auto mb = a.config.settings.log_max_size_mb;
           return mb == 0 ? std::string("OFF (no limit)") : std::to_string(mb) + " MB";
         },
     .step =
         [](Settings& s) {
           // A size set elsewhere, off the cycle, starts it again.
           static constexpr std::uint32_t kCycle[] = {0, 1, 5, 10, 25, 50, 100};
           s.log_max_size_mb = next_in_cycle(s.log_max_size_mb, kCycle);
         },
     .member = &Settings::log_max_size_mb},
    {.section = "Chains > Solana",
     .label = "Devnet RPC",
     .kind = SettingsRowKind::Text,
     .text = [](const Config& c) { return c.wallet.solana.overrides.devnet_rpc_url; },
     .put = [](Config& c, std::optional<std::string> v) { c.wallet.solana.overrides.devnet_rpc_url = std::move(v); },
     .endpoint = &zazu_config::wallet::SolanaNetworkOverrides::devnet_rpc_url},
    {.label = "Testnet RPC",
     .kind = SettingsRowKind::Text,
     .text = [](const Config& c) { return c.wallet.solana.overrides.testnet_rpc_url; },
     .put = [](Config& c, std::optional<std::string> v) { c.wallet.solana.overrides.testnet_rpc_url = std::move(v); },
     .endpoint = &zazu_config::wallet::SolanaNetworkOverrides::testnet_rpc_url},
    {.label = "Mainnet RPC",
     .kind = SettingsRowKind::Text,
     .text = [](const Config& c) { return c.wallet.solana.overrides.mainnet_rpc_url; },
     .put = [](Config& c, std::optional<std::string> v) { c.wallet.solana.overrides.mainnet_rpc_url = std::move(v); },
     .endpoint = &zazu_config::wallet::SolanaNetworkOverrides::mainnet_rpc_url},
    {.section = "Actions", .label = "[Save Settings]", .kind = SettingsRowKind::Save},
};

// The endpoints UpdateRpcOverrides carries.
constexpr bool is_sent_endpoint(SettingsEndpoint e) {
  using O = zazu_config::wallet::SolanaNetworkOverrides;
  // A null pointer to member equals none of the three, so a Text row with neither a member nor an
  // endpoint is turned down here.
  return e == &O::devnet_rpc_url || e == &O::testnet_rpc_url || e == &O::mainnet_rpc_url;
}

// What a row of each kind must have, and must not.
constexpr bool row_is_complete(const SettingsRow& r) {
  if (r.label.empty()) return false;
  const bool member = !r.member.name.empty();
  switch (r.kind) {
    case SettingsRowKind::Flag:
    case SettingsRowKind::Cycle: return r.shown && r.step && !r.text && !r.put && member && !r.endpoint;
    case SettingsRowKind::Text:
      // Exactly one target: with a member the endpoint must be null, without one it must be an
      // endpoint the command can carry. send_next_settings_change picks its command by this choice
      // alone.
      return r.text && r.put && !r.shown && !r.step && (member ? !r.endpoint : is_sent_endpoint(r.endpoint));
    case SettingsRowKind::Save: return !r.shown && !r.step && !r.text && !r.put && !member && !r.endpoint;
  }
  // Reached only by a kind with no case above, so a row of a newly added kind stops the build
  // until its needs are written down.
  return false;
}
// Because of this check the code below calls step, text and put for the matching kinds without
// testing them for null.
static_assert(std::ranges::all_of(kSettingsRowTable, row_is_complete),
              "a Settings row lacks what its kind needs (or has what it must not)");

}  // namespace

std::span<const SettingsRow> settings_rows_table() { return kSettingsRowTable; }

// ---------------------------------------------------------------- the daemon's settings

namespace {

// The text and its time change together, so a new message does not carry the time of the one
// before it.
void say_on_settings(App& app, std::string text) {
  app.settings_state.message = std::move(text);
  app.settings_state.message_since.reset();
}

// The configuration shown from now on; a changed theme is drawn at once.
void show_settings_config(App& app, Config next) {
  // Compared before the assignment below, which overwrites the old theme; after it the two would
  // have nothing left to differ by.
  const bool new_theme = next.settings.theme != app.config.settings.theme;
  app.config = std::move(next);
  if (new_theme) app.theme = theme::Theme::for_env(app.config.settings.theme);
}

void read_daemon_settings(App& app, std::optional<std::string> then_say);
void send_next_settings_change(App& app);

// One change has been answered: what it came to is said, and the next one
// goes; after the last, the daemon's settings are read back and shown.
void settings_change_answered(App& app, const std::optional<app::CommandFailure>& failure, bool endpoint) {
  auto& st = app.settings_state;
  // Cleared before anything else is started: send_next_settings_change returns at once while it is
  // set, and the answer to a read is dropped.
  st.sending = false;
  if (failure) {
    say_on_settings(app, "Save failed: " + failure->text());
    tel::error(kSettingsLogTarget, "Failed to save settings: " + failure->text());
  } else {
    say_on_settings(app, std::string(kSettingsSaved));
    // The wallets' endpoints as the daemon now resolves them.
    if (endpoint) refresh_wallets(app);
  }
  // A failure does not stop the queue: the changes still waiting are sent as usual, each with its
  // own outcome.
  if (st.outbox.empty()) {
    // Nothing to say after this read, so the outcome set above stays on screen unless the read
    // itself fails.
    read_daemon_settings(app, std::nullopt);
  } else {
    send_next_settings_change(app);
  }
}

template <class T>
std::optional<app::CommandFailure> settings_failure(const std::expected<T, app::CommandFailure>& r) {
  return r ? std::nullopt : std::optional<app::CommandFailure>(r.error());
}

// Keeps at most one change in flight. It is called after each new change and after each answer:
// with three quick changes the first goes out, the next two calls return here, and the answers
// then send the second and the third in order.
void send_next_settings_change(App& app) {
  auto& st = app.settings_state;
  if (st.sending || st.outbox.empty()) return;
  app::SettingsChange change = std::move(st.outbox.front());
  st.outbox.pop_front();
  st.sending = true;
  const SettingsRow& row = kSettingsRowTable[change.row];
  if (!row.member.name.empty()) {
    // The one member, as the settings text writes it.
    const nlohmann::json all = zazu_json::to_value(change.config.settings);
    const std::string member(row.member.name);
    const auto it = all.find(member);
    // The inner pair starts with a string, so the JSON library builds an object with one key. A
    // member absent from the settings text goes as an explicit null, so the daemon is still told
    // which setting is meant.
    const nlohmann::json one = {{member, it == all.end() ? nlohmann::json() : *it}};
    // The queued configuration is a snapshot of all settings, but only the changed member leaves
    // here, so older values of the others cannot overwrite what the daemon has since taken from
    // another front end.
    app::send_command(app, zazu_proto::cmd::UpdateSettings{zazu_json::dump(one)}, "Saving settings...",
                      [](App& app, app::Answer<zazu_proto::cmd::UpdateSettings> r) {
                        settings_change_answered(app, settings_failure(r), false);
                      });
    return;
  }
  // The endpoints go as three: the other two as the daemon holds them now.
  const auto value = row.text(change.config);
  // The value and the index are copied into the callback, since the change itself is a local that
  // is gone when the answer arrives.
  const std::size_t index = change.row;
  // One endpoint change takes two commands, and the sending flag stays set across both, so no
  // other queued change runs between them. For the testnet row, all three endpoints are read, the
  // testnet one is replaced, and the three are sent back.
  app::send_command(app, zazu_proto::cmd::GetSettings{}, "Saving settings...",
                    [value, index](App& app, app::Answer<zazu_proto::cmd::GetSettings> held) {
    // Without the daemon's current endpoints nothing is written, since the other two would be sent
    // as guesses. The change still counts as answered, so the queue moves on.
    if (!held) return settings_change_answered(app, held.error(), true);
    Config fresh;
    auto& o = fresh.wallet.solana.overrides;
    o.devnet_rpc_url = held->devnet_rpc_url;
    o.testnet_rpc_url = held->testnet_rpc_url;
    o.mainnet_rpc_url = held->mainnet_rpc_url;
    // Must follow the three copies, or the daemon's old value would replace the new one. A value
    // of none clears the override.
    o.*kSettingsRowTable[index].endpoint = value;
    app::send_command(app, zazu_proto::cmd::UpdateRpcOverrides{o.devnet_rpc_url, o.testnet_rpc_url, o.mainnet_rpc_url},
                      "Saving settings...", [](App& app, app::Answer<zazu_proto::cmd::UpdateRpcOverrides> r) {
                        settings_change_answered(app, settings_failure(r), true);
                      });
  });
}

// The row's change: shown at once, and sent to the daemon after those
// made before it.
void change_setting(App& app, std::size_t row, const std::function<void(Config&)>& change) {
  auto& st = app.settings_state;
  // Starts from what is shown, including changes not yet answered, so quick presses add up: two on
  // a Max Size of 5 give 10 and then 25, not 10 twice.
  Config next = app.config;
  // Balances shown or hidden here with the dashboard's key are this
  // terminal's view: a change starts from the daemon's value.
  const bool seen = next.settings.hide_balance;
  // Say the daemon holds OFF and the dashboard's key has hidden the balances here. Enter on Hide
  // Balances must turn OFF into ON; flipping the value on screen instead would send the OFF the
  // daemon already has.
  if (st.held_hide_balance) next.settings.hide_balance = *st.held_hide_balance;
  const bool held = next.settings.hide_balance;
  change(next);
  if (next.settings.hide_balance != held) {
    // Hidden balances saved here are the daemon's value from now on.
    st.held_hide_balance = next.settings.hide_balance;
  } else {
    // The change was to another setting, so the view made with the dashboard's key is put back. It
    // does not reach the daemon, as only the changed row's own value is sent.
    next.settings.hide_balance = seen;
  }
  show_settings_config(app, next);
  // Queued after being shown, as a copy of its own, so later changes to the shown configuration do
  // not alter what this entry sends.
  st.outbox.push_back({row, std::move(next)});
  send_next_settings_change(app);
}

void read_daemon_settings(App& app, std::optional<std::string> then_say) {
  // Each read takes a new number and only the newest may apply its answer: if read 6 starts before
  // read 5 is answered, answer 5 is ignored, along with the text it was to say.
  const std::uint64_t seq = ++app.settings_state.reads;
  app::send_command(app, zazu_proto::cmd::GetSettings{}, std::string(),
                    [seq, then_say](App& app, app::Answer<zazu_proto::cmd::GetSettings> r) {
    auto& st = app.settings_state;
    // A newer read, or a change on its way (read back after it), speaks instead.
    if (seq != st.reads || st.sending || !st.outbox.empty()) return;
    // A failed read leaves the shown configuration as it is and only reports the error.
    if (!r) {
      say_on_settings(app, "Settings not read: " + r.error().text());
      return;
    }
    apply_settings_view(app, *r);
    if (then_say) say_on_settings(app, *then_say);
  });
}

void finish_settings_edit(App& app) {
  auto& st = app.settings_state;
  if (!st.edited) return;
  const std::size_t row = *st.edited;
  // Closed before the change is made, so the row is out of edit mode whatever the daemon answers
  // later.
  st.edited.reset();
  const std::string text(zazu_base::trim_white_space(st.input.value()));
  std::optional<std::string> value;
  // An empty or all-blank field means no value, which returns the row to its default just as
  // Backspace does.
  if (!text.empty()) value = text;
  // Capturing the value by reference is enough: change_setting runs this function before it
  // returns and keeps only the configuration that comes out.
  change_setting(app, row, [row, &value](Config& c) { kSettingsRowTable[row].put(c, value); });
}

void act_on_setting(App& app) {
  auto& st = app.settings_state;
  const std::size_t row = st.selected;
  // The cursor comes from shared state, so it is checked before it is used as an index.
  if (row >= std::size(kSettingsRowTable)) return;
  const SettingsRow& r = kSettingsRowTable[row];
  switch (r.kind) {
    case SettingsRowKind::Flag:
    case SettingsRowKind::Cycle: change_setting(app, row, [&r](Config& c) { r.step(c.settings); }); return;
    case SettingsRowKind::Text:
      st.edited = row;
      // Editing starts from the current value, or from an empty field when there is none. Nothing
      // is sent until Enter ends the edit.
      st.input = zazu_term::TextInput(r.text(app.config).value_or(std::string()));
      return;
    case SettingsRowKind::Save:
      // Every change is sent as it is made: what is left is to show what
      // the daemon holds once they are through.
      if (!st.sending && st.outbox.empty()) read_daemon_settings(app, std::string(kSettingsSaved));
      return;
  }
}

}  // namespace

void refresh_settings(App& app) { read_daemon_settings(app, std::nullopt); }

void apply_settings_view(App& app, const zazu_proto::SettingsView& v) {
  namespace cs = zazu_config::settings;
  auto& st = app.settings_state;
  // Starts from the configuration in use, because the daemon's view fills only the settings named
  // below; the rest keeps its present value.
  Config next = app.config;
  auto& s = next.settings;
  // A theme name that is not recognised leaves the current theme in place, and the log level below
  // is handled the same way.
  if (auto t = cs::theme_from_text(zazu_base::to_lower(v.theme))) s.theme = *t;
  if (auto l = cs::log_level_from_text(zazu_base::to_lower(v.log_level))) s.log_level = *l;
  s.log_to_file = v.log_to_file;
  s.log_file_path = v.log_file_path ? std::optional<fs::path>(fs::path(*v.log_file_path)) : std::nullopt;
  s.log_max_size_mb = v.log_max_size_mb;
  s.max_log_entries = v.max_log_entries;
  s.show_dashboard_animation = v.show_dashboard_animation;
  // Balances hidden or shown here with the dashboard's key (not saved) stay
  // so while the daemon's value is the one last read.
  const bool flipped_here = st.held_hide_balance && s.hide_balance != *st.held_hide_balance &&
                            v.hide_balance == *st.held_hide_balance;
  // With the daemon's last value OFF and balances hidden here, another OFF from the daemon keeps
  // them hidden. If the daemon's value has changed since, or none was read before, the daemon's
  // value wins.
  if (!flipped_here) s.hide_balance = v.hide_balance;
  // Updated only after the test above, which needs the value from the previous read to tell a
  // local flip from a change at the daemon.
  st.held_hide_balance = v.hide_balance;
  auto& o = next.wallet.solana.overrides;
  o.devnet_rpc_url = v.devnet_rpc_url;
  o.testnet_rpc_url = v.testnet_rpc_url;
  o.mainnet_rpc_url = v.mainnet_rpc_url;
  show_settings_config(app, std::move(next));
}

// ---------------------------------------------------------------- the keys

void handle_settings_key(App& app, const zazu_term::KeyEvent& key) {
  if (!app::combo_of(key)) return;
  auto& st = app.settings_state;
  const std::size_t n = std::size(kSettingsRowTable);
  // While a row is edited every key belongs to the field, so letters such as j, k and g, and the
  // space, are typed instead of moving the cursor or acting on a row.
  if (st.edited) {
    if (app::is(key, KeyCode::Enter)) {
      finish_settings_edit(app);
    } else if (app::is(key, KeyCode::Escape)) {
      // Leaves the edit without a change: the configuration was not touched while typing, so there
      // is nothing to restore.
      st.edited.reset();
      st.input.clear();
    } else {
      st.input.handle(key);
    }
    return;
  }
  if (app::is_char(key, U'k') || app::is(key, KeyCode::Up)) {
    // Stops at the first row instead of wrapping to the last; the test also keeps the index from
    // going below zero.
    if (st.selected > 0) --st.selected;
  } else if (app::is_char(key, U'j') || app::is(key, KeyCode::Down)) {
    if (st.selected + 1 < n) ++st.selected;
  } else if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    st.selected = 0;
  } else if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    st.selected = n - 1;
  } else if (app::is(key, KeyCode::Backspace)) {
    if (st.selected < n && kSettingsRowTable[st.selected].kind == SettingsRowKind::Text) {
      const std::size_t row = st.selected;
      // Clearing takes the same path as a finished edit, so it is shown at once and waits its turn
      // in the queue.
      change_setting(app, row, [row](Config& c) { kSettingsRowTable[row].put(c, std::nullopt); });
    }
  } else if (app::is(key, KeyCode::Enter) || app::is_char(key, U' ')) {
    act_on_setting(app);
  }
}

// The folder is taken from the database's path, so it follows the same override: a database at
// /data/x.db shows as /data. A path with no folder part is shown whole, and one that cannot be
// worked out as "unknown".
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
  // This call gives the folder itself, so unlike the data folder above there is no file name to
  // strip.
  auto d = zazu_config::Config::config_dir(override);
  if (!d) return "unknown";
  return d->string();
}

}  // namespace zazu_tui::handlers
