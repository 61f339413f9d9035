// The notice a popup, form or review that closed on its own leaves, over
// the whole frame: why it closed, what was not done, and whether keys
// typed now do anything.
#include <algorithm>

#include "tui/handlers/notice.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

void draw_closed_notice(Buffer& buf, const App& app, Rect area) {
  const auto* n = app.shown_notice();
  if (!n) return;
  const Theme& t = app.theme;
  std::vector<Line> text;
  text.push_back(Line(n->text, fg(t.text)));
  if (n->took_keys) {
    text.emplace_back();
    text.push_back(Line(std::string(n->nothing_closed ? handlers::kNoticeIgnoredSince : handlers::kNoticeIgnored),
                        fg(t.subtext0)));
  }
  text.emplace_back();
  text.push_back(handlers::notice_settled(*n, app::Clock::now())
                     ? Line(std::string(handlers::kNoticeDismiss), fg(t.yellow).bold()).aligned(zazu_term::Alignment::Center)
                     : Line(std::string(handlers::kNoticeWaits), fg(t.overlay0)).aligned(zazu_term::Alignment::Center));
  // As high as the wrapped text needs (and the frame allows).
  const std::uint16_t width = static_cast<std::uint16_t>(std::max<int>(area.width * 70 / 100, 20));
  const std::size_t text_width = width > 4 ? width - 4u : 1u;
  std::size_t rows = 0;
  for (const auto& l : text) rows += std::max<std::size_t>(zazu_term::wrap_line(l, text_width, true).size(), 1);
  const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(rows + 2, area.height));
  const Rect inner = open_popup(buf, centered_popup(area, 70, height), n->title, PopupKind::Warning, t);
  zazu_term::Paragraph p;
  p.text = std::move(text);
  p.style = panel(t);
  p.wrap = zazu_term::Wrap::WordsTrim;
  p.render(Rect{static_cast<std::uint16_t>(inner.x + 1), inner.y, static_cast<std::uint16_t>(inner.width > 2 ? inner.width - 2 : 0),
                inner.height},
           buf);
}

}  // namespace zazu_tui::ui
