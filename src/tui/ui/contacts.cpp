// The Contacts screen: the saved contacts as a table with a line of key
// hints, or the contact editor with its three fields. A contact's name and
// memo reach the screen through the toolkit, which replaces control
// characters.
#include <algorithm>

#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using app::EditorMode;
using zazu_term::Constraint;
using zazu_term::Direction;

namespace {

Line contact_hint_line(const Theme& t, std::initializer_list<std::pair<const char*, const char*>> keys) {
  std::vector<Span> spans;
  for (const auto& [key, text] : keys) {
    spans.emplace_back(key, fg_bg(t.green, t.base));
    spans.emplace_back(text, fg_bg(t.overlay0, t.base));
  }
  return Line(std::move(spans));
}

void draw_contacts_table(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& ab = app.address_book;
  const Rect inner = titled_block("Contacts", panel(t)).inner(area);
  const std::size_t n = ab.contacts.size();
  // The rows between the header and the hint line.
  const std::size_t visible = inner.height > 2 ? inner.height - 2u : 1u;
  // A list longer than the rows says where the selection is in its title.
  Block b = titled_block(n > visible ? "Contacts (" + std::to_string(ab.selected + 1) + "/" + std::to_string(n) + ")"
                                     : std::string("Contacts"),
                         panel(t));
  b.render(area, buf);
  if (inner.empty()) return;
  if (ab.contacts.empty()) {
    zazu_term::Paragraph p;
    p.text = {Line("No contacts saved. Press [n] to add one.")};
    p.style = fg_bg(t.overlay0, t.base);
    p.alignment = zazu_term::Alignment::Center;
    p.render(Rect{inner.x, inner.y, inner.width, 1}, buf);
    return;
  }
  zazu_term::Table table;
  zazu_term::Row header;
  for (const char* h : {"Name", "Address", "Network", "Memo"}) header.cells.push_back(Line(h));
  header.style = fg_bg(t.sapphire, t.base).bold();
  table.header = std::move(header);
  // Scrolled so that the selected contact is one of the rows.
  std::size_t first = std::min(ab.scroll, n - 1);
  if (ab.selected < first) first = ab.selected;
  if (ab.selected >= first + visible) first = ab.selected + 1 - visible;
  if (first + visible > n) first = n > visible ? n - visible : 0;
  ab.scroll = first;
  ab.visible_rows = visible;
  for (std::size_t i = first; i < n && i < first + visible; ++i)
    table.rows.push_back(render_contact_row(app, i, ab.contacts[i]));
  table.widths = {Constraint::percentage(25), Constraint::percentage(35), Constraint::percentage(15),
                  Constraint::percentage(25)};
  table.style = panel(t);
  table.render(inner, buf);
  // The hint line covers the last row inside the block.
  const auto last = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  buf.set_style(Rect{inner.x, last, inner.width, 1}, fg_bg(t.overlay0, t.base));
  for (std::uint16_t x = inner.x; x < inner.x + inner.width; ++x) buf.at(x, last).symbol = " ";
  buf.set_line(inner.x, last,
               contact_hint_line(t, {{"[n] ", "New  "}, {"[Enter] ", "Edit  "}, {"[d] ", "Delete  "}, {"[c] ", "Copy addr"}}),
               inner.width);
  more_marks(buf, area, first > 0, first + visible < n, t);
}

void draw_contact_editor_fields(zazu_term::Frame& frame, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& ab = app.address_book;
  Block b = titled_block(ab.editor_mode == EditorMode::Editing ? "Edit Contact" : "New Contact", panel(t));
  b.render(area, frame.buffer);
  const auto rows = zazu_term::split(b.inner(area), Direction::Vertical,
                                     {Constraint::length(3), Constraint::length(3), Constraint::length(3),
                                      Constraint::length(2), Constraint::min(0)});
  render_text_input(frame, rows[0], ab.name_input, "Name", ab.editor_field == 0, t);
  render_text_input(frame, rows[1], ab.address_input, "Address", ab.editor_field == 1, t);
  render_text_input(frame, rows[2], ab.memo_input, "Memo (optional)", ab.editor_field == 2, t);
  // Why the contact was not saved, whole, below the hint.
  if (ab.editor_message) {
    zazu_term::Paragraph message;
    message.text = {Line(*ab.editor_message)};
    message.style = fg_bg(t.red, t.base);
    message.alignment = zazu_term::Alignment::Center;
    message.wrap = zazu_term::Wrap::WordsTrim;
    message.render(rows[4], frame.buffer);
  }
  zazu_term::Paragraph hint;
  hint.text = {contact_hint_line(t, {{"[Tab/Up/Down] ", "Switch field  "}, {"[Enter] ", "Save  "}, {"[Esc] ", "Cancel"}})};
  hint.style = fg_bg(t.overlay0, t.base);
  hint.alignment = zazu_term::Alignment::Center;
  hint.render(rows[3], frame.buffer);
}

}  // namespace

void draw_contact_delete_confirm(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& ab = app.address_book;
  const auto it = std::find_if(ab.contacts.begin(), ab.contacts.end(),
                               [&](const auto& c) { return ab.deleting_id && c.id == *ab.deleting_id; });
  const Rect inner = open_popup(buf, centered_popup(area, 70, 10), "Delete Contact", PopupKind::Error, t);
  zazu_term::Paragraph p;
  if (it == ab.contacts.end()) {
    p.text = {Line("This contact is no longer listed: it was deleted elsewhere.", fg(t.yellow).bold()), Line(),
              Line("[Esc] Close", fg(t.overlay0))};
  } else {
    p.text = {Line("Delete contact \"" + it->name + "\"?", fg(t.text).bold()), Line(it->address, fg(t.sapphire)), Line(),
              contact_hint_line(t, {{"[y/Enter] ", "Delete  "}, {"[n/Esc] ", "Cancel"}})};
  }
  p.style = panel(t);
  p.alignment = zazu_term::Alignment::Center;
  p.wrap = zazu_term::Wrap::WordsTrim;
  p.render(inner, buf);
}

void draw_contacts(Buffer& buf, const App& app, Rect area) { draw_contacts_table(buf, app, area); }

void draw_contact_editor(Buffer& buf, const App& app, Rect area) {
  // The fields draw through a frame over this buffer (the focused field is
  // told apart by its border colour).
  zazu_term::Frame frame{buf, std::nullopt};
  draw_contact_editor_fields(frame, app, area);
}

}  // namespace zazu_tui::ui
