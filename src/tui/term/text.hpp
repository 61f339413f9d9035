/*
 * Holds text for drawing as spans that each own a string and one style, gathered into lines and
 * then into whole texts. The constructors are implicit, so a plain string can be passed where a
 * span or line is wanted.
 */
#pragma once
// Styled text: spans of one style, lines of spans.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/term/style.hpp"

namespace zazu_term {

enum class Alignment : std::uint8_t { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
  Span(std::string_view text, Style s = {}) : content(text), style(s) {}
  Span(const char* text, Style s = {}) : content(text), style(s) {}

  std::size_t width() const noexcept;
};

struct Line {
  std::vector<Span> spans;
  Style style;  // laid under every span
  // Unset leaves the choice to the widget; Paragraph falls back to its own alignment.
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::vector<Span> s, Style st = {}) : spans(std::move(s)), style(st) {}
  Line(Span s) { spans.push_back(std::move(s)); }
  Line(std::string text, Style st = {}) { spans.emplace_back(std::move(text), st); }
  Line(std::string_view text, Style st = {}) { spans.emplace_back(text, st); }
  Line(const char* text, Style st = {}) { spans.emplace_back(text, st); }

  // Works on a temporary and returns that same object, so keep the result in a Line, not in a
  // reference.
  Line&& aligned(Alignment a) && { alignment = a; return std::move(*this); }

  std::size_t width() const noexcept;
  // The concatenated text of the spans.
  std::string plain() const;
};

using Text = std::vector<Line>;

}  // namespace zazu_term
