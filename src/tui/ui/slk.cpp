// The Keys screen: the list of short-lived keys, one key's details with its
// usage history, and the delete confirmation. The creation wizard is drawn
// by slk_create.cpp.
#include "tui/ui/slk.hpp"

#include <algorithm>

#include "base/time.hpp"
#include "proto/request_actions.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using app::SlkView;
using zazu_core::slk::Slk;
using zazu_core::slk::SlkStatus;
using zazu_core::slk::SlkUsage;
using zazu_term::Constraint;
using zazu_term::Direction;

// Shows at most two units and drops the rest by integer division, without rounding: 90 gives "1
// minutes", 3630 gives "1 hours" and 3660 gives "1 hours 1 minutes". From a day on, minutes are
// dropped as well, so 90000 gives "1 days 1 hours". A negative value falls into the first branch
// and is printed as seconds.
std::string format_duration(std::int64_t s) {
  if (s < 60) return std::to_string(s) + " seconds";
  if (s < 3600) return std::to_string(s / 60) + " minutes";
  if (s < 86400) {
    const std::int64_t h = s / 3600, r = s % 3600;
    return r >= 60 ? std::to_string(h) + " hours " + std::to_string(r / 60) + " minutes" : std::to_string(h) + " hours";
  }
  const std::int64_t d = s / 86400, r = s % 86400;
  return r >= 3600 ? std::to_string(d) + " days " + std::to_string(r / 3600) + " hours" : std::to_string(d) + " days";
}

// The labels are at most 7 letters long, which the 7-column field of the key list counts on. The
// return after the switch serves values outside the named ones, and slk_status_color falls back to
// the same state.
std::string_view slk_status_label(SlkStatus s) {
  switch (s) {
    case SlkStatus::Active: return "ACTIVE";
    case SlkStatus::Expired: return "EXPIRED";
    case SlkStatus::Revoked: return "REVOKED";
    case SlkStatus::Pending: return "PENDING";
  }
  return "PENDING";
}

// Expired and revoked keys share one colour, so only the label tells them apart.
Color slk_status_color(SlkStatus s, const Theme& t) {
  switch (s) {
    case SlkStatus::Active: return t.success;
    case SlkStatus::Expired:
    case SlkStatus::Revoked: return t.error;
    case SlkStatus::Pending: return t.warning;
  }
  return t.warning;
}

