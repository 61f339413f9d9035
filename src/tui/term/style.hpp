#pragma once
// Colours, text modifiers and styles of terminal cells.
#include <cstdint>
#include <optional>

namespace zazu_term {

struct Color {
  enum class Kind : std::uint8_t {
    Reset,    // the terminal's default foreground or background
    Named,    // one of the 16 basic colours (SGR 30-37, 90-97; 40-47, 100-107)
    Indexed,  // an entry of the 256-colour palette (SGR 38;5;n / 48;5;n)
    Rgb,      // 24-bit colour (SGR 38;2;r;g;b / 48;2;r;g;b)
  };
  Kind kind = Kind::Reset;
  std::uint8_t r = 0, g = 0, b = 0;  // Named/Indexed keep their number in r

  static constexpr Color reset() noexcept { return {}; }
  static constexpr Color named(std::uint8_t n) noexcept { return {Kind::Named, n, 0, 0}; }
  static constexpr Color indexed(std::uint8_t n) noexcept { return {Kind::Indexed, n, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept { return {Kind::Rgb, r, g, b}; }
  // 0xRRGGBB
  static constexpr Color hex(std::uint32_t v) noexcept {
    return rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
  }

  constexpr std::uint32_t bits() const noexcept {
    return static_cast<std::uint32_t>(kind) | std::uint32_t{r} << 8 | std::uint32_t{g} << 16 | std::uint32_t{b} << 24;
  }
  friend constexpr bool operator==(const Color& a, const Color& b) noexcept { return a.bits() == b.bits(); }
};

// The basic named colours.
namespace colors {
inline constexpr Color kBlack = Color::named(0);
inline constexpr Color kRed = Color::named(1);
inline constexpr Color kGreen = Color::named(2);
inline constexpr Color kYellow = Color::named(3);
inline constexpr Color kBlue = Color::named(4);
inline constexpr Color kMagenta = Color::named(5);
inline constexpr Color kCyan = Color::named(6);
inline constexpr Color kWhite = Color::named(7);
}  // namespace colors

// Text attributes (bit set).
enum Modifier : std::uint8_t {
  kNoModifier = 0,
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kUnderlined = 1 << 3,
  kReversed = 1 << 4,
};

// A style changes what it names and keeps the rest: an absent colour leaves
// the cell's colour, `add` turns attributes on and `sub` turns them off.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::uint8_t add = 0;
  std::uint8_t sub = 0;

  constexpr Style() = default;
  constexpr Style(std::optional<Color> f, std::optional<Color> b, std::uint8_t a = 0, std::uint8_t s = 0)
      : fg(f), bg(b), add(a), sub(s) {}

  static constexpr Style fg_only(Color c) noexcept { return Style{c, std::nullopt}; }
  static constexpr Style colors(Color f, Color b) noexcept { return Style{f, b}; }

  constexpr Style with_bg(Color c) const noexcept { Style s = *this; s.bg = c; return s; }
  constexpr Style bold() const noexcept { return with_mod(kBold); }
  constexpr Style underlined() const noexcept { return with_mod(kUnderlined); }
  constexpr Style reversed() const noexcept { return with_mod(kReversed); }
  constexpr Style with_mod(std::uint8_t m) const noexcept {
    Style s = *this;
    s.add = static_cast<std::uint8_t>(s.add | m);
    s.sub = static_cast<std::uint8_t>(s.sub & ~m);
    return s;
  }

  // `other` laid over this style.
  constexpr Style patch(const Style& other) const noexcept {
    Style s = *this;
    if (other.fg) s.fg = other.fg;
    if (other.bg) s.bg = other.bg;
    s.add = static_cast<std::uint8_t>((s.add & ~other.sub) | other.add);
    s.sub = static_cast<std::uint8_t>((s.sub & ~other.add) | other.sub);
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace zazu_term
