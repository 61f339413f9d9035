/*
 * Lays styled text into a rectangular grid of terminal cells. A line is written span by span, each
 * span grapheme by grapheme, and each grapheme ends in a single cell write that keeps wide
 * characters whole. A grapheme two columns wide keeps its text in the left cell and leaves the
 * right cell's symbol empty, and writes over either half must preserve that pairing. Text writers
 * return the column after the last one written, so calls can be chained.
 */
#include "tui/term/buffer.hpp"

#include <algorithm>

#include "tui/term/unicode.hpp"

namespace zazu_term {

std::size_t Span::width() const noexcept { return display_width(content); }

std::size_t Line::width() const noexcept {
  std::size_t w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

std::string Line::plain() const {
  std::string out;
  for (const auto& s : spans) out += s.content;
  return out;
}

void Buffer::reset() {
  for (auto& c : cells_) c.reset();
}

// Old contents are dropped, even when the area stays the same.
void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

void Buffer::set_style(Rect r, const Style& style) {
  r = r.intersection(area_);
  if (!style.fg && !style.bg && style.add == 0 && style.sub == 0) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    Cell* c = &at(r.x, y);
    for (std::uint16_t i = 0; i < r.width; ++i) c[i].set_style(style);
  }
}

// Does no clipping: the caller must pass a cell inside the area, and for width 2 the cell to its
// right too. The limit in set_stringn ensures both.
void Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view g, std::uint8_t width, const Style& style) {
  Cell& c = at(x, y);
  // Overwriting the right half of a wide grapheme: its left half goes blank.
  if (c.is_continuation() && x > area_.x) at(static_cast<std::uint16_t>(x - 1), y).symbol.assign(1, ' ');
  // Overwriting the left half of a wide grapheme with a narrow one: the right
  // half goes blank.
  if (width == 1 && x + 1 < area_.right()) {
    Cell& next = at(static_cast<std::uint16_t>(x + 1), y);
    if (next.is_continuation()) next.symbol.assign(1, ' ');
  }
  c.symbol.assign(g);
  c.set_style(style);
  if (width == 2) {
    Cell& next = at(static_cast<std::uint16_t>(x + 1), y);
    // A wide grapheme right of this one loses its left half.
    if (x + 2 < area_.right()) {
      Cell& after = at(static_cast<std::uint16_t>(x + 2), y);
      if (after.is_continuation()) after.symbol.assign(1, ' ');
    }
    // Emptied only after the neighbour check, and marks this cell as the right half.
    next.symbol.clear();
    next.set_style(style);
  }
}

std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                                  const Style& style) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x) return x;
  // Columns left before the right edge: with the edge at 10 and x at 8, at most 2.
  const std::size_t limit = std::min<std::size_t>(max_width, area_.right() > x ? area_.right() - x : 0);
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Grapheme g = next_grapheme(text, pos);
    std::string_view sym = text.substr(pos, g.size);
    pos += g.size;
    if (g.control) sym = kControlPlaceholder;
    if (g.width == 0) continue;
    // A wide grapheme is never split: with one column left, writing stops and that column stays
    // untouched.
    if (used + g.width > limit) break;
    put(static_cast<std::uint16_t>(x + used), y, sym, g.width, style);
    used += g.width;
  }
  return static_cast<std::uint16_t>(x + used);
}

std::uint16_t Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width,
                               const Style& base) {
  return set_stringn(x, y, span.content, max_width, base.patch(span.style));
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width) {
  std::size_t left = max_width;
  std::uint16_t cx = x;
  for (const auto& span : line.spans) {
    if (left == 0) break;
    const std::uint16_t nx = set_span(cx, y, span, left, line.style);
    // Cannot underflow, as set_stringn advances by at most the width it was given.
    left -= static_cast<std::size_t>(nx - cx);
    cx = nx;
  }
  return cx;
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  // Right halves add nothing, so a wide grapheme appears once.
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) out += at(x, y).symbol;
  return out;
}

}  // namespace zazu_term
