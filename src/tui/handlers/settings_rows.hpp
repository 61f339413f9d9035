#pragma once
// The rows of the Settings screen, in one table: what each row shows, what
// Enter (or a finished edit) changes, and which of the daemon's settings that
// is. The list is drawn from it, the keys act through it, and the number of
// rows is its length, so a row is added in one place; the table checks at
// build time that each row has what its kind needs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "config/config.hpp"

namespace zazu_tui::app {
struct App;
}

namespace zazu_tui::handlers {

enum class SettingsRowKind : std::uint8_t {
  Flag,   // Enter flips it
  Cycle,  // Enter moves it to its next value
  Text,   // Enter edits it; Backspace clears it
  Save,   // Enter waits for the changes on their way, then reads back what the daemon holds
};

// A member of the daemon's settings, named by its pointer and found in the
// settings' table when the row table is built: a row that names no member
// of it, or names it by a text, does not build.
struct SettingsMember {
  std::string_view name;  // as the settings text names it; empty: none
  constexpr SettingsMember() = default;
  template <class M>
  consteval SettingsMember(M zazu_config::Settings::*member) : name(name_of(member)) {}

 private:
  template <class M>
  static consteval std::string_view name_of(M zazu_config::Settings::*member) {
    std::string_view found;
    std::apply(
        [&](const auto&... fd) {
          (..., [&] {
            if constexpr (std::is_same_v<typename std::decay_t<decltype(fd)>::type, M>)
              if (fd.access.member == member) found = fd.name;
          }());
        },
        zazu_config::Settings::json_table().fields);
    // Only a member outside the settings' table gets here: it cannot be sent.
    if (found.empty()) throw "a Settings row names a member the settings text does not carry";
    return found;
  }
};

// A network endpoint the daemon is sent as one of the three overrides
// (UpdateRpcOverrides).
using SettingsEndpoint = std::optional<std::string> zazu_config::wallet::SolanaNetworkOverrides::*;

struct SettingsRow {
  // The heading drawn above the row when it opens a section; empty otherwise.
  std::string_view section;
  std::string_view label;
  SettingsRowKind kind = SettingsRowKind::Flag;
  // The value as the list shows it (Flag: "ON" in green, anything else in red).
  std::string (*shown)(const app::App&) = nullptr;
  // Flag and Cycle: the settings as Enter leaves them.
  void (*step)(zazu_config::Settings&) = nullptr;
  // Text: the value as it stands (none: the default), and the configuration
  // with another value put in its place.
  std::optional<std::string> (*text)(const zazu_config::Config&) = nullptr;
  void (*put)(zazu_config::Config&, std::optional<std::string>) = nullptr;
  // What the daemon is sent for a change: this settings member alone
  // (UpdateSettings), or for a network endpoint row this endpoint, which
  // goes as the three overrides (UpdateRpcOverrides) with the other two as
  // the daemon holds them just before. A Flag or Cycle row names a member,
  // a Text row exactly one of the two.
  SettingsMember member;
  SettingsEndpoint endpoint = nullptr;
};

// The rows in screen order.
std::span<const SettingsRow> settings_rows_table();
inline std::size_t settings_row_count() { return settings_rows_table().size(); }

}  // namespace zazu_tui::handlers
