#pragma once
// The system clipboard for plain text. On a desktop session it is reached
// through the session's own clipboard programs (wl-copy/wl-paste under
// Wayland, xclip or xsel under X11), run directly (never through a shell)
// with the text on their standard input or output.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zazu_tui::app {

class Clipboard {
 public:
  // A clipboard when the session has one and a program to reach it; none
  // otherwise (no display, or no such program on the search path).
  static std::optional<Clipboard> open();

  std::expected<void, std::string> set_text(const std::string& text) const;
  std::expected<std::string, std::string> get_text() const;

 private:
  std::vector<std::string> copy_, paste_;
};

}  // namespace zazu_tui::app
