/*
 * Builds the full set of interface colours from one of four 21-colour tables, or from a few
 * terminal palette entries when NO_COLOR is set. Derived roles are filled in after the table
 * colours they copy or darken. The second half measures contrast: a colour is resolved to red,
 * green and blue, turned into a luminance and compared, and of_flavor uses that result to pick the
 * notice text colour.
 */
#include "tui/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zazu_tui::theme {

namespace {

using zazu_config::ThemeFlavor;

// The 21 palette colours of each flavour, roles 0 to 20.
struct Palette {
  // The position is the meaning: of_flavor reads entry 0 as base, 6 as text, 15 as green and 20 as
  // lavender, so the four tables must keep one order.
  std::uint32_t c[21];
};

constexpr Palette kMocha{{0x1e1e2e, 0x313244, 0x45475a, 0x585b70, 0x181825, 0x11111b, 0xcdd6f4, 0xa6adc8, 0xbac2de,
                          0x6c7086, 0x7f849c, 0x9399b2, 0x74c7ec, 0x89b4fa, 0xf9e2af, 0xa6e3a1, 0xf38ba8, 0xcba6f7,
                          0xfab387, 0x94e2d5, 0xb4befe}};
constexpr Palette kLatte{{0xeff1f5, 0xccd0da, 0xbcc0cc, 0xacb0be, 0xe6e9ef, 0xdce0e8, 0x4c4f69, 0x6c6f85, 0x5c5f77,
                          0x9ca0b0, 0x8c8fa1, 0x7c7f93, 0x209fb5, 0x1e66f5, 0xdf8e1d, 0x40a02b, 0xd20f39, 0x8839ef,
                          0xfe640b, 0x179299, 0x7287fd}};
constexpr Palette kMacchiato{{0x24273a, 0x363a4f, 0x494d64, 0x5b6078, 0x1e2030, 0x181926, 0xcad3f5, 0xa5adcb, 0xb8c0e0,
                              0x6e738d, 0x8087a2, 0x939ab7, 0x7dc4e4, 0x8aadf4, 0xeed49f, 0xa6da95, 0xed8796, 0xc6a0f6,
                              0xf5a97f, 0x8bd5ca, 0xb7bdf8}};
constexpr Palette kFrappe{{0x303446, 0x414559, 0x51576d, 0x626880, 0x292c3c, 0x232634, 0xc6d0f5, 0xa5adce, 0xb5bfe2,
                           0x737994, 0x838ba7, 0x949cbb, 0x85c1dc, 0x8caaee, 0xe5c890, 0xa6d189, 0xe78284, 0xca9ee6,
                           0xef9f76, 0x81c8be, 0xbabbf1}};

const Palette& palette_of(ThemeFlavor f) {
  switch (f) {
    case ThemeFlavor::Latte: return kLatte;
    case ThemeFlavor::Macchiato: return kMacchiato;
    case ThemeFlavor::Frappe: return kFrappe;
    // Leaves the switch, so a value outside the named ones also gets Mocha.
    case ThemeFlavor::Mocha: break;
  }
  return kMocha;
}

// Each channel times the factor in single precision, truncated.
Color scaled(Color c, float factor) {
  // The factor must lie between 0 and 1, or the cast could leave the byte's range. At 0.5, Mocha's
  // green (166, 227, 161) becomes (83, 113, 80).
  auto ch = [factor](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * factor); };
  return Color::rgb(ch(c.r), ch(c.g), ch(c.b));
}

}  // namespace

Theme Theme::of_flavor(ThemeFlavor flavor) {
  const Palette& p = palette_of(flavor);
  auto c = [&p](int i) { return Color::hex(p.c[i]); };
  Theme t;
  t.base = c(0), t.surface0 = c(1), t.surface1 = c(2), t.surface2 = c(3), t.mantle = c(4), t.crust = c(5);
  t.text = c(6), t.subtext0 = c(7), t.subtext1 = c(8), t.overlay0 = c(9), t.overlay1 = c(10), t.overlay2 = c(11);
  t.sapphire = c(12), t.blue = c(13), t.yellow = c(14), t.green = c(15), t.red = c(16), t.mauve = c(17);
  t.peach = c(18), t.teal = c(19), t.lavender = c(20);
  t.warning = t.yellow, t.success = t.green, t.error = t.red;
  t.json_key = t.blue, t.json_string = t.green, t.json_bool = t.yellow, t.json_number = t.mauve;
  t.json_null = t.overlay0, t.json_bracket = t.overlay1;
  t.rain_trail = scaled(t.green, 0.33f);
  t.rain_head = scaled(t.green, 0.5f);
  t.logo = t.green;
  t.banner = scaled(t.green, 0.75f);
  t.subtitle = scaled(t.green, 0.6f);
  t.selection_bg = t.surface2, t.selection_fg = t.text, t.accent = t.lavender, t.muted = t.overlay0;
  t.palette_bg = t.surface0, t.palette_selection_bg = t.blue;
  // The flavour's darkest colour on its yellow where that reads well (every
  // flavour's crust on a dark theme), else black.
  t.notice_bg = t.yellow;
  // Latte's crust is light and reaches only about 2 to 1 on its yellow, so it gets black, at about
  // 8 to 1; 4.5 is the usual minimum for normal text.
  t.notice_fg = contrast_ratio(t.crust, t.yellow) >= 4.5 ? t.crust : Color::rgb(0, 0, 0);
  return t;
}

