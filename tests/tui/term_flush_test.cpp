// The diff flush: two frames in, the exact bytes written out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tui/term/flush.hpp"

namespace zazu_term {
namespace {

// Checks the exact bytes that turn one drawn frame into the next. Each table row fills two blank
// buffers through its own callbacks, hands them to diff_frame with a colour mode and two cursor
// states, and compares the whole output string. Because the match is exact, a change in the order
// or grouping of escape codes fails a row even where the screen would look the same. A second test
// checks the mapping from RGB values to palette indexes directly.
struct FlushCase {
  const char* name;
  std::function<void(Buffer&)> before;
  // Draws on its own blank buffer, not on top of what before drew. A row whose after does nothing
  // therefore expects old text to be erased: z at column 5, row 2 gives a move to 3;6 and a space.
  std::function<void(Buffer&)> after;
  ColorMode mode;
  // Buffer positions count from 0 with the column first, terminal positions from 1 with the row
  // first, so a cell at (2, 1) is expected after 2;3H.
  std::string want;
  // Rows that leave both cursors out have them hidden in both frames and expect no cursor bytes.
  // {true, 3, 1} is a cursor shown at column 3, row 1, written as 2;4H.
  CursorState prev_cursor{};
  CursorState next_cursor{};
};

TEST(Flush, TwoFramesToBytes) {
  // Must outlive the table, whose lambdas capture it by reference. The same style is expected as
  // 38;2;255;0;0 in 24-bit mode, as 38;5;196 with 256 colours, and as nothing with colour off.
  const Style red_on_blue = Style::colors(Color::hex(0xff0000), Color::hex(0x0000ff));
  const std::vector<FlushCase> cases = {
      {"nothing changed", [](Buffer&) {}, [](Buffer&) {}, ColorMode::TrueColor, ""},
      {"same text written again", [](Buffer& b) { b.set_string(0, 0, "hi", {}); },
       [](Buffer& b) { b.set_string(0, 0, "hi", {}); }, ColorMode::TrueColor, ""},
      {"one cell", [](Buffer&) {}, [](Buffer& b) { b.set_string(2, 1, "x", {}); }, ColorMode::TrueColor, "\x1b[2;3Hx"},
      {"neighbours share one cursor move", [](Buffer&) {}, [](Buffer& b) { b.set_string(1, 0, "ab", {}); },
       ColorMode::TrueColor, "\x1b[1;2Hab"},
      {"a gap needs a second move", [](Buffer&) {},
       [](Buffer& b) {
         b.set_string(0, 0, "a", {});
         // Writing a leaves the cursor in column 1, so column 3 needs a move of its own.
         b.set_string(3, 0, "b", {});
       },
       ColorMode::TrueColor, "\x1b[1;1Ha\x1b[1;4Hb"},
      {"the next row", [](Buffer&) {},
       [](Buffer& b) {
         b.set_string(4, 0, "a", {});
         b.set_string(0, 1, "b", {});
       },
       ColorMode::TrueColor, "\x1b[1;5Ha\x1b[2;1Hb"},
      {"24-bit colours, reset at the end", [](Buffer&) {},
       [&](Buffer& b) { b.set_string(0, 0, "ab", red_on_blue); }, ColorMode::TrueColor,
       "\x1b[1;1H\x1b[38;2;255;0;0;48;2;0;0;255mab\x1b[0m"},
      {"256 colours: the nearest palette entries", [](Buffer&) {},
       [&](Buffer& b) { b.set_string(0, 0, "a", red_on_blue); }, ColorMode::Palette256,
       "\x1b[1;1H\x1b[38;5;196;48;5;21ma\x1b[0m"},
      {"no colour: attributes only", [](Buffer&) {},
       [&](Buffer& b) { b.set_string(0, 0, "a", red_on_blue.bold().underlined()); }, ColorMode::None,
       "\x1b[1;1H\x1b[1;4ma\x1b[0m"},
      {"no colour and no attribute: the text alone", [](Buffer&) {},
       [&](Buffer& b) { b.set_string(0, 0, "a", red_on_blue); }, ColorMode::None, "\x1b[1;1Ha"},
      {"palette entries and named colours", [](Buffer&) {},
       [](Buffer& b) {
         b.set_string(0, 0, "a", Style::colors(Color::indexed(8), Color::indexed(15)));
         b.set_string(1, 0, "b", Style::colors(colors::kYellow, colors::kBlack));
         // No background is given here, so the black one left by b has to be dropped: 49 goes out
         // together with 93.
         b.set_string(2, 0, "c", Style::fg_only(Color::named(11)));
       },
       ColorMode::Palette256, "\x1b[1;1H\x1b[38;5;8;48;5;15ma\x1b[33;40mb\x1b[93;49mc\x1b[0m"},
      {"attributes turned off one by one", [](Buffer&) {},
       [](Buffer& b) {
         b.set_string(0, 0, "a", Style{}.bold().underlined().reversed());
         // Only the difference is sent: 22 ends bold and 27 ends reverse, while underline stays
         // on. The next cell ends that with 24, which is back at the default style, so no closing
         // reset follows.
         b.set_string(1, 0, "b", Style{}.underlined());
         b.set_string(2, 0, "c", Style{});
       },
       ColorMode::TrueColor, "\x1b[1;1H\x1b[1;4;7ma\x1b[22;27mb\x1b[24mc"},
      {"bold off keeps dim", [](Buffer&) {},
       [](Buffer& b) {
         b.set_string(0, 0, "a", Style{}.with_mod(kBold | kDim));
         // Code 22 ends bold and dim together, so dim has to be set again right after it.
         b.set_string(1, 0, "b", Style{}.with_mod(kDim));
       },
       ColorMode::TrueColor, "\x1b[1;1H\x1b[1;2ma\x1b[22;2mb\x1b[0m"},
      {"a wide grapheme moves the cursor two columns", [](Buffer&) {},
       [](Buffer& b) { b.set_string(0, 0, "\xe6\x97\xa5x", {}); }, ColorMode::TrueColor,
       "\x1b[1;1H\xe6\x97\xa5x"},
      {"a wide grapheme replaced by two narrow ones", [](Buffer& b) { b.set_string(0, 0, "\xe6\x97\xa5", {}); },
       [](Buffer& b) { b.set_string(0, 0, "ab", {}); }, ColorMode::TrueColor, "\x1b[1;1Hab"},
      {"a cell back to blank", [](Buffer& b) { b.set_string(5, 2, "z", {}); }, [](Buffer&) {}, ColorMode::TrueColor,
       "\x1b[3;6H "},
      {"only the style changed", [](Buffer& b) { b.set_string(0, 0, "a", {}); },
       [](Buffer& b) { b.set_string(0, 0, "a", Style{}.reversed()); }, ColorMode::TrueColor,
       "\x1b[1;1H\x1b[7ma\x1b[0m"},
      {"the cursor shown", [](Buffer&) {}, [](Buffer&) {}, ColorMode::TrueColor, "\x1b[2;4H\x1b[?25h", {},
       {true, 3, 1}},
      {"the cursor unchanged", [](Buffer&) {}, [](Buffer&) {}, ColorMode::TrueColor, "", {true, 3, 1}, {true, 3, 1}},
      {"the cursor put back after writing", [](Buffer&) {}, [](Buffer& b) { b.set_string(0, 0, "a", {}); },
       ColorMode::TrueColor, "\x1b[1;1Ha\x1b[2;4H", {true, 3, 1}, {true, 3, 1}},
      {"the cursor hidden", [](Buffer&) {}, [](Buffer&) {}, ColorMode::TrueColor, "\x1b[?25l", {true, 3, 1}, {}},
  };
  for (const auto& c : cases) {
    Buffer prev(Rect{0, 0, 6, 3}), next(Rect{0, 0, 6, 3});
    c.before(prev);
    c.after(next);
    std::string out;
    diff_frame(prev, next, c.mode, c.prev_cursor, c.next_cursor, out);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(Flush, NearestPaletteEntries) {
  // Black and white are expected at the corners of the 6x6x6 colour cube, not among the first 16
  // entries, whose colours a terminal may redefine.
  EXPECT_EQ(nearest_palette_index(0, 0, 0), 16);
  EXPECT_EQ(nearest_palette_index(255, 255, 255), 231);
  // A cube index is 16 + 36r + 6g + b with levels from 0 to 5, so pure red is 16 + 180.
  EXPECT_EQ(nearest_palette_index(255, 0, 0), 196);
  EXPECT_EQ(nearest_palette_index(0x1e, 0x1e, 0x2e), 234);  // a dark background becomes a grey
  // The grey ramp starts at 232 with level 8 and rises in steps of 10, so 128 is exactly 12 steps
  // up.
  EXPECT_EQ(nearest_palette_index(128, 128, 128), 244);
}

}  // namespace
}  // namespace zazu_term
