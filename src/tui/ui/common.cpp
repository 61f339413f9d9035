/*
 * Builds the framed blocks, popups, input fields, list rows and coloured lines that screens draw,
 * and cuts, pads and splits the text inside them. A popup goes through open_popup, which clears
 * the area, takes its frame from popup_block and titled_block, and hands back the inner rectangle
 * for the caller to fill. Sizes come in three units that must not be mixed: bytes for truncation
 * limits, characters for shorten_middle's head and tail, display columns for padding. No state is
 * kept between calls.
 */
#include "tui/ui/common.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "tui/term/unicode.hpp"

namespace zazu_tui::ui {

namespace {

// Steps back over UTF-8 continuation bytes (10xxxxxx) until pos stands on the first byte of a
// character. In "aé" (61 C3 A9) position 2 is inside é and gives 1. A position at or past the end
// gives the size, so s[pos] stays in range.
std::size_t char_boundary_at_or_before(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}


}  // namespace

Block titled_block(std::string_view title, Style style) {
  Block b = Block::bordered();
  b.style = style;
  b.title = Line(" " + std::string(title) + " ");
  return b;
}

Block popup_block(std::string_view title, PopupKind kind, const Theme& t) {
  Block b = titled_block(title, panel(t));
  Color c = t.sapphire;
  switch (kind) {
    case PopupKind::Default: c = t.sapphire; break;
    case PopupKind::Warning: c = t.yellow; break;
    case PopupKind::Error: c = t.red; break;
    case PopupKind::Success: c = t.green; break;
  }
  // Only the border takes the kind's colour; the block's own style stays the panel's.
  b.border_style = fg(c);
  return b;
}

zazu_term::Paragraph paragraph(Line line, Style style, zazu_term::Alignment align, zazu_term::Wrap wrap) {
  zazu_term::Paragraph p;
  p.text = {std::move(line)};
  p.style = style;
  p.alignment = align;
  p.wrap = wrap;
  return p;
}

Rect open_popup(zazu_term::Buffer& buf, Rect area, std::string_view title, PopupKind kind, const Theme& theme) {
  zazu_term::clear(area, buf);
  Block b = popup_block(title, kind, theme);
  b.render(area, buf);
  return b.inner(area);
}

std::string truncate_str(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return std::string(text);
  // Room for the dots is taken off first: 20 bytes with a budget of 16 are cut at 13 and come out
  // 16 long. Testing for a budget under 3 keeps the unsigned subtraction from wrapping.
  const std::size_t cut = budget < 3 ? 0 : char_boundary_at_or_before(text, budget - 3);
  return std::string(text.substr(0, cut)) + "...";
}

std::string pad_right(std::string text, std::size_t width) {
  // Measured in columns, as a character's byte count can differ from its width on screen. Text
  // already wide enough is returned uncut.
  const std::size_t cols = zazu_term::display_width(text);
  if (cols < width) text.append(width - cols, ' ');
  return text;
}

std::string shorten_middle(std::string_view text, std::size_t limit, std::size_t head, std::size_t tail,
                           std::string_view sep) {
  if (text.size() <= limit) return std::string(text);
  // Characters, not bytes: an address is ASCII, anything else must not break.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    const auto c = zazu_base::decode_utf8(text, pos);
    (void)c;
  }
  // With no character left over between head and tail there is nothing to replace, and cutting
  // would show some characters twice.
  if (starts.size() <= head + tail) return std::string(text);
  const std::size_t head_end = starts[head];
  const std::size_t tail_start = starts[starts.size() - tail];
  return std::string(text.substr(0, head_end)) + std::string(sep) + std::string(text.substr(tail_start));
}

void more_marks(zazu_term::Buffer& buf, Rect box, bool above, bool below, const Theme& t) {
  if (box.height < 2 || box.width < 20) return;
  constexpr std::string_view kAbove = " ↑ more above ", kBelow = " ↓ more below ";
  // Both marks end one column before the right border, so the corner stays visible. They have the
  // same width, which is why kBelow's serves for either.
  const auto x = static_cast<std::uint16_t>(box.right() - 1 - zazu_term::display_width(kBelow));
  if (above) buf.set_stringn(x, box.y, kAbove, zazu_term::display_width(kAbove), fg(t.yellow));
  if (below)
    buf.set_stringn(x, static_cast<std::uint16_t>(box.bottom() - 1), kBelow, zazu_term::display_width(kBelow),
                    fg(t.yellow).bold());
}

