/*
 * Places the parts of the screen by integer arithmetic on cells. split shrinks the area by the
 * margin, gives each constraint a first size, cuts or stretches those sizes until they sum to the
 * length available, and lays the rectangles end to end. With at least one constraint the sizes sum
 * exactly to that length; with none the result is empty.
 */
#include "tui/term/layout.hpp"

#include <algorithm>

namespace zazu_term {

Rect Rect::intersection(const Rect& o) const noexcept {
  const auto x1 = std::max(x, o.x), y1 = std::max(y, o.y);
  const auto x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
  // Tested before subtracting, since a negative difference would wrap to a huge size in the casts
  // below. Rectangles that only touch have no common part.
  if (x2 <= x1 || y2 <= y1) return Rect{x, y, 0, 0};
  return Rect{x1, y1, static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
}

Rect Rect::inner(std::uint16_t horizontal, std::uint16_t vertical) const noexcept {
  if (width < 2u * horizontal || height < 2u * vertical) return Rect{x, y, 0, 0};
  return Rect{static_cast<std::uint16_t>(x + horizontal), static_cast<std::uint16_t>(y + vertical),
              static_cast<std::uint16_t>(width - 2 * horizontal), static_cast<std::uint16_t>(height - 2 * vertical)};
}

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints, Margin margin) {
  area = area.inner(margin.horizontal, margin.vertical);
  const std::uint32_t total = direction == Direction::Vertical ? area.height : area.width;
  const std::size_t n = constraints.size();
  std::vector<std::uint32_t> size(n, 0);
  std::uint64_t sum = 0;
  std::size_t mins = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = constraints[i];
    switch (c.kind) {
      case Constraint::Kind::Length:
        size[i] = c.value;
        break;
      case Constraint::Kind::Percentage:
        // The share is of the length left after the margin: 33% of 80 gives 26, and the lost
        // fraction becomes part of the extra handed out below.
        size[i] = static_cast<std::uint32_t>(std::uint64_t{total} * c.value / 100);
        break;
      case Constraint::Kind::Min:
        size[i] = c.value;
        ++mins;
        break;
    }
    sum += size[i];
  }
  if (sum > total) {
    // Cut fixed parts from the back first, then the minimums.
    for (int pass = 0; pass < 2 && sum > total; ++pass) {
      for (std::size_t k = n; k-- > 0 && sum > total;) {
        const bool is_min = constraints[k].kind == Constraint::Kind::Min;
        // Pass 0 skips the minimums, pass 1 everything else. With total 10 and Length 6, Min 3,
        // Length 4, the excess of 3 comes off the last Length, giving 6, 3, 1.
        if ((pass == 0) == is_min) continue;
        const std::uint64_t cut = std::min<std::uint64_t>(size[k], sum - total);
        size[k] -= static_cast<std::uint32_t>(cut);
        sum -= cut;
      }
    }
  } else if (sum < total && n > 0) {
    std::uint64_t extra = total - sum;
    if (mins > 0) {
      const std::uint64_t each = extra / mins;
      std::size_t last_min = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (constraints[i].kind != Constraint::Kind::Min) continue;
        size[i] += static_cast<std::uint32_t>(each);
        last_min = i;
      }
      // With 11 extra cells and three minimums, each gets 3 and the last one these 2 more.
      size[last_min] += static_cast<std::uint32_t>(extra - each * mins);
    } else {
      size[n - 1] += static_cast<std::uint32_t>(extra);
    }
  }
  std::vector<Rect> out;
  out.reserve(n);
  std::uint32_t pos = direction == Direction::Vertical ? area.y : area.x;
  for (std::size_t i = 0; i < n; ++i) {
    Rect r = area;
    if (direction == Direction::Vertical) {
      r.y = static_cast<std::uint16_t>(pos);
      r.height = static_cast<std::uint16_t>(size[i]);
    } else {
      r.x = static_cast<std::uint16_t>(pos);
      r.width = static_cast<std::uint16_t>(size[i]);
    }
    pos += size[i];
    out.push_back(r);
  }
  return out;
}

}  // namespace zazu_term
