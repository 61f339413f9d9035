#pragma once
// The terminal UI's colour roles. Every drawing names its colours by these
// roles; the roles are filled from the settings' flavour, or with the
// terminal's own named colours when NO_COLOR is present.
#include <array>
#include <cstdint>

#include "config/settings.hpp"
#include "tui/term/style.hpp"

namespace zazu_tui::theme {

using zazu_term::Color;

// The 41 roles, in this order. Drawing code also knows several of them by
// what they are used for: base is the background, sapphire the primary
// accent (titles, labels), blue the secondary one, yellow the highlight
// (selection marks, warnings), overlay0 dim text, subtext0 muted text,
// surface0/1/2 the raised surfaces, mauve the accent of section rules, and
// lavender/muted (overlay0) the focused and unfocused sidebar border.
struct Theme {
  Color base, surface0, surface1, surface2, mantle, crust;
  Color text, subtext0, subtext1, overlay0, overlay1, overlay2;
  Color sapphire, blue, yellow, green, red, mauve, peach, teal, lavender;
  Color warning, success, error;
  Color json_key, json_string, json_bool, json_number, json_null, json_bracket;
  Color rain_trail, rain_head, logo, banner, subtitle;
  Color selection_bg, selection_fg, accent, muted, palette_bg, palette_selection_bg;
  // The pending-requests notice: its text on its background, at least 4.5:1.
  Color notice_fg, notice_bg;

  // NO_COLOR present (with any value, the empty one included): the named
  // colours of the monochrome theme; otherwise the flavour's palette. Reads
  // the environment at each call.
  static Theme for_env(zazu_config::ThemeFlavor flavor);
  static Theme monochrome();
  static Theme of_flavor(zazu_config::ThemeFlavor flavor);

  // The roles in their fixed order.
  std::array<Color, 41> roles() const;

  friend bool operator==(const Theme&, const Theme&) = default;
};

// How colours reach the terminal: NO_COLOR with a non-empty value writes no
// colour at all; with the empty value the named colours are written as
// palette entries; without it, 24-bit colour.
enum class ColorOutput : std::uint8_t { TrueColor, Palette, None };
ColorOutput color_output_for_env();

// The contrast ratio of two colours (1 to 21) as the web's accessibility
// guidelines define it. Palette entries count as the usual xterm colours;
// the terminal's default colour counts as `fallback`.
double contrast_ratio(Color a, Color b, Color fallback = Color::rgb(0, 0, 0));

// The next flavour of the settings' cycle: mocha, latte, macchiato, frappe, mocha.
zazu_config::ThemeFlavor next_flavor(zazu_config::ThemeFlavor flavor) noexcept;

}  // namespace zazu_tui::theme
