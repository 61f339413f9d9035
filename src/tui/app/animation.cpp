// The dashboard's rain: drops of random characters drifting across the main
// pane from all four edges, and the animation clocks advanced every turn.
#include <algorithm>
#include <random>

#include "tui/app/animation.hpp"

namespace zazu_tui::app {

namespace {

// The groups hold 20 halfwidth katakana, 10 digits, 10 signs, 4 letters and 5 letters, 49 in all.
// random_matrix_char draws indexes 0 to 48, so its upper bound must change together with this
// size. Halfwidth forms take one terminal cell each, as the ASCII characters do.
constexpr char32_t kMatrixChars[49] = {
    U'\uFF71', U'\uFF72', U'\uFF73', U'\uFF74', U'\uFF75', U'\uFF76', U'\uFF77', U'\uFF78', U'\uFF79', U'\uFF7A',
    U'\uFF7B', U'\uFF7C', U'\uFF7D', U'\uFF7E', U'\uFF7F', U'\uFF80', U'\uFF81', U'\uFF82', U'\uFF83', U'\uFF84',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9',
    U'@', U'#', U'$', U'%', U'&', U'*', U'+', U'=', U'?', U'!',
    U'Z', U'U', U'W', U'X',
    U'A', U'B', U'C', U'D', U'F'};

// Each thread seeds its own generator on first use, so drawing needs no lock.
std::mt19937& rng() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

// Draws from a up to but not including b. An empty or reversed range yields a, and so does a draw
// that float rounding has pushed onto b.
float uniform(float a, float b) {
  if (!(b > a)) return a;
  std::uniform_real_distribution<float> d(a, b);
  float v = d(rng());
  return v < b ? v : a;
}

}  // namespace

char32_t random_matrix_char() {
  std::uniform_int_distribution<int> d(0, 48);
  return kMatrixChars[d(rng())];
}

MatrixDrop MatrixDrop::new_random(zazu_term::Rect area) {
  const float x = area.x, y = area.y, w = area.width, h = area.height;
  MatrixDrop d;
  // mt19937 yields 32 bits, so the top two give 0 to 3 with equal chance.
  d.direction = static_cast<std::uint8_t>(rng()() >> 30);
  switch (d.direction) {
    case 0: {
      // The start is clamped at 0. With y = 0 and h = 20 the range is 0 to 1, so the drop begins
      // in the top row; with y = 30 it is 10 to 30. The lo + 1 keeps the range from being empty.
      const float lo = std::max(y - h, 0.0f);
      d.x = uniform(x, x + w);
      d.y = uniform(lo, std::max(y, lo + 1));
      break;
    }
    case 1:
      d.x = uniform(x, x + w);
      d.y = uniform(y + h, y + 1.5f * h);
      break;
    case 2: {
      const float lo = std::max(x - w, 0.0f);
      d.x = uniform(lo, std::max(x, lo + 1));
      d.y = uniform(y, y + h);
      break;
    }
    default:
      d.x = uniform(x + w, x + 1.5f * w);
      d.y = uniform(y, y + h);
      break;
  }
  d.speed = uniform(0.2f, 0.6f);
  // At most 7, which stays within the 8 entries of chars.
  d.length = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(3, 7)(rng()));
  for (auto& c : d.chars) c = random_matrix_char();
  return d;
}

// Only the edge a drop is heading for is tested, because new_random may place it well beyond the
// edge it enters by. Testing that side too would replace such drops before they came into view.
bool drop_has_left(const MatrixDrop& d, zazu_term::Rect area) {
  const auto bottom = static_cast<std::uint16_t>(area.y + area.height);
  const auto right = static_cast<std::uint16_t>(area.x + area.width);
  switch (d.direction) {
    case 0: return d.y > static_cast<float>(bottom) + 10;
    case 1: return d.y < static_cast<float>(area.y) - 10;
    case 2: return d.x > static_cast<float>(right) + 10;
    default: return d.x < static_cast<float>(area.x) - 10;
  }
}

void update_animation(App& app, zazu_term::Rect area) {
  ++app.animation_frame;
  app.spinner.step();
  // Without an area no drop can start; the existing ones wait.
  if (area.width == 0 || area.height == 0) return;
  if (app.matrix_drops.empty()) {
    // An area of 120 by 40 gets 160 / 4 = 40 drops, while 40 by 20 would get 15 and is raised to
    // 20. The count is kept after a resize, since only an empty list is filled.
    const std::size_t n = std::max<std::size_t>((std::size_t{area.width} + area.height) / 4, kMinDrops);
    app.matrix_drops.reserve(n);
    for (std::size_t i = 0; i < n; ++i) app.matrix_drops.push_back(MatrixDrop::new_random(area));
  }
  std::uniform_int_distribution<int> byte(0, 255), slot(0, 7);
  for (auto& d : app.matrix_drops) {
    switch (d.direction) {
      case 0: d.y += d.speed; break;
      case 1: d.y -= d.speed; break;
      case 2: d.x += d.speed; break;
      default: d.x -= d.speed; break;
    }
    // 20 of 256 values pass, so a drop changes one character in about 8% of turns.
    if (byte(rng()) < 20) d.chars[slot(rng())] = random_matrix_char();
    if (drop_has_left(d, area)) d = MatrixDrop::new_random(area);
  }
}

// With 100 columns, 30 rows and a sidebar of 25 this gives x = 25, width 75 and height 27. A
// terminal too small for the sidebar or the three lower rows gets a zero size, not a wrapped one,
// and update_animation then leaves the drops waiting.
zazu_term::Rect animation_area(std::uint16_t cols, std::uint16_t rows, const SidebarState& sidebar) {
  const std::uint16_t x = sidebar.hidden ? 0 : sidebar.width;
  return zazu_term::Rect{x, 0, static_cast<std::uint16_t>(cols > x ? cols - x : 0),
                         static_cast<std::uint16_t>(rows > 3 ? rows - 3 : 0)};
}

}  // namespace zazu_tui::app
