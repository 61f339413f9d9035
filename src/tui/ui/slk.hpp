#pragma once
// The Keys screen's drawing: the key list, a key's details, the delete
// confirmation (slk.cpp) and the creation wizard (slk_create.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

// "59 seconds", "1 minutes", "1 hours 1 minutes", "1 days 1 hours".
std::string format_duration(std::int64_t seconds);
std::string_view slk_status_label(zazu_core::slk::SlkStatus status);
Color slk_status_color(zazu_core::slk::SlkStatus status, const Theme& theme);

// The details paragraph of a key.
std::vector<Line> slk_detail_lines(const App& app, const zazu_core::slk::Slk& key);
// The details view and the delete confirmation over it, each in the key
// list's place in the main pane.
void draw_slk_details(Buffer& buf, const App& app, Rect area);
void draw_slk_confirm_delete(Buffer& buf, const App& app, Rect area);

// The creation wizard, a popup in the key list's place.
void draw_slk_create(Buffer& buf, const App& app, Rect area);
// The names of the wizard's chosen wallets, in wallet-list order.
std::vector<std::string> selected_wallet_names(const App& app);
// The warnings that apply to the key about to be created.
std::vector<Line> slk_summary_warnings(const App& app);
// The summary of the key about to be created, its warnings first.
std::vector<Line> slk_summary_lines(const App& app);
// Whether every warning of the summary has been on screen (always, when
// there is none): Create is offered only then.
bool slk_summary_read(const App& app);
// The slippage text as basis points (optional "+", digits, at most 65535).
std::optional<std::uint16_t> read_slippage(std::string_view text);
// The duration text as seconds (optional sign, digits, signed 64-bit); 3600
// when it does not read.
std::int64_t read_duration(std::string_view text);
// The longest a key made here may live: ten years.
inline constexpr std::int64_t kMaxKeySeconds = 10ll * 365 * 24 * 3600;
// The duration text as seconds when it is whole seconds from 1 to
// kMaxKeySeconds (digits only); none otherwise.
std::optional<std::int64_t> checked_duration(std::string_view text);
// "0.50" for 50 basis points.
std::string slippage_percent(std::uint16_t bps);

// The wizard's permission choices, in screen order: each is a toggle of the
// wizard's state and grants the key flags it names (Transfer grants SOL and
// tokens, which the token scope then narrows). The list, its cursor, the
// presets, the summary and the command the wizard sends all read this
// table, which names every permission flag once (checked at build time).
struct WizardPermission {
  std::string_view group;
  std::string_view name;
  std::string_view description;
  std::string_view summary;  // its word in the summary's list
  bool app::SlkState::*toggle = nullptr;
  std::array<zazu_core::slk::PermissionFlag, 2> grants{};  // a null flag stands for none
  bool danger = false;
};
inline constexpr WizardPermission kWizardPermissions[] = {
    {.group = "READ",
     .name = "Balance",
     .description = "Check wallet balances",
     .summary = "balance",
     .toggle = &app::SlkState::perm_balance,
     .grants = {&zazu_core::slk::SlkPermissions::can_balance}},
    {.group = "READ",
     .name = "Receive",
     .description = "Get deposit addresses",
     .summary = "receive",
     .toggle = &app::SlkState::perm_receive,
     .grants = {&zazu_core::slk::SlkPermissions::can_receive}},
    {.group = "TRANSACT",
     .name = "Transfer",
     .description = "Send tokens to addresses",
     .summary = "transfer",
     .toggle = &app::SlkState::perm_transfer,
     .grants = {&zazu_core::slk::SlkPermissions::can_send, &zazu_core::slk::SlkPermissions::can_send_tokens}},
    {.group = "TRANSACT",
     .name = "Swap",
     .description = "Swap tokens via DEX",
     .summary = "swap",
     .toggle = &app::SlkState::perm_swap,
     .grants = {&zazu_core::slk::SlkPermissions::can_swap}},
    {.group = "SIGN",
     .name = "Sign",
     .description = "Sign messages (danger)",
     .summary = "sign",
     .toggle = &app::SlkState::perm_sign,
     .grants = {&zazu_core::slk::SlkPermissions::can_sign},
     .danger = true},
};
static_assert(zazu_core::slk::lists_every_permission_once(kWizardPermissions,
                                                          [](const WizardPermission& p) { return p.grants; }),
              "the key wizard grants every permission flag");

inline constexpr std::string_view kFeesNote = "Fees and rent paid under this key count against its SOL budget.";

}  // namespace zazu_tui::ui
