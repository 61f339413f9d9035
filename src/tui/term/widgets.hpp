#pragma once
// The widgets frames are made of. Each renders itself into a rectangle of a
// buffer and keeps nothing between frames.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/term/buffer.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/text.hpp"

namespace zazu_term {

// Which sides of a block carry a border (bit set).
enum Borders : std::uint8_t {
  kNoBorders = 0,
  kTopBorder = 1 << 0,
  kRightBorder = 1 << 1,
  kBottomBorder = 1 << 2,
  kLeftBorder = 1 << 3,
  kAllBorders = kTopBorder | kRightBorder | kBottomBorder | kLeftBorder,
};

// The plain single-line border set.
namespace border {
inline constexpr const char* kHorizontal = "─";
inline constexpr const char* kVertical = "│";
inline constexpr const char* kTopLeft = "┌";
inline constexpr const char* kTopRight = "┐";
inline constexpr const char* kBottomLeft = "└";
inline constexpr const char* kBottomRight = "┘";
}  // namespace border

// A frame around an area, with an optional title on its top row.
struct Block {
  std::uint8_t borders = kNoBorders;
  Style style;         // laid over the whole area first
  Style border_style;  // laid over the border cells
  std::optional<Line> title;

  static Block bordered(std::uint8_t sides = kAllBorders) {
    Block b;
    b.borders = sides;
    return b;
  }
  Block&& with_title(Line t) && { title = std::move(t); return std::move(*this); }

  // The area inside the borders (and below the title when there is no top
  // border to carry it).
  Rect inner(Rect area) const noexcept;
  void render(Rect area, Buffer& buf) const;
};

// Sets every cell of the area back to a blank with default colours.
void clear(Rect area, Buffer& buf);

enum class Wrap : std::uint8_t {
  None,      // lines are cut at the right edge
  Words,     // lines break between words; leading white space is kept
  WordsTrim, // as Words, leading white space of each row is dropped
};

struct Paragraph {
  Text text;
  Style style;
  Alignment alignment = Alignment::Left;
  Wrap wrap = Wrap::None;
  std::uint16_t scroll_y = 0;  // rows skipped at the top (after wrapping)
  std::uint16_t scroll_x = 0;  // columns skipped at the left (without wrapping)
  std::optional<Block> block;

  // A line wider than the area is cut at the right, except a right-aligned
  // one, which keeps its end.
  void render(Rect area, Buffer& buf) const;
};

// Rows a text takes when wrapped at `width` (for callers that size popups).
std::vector<std::vector<Span>> wrap_line(const Line& line, std::size_t width, bool trim);

struct ListItem {
  Line line;
  Style style;  // laid over the item's whole row
};

struct List {
  std::vector<ListItem> items;
  Style style;
  Style highlight_style;         // laid over the selected row
  std::string highlight_symbol;  // drawn before the selected item (blank before the others)
  std::optional<Block> block;

  // Items one row each. The list starts at its first item and scrolls only
  // as far as needed to show the selected one.
  void render(Rect area, Buffer& buf, std::optional<std::size_t> selected = std::nullopt) const;
};

struct Row {
  std::vector<Line> cells;
  Style style;  // laid over the whole row
};

struct Table {
  std::optional<Row> header;
  std::vector<Row> rows;
  std::vector<Constraint> widths;  // one per column
  std::uint16_t column_spacing = 1;
  Style style;
  std::optional<Block> block;

  void render(Rect area, Buffer& buf) const;
};

// The ten-glyph busy spinner; its counter wraps like a signed byte and the
// glyph shown is the counter modulo 10, taken non-negative.
struct Spinner {
  static constexpr const char* kGlyphs[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  std::int8_t frame = 0;

  void step() noexcept { frame = static_cast<std::int8_t>(static_cast<std::uint8_t>(frame) + 1); }
  const char* glyph() const noexcept { return kGlyphs[((frame % 10) + 10) % 10]; }
};

}  // namespace zazu_term
