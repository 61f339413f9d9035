// The Logs screen: the entries above, the selected entry's full text below.
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_logs::LogLevel;
using zazu_term::Constraint;
using zazu_term::Direction;

namespace {

// Levels without a case of their own take the ordinary text colour.
Color level_color(const Theme& t, LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return t.overlay0;
    case LogLevel::Warn: return t.yellow;
    case LogLevel::Error: return t.red;
    default: return t.text;
  }
}

}  // namespace

void draw_logs(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& v = app.log_view;
  const auto parts = zazu_term::split(area, Direction::Vertical, {Constraint::percentage(50), Constraint::percentage(50)});
  const Rect list_area = parts[0];
  // The row count is stored in the view even though the App is const here. Two rows go to the
  // border, so a height of 12 gives 10, and a height below 2 gives 0 instead of wrapping round.
  v.visible_rows = list_area.height >= 2 ? list_area.height - 2 : 0;
  const std::size_t rows = v.visible_rows, count = app.logs.size();

  zazu_term::List list;
  list.style = panel(t);
  if (count == 0) {
    list.items.push_back({Line("No logs yet.", fg(t.overlay0)), {}});
  } else {
    // Following shows the last page: 100 entries in 10 rows start at index 90, and fewer entries
    // than rows start at 0. Without it the stored scroll is used as it stands, and the loop bound
    // keeps a start past the end from reading outside the logs.
    const std::size_t first = v.follow ? (count > rows ? count - rows : 0) : v.scroll;
    for (std::size_t i = first; i < count && i < first + rows; ++i) {
      const auto& e = app.logs[i];
      Style s = fg(level_color(t, e.level));
      if (i == v.selected) s = s.reversed();
      list.items.push_back({Line(e.abbreviated(), s), {}});
    }
  }
  std::string title = " Logs";
  if (count > 0)
    title += " (" + std::to_string(v.selected + 1) + "/" + std::to_string(count) + (v.follow ? " [FOLLOW]" : "") + ") ";
  title += "(↑↓/jk=nav, f=follow, w=wrap, r=raw, c=copy, G=end) ";
  Block lb = Block::bordered();
  lb.style = panel(t);
  lb.title = Line(title);
  list.block = lb;
  list.render(list_area, buf);

  Block db = Block::bordered();
  db.style = panel(t);
  db.title = Line(std::string(" Detail ") + (v.raw ? "[JSON]" : "[Human]") + " " + (v.wrap ? "[wrap]" : "[no-wrap]") + " ");
  zazu_term::Paragraph detail;
  detail.block = db;
  if (v.selected < count) {
    const auto& e = app.logs[v.selected];
    const std::string text = v.raw ? e.to_json_pretty() : e.to_human_readable();
    const auto lines = split_lines(text);
    // Scrolling skips whole lines of the text before any wrapping, so one step can move several
    // screen rows.
    for (std::size_t i = v.detail_scroll; i < lines.size(); ++i)
      detail.text.push_back(v.raw ? highlight_json_line(lines[i], t) : highlight_human_line(lines[i], t));
    if (v.wrap) detail.wrap = zazu_term::Wrap::Words;
  } else {
    detail.text.push_back(Line("Select a log entry to view details", fg(t.overlay0)));
  }
  detail.render(parts[1], buf);
}

}  // namespace zazu_tui::ui
