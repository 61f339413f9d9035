// Layout: constraints and an area in, rectangles out.
#include <gtest/gtest.h>

#include <vector>

#include "tui/term/layout.hpp"

namespace zazu_term {
namespace {

using C = Constraint;

// Checks how an area is divided along one direction by a list of constraints, and how rectangles
// are intersected and shrunk. Each row gives split an area, a direction, constraints and a margin,
// and lists one expected rectangle per constraint in the same order. The pieces follow each other
// without gaps and keep the full size in the other direction, so a change in rounding shows up as
// a shifted neighbour.
struct LayoutCase {
  const char* name;
  Rect area;
  Direction dir;
  std::vector<C> constraints;
  // The first number is taken off left and right, the second off top and bottom: {1, 2} turns a 10
  // by 10 area into {1, 2, 8, 6}.
  Margin margin;
  std::vector<Rect> want;
};

// Two rows show how space is shared out. In 11 columns, a length of 2 leaves 9 for two minimums,
// which get 4 and 5, the later one taking the odd column. In 5 rows, the minimum keeps its 1 and
// the first length its 3, so the length of 10 is cut to 1.
TEST(Layout, ConstraintsToRectangles) {
  const std::vector<LayoutCase> cases = {
      {"rest and a 3-row bar", {0, 0, 80, 24}, Direction::Vertical, {C::min(0), C::length(3)}, {},
       {{0, 0, 80, 21}, {0, 21, 80, 3}}},
      {"sidebar and main pane", {0, 0, 100, 21}, Direction::Horizontal, {C::length(25), C::min(0)}, {},
       {{0, 0, 25, 21}, {25, 0, 75, 21}}},
      {"hidden sidebar", {0, 0, 100, 21}, Direction::Horizontal, {C::length(0), C::min(0)}, {},
       {{0, 0, 0, 21}, {0, 0, 100, 21}}},
      {"centred rows 35/30/35 of 40", {0, 0, 100, 40}, Direction::Vertical,
       {C::percentage(35), C::percentage(30), C::percentage(35)}, {}, {{0, 0, 100, 14}, {0, 14, 100, 12}, {0, 26, 100, 14}}},
      {"centred columns 25/50/25 of 100", {0, 14, 100, 12}, Direction::Horizontal,
       {C::percentage(25), C::percentage(50), C::percentage(25)}, {}, {{0, 14, 25, 12}, {25, 14, 50, 12}, {75, 14, 25, 12}}},
      {"halves of an odd height: the last takes the spare row", {0, 0, 10, 21}, Direction::Vertical,
       {C::percentage(50), C::percentage(50)}, {}, {{0, 0, 10, 10}, {0, 10, 10, 11}}},
      {"35/65", {5, 2, 60, 40}, Direction::Vertical, {C::percentage(35), C::percentage(65)}, {},
       {{5, 2, 60, 14}, {5, 16, 60, 26}}},
      {"all of it and nothing", {0, 0, 60, 30}, Direction::Vertical, {C::percentage(100), C::length(0)}, {},
       {{0, 0, 60, 30}, {0, 30, 60, 0}}},
      {"too little room: fixed parts shrink from the back", {0, 0, 40, 5}, Direction::Vertical,
       {C::length(3), C::length(10), C::min(1)}, {}, {{0, 0, 40, 3}, {0, 3, 40, 1}, {0, 4, 40, 1}}},
      {"minimums share what is left", {0, 0, 11, 1}, Direction::Horizontal, {C::min(1), C::length(2), C::min(1)}, {},
       {{0, 0, 4, 1}, {4, 0, 2, 1}, {6, 0, 5, 1}}},
      {"margin", {0, 0, 10, 10}, Direction::Vertical, {C::min(0)}, {1, 2}, {{1, 2, 8, 6}}},
      {"fields of an editor", {2, 2, 50, 20}, Direction::Vertical,
       {C::length(3), C::length(3), C::length(3), C::length(2), C::min(0)}, {},
       {{2, 2, 50, 3}, {2, 5, 50, 3}, {2, 8, 50, 3}, {2, 11, 50, 2}, {2, 13, 50, 9}}},
      {"empty area", {3, 3, 0, 0}, Direction::Vertical, {C::length(3), C::min(0)}, {}, {{3, 3, 0, 0}, {3, 3, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.area, c.dir, c.constraints, c.margin), c.want) << c.name;
}

TEST(Layout, RectHelpers) {
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersection(Rect{5, 5, 10, 10})), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE((Rect{0, 0, 10, 10}.intersection(Rect{20, 20, 1, 1})).empty());
  EXPECT_EQ((Rect{0, 0, 10, 10}.inner(1, 1)), (Rect{1, 1, 8, 8}));
  // Taking a column off both sides of a width of 1 must give an empty rectangle, not a negative or
  // wrapped width.
  EXPECT_TRUE((Rect{0, 0, 1, 10}.inner(1, 0)).empty());
}

}  // namespace
}  // namespace zazu_term
