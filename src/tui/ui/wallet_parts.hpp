#pragma once
// What the Wallets screen's drawings share (wallet.cpp, wallet_create.cpp,
// wallet_protection.cpp): the colour roles, the bands of a popup, its fields
// and option rows, and the status line.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/ui/ui.hpp"

namespace zazu_tui::ui::wallet::parts {

// The colour roles these popups are drawn with.
struct Colors {
  Color text, dim, primary, highlight, success, error, accent, bg, surface_alt, sel_fg, sel_bg;
};
Colors colors_of(const Theme& t);
// The popup's inside cut into rows of these heights, top down.
std::vector<Rect> bands(Rect inner, std::initializer_list<std::uint16_t> heights);
const zazu_wallet::Wallet* selected(const App& app);
// A key binding's text.
std::string key(const zazu_config::KeyCombo& c);
// A one-line field, titled and bordered.
zazu_term::Paragraph field(std::string text, std::string_view title, Style text_style, Style block_style,
                           std::optional<Color> border);
std::string status_text(const App& app);
// The status text behind its kind's mark ("[OK] ", "[!] ", "[ERR] ").
Line status_line(const App& app);
// A choice: its key, its text and an optional note.
Line option(const App& app, std::string_view k, std::string_view text, std::string_view note = {},
            Style note_style = {});

}  // namespace zazu_tui::ui::wallet::parts