Rect centered_rect(std::uint16_t px, std::uint16_t py, Rect area) {
  using zazu_term::Constraint;
  using zazu_term::Direction;
  const auto rows = zazu_term::split(area, Direction::Vertical,
                                     {Constraint::percentage(static_cast<std::uint16_t>((100 - py) / 2)),
                                      Constraint::percentage(py),
                                      Constraint::percentage(static_cast<std::uint16_t>((100 - py) / 2))});
  const auto cols = zazu_term::split(rows[1], Direction::Horizontal,
                                     {Constraint::percentage(static_cast<std::uint16_t>((100 - px) / 2)),
                                      Constraint::percentage(px),
                                      Constraint::percentage(static_cast<std::uint16_t>((100 - px) / 2))});
  return cols[1];
}

Rect centered_popup(Rect frame, std::uint16_t width_percent, std::uint16_t height) {
  using zazu_term::Constraint;
  using zazu_term::Direction;
  // A popup of 10 rows in a frame of 24 starts at row 7. One taller than the frame starts at 0,
  // since the subtraction would go negative, and the split shrinks it.
  const std::uint16_t top = height > frame.height ? 0 : static_cast<std::uint16_t>((frame.height - height) / 2);
  const auto rows =
      zazu_term::split(frame, Direction::Vertical, {Constraint::length(top), Constraint::length(height), Constraint::min(0)});
  // Multiplied in 32 bits, then reduced: 80 columns at 70 percent give 56, with 12 left on each
  // side.
  const auto w = static_cast<std::uint16_t>(std::uint32_t{frame.width} * width_percent / 100);
  const auto left = static_cast<std::uint16_t>((frame.width - std::min(w, frame.width)) / 2);
  const auto cols =
      zazu_term::split(rows[1], Direction::Horizontal, {Constraint::length(left), Constraint::length(w), Constraint::min(0)});
  return cols[1];
}

void render_text_input(zazu_term::Frame& frame, Rect area, const zazu_term::TextInput& input, std::string_view title,
                       bool focused, const Theme& t) {
  Block b = titled_block(title, panel(t));
  b.border_style = fg(focused ? t.green : t.overlay0);
  const Rect inner = b.inner(area);
  // The same scroll shifts the text and is taken off the cursor column below; if the two differed,
  // the cursor would stand on the wrong character.
  const std::size_t scroll = input.visual_scroll(inner.width);
  zazu_term::Paragraph p;
  p.text = {Line(input.value())};
  p.style = panel(t);
  p.scroll_x = static_cast<std::uint16_t>(std::min<std::size_t>(scroll, 0xFFFF));
  p.block = b;
  p.render(area, frame.buffer);
  if (focused) {
    const std::size_t cur = input.visual_cursor();
    const std::size_t col = cur > scroll ? cur - scroll : 0;
    frame.set_cursor(static_cast<std::uint16_t>(inner.x + col), inner.y);
  }
}

zazu_term::Paragraph render_password_field(std::string_view secret, std::string_view title, const Theme& t) {
  zazu_term::Paragraph p;
  // Only the secret's size is used, so a character of two bytes shows as two stars. The trailing
  // bar stands in for a cursor, as no frame is at hand to set one.
  p.text = {Line("> " + std::string(secret.size(), '*') + "▌")};
  p.style = fg_bg(t.yellow, t.base);
  p.block = titled_block(title, panel(t));
  return p;
}

