// Cell buffer and widgets: draw into a buffer, compare the cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/buffer.hpp"
#include "tui/term/unicode.hpp"
#include "tui/term/widgets.hpp"

namespace zazu_term {
namespace {

std::vector<std::string> rows(const Buffer& b) {
  std::vector<std::string> out;
  for (std::uint16_t y = b.area().y; y < b.area().bottom(); ++y) out.push_back(b.row_text(y));
  return out;
}

const Color kRed = Color::hex(0xff0000);
const Color kBlue = Color::hex(0x0000ff);

TEST(Unicode, GraphemesAndWidths) {
  struct Case {
    std::string text;
    std::size_t width;
    std::size_t graphemes;
  } cases[] = {
      {"abc", 3, 3},
      {"", 0, 0},
      {"e\xcc\x81", 1, 1},                       // e + combining acute
      {"\xe6\x97\xa5\xe6\x9c\xac", 4, 2},        // 日本
      {"\xef\xbd\xb1", 1, 1},                    // halfwidth katakana
      {"\xe2\xa0\x8b", 1, 1},                    // braille spinner glyph
      {"\xe2\x94\x80", 1, 1},                    // box drawing
      {"\xf0\x9f\x98\x80", 2, 1},                // emoji
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2, 1},  // emoji with skin tone
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 2, 1},  // joined by ZWJ
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2, 1},  // flag: two regional indicators
      {"\xe2\x9d\xa4\xef\xb8\x8f", 2, 1},        // heavy heart + VS16
      {"\xe1\x84\x80\xe1\x85\xa1", 2, 1},        // Hangul L + V
      {"a\x1b" "b", 3, 3},                       // a control counts one (its placeholder)
      {"\xc2\x9b", 1, 1},                        // C1 control
      {"\xff", 1, 1},                            // malformed byte
      {"a\xe2\x80\xae" "b", 3, 3},              // right-to-left override: a placeholder of its own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < c.text.size(); ++n) pos += next_grapheme(c.text, pos).size;
    EXPECT_EQ(n, c.graphemes) << c.text;
  }
}

TEST(Buffer, ControlCharactersAreDrawnAsAMark) {
  Buffer b(Rect{0, 0, 12, 1});
  // An escape sequence in some outside text must not reach the terminal.
  b.set_string(0, 0, "a\x1b[2Jb\x07\xc2\x9b" "c\xff", Style{});
  EXPECT_EQ(b.row_text(0), "a\xef\xbf\xbd[2Jb\xef\xbf\xbd\xef\xbf\xbd" "c\xef\xbf\xbd  ");
  // Text that would turn the rest of the line around, or break it.
  Buffer c(Rect{0, 0, 6, 1});
  c.set_string(0, 0, "x\xe2\x80\xaey\xe2\x80\xa8z", Style{});
  EXPECT_EQ(c.row_text(0), "x\xef\xbf\xbdy\xef\xbf\xbdz ");
}

TEST(Buffer, WideGraphemesTakeTwoCellsAndAreMendedWhenHalfCovered) {
  Buffer b(Rect{0, 0, 6, 1});
  b.set_string(0, 0, "\xe6\x97\xa5\xe6\x9c\xac" "x", Style{});
  EXPECT_EQ(b.at(0, 0).symbol, "\xe6\x97\xa5");
  EXPECT_TRUE(b.at(1, 0).is_continuation());
  EXPECT_EQ(b.row_text(0), "\xe6\x97\xa5\xe6\x9c\xac" "x ");
  // A narrow grapheme over the right half of the first wide one blanks its left half.
  b.set_string(1, 0, "y", Style{});
  EXPECT_EQ(b.row_text(0), " y\xe6\x9c\xac" "x ");
  // A wide grapheme that does not fit at the right edge is not drawn.
  Buffer c(Rect{0, 0, 3, 1});
  EXPECT_EQ(c.set_string(0, 0, "ab\xe6\x97\xa5", Style{}), 2);
  EXPECT_EQ(c.row_text(0), "ab ");
}