// Uses the default colour and a few neutral palette indexes, so the terminal decides the actual
// shades. Warning, success and error are the same white here, so colour alone can't tell them
// apart.
Theme Theme::monochrome() {
  const Color dflt = Color::reset(), gray = Color::indexed(7), dark = Color::indexed(8), white = Color::indexed(15);
  Theme t;
  t.base = t.surface0 = t.surface1 = dflt;
  t.surface2 = dark;
  t.mantle = t.crust = t.text = dflt;
  t.subtext0 = t.subtext1 = gray;
  t.overlay0 = t.overlay1 = dark;
  t.overlay2 = gray;
  t.sapphire = t.blue = t.yellow = t.green = t.red = t.mauve = t.peach = t.teal = t.lavender = white;
  t.warning = t.success = t.error = white;
  t.json_key = white, t.json_string = gray, t.json_bool = white, t.json_number = white, t.json_null = dark;
  t.json_bracket = gray;
  t.rain_trail = dark, t.rain_head = gray, t.logo = white, t.banner = white, t.subtitle = gray;
  t.selection_bg = dark, t.selection_fg = white, t.accent = white, t.muted = dark, t.palette_bg = dflt;
  t.palette_selection_bg = white;
  t.notice_fg = Color::indexed(0), t.notice_bg = white;
  return t;
}

Theme Theme::for_env(ThemeFlavor flavor) {
  // Being set is enough here, even to an empty value.
  if (std::getenv("NO_COLOR") != nullptr) return monochrome();
  return of_flavor(flavor);
}

std::array<Color, 41> Theme::roles() const {
  // The first 21 follow the order of the palette tables; the two notice colours are left out.
  return {base, surface0, surface1, surface2, mantle, crust, text, subtext0, subtext1, overlay0, overlay1,
          overlay2, sapphire, blue, yellow, green, red, mauve, peach, teal, lavender, warning, success, error,
          json_key, json_string, json_bool, json_number, json_null, json_bracket, rain_trail, rain_head, logo,
          banner, subtitle, selection_bg, selection_fg, accent, muted, palette_bg, palette_selection_bg};
}

namespace {

struct Rgb {
  double r, g, b;
};

// The xterm colours of palette entries 0 to 15, and of the 6x6x6 cube and
// the grey ramp above them.
Rgb rgb_of(Color c, Color fallback) {
  using K = Color::Kind;
  static constexpr std::uint32_t kBasic[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                               0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                               0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
  auto hex = [](std::uint32_t v) { return Rgb{double((v >> 16) & 0xff), double((v >> 8) & 0xff), double(v & 0xff)}; };
  switch (c.kind) {
    case K::Rgb: return Rgb{double(c.r), double(c.g), double(c.b)};
    case K::Named:
    case K::Indexed: {
      // For both kinds r holds the palette index, not a channel.
      const unsigned i = c.r;
      if (i < 16) return hex(kBasic[i]);
      if (i < 232) {
        const unsigned n = i - 16;
        auto level = [](unsigned v) { return v == 0 ? 0.0 : 55.0 + 40.0 * v; };
        // Index 208 gives n = 192, so levels 5, 2 and 0, which is (255, 135, 0).
        return Rgb{level(n / 36), level((n / 6) % 6), level(n % 6)};
      }
      // The ramp runs from 8 at index 232 to 238 at index 255, without reaching black or white.
      const double g = 8.0 + 10.0 * (i - 232);
      return Rgb{g, g, g};
    }
    default: break;
  }
  // Reached by kinds that have no value of their own; a fallback that is not RGB counts as black.
  return fallback.kind == K::Rgb ? Rgb{double(fallback.r), double(fallback.g), double(fallback.b)} : Rgb{0, 0, 0};
}

double luminance(Rgb c) {
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

}  // namespace

double contrast_ratio(Color a, Color b, Color fallback) {
  const double la = luminance(rgb_of(a, fallback)), lb = luminance(rgb_of(b, fallback));
  // The order of a and b doesn't matter. The 0.05 keeps the divisor above zero and bounds the
  // result: equal colours give 1, black on white gives 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ColorOutput color_output_for_env() {
  const char* v = std::getenv("NO_COLOR");
  // Unset gives true colour, set but empty gives the palette, and any other value gives no colour.
  // Theme::for_env picks the monochrome theme in both of the last two cases.
  if (v == nullptr) return ColorOutput::TrueColor;
  return *v == '\0' ? ColorOutput::Palette : ColorOutput::None;
}

ThemeFlavor next_flavor(ThemeFlavor f) noexcept {
  // Repeated calls go through all four flavours and return to the start; an unknown value lands on
  // Mocha.
  switch (f) {
    case ThemeFlavor::Mocha: return ThemeFlavor::Latte;
    case ThemeFlavor::Latte: return ThemeFlavor::Macchiato;
    case ThemeFlavor::Macchiato: return ThemeFlavor::Frappe;
    case ThemeFlavor::Frappe: break;
  }
  return ThemeFlavor::Mocha;
}

}  // namespace zazu_tui::theme
