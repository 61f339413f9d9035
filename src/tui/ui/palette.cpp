// The command palette popup.
#include <algorithm>

#include "tui/term/unicode.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_term::Constraint;
using zazu_term::Direction;

// The index is the row's place in the filtered list, so a command's number changes with the query.
// The first nine rows get "[1] " to "[9] "; later rows get four spaces, the same width, which
// keeps the category column in line.
zazu_term::ListItem render_command_item(const app::PaletteCommand& c, std::size_t index, const Theme& t) {
  std::vector<Span> spans;
  spans.emplace_back(index < 9 ? "[" + std::to_string(index + 1) + "] " : std::string("    "), fg(t.yellow));
  std::string category(c.category);
  const std::size_t w = zazu_term::display_width(category);
  // Padding counts display columns, not bytes. A category of 6 columns gets 4 spaces; one of 10 or
  // more stays whole and pushes its label to the right.
  if (w < 10) category.append(10 - w, ' ');
  spans.emplace_back(category + " ", fg(t.sapphire));
  spans.emplace_back(std::string(c.label), fg(t.overlay0).bold());
  spans.emplace_back("  " + std::string(c.description), fg(t.overlay0));
  if (c.key_hint) spans.emplace_back(" [" + std::string(*c.key_hint) + "]", fg(t.subtext0));
  return zazu_term::ListItem{Line(std::move(spans)), {}};
}

void draw_palette(Buffer& buf, const App& app) {
  const Theme& t = app.theme;
  const Rect area = buf.area();
  // 60% of the width, held between 40 and 80: 100 columns give 60, 200 give 80, 50 give 40.
  const std::uint16_t w = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(area.width * 60u / 100u, 40, 80));
  // Leaves four rows of the screen free and stops at 15. The check for 4 keeps a tiny screen from
  // going below zero.
  const std::uint16_t h = static_cast<std::uint16_t>(std::min<std::uint32_t>(area.height >= 4 ? area.height - 4 : 0, 15));
  const auto rows = zazu_term::split(area, Direction::Vertical, {Constraint::length(2), Constraint::length(h), Constraint::min(0)});
  // The minimum of 40 can exceed the screen. Without this check, 30 columns would give -5, which
  // wraps to a huge offset in 16 bits.
  const std::uint16_t left = w > area.width ? 0 : static_cast<std::uint16_t>((area.width - w) / 2);
  const auto cols = zazu_term::split(rows[1], Direction::Horizontal,
                                     {Constraint::length(left), Constraint::length(w), Constraint::min(0)});
  const Rect popup = cols[1];
  zazu_term::clear(popup, buf);
  const Style popup_style = fg_bg(t.text, t.palette_bg);
  Block b = titled_block("Command Palette", popup_style);
  b.render(popup, buf);
  const Rect inner = b.inner(popup);
  const auto parts = zazu_term::split(inner, Direction::Vertical, {Constraint::length(1), Constraint::length(1), Constraint::min(0)});
  zazu_term::Paragraph q;
  q.text = {Line("> " + app.palette.query, fg(t.text).bold())};
  q.render(parts[0], buf);
  Block rule = Block::bordered(zazu_term::kBottomBorder);
  rule.style = popup_style;
  rule.render(parts[1], buf);
  // Returning here keeps the selected index from being applied to an empty list.
  if (app.palette.filtered.empty()) {
    zazu_term::Paragraph none;
    none.text = {Line("No matching commands", fg(t.overlay0))};
    none.alignment = zazu_term::Alignment::Center;
    none.render(parts[2], buf);
    return;
  }
  zazu_term::List list;
  for (std::size_t i = 0; i < app.palette.filtered.size(); ++i)
    list.items.push_back(render_command_item(app.palette.filtered[i], i, t));
  list.highlight_style = fg_bg(t.text, t.palette_selection_bg).bold();
  list.render(parts[2], buf, app.palette.selected);
}

// ---------------------------------------------------------------- contacts table rows

zazu_term::Row render_contact_row(const App& app, std::size_t index, const zazu_db::AddressBookRow& c) {
  const Theme& t = app.theme;
  zazu_term::Row row;
  row.cells.push_back(Line(c.name));
  row.cells.push_back(Line(shorten_middle(c.address, 20, 8, 8)));
  row.cells.push_back(Line(c.network));
  // A contact without a memo still gets an empty cell, so each row has four.
  row.cells.push_back(Line(c.memo.value_or("")));
  row.style = index == app.address_book.selected ? fg_bg(t.selection_fg, t.selection_bg).bold() : fg_bg(t.text, t.base);
  return row;
}

}  // namespace zazu_tui::ui