TEST(Buffer, StylesPatchWhatTheyName) {
  Buffer b(Rect{0, 0, 4, 1});
  b.set_style(b.area(), Style::colors(kRed, kBlue));
  b.set_string(0, 0, "ab", Style::fg_only(kBlue).bold());
  EXPECT_EQ(b.at(0, 0).fg, kBlue);
  EXPECT_EQ(b.at(0, 0).bg, kBlue);  // no background given: kept
  EXPECT_EQ(b.at(0, 0).modifiers, kBold);
  b.set_style(Rect{0, 0, 1, 1}, Style{}.with_mod(kUnderlined));
  EXPECT_EQ(b.at(0, 0).modifiers, kBold | kUnderlined);
  Style off;
  off.sub = kBold;
  b.set_style(Rect{0, 0, 1, 1}, off);
  EXPECT_EQ(b.at(0, 0).modifiers, kUnderlined);
  EXPECT_EQ(b.at(2, 0).fg, kRed);
}

TEST(Block, BordersTitleAndInner) {
  Buffer b(Rect{0, 0, 20, 4});
  Block blk = Block::bordered().with_title(Line(" Logs "));
  blk.style = Style::colors(kRed, kBlue);
  blk.render(b.area(), b);
  EXPECT_EQ(rows(b), (std::vector<std::string>{"┌ Logs ────────────┐", "│                  │", "│                  │",
                                               "└──────────────────┘"}));
  EXPECT_EQ(blk.inner(b.area()), (Rect{1, 1, 18, 2}));
  EXPECT_EQ(b.at(5, 0).fg, kRed);
  EXPECT_EQ(b.at(10, 2).bg, kBlue);

  // Right border only, title on the top row: the inner area starts below it.
  Buffer s(Rect{0, 0, 12, 3});
  Block side = Block::bordered(kRightBorder).with_title(Line(" Explorer "));
  side.render(s.area(), s);
  EXPECT_EQ(rows(s), (std::vector<std::string>{" Explorer  │", "           │", "           │"}));
  EXPECT_EQ(side.inner(s.area()), (Rect{0, 1, 11, 2}));

  // A title longer than the top row is cut before the corner.
  Buffer t(Rect{0, 0, 8, 2});
  Block::bordered().with_title(Line(" A long title ")).render(t.area(), t);
  EXPECT_EQ(t.row_text(0), "┌ A lon┐");
}

Paragraph para(Text text) {
  Paragraph p;
  p.text = std::move(text);
  return p;
}

