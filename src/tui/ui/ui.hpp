#pragma once
// The frame drawing: everything on screen is rebuilt from the application
// state every turn. Drawing reads the state; the only things it writes back
// are the visible-row counts of the lists that scroll.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/app/app.hpp"
#include "tui/app/reading.hpp"
#include "tui/term/terminal.hpp"
#include "tui/term/widgets.hpp"
#include "tui/ui/common.hpp"

namespace zazu_tui::ui {

using app::App;
using zazu_term::Buffer;
using zazu_term::Frame;

inline constexpr std::uint16_t kMinWidth = 40;
inline constexpr std::uint16_t kMinHeight = 10;

// The whole frame.
void draw(Frame& frame, const App& app);
// Whether a frame of this size shows the views (else it says the terminal
// is too small).
bool frame_shows_views(std::uint16_t cols, std::uint16_t rows);

// Whether the frame changes from one loop turn to the next by itself (the
// dashboard rain, a busy spinner), with no change of state.
bool frame_animates(const App& app);

// Parts of the frame, each into its rectangle.
void draw_sidebar(Buffer& buf, const App& app, Rect area);
void draw_status_bar(Buffer& buf, const App& app, Rect area);
void draw_help(Buffer& buf, const App& app);
void draw_palette(Buffer& buf, const App& app);
void draw_dashboard(Buffer& buf, const App& app, Rect area);
void draw_logs(Buffer& buf, const App& app, Rect area);
void draw_settings(Buffer& buf, const App& app, Rect area);
// The Requests screen, its details popup and its delete confirmation.
void draw_requests(Buffer& buf, const App& app, Rect area);
void draw_request_detail_overlay(Buffer& buf, const App& app);
void draw_request_delete_confirm(Buffer& buf, const App& app);
// The password of a locked wallet asked for at an approval; the wallet a
// dapp's session gets.
void draw_request_password(Buffer& buf, const App& app);
void draw_request_wallet_choice(Buffer& buf, const App& app);
// The Contacts screen's table, and the contact editor drawn in its place.
void draw_contacts(Buffer& buf, const App& app, Rect area);
void draw_contact_editor(Buffer& buf, const App& app, Rect area);
// The confirmation of a contact's deletion, over the table.
void draw_contact_delete_confirm(Buffer& buf, const App& app, Rect area);
// The Keys screen's list into the main pane (its other views: slk.hpp).
void draw_slk(Buffer& buf, const App& app, Rect area);
// The DApps screen, and its popups over it, each into the main pane.
void draw_dapps(Buffer& buf, const App& app, Rect area);
void draw_dapp_pair(Buffer& buf, const App& app, Rect area);
void draw_dapp_pairing_detail(Buffer& buf, const App& app, Rect area);
void draw_dapp_proposal_detail(Buffer& buf, const App& app, Rect area);
void draw_dapp_wallet_select(Buffer& buf, const App& app, Rect area);
void draw_dapp_session_detail(Buffer& buf, const App& app, Rect area);
void draw_dapp_disconnect_confirm(Buffer& buf, const App& app, Rect area);
// The notice of a popup, form or review that closed on its own, over the
// whole frame (`area`).
void draw_closed_notice(Buffer& buf, const App& app, Rect area);
// A session time relative to now: "unknown", "just now", "3h ago",
// "1d 2h ago", "in 5h", "in 2d 3h".
std::string format_unix_timestamp(std::uint64_t seconds);
// A wallet's SOL balance as the screens show it: "******" while balances
// are hidden, "…" (with " not read yet" in the `Full` and `Grouped` forms)
// while it has not been read, else the figure ("1.500000000 SOL", "1.5 SOL",
// "1,234.500000000 SOL"). A balance not read is never shown as 0.
enum class BalanceForm : std::uint8_t { Full, Compact, Grouped };
inline constexpr std::string_view kNotRead = "…";
std::string shown_balance(const App& app, const zazu_wallet::Wallet& wallet, BalanceForm form);

// The status bar's hint line (or the pending-requests notice), as text; for a
// bar `width` columns wide, the sidebar keys are left out where they do not fit.
std::string status_hint_text(const App& app, std::size_t width = SIZE_MAX);
// The status bar's left part: a refused key's note, the daemon's state while
// the link is down, the work running in the background (empty when none).
Line status_left_line(const App& app);
// The help popup's lines.
std::vector<Line> help_lines(const App& app);
// One row of the command palette.
zazu_term::ListItem render_command_item(const app::PaletteCommand& command, std::size_t index, const Theme& theme);
// One row of the contacts table: name, address, network, memo.
zazu_term::Row render_contact_row(const App& app, std::size_t index, const zazu_db::AddressBookRow& contact);
// The Settings screen's two lists; `selected_line`, when given, gets the
// line of the selected row.
std::vector<Line> settings_rows(const App& app, std::size_t* selected_line = nullptr);
std::vector<Line> settings_info_rows(const App& app);

// The text between the first two apostrophes of a text (descriptions put
// wallet, key and contact names there).
std::optional<std::string> extract_quoted(std::string_view text);
// The details column of a request row, from what the request carries (never
// cut from its description): its wallet in double quotes, and what it moves
// and where ("0.5 SOL  -> 7xKXtg...gAsU", "2 EPjF...Dt1v  -> bob",
// "0.2 SOL → USDC"). A request that carries none of these (a row an older
// build stored without them, a request that names no wallet) has only the
// name its text quotes, in `wallet`.
struct RequestSummary {
  std::string moves;
  std::string wallet;
};
RequestSummary request_summary(const zazu_db::StoredRequest& request);
// The two joined by two spaces.
std::string request_summary_text(const zazu_db::StoredRequest& request);
// A request as indented JSON / as labelled lines (with the explorer link of
// its transaction when there is one).
std::string request_json_pretty(const zazu_db::StoredRequest& request);
// What a decided request ended in, one line ("Failed: <reason>", ...); none
// while it waits, after a plain denial, or while an approved action runs.
std::optional<std::string> request_outcome_text(const zazu_db::StoredRequest& request);
// Whether a dapp's request had its answer given to its dapp, one line ("told:
// the relay took its answer", ...), kept apart from its outcome; none for
// other requests and for rows an older build stored.
std::optional<std::string> request_dapp_text(const zazu_db::StoredRequest& request);
std::string request_human_readable(const zazu_db::StoredRequest& request,
                                   const std::optional<std::string>& explorer_link);
// A detail text as coloured lines, the first `skip` lines left out.
std::vector<Line> detail_lines(std::string_view text, std::size_t skip, bool raw, const Theme& theme);
// The Requests list's title: position, follow mark and the keys.
Line requests_title(const App& app);

}  // namespace zazu_tui::ui
