#pragma once
// The bytes that turn what the terminal shows (the previous frame) into the
// next frame: only cells that changed are written, the cursor is moved only
// where the next change is not where writing left it, and attributes and
// colours only when they differ from the last ones written.
#include <cstdint>
#include <optional>
#include <string>

#include "tui/term/buffer.hpp"

namespace zazu_term {

enum class ColorMode : std::uint8_t {
  TrueColor,   // colours as they are (24-bit, 256-palette and named)
  Palette256,  // 24-bit colours written as the nearest entry of the 256-colour palette
  None,        // no colour sequences at all; attributes still apply
};

struct CursorState {
  bool visible = false;
  std::uint16_t x = 0, y = 0;
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

// Appends to `out` the bytes that change `prev` into `next` (same area) and
// the cursor from `prev_cursor` to `next_cursor`. Nothing is appended when
// nothing changed. The terminal's attributes are assumed reset before and
// are reset again after any cell written.
void diff_frame(const Buffer& prev, const Buffer& next, ColorMode mode, const CursorState& prev_cursor,
                const CursorState& next_cursor, std::string& out);

// The nearest entry of the 256-colour palette (cube or grey ramp).
std::uint8_t nearest_palette_index(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept;

}  // namespace zazu_term