namespace {

// The unit of a use's amount: the token it moved (by the symbol the
// wallet's token list gives it, else its mint shortened), else SOL; a
// token send kept without its mint (an older row) says the token is not
// known.
std::string usage_unit(const App& app, const SlkUsage& u) {
  // A missing token list, an unlisted mint and an absent or empty symbol all end in the mint
  // itself being shown.
  if (u.mint) {
    const auto list = app.wallet_state.token_lists.find(std::string(u.wallet_id));
    if (list != app.wallet_state.token_lists.end())
      for (const auto& t : list->second)
        if (t.mint == *u.mint && t.symbol && !t.symbol->empty()) return *t.symbol;
    // A 44-character mint becomes its first 4 characters, three dots and its last 4, which is 11
    // in all; a mint of up to 12 characters is shown whole.
    return u.mint->size() > 12 ? u.mint->substr(0, 4) + "..." + u.mint->substr(u.mint->size() - 4) : *u.mint;
  }
  // Reached only without a mint. The test must come before the SOL fallback, or a token amount
  // would be labelled as SOL.
  if (u.operation == zazu_proto::actions::kWalletTokenSend) return "(token not recorded)";
  return "SOL";
}

// "2026-12-14 15:30" / "12-14 15:30" of an instant, in UTC.
std::string key_minute_time(zazu_base::UtcTime t) { return zazu_base::format_display_time(t).substr(0, 16); }
// Offset 5 skips "2026-" and the 11 characters after it are "12-14 15:30". A string shorter than
// 16 is returned as it is, since substr throws when the offset lies past the end.
std::string key_month_day_time(zazu_base::UtcTime t) {
  const std::string s = zazu_base::format_display_time(t);
  return s.size() >= 16 ? s.substr(5, 11) : s;
}

// The label centred in 7 columns, a 6-letter label padded after it.
std::string key_centred7(std::string_view label) {
  // The length test keeps the unsigned subtraction from wrapping on a longer label, which is then
  // returned uncut. For "ACTIVE" pad is 1 and left is 0, so the one space goes after it; a
  // 5-letter label gets one space on each side.
  const std::size_t pad = label.size() < 7 ? 7 - label.size() : 0;
  const std::size_t left = pad / 2;
  return std::string(left, ' ') + std::string(label) + std::string(pad - left, ' ');
}

using Permissions = zazu_core::slk::SlkPermissions;
using zazu_core::slk::PermissionWord;

// The permissions as the key list shows them, and as a key's page does
// (four to a line).
constexpr PermissionWord kListWords[] = {
    {&Permissions::can_balance, "bal"}, {&Permissions::can_receive, "recv"},   {&Permissions::can_send, "send"},
    {&Permissions::can_sign, "sign"},   {&Permissions::can_send_tokens, "tok"}, {&Permissions::can_swap, "swap"},
};
// Ties the table to the set of flags at compile time, so a change to the permissions that this
// table does not follow stops the build. The page table below has its own check, so both need the
// new entry.
static_assert(zazu_core::slk::lists_every_permission_once(kListWords), "the key list names every permission flag");
constexpr PermissionWord kPageWords[] = {
    {&Permissions::can_balance, "  Balance: "},         {&Permissions::can_receive, "  Receive: "},
    {&Permissions::can_send, "  Send: "},               {&Permissions::can_sign, "  Sign: "},
    {&Permissions::can_send_tokens, "  Send Tokens: "}, {&Permissions::can_swap, "  Swap: "},
};
static_assert(zazu_core::slk::lists_every_permission_once(kPageWords), "a key's page names every permission flag");
// With the six words above, the page gets one line of four and one of two.
constexpr std::size_t kPageWordsPerLine = 4;

// The words come in table order, whatever order the flags were set in: a key with balance and send
// gives "bal,send". A key with no flag set gives "none", so the brackets around the list are never
// empty.
std::string key_permission_list(const Slk& k) {
  std::string out;
  for (const auto& w : kListWords) {
    if (!(k.permissions.*w.flag)) continue;
    if (!out.empty()) out += ",";
    out += w.word;
  }
  return out.empty() ? "none" : out;
}

// The status is read once, so that the label and its colour cannot disagree within a row. On the
// selected row the status colour gives way to the selection colour, and the label alone carries
// the state.
zazu_term::ListItem render_slk_item(const App& app, std::size_t index, const Slk& k) {
  const Theme& t = app.theme;
  const bool sel = index == app.slk_state.selected;
  const SlkStatus status = k.status();
  std::vector<Span> spans;
  spans.emplace_back("[" + key_centred7(slk_status_label(status)) + "] ", fg(sel ? t.selection_fg : slk_status_color(status, t)));
  spans.emplace_back(pad_right(k.name, 20) + " ", sel ? fg(t.selection_fg).bold() : fg(t.text));
  spans.emplace_back("[" + key_permission_list(k) + "] ", fg(sel ? t.blue : t.sapphire));
  spans.emplace_back("expires: " + key_minute_time(k.valid_until), fg(sel ? t.subtext1 : t.subtext0));
  zazu_term::ListItem item{Line(std::move(spans)), {}};
  // The spans set the text colours; this style adds the background that marks the selected row.
  if (sel) item.style = fg_bg(t.selection_fg, t.selection_bg);
  return item;
}

// The index is the position in the whole history, not in the part on screen, because it is
// compared with usage_selected. The outcome is tested before the success flag, which counts only
// when the outcome is neither unknown nor pending.
zazu_term::ListItem render_usage_item(const App& app, std::size_t index, const SlkUsage& u) {
  const Theme& t = app.theme;
  const bool sel = index == app.slk_state.usage_selected;
  std::vector<Span> spans;
  // A use sent whose fate is not known (or still under way) is no failure.
  if (u.outcome == zazu_core::slk::kUseUnknown) spans.emplace_back("[?] ", fg(t.yellow));
  else if (u.outcome == zazu_core::slk::kUsePending) spans.emplace_back("[..] ", fg(t.yellow));
  else spans.emplace_back(u.success ? "[OK] " : "[ERR] ", fg(u.success ? t.green : t.red));
  spans.emplace_back(key_month_day_time(u.timestamp) + " ", fg(t.overlay0));
  spans.emplace_back(pad_right(u.operation, 8), fg(sel ? t.blue : t.sapphire));
  if (u.amount) spans.emplace_back(" " + *u.amount + " " + usage_unit(app, u), fg(sel ? t.selection_fg : t.yellow));
  // Only the first 8 characters of the recipient are shown, and the dots are added whatever its
  // length.
  if (u.recipient)
    spans.emplace_back(" -> " + u.recipient->substr(0, std::min<std::size_t>(8, u.recipient->size())) + "...",
                       fg(sel ? t.selection_fg : t.text));
  if (u.tx_id) {
    const std::string& tx = *u.tx_id;
    // An id of up to 12 characters is kept whole. A longer one becomes 6 characters, two dots and
    // 4 characters, again 12, so this field never grows past that width.
    const std::string shortened = tx.size() <= 12 ? tx : tx.substr(0, 6) + ".." + tx.substr(tx.size() - 4);
    spans.emplace_back(" [" + shortened + "]", fg(sel ? t.blue : t.mauve));
  }
  zazu_term::ListItem item{Line(std::move(spans)), {}};
  if (sel) item.style = fg_bg(t.selection_fg, t.selection_bg);
  return item;
}

void key_draw_list(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  zazu_term::List list;
  list.style = panel(t);
  // An empty list still gets an item, so the pane explains itself, and the title then counts 0
  // keys.
  if (st.slks.empty()) {
    list.items.push_back({Line("No SLKs created yet. Press [n] to create one.", fg(t.overlay0)), {}});
  } else {
    for (std::size_t i = 0; i < st.slks.size(); ++i) list.items.push_back(render_slk_item(app, i, st.slks[i]));
  }
  list.block = titled_block("Keys (" + std::to_string(st.slks.size()) + ") - [n]ew | [c]opy | [Enter] details | [" +
                                combo(app.config.keybindings.quit) + "]uit",
                            panel(t));
  list.render(area, buf);
}

// Finds the key by its id at each call, so the details follow the key when its place in the list
// changes. Gives null when no id is set or no key has it, and both callers handle that. The
// pointer leads into st.slks and holds only as long as that vector is not changed.
const Slk* key_detail_key(const App& app) {
  const auto& st = app.slk_state;
  if (!st.detail_id) return nullptr;
  for (const auto& k : st.slks)
    if (std::string_view(k.id) == *st.detail_id) return &k;
  return nullptr;
}

Line key_labelled(const Theme& t, std::string label, std::string value, Color c) {
  return Line(std::vector<Span>{Span(std::move(label), fg(t.subtext0)), Span(std::move(value), fg(c))});
}

Line key_header(const Theme& t, const char* text) { return Line(text, fg(t.sapphire).bold()); }

// The key's permissions, each with "Yes" or "No", kPageWordsPerLine to a line.
std::vector<Line> key_permission_lines(const Theme& t, const zazu_core::slk::SlkPermissions& p) {
  std::vector<Line> lines;
  std::vector<Span> spans;
  for (std::size_t i = 0; i < std::size(kPageWords); ++i) {
    const bool on = p.*kPageWords[i].flag;
    spans.emplace_back(std::string(kPageWords[i].word), fg(t.subtext0));
    spans.emplace_back(on ? "Yes" : "No", fg(on ? t.green : t.red));
    // The second test flushes the last, shorter line. With six words the flushes come at i = 3 and
    // i = 5; without it the last two permissions would be lost.
    if ((i + 1) % kPageWordsPerLine == 0 || i + 1 == std::size(kPageWords)) {
      lines.emplace_back(std::move(spans));
      // A moved-from vector is valid but its contents are unspecified, so it is emptied before the
      // next line is collected in it.
      spans.clear();
    }
  }
  return lines;
}

std::string key_joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

// Gives the whole text without regard to the screen height; draw_slk_details fits it. The
// separators are added as empty lines of width 0, and that width is how the drawing code finds the
// ones it may drop, so a separator with spaces in it would stay.
std::vector<Line> slk_detail_lines(const App& app, const Slk& k) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const SlkStatus status = k.status();
  std::vector<Line> lines;
  lines.push_back(key_labelled(t, "Name: ", k.name, t.text));
  lines.push_back(key_labelled(t, "Status: ", std::string(slk_status_label(status)), slk_status_color(status, t)));
  // The hidden form still shows the first 20 characters, so that a key can be recognised. The hint
  // after it follows the same token_visible flag.
  std::string token = st.token_visible ? k.token : k.token.substr(0, std::min<std::size_t>(20, k.token.size())) + "...";
  lines.push_back(Line(std::vector<Span>{Span("Token: ", fg(t.subtext0)), Span(std::move(token), fg(t.sapphire)),
                                         Span(st.token_visible ? " [s] hide | [c] copy" : " [s] show | [c] copy",
                                              fg(t.overlay0))}));
  lines.push_back(key_labelled(t, "Wallets: ", std::to_string(k.wallet_ids.size()) + " wallet(s)", t.text));
  lines.emplace_back();
  lines.push_back(key_labelled(t, "Valid from: ", zazu_base::format_display_time(k.valid_from), t.text));
  lines.push_back(key_labelled(t, "Valid until: ", zazu_base::format_display_time(k.valid_until), t.text));
  if (k.revoked_at) lines.push_back(key_labelled(t, "Revoked at: ", zazu_base::format_display_time(*k.revoked_at), t.red));
  lines.emplace_back();
  lines.push_back(key_header(t, "Permissions:"));
  const auto& p = k.permissions;
  for (auto& line : key_permission_lines(t, p)) lines.push_back(std::move(line));
  const auto& c = k.constraints;
  // Every key has a slippage limit (its own or the default): the section is
  // always there.
  lines.emplace_back();
  lines.push_back(key_header(t, "Constraints:"));
  if (c.max_amount_per_tx) lines.push_back(Line("  Max per TX: " + *c.max_amount_per_tx + " (native)", fg(t.text)));
  if (c.total_amount)
    lines.push_back(Line("  Budget: " + k.amount_used + " / " + *c.total_amount + " used (native)", fg(t.yellow)));
  // Given back for sends found nowhere, which may still land: not left to
  // spend while the network may still show them.
  if (auto held = st.held.find(k.id); held != st.held.end())
    lines.push_back(Line("  Held back: " + held->second + " (sends found nowhere that may still land)", fg(t.yellow)));
  if (!c.whitelist.empty()) lines.push_back(Line("  Whitelist: " + key_joined(c.whitelist), fg(t.text)));
  lines.push_back(
      Line("  Max slippage: " + std::to_string(zazu_core::slk::slippage_limit(c)) + " BPS", fg(t.text)));
  // Only the number of token budgets is given here, not their amounts.
  if (!c.token_constraints.empty())
    lines.push_back(Line("  Token budgets: " + std::to_string(c.token_constraints.size()) + " configured", fg(t.text)));
  // The heading appears when either list has an entry, and each list then gets a line only if it
  // is not empty.
  if (!p.allowed_tokens.empty() || !p.denied_tokens.empty()) {
    lines.emplace_back();
    lines.push_back(key_header(t, "Token Filters:"));
    if (!p.allowed_tokens.empty()) lines.push_back(key_labelled(t, "  Allowed: ", key_joined(p.allowed_tokens), t.text));
    if (!p.denied_tokens.empty()) lines.push_back(key_labelled(t, "  Denied: ", key_joined(p.denied_tokens), t.text));
  }
  lines.emplace_back();
  // For a key that is not active the revoke hint is dimmed but stays in place, so the row keeps
  // its layout.
  lines.push_back(Line(std::vector<Span>{Span("[r]evoke ", fg(status == SlkStatus::Active ? t.yellow : t.overlay0)),
                                         Span("[d]elete ", fg(t.red)), Span("[c]opy token ", fg(t.sapphire)),
                                         Span("[Esc] back", fg(t.overlay0))}));
  return lines;
}

