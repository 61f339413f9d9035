#pragma once
// Rectangles of cells and their division by constraints.
#include <cstdint>
#include <span>
#include <vector>

namespace zazu_term {

struct Rect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;

  constexpr std::uint32_t area() const noexcept { return std::uint32_t{width} * height; }
  constexpr bool empty() const noexcept { return width == 0 || height == 0; }
  constexpr std::uint16_t left() const noexcept { return x; }
  constexpr std::uint16_t top() const noexcept { return y; }
  // One past the last column / row (saturating at 65535).
  constexpr std::uint16_t right() const noexcept { return sat(std::uint32_t{x} + width); }
  constexpr std::uint16_t bottom() const noexcept { return sat(std::uint32_t{y} + height); }
  constexpr bool contains(std::uint16_t cx, std::uint16_t cy) const noexcept {
    return cx >= x && cx < right() && cy >= y && cy < bottom();
  }
  // The common part of two rectangles (empty, at this one's corner, when none).
  Rect intersection(const Rect& other) const noexcept;
  // Shrunk by `horizontal` columns on the left and right and `vertical` rows
  // at the top and bottom (empty when too small).
  Rect inner(std::uint16_t horizontal, std::uint16_t vertical) const noexcept;

  friend constexpr bool operator==(const Rect&, const Rect&) = default;

 private:
  static constexpr std::uint16_t sat(std::uint32_t v) noexcept { return v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v); }
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

struct Constraint {
  enum class Kind : std::uint8_t {
    Length,      // exactly `value` cells
    Percentage,  // `value` % of the whole, rounded down
    Min,         // at least `value` cells; takes what is left over
  };
  Kind kind = Kind::Length;
  std::uint16_t value = 0;

  static constexpr Constraint length(std::uint16_t v) noexcept { return {Kind::Length, v}; }
  static constexpr Constraint percentage(std::uint16_t v) noexcept { return {Kind::Percentage, v}; }
  static constexpr Constraint min(std::uint16_t v) noexcept { return {Kind::Min, v}; }
};

struct Margin {
  std::uint16_t horizontal = 0, vertical = 0;
};

// Divides `area` (after removing `margin`) along `direction`, one part per
// constraint, in order and without gaps. Sizes are worked out as follows:
// lengths and percentages get their size and minimums their minimum; when
// that is more than there is, the parts are cut from the last one backwards;
// what is left over goes to the minimum parts (shared equally, the remainder
// to the last of them), or to the last part when there is no minimum.
std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints, Margin margin = {});

inline std::vector<Rect> split(Rect area, Direction direction, std::initializer_list<Constraint> constraints,
                               Margin margin = {}) {
  return split(area, direction, std::span<const Constraint>(constraints.begin(), constraints.size()), margin);
}

}  // namespace zazu_term
