// The bottom strip: key hints of the current screen, or how many agent
// requests wait for a decision.
#include <algorithm>

#include "tui/app/services.hpp"
#include "tui/app/views.hpp"
#include "tui/term/unicode.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::ui {


namespace {

std::string k(const zazu_config::KeyCombo& c) { return zazu_config::keybindings::to_string(c); }

// The hints of what has the keys: the sidebar while it has the focus (the
// screen's keys do not reach the screen then) and no notice takes them,
// else the current view's, from its record.
std::string screen_hints(const App& app) {
  const auto& view = app::current_record(app);
  if (!app.content_focus && !app.sidebar.hidden && view.placement != app::Placement::OverView)
    return views::nav_hint(app) + "Navigate [Enter]Open [←→]Collapse/Expand " + views::bracket(app.config.keybindings.quit) +
           "Quit";
  return view.hints ? view.hints(app) : std::string();
}

// The hints with those of the keys that act on the row under the current
// view's cursor (approve, deny, delete, disconnect), and their words,
// dimmed until that row has been read.
Line with_acting_keys(const App& app, Line hints) {
  const auto& view = app::current_record(app);
  const auto list = view.cursor_row ? view.cursor_row(app) : std::nullopt;
  if (!list) return hints;
  const auto& kb = app.config.keybindings;
  const std::string approve = views::bracket(kb.approve), deny = views::bracket(kb.deny),
                    del = views::bracket(kb.delete_request), disconnect = views::bracket(kb.dapp_disconnect);
  return acting_keys(std::move(hints), {approve, deny, del, disconnect},
                     app::row_read(app, *list, app::Clock::now()));
}

}  // namespace

std::string status_hint_text(const App& app, std::size_t width) {
  const auto& kb = app.config.keybindings;
  const std::size_t pending = app.requests.pending_count;
  if (pending > 0)
    return " " + std::to_string(pending) + " pending request" + (pending == 1 ? "" : "s") + " - [Space/" +
           k(kb.toggle_palette) + "] Cmd to review ";
  // Where the bar is too narrow, the sidebar keys go first (the palette and
  // the help say them too); the palette's key is always kept.
  const std::string cmd = "[Space/" + k(kb.toggle_palette) + "]Cmd ";
  const std::string focus = "[" + k(kb.toggle_sidebar) + "]Focus Sidebar ";
  const std::string toggle = "[" + k(kb.collapse_sidebar) + "]Toggle Sidebar ";
  const std::string rest = "[" + k(kb.show_help) + "]Help " + screen_hints(app);
  const auto fits = [width](const std::string& s) { return zazu_term::display_width(s) <= width; };
  if (fits(cmd + focus + toggle + rest)) return cmd + focus + toggle + rest;
  if (fits(cmd + toggle + rest)) return cmd + toggle + rest;
  return cmd + rest;
}

void draw_status_bar(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  Block b = Block::bordered();
  b.style = panel(t);
  b.render(area, buf);
  const std::string text = status_hint_text(app, b.inner(area).width);
  Line line;
  if (app.requests.pending_count > 0) {
    line = Line(text, fg_bg(t.notice_fg, t.notice_bg).bold());
  } else {
    // Each "[...]" run is a key, bold in yellow; the text between is plain.
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto open = text.find('[', pos);
      if (open == std::string::npos) {
        line.spans.emplace_back(text.substr(pos), fg(t.text));
        break;
      }
      if (open > pos) line.spans.emplace_back(text.substr(pos, open - pos), fg(t.text));
      const auto close = text.find(']', open);
      const std::size_t end = close == std::string::npos ? text.size() : close + 1;
      line.spans.emplace_back(text.substr(open, end - open), fg(t.yellow).bold());
      pos = end;
    }
    line = with_acting_keys(app, std::move(line));
  }
  zazu_term::Paragraph p;
  p.text = {std::move(line)};
  p.style = panel(t);
  // Right-aligned when it fits; else its start (the palette's key) is kept.
  p.alignment = zazu_term::display_width(text) <= b.inner(area).width ? zazu_term::Alignment::Right
                                                                         : zazu_term::Alignment::Left;
  p.render(b.inner(area), buf);
  // On the left: a refused key's note, the daemon's state while the link is
  // down, and what runs in the background.
  const Line left = status_left_line(app);
  if (!left.spans.empty()) {
    zazu_term::Paragraph lp;
    lp.text = {left};
    lp.style = panel(t);
    const Rect inner = b.inner(area);
    const std::uint16_t w = static_cast<std::uint16_t>(std::min<std::size_t>(inner.width, left.width() + 1));
    lp.render(Rect{inner.x, inner.y, w, inner.height}, buf);
  }
}

Line status_left_line(const App& app) {
  const Theme& t = app.theme;
  Line line;
  auto add = [&line](std::string text, Style style) {
    if (!line.spans.empty()) line.spans.emplace_back("  ");
    line.spans.emplace_back(std::move(text), style);
  };
  if (app.notice) add(*app.notice, fg(t.yellow).bold());
  switch (app.daemon.state) {
    case app::LinkState::Connected: break;
    case app::LinkState::Reconnecting:
      add("Daemon: reconnecting (attempt " + std::to_string(app.daemon.attempt + 1) + ")", fg(t.yellow).bold());
      break;
    case app::LinkState::Gone: add("Daemon: not running - retrying", fg(t.red).bold()); break;
    case app::LinkState::Upgrading: add("Daemon: " + app.daemon.detail, fg(t.yellow).bold()); break;
  }
  const auto busy = app::busy_texts(app);
  if (!busy.empty()) {
    std::string text = std::string(app.spinner.glyph()) + " " + busy.front();
    if (busy.size() > 1) text += " (+" + std::to_string(busy.size() - 1) + ")";
    add(std::move(text), fg(t.sapphire));
  }
  return line;
}

}  // namespace zazu_tui::ui