// Draws the details above the usage list, or an error box when the key is not found. Although app
// is const, the drawing stores detail_rows and detail_visible in the state, because the real sizes
// are known only once the area has been split.
void draw_slk_details(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const Slk* k = key_detail_key(app);
  if (!k) {
    zazu_term::Paragraph p;
    p.text = {Line("SLK not found")};
    p.style = fg(t.red);
    p.block = titled_block("Details", fg(t.red));
    p.render(area, buf);
    return;
  }
  // The details get the rows they need, the usage list at least five; on a
  // small screen the blank rows go first, then the details scroll (PgUp and
  // PgDn), marked where more lies above or below.
  auto lines = slk_detail_lines(app, *k);
  // At a height of 30 the details may take 25 rows. An area of 5 rows or fewer is offered to the
  // details whole, which also keeps the unsigned subtraction from wrapping.
  const std::uint16_t room = area.height > 5 ? static_cast<std::uint16_t>(area.height - 5) : area.height;
  // The 2 stands for the top and bottom border. With room for 25 rows, 23 lines just fit, and from
  // 24 on all blank lines are removed at once.
  if (lines.size() + 2 > room)
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const Line& l) { return l.width() == 0; }), lines.end());
  // Counted after the blank lines are gone, so the pane shrinks to what is left and the usage list
  // gains the rows. The cap at room keeps the narrowing cast within range.
  const auto wanted = static_cast<std::uint16_t>(std::min<std::size_t>(lines.size() + 2, room));
  const auto parts = zazu_term::split(area, Direction::Vertical, {Constraint::length(wanted), Constraint::min(0)});
  const std::size_t visible = parts[0].height > 2 ? parts[0].height - 2u : 0u;
  const std::size_t last_top = lines.size() > visible ? lines.size() - visible : 0;
  // The stored scroll may lie past the end, for example after the area grew, so it is clamped for
  // this draw. With 26 lines and 23 visible, last_top is 3 and a stored scroll of 10 is drawn as
  // 3. The stored value is not changed here.
  const std::size_t top = std::min(st.detail_scroll, last_top);
  // The count must be taken before the lines are moved into the paragraph; the marks below read it
  // from the state.
  st.detail_rows = lines.size();
  st.detail_visible = visible;
  zazu_term::Paragraph details;
  details.text = std::move(lines);
  details.scroll_y = static_cast<std::uint16_t>(top);
  details.block = titled_block("SLK: " + k->name + (last_top > 0 ? " [PgUp/PgDn]" : ""), panel(t));
  details.render(parts[0], buf);
  // Comes after the paragraph is rendered, which would otherwise draw over the marks. With top 0,
  // 23 rows visible and 26 lines, only the mark for more below is asked for.
  more_marks(buf, parts[0], top > 0, top + visible < st.detail_rows, t);

  zazu_term::List usage;
  usage.style = panel(t);
  if (st.usage.empty()) {
    usage.items.push_back({Line("No usage history", fg(t.overlay0)), {}});
  } else {
    // The window starts at the selected use, so the selection is its first row and moving it
    // scrolls the list. At most 10 uses are added: with 15 uses and the selection at 12, these are
    // 12, 13 and 14.
    for (std::size_t i = st.usage_selected; i < st.usage.size() && i < st.usage_selected + 10; ++i)
      usage.items.push_back(render_usage_item(app, i, st.usage[i]));
  }
  // The bounds test comes first because the history can be empty. The explorer hint is offered
  // only when the selected use has a transaction id.
  const bool explorer = st.usage_selected < st.usage.size() && st.usage[st.usage_selected].tx_id.has_value();
  usage.block = titled_block("Usage History (" + std::to_string(st.usage.size()) + ") - [↑↓/jk] scroll" +
                                 (explorer ? " | [e] explorer" : ""),
                             panel(t));
  usage.render(parts[1], buf);
}

