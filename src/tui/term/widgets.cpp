/*
 * Draws blocks, paragraphs, lists and tables into a cell buffer. The paragraph, list and table
 * renderers first go through prepare, which clips the area, draws the optional block and returns
 * the space left inside, and they stop when that is empty. Paragraph text is wrapped into rows of
 * spans if asked and placed by draw_row, while lists and tables hand their lines to the buffer
 * directly. Nothing is stored between calls, so a list works out its scroll offset afresh each
 * time.
 */
#include "tui/term/widgets.hpp"

#include <algorithm>

#include "tui/term/unicode.hpp"

namespace zazu_term {

namespace {

bool is_space(std::string_view g) noexcept { return g == " " || g == "\t"; }

struct Piece {
  // Points into the line's own spans or at the static placeholder, so pieces must not outlive the
  // line they came from.
  std::string_view text;
  std::uint8_t width;
  Style style;
};

// The graphemes of a line with their styles (zero-width ones dropped,
// controls replaced).
std::vector<Piece> pieces_of(const Line& line) {
  std::vector<Piece> out;
  for (const auto& span : line.spans) {
    const Style st = line.style.patch(span.style);
    const std::string_view s = span.content;
    for (std::size_t pos = 0; pos < s.size();) {
      const Grapheme g = next_grapheme(s, pos);
      std::string_view t = s.substr(pos, g.size);
      pos += g.size;
      if (g.control) t = kControlPlaceholder;
      if (g.width == 0) continue;
      out.push_back({t, g.width, st});
    }
  }
  return out;
}

// Joins consecutive pieces of one style back into spans.
std::vector<Span> to_spans(const std::vector<Piece>& ps, std::size_t from, std::size_t to) {
  std::vector<Span> out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty() && out.back().style == ps[i].style) {
      out.back().content += ps[i].text;
    } else {
      out.emplace_back(std::string(ps[i].text), ps[i].style);
    }
  }
  return out;
}

std::size_t spans_width(const std::vector<Span>& spans) {
  std::size_t w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

// Draws one row of spans into [x, x + width) with the alignment. A row wider
// than the area keeps its end when right-aligned and its start otherwise;
// `skip` columns are dropped from the start first.
void draw_row(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const std::vector<Span>& spans,
              Alignment align, std::size_t skip, const Style& base = {}) {
  const std::size_t w = spans_width(spans);
  std::size_t offset = 0;  // columns of the row left out at its start
  std::size_t indent = 0;
  const std::size_t visible = w > skip ? w - skip : 0;
  // With 12 columns, a skip of 3 and a width of 5, a left-aligned row shows columns 3 to 7, while
  // a right-aligned one ignores the skip and shows 7 to 11. A row that fits is indented instead: 3
  // visible columns centred in 8 start at 2.
  if (visible <= width) {
    if (align == Alignment::Center) indent = (width - visible) / 2;
    if (align == Alignment::Right) indent = width - visible;
    offset = skip;
  } else {
    offset = align == Alignment::Right ? w - width : skip;
  }
  std::size_t col = 0;  // column within the row
  std::size_t drawn = 0;
  for (const auto& span : spans) {
    const std::string_view s = span.content;
    for (std::size_t pos = 0; pos < s.size();) {
      const Grapheme g = next_grapheme(s, pos);
      const std::string_view t = s.substr(pos, g.size);
      pos += g.size;
      if (g.width == 0) continue;
      if (col < offset) {
        col += g.width;
        continue;
      }
      // A wide grapheme that would cross the right edge is not drawn, which leaves the last column
      // as it was.
      if (drawn + g.width > width) return;
      buf.set_stringn(static_cast<std::uint16_t>(x + indent + drawn), y, t, g.width, base.patch(span.style));
      drawn += g.width;
      col += g.width;
    }
  }
}

// The common start of a widget's drawing: clipped to the buffer, its block
// drawn, its style laid over what is inside. Returns the area inside.
Rect prepare(Rect area, Buffer& buf, const std::optional<Block>& block, const Style& style) {
  // Clipping comes first, so a block partly outside the buffer gets its borders on the visible
  // edge.
  area = area.intersection(buf.area());
  if (block) {
    block->render(area, buf);
    area = block->inner(area);
  }
  if (!area.empty()) buf.set_style(area, style);
  return area;
}

}  // namespace

