#pragma once
// Small drawing routines every screen and popup shares.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tui/term/input.hpp"
#include "tui/term/terminal.hpp"
#include "tui/term/widgets.hpp"
#include "tui/theme.hpp"
#include "config/keycombo.hpp"
#include "model/model.hpp"

namespace zazu_tui::ui {

using theme::Theme;
using zazu_term::Block;
using zazu_term::Color;
using zazu_term::Line;
using zazu_term::Rect;
using zazu_term::Span;
using zazu_term::Style;

// Foreground only / foreground on background.
inline Style fg(Color c) { return Style::fg_only(c); }
inline Style fg_bg(Color f, Color b) { return Style::colors(f, b); }
// The panel style: text on the base background.
inline Style panel(const Theme& t) { return fg_bg(t.text, t.base); }
// What is laid over the hints of the keys that act on the row under a
// list's cursor (approve, deny, reject, delete, disconnect): dimmed until
// that row has stood there on screen (`read`), so that a key that does
// nothing yet shows it.
inline Style acting_keys_style(bool read) { return read ? Style{} : Style{}.with_mod(zazu_term::kDim); }
// A line of key hints ("[y]" spans, each followed by its words) with the
// hints of `keys` and their words dimmed unless the row has been read.
inline Line acting_keys(Line line, std::initializer_list<std::string_view> keys, bool read) {
  if (read) return line;
  for (std::size_t i = 0; i < line.spans.size(); ++i) {
    if (std::find(keys.begin(), keys.end(), line.spans[i].content) == keys.end()) continue;
    line.spans[i].style = line.spans[i].style.patch(acting_keys_style(false));
    if (i + 1 < line.spans.size()) line.spans[i + 1].style = line.spans[i + 1].style.patch(acting_keys_style(false));
  }
  return line;
}
// The selected row of such a list, drawn so while its keys do not act yet
// (the hints may be cut off on a narrow screen; the row never is).
inline Line settling_row(Line row, bool read) {
  for (auto& span : row.spans) span.style = span.style.patch(acting_keys_style(read));
  return row;
}

// Border colours of popups.
enum class PopupKind : std::uint8_t { Default, Warning, Error, Success };

// A bordered block titled " title " in the panel style, its border coloured
// by the kind.
Block popup_block(std::string_view title, PopupKind kind, const Theme& theme);
// One line of text in `style`, aligned (centred unless said) and wrapped
// (not unless said).
zazu_term::Paragraph paragraph(Line line, Style style, zazu_term::Alignment align = zazu_term::Alignment::Center,
                               zazu_term::Wrap wrap = zazu_term::Wrap::None);
// A popup over `area` (placed by centered_popup or centered_rect): the
// rectangle cleared and the popup block drawn round it; the block's inner area.
Rect open_popup(zazu_term::Buffer& buf, Rect area, std::string_view title, PopupKind kind, const Theme& theme);
// A bordered block titled " title " (the title padded by one blank on each
// side), in the given style.
Block titled_block(std::string_view title, Style style);

// A text of at most `budget` bytes: longer ones are cut to budget - 3 bytes
// (on a character boundary) and "..." is added.
std::string truncate_str(std::string_view text, std::size_t budget);
// The text padded with blanks on the right to `width` display columns.
std::string pad_right(std::string text, std::size_t width);
// The first `head` and the last `tail` characters joined by `sep` when the
// text is longer than `limit` bytes (cuts never split a character).
std::string shorten_middle(std::string_view text, std::size_t limit, std::size_t head, std::size_t tail,
                           std::string_view sep = "...");

// Marks on a box's border for what its content has beyond the rows shown:
// "more above" on the top border's right, "more below" on the bottom one's.
void more_marks(zazu_term::Buffer& buf, Rect box, bool above, bool below, const Theme& theme);

// The middle cell of a 3 x 3 split by percentages.
Rect centered_rect(std::uint16_t percent_x, std::uint16_t percent_y, Rect area);
// A wallet popup: `width_percent` of the frame wide, `height` rows high,
// centred in the whole frame (shrunk to the frame when it is taller).
Rect centered_popup(Rect frame, std::uint16_t width_percent, std::uint16_t height);

void render_text_input(zazu_term::Frame& frame, Rect area, const zazu_term::TextInput& input, std::string_view title,
                       bool focused, const Theme& theme);
// "> ", one "*" per byte of the secret, "▌"; the secret itself is never drawn.
zazu_term::Paragraph render_password_field(std::string_view secret, std::string_view title, const Theme& theme);

struct WalletItemOptions {
  std::uint64_t address_max = 0;
  bool selected = false, checked = false, show_checkbox = false, show_balance = false, hide_balance = false;
  bool balance_read = true;  // false: the balance shows as not read ("…")
};
zazu_term::ListItem render_wallet_item(const zazu_wallet::Wallet& wallet, const WalletItemOptions& options,
                                       const Theme& theme);

// One line of indented JSON / of the human-readable detail text, coloured.
Line highlight_json_line(std::string_view line, const Theme& theme);
Line highlight_human_line(std::string_view line, const Theme& theme);

// Splits a text at line feeds (a carriage return before one is dropped).
std::vector<std::string_view> split_lines(std::string_view text);

// The text without blanks, tabs and line ends around it.
std::string_view trim(std::string_view s);

// A key combination as the help and the titles show it ("Ctrl+a").
std::string combo(const zazu_config::KeyCombo& k);

}  // namespace zazu_tui::ui
