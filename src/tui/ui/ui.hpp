#pragma once
// The frame drawing: everything on screen is rebuilt from the application
// state every turn. Drawing reads the state; the only things it writes back
// are the visible-row counts of the lists that scroll.
#include <string>
#include <vector>

#include "tui/app/app.hpp"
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

// Parts of the frame, each into its rectangle.
void draw_sidebar(Buffer& buf, const App& app, Rect area);
void draw_status_bar(Buffer& buf, const App& app, Rect area);
void draw_help(Buffer& buf, const App& app);
void draw_palette(Buffer& buf, const App& app);
void draw_dashboard(Buffer& buf, const App& app, Rect area);
void draw_logs(Buffer& buf, const App& app, Rect area);
void draw_settings(Buffer& buf, const App& app, Rect area);
// The screens of later work draw here until they exist: an empty panel.
void draw_placeholder(Buffer& buf, const App& app, Rect area, std::string_view title);

// The status bar's hint line (or the pending-requests notice), as text.
std::string status_hint_text(const App& app);
// The help popup's lines.
std::vector<Line> help_lines(const App& app);
// One row of the command palette.
zazu_term::ListItem render_command_item(const app::PaletteCommand& command, std::size_t index, const Theme& theme);
// One row of the contacts table: name, address, network, memo.
zazu_term::Row render_contact_row(const App& app, std::size_t index, const zazu_db::AddressBookRow& contact);
// The Settings screen's two lists.
std::vector<Line> settings_rows(const App& app);
std::vector<Line> settings_info_rows(const App& app);

}  // namespace zazu_tui::ui