// Each cut is limited to the size left, so a width of 1 with both side borders ends at 0 instead
// of wrapping round. Top border and title share one row: a 10 by 5 area with all borders gives 8
// by 3, titled or not.
Rect Block::inner(Rect area) const noexcept {
  Rect r = area;
  auto shrink_left = [&](std::uint16_t n) {
    n = std::min(n, r.width);
    r.x = static_cast<std::uint16_t>(r.x + n);
    r.width = static_cast<std::uint16_t>(r.width - n);
  };
  auto shrink_top = [&](std::uint16_t n) {
    n = std::min(n, r.height);
    r.y = static_cast<std::uint16_t>(r.y + n);
    r.height = static_cast<std::uint16_t>(r.height - n);
  };
  if (borders & kLeftBorder) shrink_left(1);
  if (borders & kRightBorder) r.width = r.width > 0 ? static_cast<std::uint16_t>(r.width - 1) : 0;
  if ((borders & kTopBorder) || title) shrink_top(1);
  if (borders & kBottomBorder) r.height = r.height > 0 ? static_cast<std::uint16_t>(r.height - 1) : 0;
  return r;
}

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style);
  const std::uint16_t l = area.x, t = area.y;
  const std::uint16_t r = static_cast<std::uint16_t>(area.right() - 1), b = static_cast<std::uint16_t>(area.bottom() - 1);
  const Style bs = style.patch(border_style);
  if (borders & kTopBorder)
    for (std::uint16_t x = l; x <= r; ++x) buf.set_symbol(x, t, border::kHorizontal, bs);
  if (borders & kBottomBorder)
    for (std::uint16_t x = l; x <= r; ++x) buf.set_symbol(x, b, border::kHorizontal, bs);
  if (borders & kLeftBorder)
    for (std::uint16_t y = t; y <= b; ++y) buf.set_symbol(l, y, border::kVertical, bs);
  if (borders & kRightBorder)
    for (std::uint16_t y = t; y <= b; ++y) buf.set_symbol(r, y, border::kVertical, bs);
  // Corners come after the sides, which have both written to the crossing cell, and are set only
  // where both sides exist.
  if ((borders & (kTopBorder | kLeftBorder)) == (kTopBorder | kLeftBorder)) buf.set_symbol(l, t, border::kTopLeft, bs);
  if ((borders & (kTopBorder | kRightBorder)) == (kTopBorder | kRightBorder)) buf.set_symbol(r, t, border::kTopRight, bs);
  if ((borders & (kBottomBorder | kLeftBorder)) == (kBottomBorder | kLeftBorder))
    buf.set_symbol(l, b, border::kBottomLeft, bs);
  if ((borders & (kBottomBorder | kRightBorder)) == (kBottomBorder | kRightBorder))
    buf.set_symbol(r, b, border::kBottomRight, bs);
  if (title) {
    const std::uint16_t x0 = (borders & kLeftBorder) ? static_cast<std::uint16_t>(l + 1) : l;
    // One past the last title column. With all borders and a width of 10 the title gets columns 1
    // to 8; at width 1 the edge lies left of x0, and the test below skips the title.
    const std::uint16_t right_edge = (borders & kRightBorder) ? r : static_cast<std::uint16_t>(r + 1);
    if (right_edge > x0) buf.set_line(x0, t, *title, static_cast<std::size_t>(right_edge - x0));
  }
}

void clear(Rect area, Buffer& buf) {
  area = area.intersection(buf.area());
  for (std::uint16_t y = area.y; y < area.bottom(); ++y)
    for (std::uint16_t x = area.x; x < area.right(); ++x) buf.at(x, y).reset();
}

// Takes one run of spaces and the word after it at a time, adding both to the row if they fit and
// otherwise starting a new row without the spaces. At width 5, "ab cd ef" becomes "ab cd" and
// "ef". The rows own copies of the text, so they may outlive the line.
std::vector<std::vector<Span>> wrap_line(const Line& line, std::size_t width, bool trim) {
  std::vector<std::vector<Span>> rows;
  const std::vector<Piece> ps = pieces_of(line);
  if (width == 0) return rows;
  // A blank line still takes one row, so it keeps its height in a paragraph.
  if (ps.empty()) {
    rows.emplace_back();
    return rows;
  }
  std::vector<Piece> row;
  std::size_t row_w = 0;
  auto emit = [&] {
    std::vector<Piece> copy = row;
    rows.push_back(to_spans(copy, 0, copy.size()));
    row.clear();
    row_w = 0;
  };
  std::size_t i = 0;
  bool first_row = true;
  while (i < ps.size()) {
    // One run of white space, then one word.
    std::size_t ws_end = i;
    std::size_t ws_w = 0;
    while (ws_end < ps.size() && is_space(ps[ws_end].text)) ws_w += ps[ws_end++].width;
    std::size_t word_end = ws_end;
    std::size_t word_w = 0;
    while (word_end < ps.size() && !is_space(ps[word_end].text)) word_w += ps[word_end++].width;

    const bool keep_ws = row.empty() ? (first_row && !trim) : true;
    if (!row.empty() && row_w + ws_w + word_w > width) {
      emit();
      first_row = false;
    } else if (keep_ws) {
      for (std::size_t k = i; k < ws_end; ++k) {
        // True only for leading spaces wider than the row, since spaces between words were just
        // measured to fit.
        if (row_w + ps[k].width > width) {
          emit();
          first_row = false;
        }
        row.push_back(ps[k]);
        row_w += ps[k].width;
      }
    }
    for (std::size_t k = ws_end; k < word_end; ++k) {
      // A word longer than a row is split between graphemes: at width 4, ten letters give rows of
      // 4, 4 and 2.
      if (row_w + ps[k].width > width) {
        emit();
        first_row = false;
      }
      row.push_back(ps[k]);
      row_w += ps[k].width;
    }
    i = word_end;
  }
  // The second test covers a trimmed line of nothing but spaces, which still yields one empty row.
  if (!row.empty() || rows.empty()) emit();
  return rows;
}