zazu_term::ListItem render_wallet_item(const zazu_wallet::Wallet& w, const WalletItemOptions& o, const Theme& t) {
  std::vector<Span> spans;
  if (o.show_checkbox) {
    const Color c = o.checked ? (o.selected ? t.selection_fg : t.green) : t.overlay0;
    spans.emplace_back(o.checked ? "[x] " : "[ ] ", fg(c));
  } else {
    spans.emplace_back(o.selected ? "> " : "  ", fg(o.selected ? t.selection_fg : t.text));
  }
  spans.emplace_back("[" + w.short_id() + "] ", o.selected ? fg(t.selection_fg).bold() : fg(t.sapphire));
  // Cut by bytes, then padded by columns, so that the addresses after it line up from row to row.
  spans.emplace_back(pad_right(truncate_str(w.name, 16), 16), o.selected ? fg(t.selection_fg).bold() : fg(t.text));
  std::string address = w.public_address;
  // Half of what remains after the three dots goes to each end: a limit of 13 gives 5 + 3 + 5, a
  // limit of 12 gives 4 + 3 + 4. The 0 passed as limit leaves the decision to this test; an
  // address_max of 0 means no shortening.
  if (o.address_max != 0 && zazu_base::count_chars(address) > o.address_max) {
    const std::size_t k = (o.address_max - 3) / 2;
    address = shorten_middle(address, 0, k, k);
  }
  spans.emplace_back(" " + address + " ", fg(t.overlay0));
  // Hiding wins over the unread state, so a hidden balance looks the same whether or not it has
  // been read.
  if (o.show_balance)
    spans.emplace_back(o.hide_balance ? std::string("******") : o.balance_read ? w.format_balance() : std::string("…"),
                       fg(o.selected ? t.overlay0 : t.green));
  zazu_term::ListItem item{Line(std::move(spans)), {}};
  if (o.selected) item.style = fg_bg(t.selection_fg, t.selection_bg);
  return item;
}

Line highlight_json_line(std::string_view line, const Theme& t) {
  // On a blank line the search gives npos, which min turns into the line's size, so lead is empty
  // instead of substr throwing.
  const std::string_view lead = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
  if (!lead.empty() && (lead[0] == '{' || lead[0] == '}' || lead[0] == '[' || lead[0] == ']'))
    return Line(std::string(line), fg(t.json_bracket));
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return Line(std::string(line), fg(t.text));
  const std::string_view rest = line.substr(colon + 1);
  const std::string_view v = trim(rest);
  // The number colour is the fallback for a value that matches none of the tests below. They look
  // at the trimmed value, while the span keeps the original blanks and comma.
  Color c = t.json_number;
  if (!v.empty() && v[0] == '"') {
    c = t.json_string;
  } else if (v == "null" || v == "null,") {
    c = t.json_null;
  } else if (v.starts_with("true") || v.starts_with("false")) {
    c = t.json_bool;
  }
  return Line(std::vector<Span>{Span(std::string(line.substr(0, colon + 1)), fg(t.json_key)),
                                Span(std::string(rest), fg(c))});
}

Line highlight_human_line(std::string_view line, const Theme& t) {
  // Tested before the colon, so a section rule is coloured whole even when its title contains one.
  if (line.find("───") != std::string_view::npos) return Line(std::string(line), fg(t.mauve).bold());
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    static constexpr std::string_view kLabels[] = {
        "ID", "SLK", "Time", "Level", "Action", "Wallet", "Amount", "Status", "Message", "Request", "Decided",
        "Category", "Received", "Explorer", "Recipient", "Signature", "Description", "Transaction"};
    // The label must match entirely: "  Status: ok" is split into two colours, "Note: ok" stays
    // plain text.
    const std::string_view label = trim(line.substr(0, colon));
    if (std::find(std::begin(kLabels), std::end(kLabels), label) != std::end(kLabels))
      return Line(std::vector<Span>{Span(std::string(line.substr(0, colon + 1)), fg(t.sapphire)),
                                    Span(std::string(line.substr(colon + 1)), fg(t.text))});
  }
  if (line.find_first_not_of(" \t") == std::string_view::npos) return Line();
  return Line(std::string(line), fg(t.text));
}

// The pieces are views into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// line feed adds no empty line, while an empty line in the middle is kept. An empty text gives no
// lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (pos < text.size()) out.push_back(text.substr(pos));
      break;
    }
    std::string_view l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    pos = nl + 1;
  }
  return out;
}

// Returns a view into s, not a copy; a text of nothing but blanks gives an empty view.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string combo(const zazu_config::KeyCombo& k) { return zazu_config::keybindings::to_string(k); }

}  // namespace zazu_tui::ui
