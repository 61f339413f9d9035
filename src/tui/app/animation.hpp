#pragma once
// The dashboard rain and the animation clocks.
#include "tui/app/app.hpp"

namespace zazu_tui::app {

// Advances the frame counter and the spinner, fills the rain on its first
// turn ((w + h) / 4 drops, at least 20) and moves every drop, replacing those
// that have left the area by more than 10 cells. An area without width or
// height leaves the drops as they are.
void update_animation(App& app, zazu_term::Rect area);
// The main pane beside the sidebar, above the status bar.
zazu_term::Rect animation_area(std::uint16_t cols, std::uint16_t rows, const SidebarState& sidebar);
bool drop_has_left(const MatrixDrop& d, zazu_term::Rect area);

}  // namespace zazu_tui::app