// Counts visual rows from the top of the text, including those above scroll_y, which are wrapped
// but not drawn. With scroll_y 3 and a height of 5, rows 3 to 7 land on the area's first to fifth
// row.
void Paragraph::render(Rect area, Buffer& buf) const {
  area = prepare(area, buf, block, style);
  if (area.empty()) return;
  std::size_t row = 0;  // visual row counted from the top of the text
  const std::size_t first = scroll_y;
  for (const auto& line : text) {
    if (row >= first + area.height) break;
    const Alignment align = line.alignment.value_or(alignment);
    if (wrap == Wrap::None) {
      if (row >= first)
        draw_row(buf, area.x, static_cast<std::uint16_t>(area.y + (row - first)), area.width, line.spans, align, scroll_x,
                 line.style);
      ++row;
      continue;
    }
    for (const auto& spans : wrap_line(line, area.width, wrap == Wrap::WordsTrim)) {
      if (row >= first + area.height) break;
      // The spans already carry the line's style from pieces_of, so no base style is passed here,
      // unlike in the unwrapped case.
      if (row >= first) draw_row(buf, area.x, static_cast<std::uint16_t>(area.y + (row - first)), area.width, spans, align, 0);
      ++row;
    }
  }
}

void List::render(Rect area, Buffer& buf, std::optional<std::size_t> selected) const {
  area = prepare(area, buf, block, style);
  if (area.empty()) return;
  // No selection, or one past the end: SIZE_MAX, which matches no row.
  const std::size_t sel = selected && *selected < items.size() ? *selected : SIZE_MAX;
  std::size_t offset = 0;
  // Puts the selected item on the last row: item 7 in a height of 5 gives offset 3, showing items
  // 3 to 7.
  if (sel != SIZE_MAX && sel >= area.height) offset = sel - area.height + 1;
  const std::size_t sym_w = sel != SIZE_MAX ? display_width(highlight_symbol) : 0;
  for (std::size_t row = 0; row < area.height && offset + row < items.size(); ++row) {
    const std::size_t idx = offset + row;
    const auto y = static_cast<std::uint16_t>(area.y + row);
    const Rect row_rect{area.x, y, area.width, 1};
    buf.set_style(row_rect, items[idx].style);
    std::uint16_t x = area.x;
    if (sym_w > 0) {
      const bool is_sel = sel == idx;
      const std::string blank(sym_w, ' ');
      x = buf.set_stringn(x, y, is_sel ? std::string_view(highlight_symbol) : std::string_view(blank), area.width,
                          items[idx].style);
    }
    if (x < area.right()) buf.set_line(x, y, items[idx].line, static_cast<std::size_t>(area.right() - x));
    // Comes last so that it covers symbol, text and free space alike.
    if (sel == idx) buf.set_style(row_rect, highlight_style);
  }
}

void Table::render(Rect area, Buffer& buf) const {
  area = prepare(area, buf, block, style);
  if (area.empty()) return;
  const std::size_t n = widths.size();
  // Needed before n - 1 below, which would wrap round at zero.
  if (n == 0) return;
  // Counted in 32 bits, as the product can pass 65535. Three columns with a spacing of 1 in a
  // width of 20 leave 18 to split.
  const std::uint32_t spacing_total = std::uint32_t{column_spacing} * static_cast<std::uint32_t>(n - 1);
  const std::uint16_t avail = area.width > spacing_total ? static_cast<std::uint16_t>(area.width - spacing_total) : 0;
  const auto cols = split(Rect{area.x, 0, avail, 1}, Direction::Horizontal, widths);
  std::vector<std::uint16_t> xs(n);
  std::uint32_t x = area.x;
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = static_cast<std::uint16_t>(x);
    x += cols[i].width + column_spacing;
  }
  std::uint16_t y = area.y;
  // Draws at the shared y and moves it on, so header and rows stack in call order. Extra cells are
  // ignored, and missing ones leave the row style showing.
  auto draw = [&](const Row& r) {
    buf.set_style(Rect{area.x, y, area.width, 1}, r.style);
    for (std::size_t i = 0; i < n && i < r.cells.size(); ++i) {
      if (xs[i] >= area.right() || cols[i].width == 0) continue;
      buf.set_line(xs[i], y, r.cells[i], std::min<std::size_t>(cols[i].width, area.right() - xs[i]));
    }
    ++y;
  };
  if (header && y < area.bottom()) draw(*header);
  for (const auto& r : rows) {
    if (y >= area.bottom()) break;
    draw(r);
  }
}

}  // namespace zazu_term
