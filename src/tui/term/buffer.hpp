#pragma once
// The cell buffer a frame is drawn into: one grapheme, colours and
// attributes per cell. Text written here never reaches the terminal as
// control characters: they are replaced by a visible mark.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/layout.hpp"
#include "tui/term/style.hpp"
#include "tui/term/text.hpp"

namespace zazu_term {

struct Cell {
  // The grapheme shown; empty for the second column of a wide grapheme.
  std::string symbol = " ";
  Color fg;
  Color bg;
  std::uint8_t modifiers = 0;

  void set_style(const Style& s) noexcept {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    modifiers = static_cast<std::uint8_t>((modifiers & ~s.sub) | s.add);
  }
  void reset() {
    if (symbol.size() == 1) {
      symbol[0] = ' ';
    } else {
      symbol.assign(1, ' ');
    }
    fg = bg = Color::reset();
    modifiers = 0;
  }
  bool is_continuation() const noexcept { return symbol.empty(); }

  friend bool operator==(const Cell& a, const Cell& b) noexcept {
    if (!(a.fg == b.fg) || !(a.bg == b.bg) || a.modifiers != b.modifiers) return false;
    const std::size_t n = a.symbol.size();
    if (n != b.symbol.size()) return false;
    if (n == 1) return a.symbol[0] == b.symbol[0];
    return a.symbol == b.symbol;
  }
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area) : area_(area), cells_(area.area()) {}

  const Rect& area() const noexcept { return area_; }
  // The cell at absolute position (x, y); must lie inside the area.
  Cell& at(std::uint16_t x, std::uint16_t y) noexcept { return cells_[index(x, y)]; }
  const Cell& at(std::uint16_t x, std::uint16_t y) const noexcept { return cells_[index(x, y)]; }
  const std::vector<Cell>& cells() const noexcept { return cells_; }

  // Every cell back to a blank with default colours.
  void reset();
  // A new area; every cell blank.
  void resize(Rect area);
  // Lays `style` over every cell of `r` (clipped to the buffer).
  void set_style(Rect r, const Style& style);

  // Writes the graphemes of `text` from (x, y) in `style`, at most
  // `max_width` columns and never past the buffer's right edge. Returns the
  // column after the last one written.
  std::uint16_t set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                            const Style& style);
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, SIZE_MAX, style);
  }
  // Puts a one-column symbol known to be printable (a border piece) at (x, y).
  void set_symbol(std::uint16_t x, std::uint16_t y, std::string_view symbol, const Style& style) {
    if (area_.contains(x, y)) put(x, y, symbol, 1, style);
  }
  // A line: its style laid under each span's.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);
  std::uint16_t set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width,
                         const Style& base = {});

  // The symbols of one row joined (continuation cells left out), for tests
  // and diagnostics.
  std::string row_text(std::uint16_t y) const;

 private:
  std::size_t index(std::uint16_t x, std::uint16_t y) const noexcept {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
  }
  // Puts one grapheme into the cell at (x, y), mending a wide grapheme that
  // it half covers.
  void put(std::uint16_t x, std::uint16_t y, std::string_view g, std::uint8_t width, const Style& style);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace zazu_term