namespace {

// Draws the question over whatever is already in the buffer. If the key is no longer in the list
// the box still appears, with placeholders for the name and id.
void confirm_delete_box(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const Slk* k = key_detail_key(app);
  const std::string name = k ? k->name : std::string("Unknown");
  const std::string id = k ? std::string(std::string_view(k->id).substr(0, 8)) : std::string("????");
  std::vector<Line> lines{Line(),
                          Line("Delete SLK: " + name + " [" + id + "]?", fg(t.yellow).bold()),
                          Line(),
                          Line("This action cannot be undone.", fg(t.red)),
                          Line(),
                          Line(std::vector<Span>{Span("[y/Enter] ", fg(t.green)), Span("Yes  ", fg(t.text)),
                                                 Span("[n/Esc] ", fg(t.red)), Span("No", fg(t.text))})};
  // As high as its lines need (the keys always in sight): the blank lines go
  // first where the pane is short.
  const auto width = static_cast<std::uint16_t>(std::uint32_t{area.width} * 60 / 100);
  // Two columns go to the border, and the result is at least 1, so wrapping never gets a width of
  // 0. The 60 percent used for the width has to stay equal to the one given to centered_popup, or
  // the rows would be counted for a different width.
  const std::size_t inner_width = width > 2 ? width - 2u : 1u;
  // Counts the border and the wrapped rows, with at least one row for a blank line. It reads lines
  // by reference, so a later call sees the blank lines gone: unwrapped, the six lines need 8 rows,
  // and 5 once the three blanks are removed.
  auto height = [&] {
    std::size_t rows = 2;
    for (const auto& l : lines) rows += std::max<std::size_t>(1, zazu_term::wrap_line(l, inner_width, true).size());
    return rows;
  };
  if (height() > area.height)
    std::erase_if(lines, [](const Line& l) { return l.width() == 0; });
  // Calls height() again because the lines may have changed, and caps it at the area so the popup
  // does not reach beyond it.
  const Rect popup = centered_popup(area, 60, static_cast<std::uint16_t>(std::min<std::size_t>(height(), area.height)));
  // Wipes the details drawn beneath, which would otherwise show through where the box writes no
  // text.
  zazu_term::clear(popup, buf);
  zazu_term::Paragraph p;
  p.text = std::move(lines);
  p.alignment = zazu_term::Alignment::Center;
  // Has to wrap the way height() measured, or the box would come out too high or too low for its
  // text.
  p.wrap = zazu_term::Wrap::WordsTrim;
  p.block = titled_block("Confirm Delete", panel(t));
  p.render(popup, buf);
}

}  // namespace

// The order matters: the details are drawn first and the box on top of them. Both look up the key
// by the same stored id, so they speak of the same one.
void draw_slk_confirm_delete(Buffer& buf, const App& app, Rect area) {
  draw_slk_details(buf, app, area);
  confirm_delete_box(buf, app, area);
}

void draw_slk(Buffer& buf, const App& app, Rect area) { key_draw_list(buf, app, area); }

}  // namespace zazu_tui::ui