TEST(Paragraph, AlignmentWrappingAndScrolling) {
  struct Case {
    const char* name;
    Paragraph p;
    std::uint16_t w, h;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({"left", para({Line("abc")}), 6, 1, {"abc   "}});
  {
    Paragraph p = para({Line("abc")});
    p.alignment = Alignment::Center;
    cases.push_back({"centre", p, 7, 1, {"  abc  "}});
    p.alignment = Alignment::Right;
    cases.push_back({"right", p, 6, 1, {"   abc"}});
  }
  {
    Paragraph p = para({Line("0123456789")});
    p.alignment = Alignment::Right;
    cases.push_back({"right-aligned and too long: the end is kept", p, 4, 1, {"6789"}});
    p.alignment = Alignment::Left;
    cases.push_back({"left and too long: cut at the right", p, 4, 1, {"0123"}});
  }
  {
    Paragraph p = para({Line("the quick brown fox")});
    p.wrap = Wrap::Words;
    cases.push_back({"wrapped between words", p, 10, 3, {"the quick ", "brown fox ", "          "}});
  }
  {
    Paragraph p = para({Line("  indented text here")});
    p.wrap = Wrap::Words;
    cases.push_back({"leading white space kept", p, 10, 3, {"  indented", "text here ", "          "}});
    p.wrap = Wrap::WordsTrim;
    cases.push_back({"leading white space trimmed", p, 10, 2, {"indented  ", "text here "}});
  }
  {
    Paragraph p = para({Line("abcdefghijkl")});
    p.wrap = Wrap::Words;
    cases.push_back({"a word longer than the width is broken", p, 5, 3, {"abcde", "fghij", "kl   "}});
  }
  {
    Paragraph p = para({Line("one"), Line("two"), Line("three")});
    p.scroll_y = 1;
    cases.push_back({"scrolled by one row", p, 5, 3, {"two  ", "three", "     "}});
  }
  {
    Paragraph p = para({Line("a"), Line("b").aligned(Alignment::Right)});
    cases.push_back({"per-line alignment", p, 3, 2, {"a  ", "  b"}});
  }
  {
    Paragraph p = para({Line(std::vector<Span>{Span("x\x1b]0;pwned\x07"), Span("y")})});
    cases.push_back({"control characters in a line", p, 14, 1, {"x\xef\xbf\xbd]0;pwned\xef\xbf\xbdy  "}});
  }
  for (auto& c : cases) {
    Buffer b(Rect{0, 0, c.w, c.h});
    c.p.render(b.area(), b);
    EXPECT_EQ(rows(b), c.want) << c.name;
  }
}

TEST(List, HighlightAndScrolling) {
  List l;
  for (const char* s : {"one", "two", "three", "four", "five"}) l.items.push_back({Line(s), {}});
  l.highlight_style = Style::colors(kRed, kBlue).bold();
  l.highlight_symbol = "> ";
  Buffer b(Rect{0, 0, 8, 3});
  l.render(b.area(), b, 1);
  EXPECT_EQ(rows(b), (std::vector<std::string>{"  one   ", "> two   ", "  three "}));
  EXPECT_EQ(b.at(7, 1).bg, kBlue);
  EXPECT_EQ(b.at(0, 1).modifiers, kBold);
  EXPECT_EQ(b.at(0, 0).modifiers, 0);
  // The selected item below the area scrolls just far enough.
  Buffer c(Rect{0, 0, 8, 3});
  l.render(c.area(), c, 4);
  EXPECT_EQ(rows(c), (std::vector<std::string>{"  three ", "  four  ", "> five  "}));
  // No selection: no symbol column.
  Buffer d(Rect{0, 0, 8, 2});
  l.render(d.area(), d);
  EXPECT_EQ(rows(d), (std::vector<std::string>{"one     ", "two     "}));
}

TEST(Table, ColumnsHeaderAndRowStyles) {
  Table t;
  t.widths = {Constraint::percentage(50), Constraint::percentage(50)};
  t.header = Row{{Line("Name"), Line("Net")}, Style::fg_only(kRed)};
  t.rows.push_back(Row{{Line("Alice wallet long"), Line("devnet")}, {}});
  t.rows.push_back(Row{{Line("Bob"), Line("main")}, Style::colors(kRed, kBlue)});
  Buffer b(Rect{0, 0, 11, 4});
  t.render(b.area(), b);
  EXPECT_EQ(rows(b), (std::vector<std::string>{"Name  Net  ", "Alice devne", "Bob   main ", "           "}));
  EXPECT_EQ(b.at(0, 0).fg, kRed);
  EXPECT_EQ(b.at(10, 2).bg, kBlue);
  EXPECT_EQ(b.at(10, 1).bg, Color::reset());
}

TEST(Spinner, GlyphFollowsTheCounterModuloTen) {
  Spinner s;
  EXPECT_STREQ(s.glyph(), "⠋");
  for (int i = 0; i < 11; ++i) s.step();
  EXPECT_STREQ(s.glyph(), "⠙");
  s.frame = 127;
  s.step();  // wraps to -128, whose value modulo 10 taken non-negative is 2
  EXPECT_EQ(s.frame, -128);
  EXPECT_STREQ(s.glyph(), "⠹");
}

}  // namespace
}  // namespace zazu_term
