/*
 * Compares two cell buffers and appends the escape sequences and graphemes that bring the terminal
 * from one to the other. diff_frame walks the new buffer row by row; for a changed cell it moves
 * the cursor if needed, lets set_pen switch colours and attributes, then appends the symbol. A
 * local Pen mirrors the terminal's drawing state, so a run of cells in one style needs one switch.
 * The cursor is handled last, because writing cells moves it.
 */
#include "tui/term/flush.hpp"

#include <charconv>
#include <cstdlib>

namespace zazu_term {

namespace {

void append_num(std::string& out, unsigned v) {
  char tmp[8];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  out.append(tmp, r.ptr);
}

Color effective(Color c, ColorMode mode) {
  if (mode == ColorMode::None) return Color::reset();
  if (mode == ColorMode::Palette256 && c.kind == Color::Kind::Rgb)
    return Color::indexed(nearest_palette_index(c.r, c.g, c.b));
  return c;
}

// The SGR parameters that select colour `c` as foreground or background.
void color_params(std::string& p, Color c, bool fg) {
  if (!p.empty()) p += ';';
  switch (c.kind) {
    case Color::Kind::Reset:
      p += fg ? "39" : "49";
      break;
    case Color::Kind::Named:
      // Values 0 to 7 map to the 30s or 40s, higher ones to the 90s or 100s: c.r = 9 as foreground
      // gives 90 + 1 = 91.
      append_num(p, (c.r < 8 ? (fg ? 30u : 40u) + c.r : (fg ? 90u : 100u) + (c.r - 8u)));
      break;
    case Color::Kind::Indexed:
      p += fg ? "38;5;" : "48;5;";
      append_num(p, c.r);
      break;
    case Color::Kind::Rgb:
      p += fg ? "38;2;" : "48;2;";
      append_num(p, c.r);
      p += ';';
      append_num(p, c.g);
      p += ';';
      append_num(p, c.b);
      break;
  }
}

struct Pen {
  Color fg, bg;
  std::uint8_t mods = 0;
};

void set_pen(std::string& out, Pen& pen, const Cell& cell, ColorMode mode) {
  const Color fg = effective(cell.fg, mode), bg = effective(cell.bg, mode);
  const std::uint8_t mods = cell.modifiers;
  if (fg == pen.fg && bg == pen.bg && mods == pen.mods) return;
  std::string p;
  // Codes that end attributes must come before those that start them, since 22 would cancel a 1 or
  // 2 sent earlier. Going from bold and dim to dim alone gives 22;2.
  const std::uint8_t removed = static_cast<std::uint8_t>(pen.mods & ~mods);
  std::uint8_t added = static_cast<std::uint8_t>(mods & ~pen.mods);
  if (removed & (kBold | kDim)) {
    p += "22";
    // 22 ends both bold and dim: the one that stays is set again.
    added = static_cast<std::uint8_t>(added | (mods & (kBold | kDim)));
  }
  auto param = [&p](const char* v) {
    if (!p.empty()) p += ';';
    p += v;
  };
  if (removed & kItalic) param("23");
  if (removed & kUnderlined) param("24");
  if (removed & kReversed) param("27");
  if (added & kBold) param("1");
  if (added & kDim) param("2");
  if (added & kItalic) param("3");
  if (added & kUnderlined) param("4");
  if (added & kReversed) param("7");
  if (!(fg == pen.fg)) color_params(p, fg, true);
  if (!(bg == pen.bg)) color_params(p, bg, false);
  out += "\x1b[";
  out += p;
  out += 'm';
  pen = Pen{fg, bg, mods};
}

void move_to(std::string& out, std::uint16_t x, std::uint16_t y) {
  // Terminals count from 1 and take the row first: x = 4, y = 2 becomes ESC [ 3 ; 5 H.
  out += "\x1b[";
  append_num(out, y + 1u);
  out += ';';
  append_num(out, x + 1u);
  out += 'H';
}

}  // namespace

std::uint8_t nearest_palette_index(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  auto level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
    return best;
  };
  const int ri = level(r), gi = level(g), bi = level(b);
  auto dist = [&](int cr, int cg, int cb) {
    return (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
  };
  const int cube = dist(kLevels[ri], kLevels[gi], kLevels[bi]);
  // The average picks one candidate from the grey ramp. For (128, 128, 128) the cube offers 135
  // per channel, squared distance 147, while ramp step 12 is exactly 128, so the result is 232 +
  // 12 = 244.
  const int avg = (r + g + b) / 3;
  int gi_ramp = avg < 8 ? 0 : (avg - 8) / 10;
  // An average of 255 gives step 24; uncapped, the index would be 256 and wrap to 0.
  if (gi_ramp > 23) gi_ramp = 23;
  const int grey = 8 + gi_ramp * 10;
  if (dist(grey, grey, grey) < cube) return static_cast<std::uint8_t>(232 + gi_ramp);
  return static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

void diff_frame(const Buffer& prev, const Buffer& next, ColorMode mode, const CursorState& prev_cursor,
                const CursorState& next_cursor, std::string& out) {
  const Rect a = next.area();
  const bool same = prev.area() == a;
  // Cells of different areas do not correspond by index, so a null p makes each cell count as
  // changed.
  const Cell* p = same ? prev.cells().data() : nullptr;
  const Cell* n = next.cells().data();
  const std::size_t w = a.width;
  Pen pen;
  bool wrote = false;
  // Where the terminal's cursor is after the last write (unknown at first).
  std::size_t at = SIZE_MAX;
  std::size_t written_to = 0;  // cells before this index are written or unchanged
  for (std::size_t y = 0; y < a.height; ++y) {
    const std::size_t row = y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = row + x;
      if (p && p[i] == n[i]) continue;
      // A changed right half is written with the grapheme it belongs to.
      std::size_t lead = i;
      if (n[i].is_continuation() && x > 0) lead = i - 1;
      // When both halves of a wide grapheme changed, the right one leads back to a cell already
      // written in this pass.
      if (lead < written_to) continue;
      const Cell& c = n[lead];
      if (c.is_continuation()) continue;  // a right half without its left: nothing to write
      const std::size_t lx = lead - row;
      if (at != lead) move_to(out, static_cast<std::uint16_t>(a.x + lx), static_cast<std::uint16_t>(a.y + y));
      set_pen(out, pen, c, mode);
      out += c.symbol;
      const bool wide = lx + 1 < w && n[lead + 1].is_continuation();
      written_to = lead + (wide ? 2 : 1);
      at = written_to;
      // Index row + w is also the first cell of the next row, so keeping it in `at` would suppress
      // the move needed there.
      if (lx + (wide ? 2 : 1) >= w) at = SIZE_MAX;  // the cursor stays at the row's end: move explicitly
      wrote = true;
    }
  }
  // The next call starts with a fresh Pen, so the terminal has to be left reset as well.
  if (wrote && (pen.mods != 0 || !(pen.fg == Color::reset()) || !(pen.bg == Color::reset()))) out += "\x1b[0m";
  if (next_cursor.visible) {
    if (wrote || !prev_cursor.visible || prev_cursor.x != next_cursor.x || prev_cursor.y != next_cursor.y)
      move_to(out, next_cursor.x, next_cursor.y);
    if (!prev_cursor.visible) out += "\x1b[?25h";
  } else if (prev_cursor.visible) {
    out += "\x1b[?25l";
  }
}

}  // namespace zazu_term
