// The key creation wizard: a popup over the Keys screen, one step at a time
// (name, scope, permissions, token scope, limits, duration, summary, and the
// passwords of the wallets to unlock). Nothing here changes the state.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/slk.hpp"
#include "tui/term/unicode.hpp"
#include "tui/ui/slk.hpp"

namespace zazu_tui::ui {

using app::SlkCreateStep;
using app::SlkPreset;
using app::TokenScopeMode;
using app::TokenScopeView;
using zazu_term::Constraint;
using zazu_term::Direction;

// Reads with std::from_chars, which takes no leading "+", so one "+" is dropped by hand first.
// "+50" and "50" both give 50, while "", "+", "-5" and "65536" give none. Both the Limits step and
// the summary use this reading.
std::optional<std::uint16_t> read_slippage(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // Checked after the sign is gone, so a second sign, a space or a decimal point also fails: "++5"
  // and "0.5" give none.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned long v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A digit run too long for unsigned long sets ec, and anything that fits there but not in 16
  // bits fails the 65535 bound, so the cast below cannot cut the value.
  if (ec != std::errc() || p != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The lenient reading, used by the summary. A result can be zero or negative: "-5" gives -5 and
// "+60" gives 60. Empty text, stray characters and numbers beyond 64 bits all fall back to 3600.
// checked_duration is the strict counterpart with a range.
std::int64_t read_duration(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 3600;
  // Just the "+" is stripped from the text itself, because std::from_chars reads a leading "-" but
  // refuses a "+". The digit check above worked on a separate copy, so a minus sign is still here
  // and reaches the result.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return 3600;
  return v;
}

// Unlike read_duration it takes no sign and has no fallback, so the caller can tell a bad entry
// from a good one. "0", "+60", "" and "315360001" give none; "1" and "315360000" (kMaxKeySeconds)
// are the two ends that pass.
std::optional<std::int64_t> checked_duration(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < 1 || v > kMaxKeySeconds) return std::nullopt;
  return v;
}

// Works in integers, so nothing is rounded: 1234 gives 12 and 34, "12.34", and 5 gives "0.05"
// thanks to the two-digit padding. The largest input, 65535, gives "655.35", well within the
// 16-byte buffer.
std::string slippage_percent(std::uint16_t bps) {
  char out[16];
  std::snprintf(out, sizeof out, "%u.%02u", bps / 100u, bps % 100u);
  return out;
}

// Walks the wallet list and not the chosen ids, which is what gives wallet-list order. An id with
// no wallet in the list adds no name, so the result can be shorter than selected_wallet_ids. The
// all_wallets flag is not looked at here; slk_summary_lines tests it before calling.
std::vector<std::string> selected_wallet_names(const App& app) {
  std::vector<std::string> out;
  const auto& ids = app.slk_state.selected_wallet_ids;
  for (const auto& w : app.wallet_state.wallets)
    if (std::find(ids.begin(), ids.end(), w.id) != ids.end()) out.push_back(w.name);
  return out;
}

namespace {

// The switch has no default, so a compiler with switch warnings on can point out a step that was
// added without a name. The empty string after it covers a value outside the listed steps.
std::string_view wz_step_name(SlkCreateStep s) {
  switch (s) {
    case SlkCreateStep::Name: return "Name";
    case SlkCreateStep::Scope: return "Scope";
    case SlkCreateStep::Permissions: return "Permissions";
    case SlkCreateStep::TokenScope: return "Token Scope";
    case SlkCreateStep::Limits: return "Limits";
    case SlkCreateStep::Duration: return "Duration";
    case SlkCreateStep::Confirm: return "Confirm";
    case SlkCreateStep::UnlockWallets: return "Unlock Wallets";
  }
  return "";
}

// Looked up by the numeric value of TokenScopeMode, in wz_scope_modes and in slk_summary_lines.
// The order here has to follow the enum, and a new mode needs its label here and a higher loop
// bound in wz_scope_modes.
constexpr std::string_view kWizardModeLabels[] = {"All tokens", "Only these", "All except"};

// Cuts a step's area into stacked rows, one Rect for each constraint and in the same order, so the
// callers' r[0], r[1] and so on depend on the order of their constraint lists. Going through here
// gives the steps the same final {1, 1} argument.
std::vector<Rect> wz_rows_of(Rect inner, std::initializer_list<Constraint> c) {
  return zazu_term::split(inner, Direction::Vertical, c, {1, 1});
}

// Writes on the first row of the rectangle and limits the line to its width. Prompts and hints get
// rectangles two rows high, so the second row stays free as spacing. The empty test covers a popup
// too small to give the row any space.
void wz_line_at(Buffer& buf, Rect r, const Line& line) {
  if (r.empty()) return;
  buf.set_line(r.x, r.y, line, r.width);
}

void wz_prompt(Buffer& buf, Rect r, std::string_view text, const Theme& t) { wz_line_at(buf, r, Line(text, fg(t.sapphire))); }

// The hint row: the wizard's refusal, when there is one, in its place.
void wz_hint(Buffer& buf, Rect r, std::string_view text, const App& app, Style style) {
  const Theme& t = app.theme;
  if (app.slk_state.wizard_message) {
    wz_line_at(buf, r, Line(*app.slk_state.wizard_message, fg(t.red)));
    return;
  }
  wz_line_at(buf, r, Line(text, style));
}

// A one-line field in a titled frame. The placeholder stands in when the text is empty, in a
// dimmer colour so it does not pass for input; with no placeholder either, the field stays blank.
// text_color replaces the usual text colour, as the Duration step does with yellow.
void wz_boxed(Buffer& buf, Rect r, std::string_view title, Color box, std::string_view text, std::string_view placeholder,
           const Theme& t, std::optional<Color> text_color = std::nullopt) {
  Block b = Block::bordered();
  b.border_style = fg(box);
  b.title = Line(" " + std::string(title) + " ", fg(box));
  b.render(r, buf);
  // Taken after the frame is drawn: a rectangle with room for the border alone still shows its
  // frame, and only the text is skipped.
  const Rect in = b.inner(r);
  if (in.empty()) return;
  if (text.empty() && !placeholder.empty()) {
    buf.set_stringn(in.x, in.y, placeholder, in.width, fg(t.overlay0));
  } else {
    buf.set_stringn(in.x, in.y, text, in.width, fg(text_color.value_or(t.text)));
  }
}

// The two marks that callers pass have the same width, such as "[x]" and "[ ]", so toggling a row
// does not shift the text after the mark.
Span wz_marker(bool on, std::string_view mark_on, std::string_view mark_off, const Theme& t) {
  return Span(std::string(on ? mark_on : mark_off), fg(on ? t.green : t.overlay0));
}

// Restyles one span, the label at label_index, and leaves the colours the caller chose for the
// marker and description. The index counts spans from zero: 1 for the presets, where the marker
// comes first, and 3 where an indent, marker and space come before the label. An index past the
// end changes no span.
zazu_term::ListItem wz_row(std::vector<Span> spans, bool highlighted, std::size_t label_index, const Theme& t) {
  if (label_index < spans.size()) spans[label_index].style = highlighted ? fg(t.selection_fg).bold() : fg(t.text);
  zazu_term::ListItem item{Line(std::move(spans)), {}};
  if (highlighted) item.style = fg_bg(t.selection_fg, t.selection_bg);
  return item;
}

zazu_term::ListItem wz_section(std::string text, const Theme& t) { return {Line(std::move(text), fg(t.sapphire).bold()), {}}; }

// A boxed list that scrolls to keep the row `selected` (an index into
// `items`) on screen, and says when rows are hidden above or below.
void wz_boxed_list(Buffer& buf, Rect r, std::vector<zazu_term::ListItem> items, const Theme& t,
                std::optional<std::size_t> selected = std::nullopt, std::optional<Line> title = std::nullopt,
                std::optional<Color> box = std::nullopt) {
  // The items are moved into the list here, so the row count below is read from list.items and no
  // longer from the parameter. For the same reason the inner height is taken before the block is
  // moved away.
  zazu_term::List list;
  list.items = std::move(items);
  Block b = Block::bordered();
  if (box) b.border_style = fg(*box);
  b.title = std::move(title);
  const std::size_t rows = b.inner(r).height, count = list.items.size();
  list.block = std::move(b);
  list.render(r, buf, selected);
  // The same window the list chose: from the top, as far down as the selection needs.
  const std::size_t sel = selected && *selected < count ? *selected : 0;
  // With 5 visible rows, selecting row 4 needs no scrolling, while selecting row 7 gives 7 - 5 + 1
  // = 3, so rows 3 to 7 show. The marks are right only while this matches how zazu_term::List
  // picks its window. With no inner rows the offset stays 0, which also avoids the subtraction.
  const std::size_t offset = rows > 0 && sel >= rows ? sel - rows + 1 : 0;
  more_marks(buf, r, offset > 0, offset + rows < count, t);
}

// ---- Name

std::string_view wz_preset_label(SlkPreset p) {
  // Same arrangement as wz_step_name: no default case, and an empty label for a value that is not
  // listed.
  switch (p) {
    case SlkPreset::None: return "None — configure manually";
    case SlkPreset::ReadOnly: return "Read-only — balance + receive only";
    case SlkPreset::Trader: return "Trader — read + swap (no transfers)";
    case SlkPreset::Full: return "Full — all permissions enabled";
  }
  return "";
}

void wz_draw_name(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::length(3), Constraint::length(2), Constraint::min(4),
                                 Constraint::length(2)});
  wz_prompt(buf, r[0], "Enter a name for this SLK:", t);
  wz_boxed(buf, r[1], "Name", t.yellow, st.name_input.value(), "", t);
  wz_prompt(buf, r[2], "Quick preset (Tab to cycle):", t);
  std::vector<zazu_term::ListItem> items;
  // The row number is cast straight to SlkPreset, so rows appear in enum order and the bound of 4
  // must grow with the enum.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto p = static_cast<SlkPreset>(i);
    // Two separate pieces of state meet in a row: the (x) mark follows the preset in force, the
    // highlight follows preset_cursor. They can point to different rows.
    items.push_back(wz_row({wz_marker(p == st.preset, "(x) ", "( ) ", t), Span(std::string(wz_preset_label(p)))},
                        i == st.preset_cursor, 1, t));
  }
  wz_boxed_list(buf, r[3], std::move(items), t, st.preset_cursor);
  wz_hint(buf, r[4], "[Tab] Cycle preset | [Enter] Next | [Esc] Cancel", app, fg(t.overlay0));
}

// ---- Scope

std::string wz_short_contact_address(const std::string& a) {
  // Six characters, two dots and four characters make 12, so anything of up to 12 is shown whole,
  // since shortening would save nothing. A 44-character address comes out as its first 6 and last
  // 4 around "..".
  return a.size() <= 12 ? a : a.substr(0, 6) + ".." + a.substr(a.size() - 4);
}

// One cursor, scope_cursor, runs through both groups and skips the headings. With n wallets, 0 is
// the ALL row, 1 to n are the wallets, n + 1 is "No access", n + 2 is "All contacts" and n + 3 + i
// is contact i. Whatever moves the cursor or toggles a row must use the same numbering.
void wz_draw_scope(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto& wallets = app.wallet_state.wallets;
  const auto& contacts = app.address_book.contacts;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::min(5), Constraint::length(2)});
  wz_prompt(buf, r[0], "Select wallets and address book access:", t);
  const std::size_t n = wallets.size();
  std::vector<zazu_term::ListItem> items;
  items.push_back(wz_section(" WALLETS", t));
  items.push_back(wz_row({Span("  "), wz_marker(st.all_wallets, "[x]", "[ ]", t), Span(" "), Span("ALL wallets")},
                      st.scope_cursor == 0, 3, t));
  for (std::size_t i = 0; i < n; ++i) {
    WalletItemOptions o;
    o.selected = st.scope_cursor == i + 1;
    // While ALL is on, the single wallets show unticked even if their ids are still in
    // selected_wallet_ids. The ids themselves are left alone, so the ticks come back when ALL is
    // turned off with them still there.
    o.checked = !st.all_wallets && std::find(st.selected_wallet_ids.begin(), st.selected_wallet_ids.end(),
                                             wallets[i].id) != st.selected_wallet_ids.end();
    o.show_checkbox = true;
    o.show_balance = true;
    o.hide_balance = app.config.settings.hide_balance;
    o.balance_read = app.wallet_state.balance_read(wallets[i].id);
    items.push_back(render_wallet_item(wallets[i], o, t));
  }
  items.push_back(wz_section(" ADDRESS BOOK", t));
  // "No access" has no flag of its own: it is what remains when neither all contacts nor any
  // single contact is chosen.
  const bool no_access = !st.all_contacts && st.selected_contact_ids.empty();
  items.push_back(wz_row({Span("  "), wz_marker(no_access, "(x)", "( )", t), Span(" "), Span("No access")},
                      st.scope_cursor == n + 1, 3, t));
  items.push_back(wz_row({Span("  "), wz_marker(st.all_contacts, "(x)", "( )", t), Span(" "), Span("All contacts")},
                      st.scope_cursor == n + 2, 3, t));
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const auto& c = contacts[i];
    const bool ticked = std::find(st.selected_contact_ids.begin(), st.selected_contact_ids.end(), c.id) !=
                        st.selected_contact_ids.end();
    items.push_back(wz_row({Span("  "), wz_marker(ticked, "[x]", "[ ]", t), Span(" "), Span(pad_right(c.name, 16)),
                         Span(" (" + wz_short_contact_address(c.address) + ")", fg(t.subtext0))},
                        st.scope_cursor == n + 3 + i, 3, t));
  }
  // Rows: the WALLETS heading, ALL, the wallets, the ADDRESS BOOK heading, then the rest.
  const std::size_t c = st.scope_cursor;
  // Turns the cursor into a list row by adding the headings above it: one for ALL and the wallets,
  // two after that. With 2 wallets, cursor 2 is row 3 (the second wallet) and cursor 3 is row 5
  // ("No access"), as row 4 is the ADDRESS BOOK heading.
  wz_boxed_list(buf, r[1], std::move(items), t, c <= n ? c + 1 : c + 2);
  const std::string count = st.all_wallets ? std::string("ALL") : std::to_string(st.selected_wallet_ids.size());
  wz_hint(buf, r[2], "[Space] Toggle | [Enter] Next (" + count + " wallets) | [Esc] Back", app, fg(t.overlay0));
}

// ---- Permissions

void wz_draw_permissions(Buffer& buf, const App& app, Rect inner) {
  // The rows come from kWizardPermissions, and permission_cursor is an index into that table, so a
  // new table entry gets its row and mark without a change here.
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::min(9), Constraint::length(2)});
  wz_prompt(buf, r[0], "Select permissions (Space to toggle):", t);
  std::vector<zazu_term::ListItem> items;
  std::string_view group;
  std::size_t cursor_row = 0;
  for (std::size_t i = 0; i < std::size(kWizardPermissions); ++i) {
    const WizardPermission& p = kWizardPermissions[i];
    // A heading is added each time the group differs from the previous entry's. Entries of one
    // group must therefore stay next to each other in the table, or their heading would appear
    // twice.
    if (group != p.group) {
      group = p.group;
      items.push_back(wz_section("  " + std::string(group), t));
    }
    // Taken before the row is added, so the current size is the index the row is about to get,
    // headings included. For Transfer, cursor 2, the rows READ, Balance, Receive and TRANSACT are
    // already in, which gives row 4.
    if (st.permission_cursor == i) cursor_row = items.size();
    items.push_back(wz_row({Span("    "), wz_marker(st.*p.toggle, "[x]", "[ ]", t), Span(" "),
                            Span(pad_right(std::string(p.name), 12)), Span(p.description, fg(p.danger ? t.red : t.overlay0))},
                           st.permission_cursor == i, 3, t));
  }
  wz_boxed_list(buf, r[1], std::move(items), t, cursor_row);
  wz_hint(buf, r[2], "[Space] Toggle | [Enter] Next | [Esc] Back", app, fg(t.overlay0));
}

// ---- Token scope

Line wz_scope_modes(const App& app) {
  const Theme& t = app.theme;
  std::vector<Span> spans;
  // The brackets of the chosen mode and the spaces of the others take the same width, four cells
  // beyond the label, so the labels stay put when the mode changes.
  for (std::size_t i = 0; i < 3; ++i) {
    if (static_cast<std::size_t>(app.slk_state.token_scope_mode) == i) {
      spans.emplace_back(" [" + std::string(kWizardModeLabels[i]) + "] ", fg(t.green).bold());
    } else {
      spans.emplace_back("  " + std::string(kWizardModeLabels[i]) + "  ", fg(t.overlay0));
    }
  }
  return Line(std::move(spans));
}

// token_scope_focus is 0 on the mode box and k on the k-th configured token, counted from 1. In
// "All tokens" mode the token list is left out, along with the keys that act on it.
void wz_draw_token_main(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const bool all = st.token_scope_mode == TokenScopeMode::AllTokens;
  // The two layouts give r[2] different uses: the hint in the first, the token list in the second,
  // whose hint is in r[3]. The early return below keeps the first layout away from the later code,
  // which counts on the second.
  const auto r = all ? wz_rows_of(inner, {Constraint::length(2), Constraint::length(3), Constraint::length(2), Constraint::min(1)})
                     : wz_rows_of(inner, {Constraint::length(2), Constraint::length(3), Constraint::min(3), Constraint::length(2)});
  wz_prompt(buf, r[0], "Which tokens can this SLK move?", t);
  Block mode = Block::bordered();
  const Color mode_box = st.token_scope_focus == 0 ? t.yellow : t.overlay0;
  mode.border_style = fg(mode_box);
  mode.title = Line(" Mode ", fg(mode_box));
  mode.render(r[1], buf);
  wz_line_at(buf, mode.inner(r[1]), wz_scope_modes(app));
  if (all) {
    wz_hint(buf, r[2], "[Space/←→] Change mode | [Enter] Next step", app, fg(t.overlay0));
    return;
  }
  // The fee note applies when the list is restrictive, has at least one token and lacks the native
  // one. The empty test is needed because none_of is true for an empty list, which has its own
  // text instead.
  const bool note = st.token_scope_mode == TokenScopeMode::OnlyThese && !st.token_budgets.empty() &&
                    std::none_of(st.token_budgets.begin(), st.token_budgets.end(), [](const auto& e) { return e.is_native; });
  // Without the note its part has height 0, so the token list takes the whole space and area[1] is
  // simply not drawn to.
  const auto area = zazu_term::split(r[2], Direction::Vertical,
                                     {Constraint::min(3), Constraint::length(static_cast<std::uint16_t>(note ? 2 : 0))});
  if (st.token_budgets.empty()) {
    Block b = Block::bordered();
    b.border_style = fg(t.overlay0);
    b.title = Line(" Configured Tokens ", fg(t.overlay0));
    b.render(area[0], buf);
    wz_line_at(buf, b.inner(area[0]), Line("No tokens configured — press [a] to add", fg(t.overlay0)));
  } else {
    std::vector<zazu_term::ListItem> items;
    for (std::size_t k = 1; k <= st.token_budgets.size(); ++k) {
      const auto& e = st.token_budgets[k - 1];
      std::vector<Span> spans{
          Span("  " + pad_right(e.ticker, 6), fg(t.sapphire)),
          Span(pad_right("max/tx: " + (e.max_per_tx.empty() ? std::string("unlimited") : e.max_per_tx), 10) +
                   " budget: " + (e.total_budget.empty() ? std::string("unlimited") : e.total_budget),
               fg(t.text))};
      if (e.is_native) spans.emplace_back(" native", fg(t.yellow));
      zazu_term::ListItem item{Line(std::move(spans)), {}};
      if (st.token_scope_focus == k) item.style = fg_bg(t.selection_fg, t.selection_bg);
      items.push_back(std::move(item));
    }
    // Focus counts tokens from 1 and list rows count from 0, so focus 3 is row 2. On the mode box
    // no row is passed, and the list then shows from its top.
    const std::optional<std::size_t> row =
        st.token_scope_focus > 0 ? std::optional<std::size_t>(st.token_scope_focus - 1) : std::nullopt;
    wz_boxed_list(buf, area[0], std::move(items), t, row,
               Line(" Configured Tokens (" + std::to_string(st.token_budgets.size()) + ") ", fg(t.sapphire)), t.sapphire);
  }
  if (note)
    wz_line_at(buf, area[1], Line("  ℹ Fees are always paid in the native token regardless of which tokens are listed.",
                               fg(t.yellow)));
  wz_hint(buf, r[3], "[Space/←→] Mode | [a] Add token | [d] Delete | [↑↓] Navigate | [Enter] Next", app, fg(t.overlay0));
}

// picker_cursor runs over the tokens and then one further position, equal to
// token_picker_items.size(), for the custom row. While custom_token_active is set, the input field
// below has the focus and no list row is highlighted.
void wz_draw_token_picker(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  // The input field's row is kept at height 0 when unused, so the hint is r[3] in both cases.
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::min(3),
                                 Constraint::length(static_cast<std::uint16_t>(st.custom_token_active ? 3 : 0)),
                                 Constraint::length(2)});
  wz_prompt(buf, r[0], "Select a token:", t);
  std::vector<zazu_term::ListItem> items;
  for (std::size_t i = 0; i < st.token_picker_items.size(); ++i) {
    const auto& it = st.token_picker_items[i];
    std::vector<Span> spans{Span("  " + pad_right(it.ticker, 8), fg(t.sapphire)), Span(it.name, fg(t.text)),
                            Span(it.is_native ? " (native)" : " ", fg(t.yellow))};
    if (!it.balance.empty()) spans.emplace_back("  " + it.balance, fg(t.green));
    zazu_term::ListItem item{Line(std::move(spans)), {}};
    if (!st.custom_token_active && st.picker_cursor == i) item.style = fg_bg(t.selection_fg, t.selection_bg);
    items.push_back(std::move(item));
  }
  if (st.tokens_loading > 0)
    items.push_back({Line("  Loading tokens from " + std::to_string(st.tokens_loading) + " wallet(s)...", fg(t.yellow)), {}});
  // A loading line may sit between the tokens and the custom row, so the cursor and the list row
  // can differ there. With 5 tokens and the loading line, cursor 5 means row 6: items.size() just
  // before the custom row is added.
  const bool custom_row = !st.custom_token_active && st.picker_cursor == st.token_picker_items.size();
  const std::size_t cursor_row = custom_row ? items.size() : st.picker_cursor;
  items.push_back({Line("  Custom (type ticker or mint)...", custom_row ? Style() : fg(t.overlay0)),
                   custom_row ? fg_bg(t.selection_fg, t.selection_bg) : Style()});
  // During custom entry the last row, "Custom", is kept in view. The index has to be worked out
  // before the items are moved into the call below.
  const std::size_t shown_row = st.custom_token_active ? items.size() - 1 : cursor_row;
  wz_boxed_list(buf, r[1], std::move(items), t, shown_row,
             Line(st.tokens_loading > 0 ? " Available Tokens (loading...) " : " Available Tokens ", fg(t.sapphire)),
             t.sapphire);
  if (st.custom_token_active)
    wz_boxed(buf, r[2], "Custom Token", t.yellow, st.custom_token_input.value(), "type ticker (e.g. BONK) or mint address", t);
  wz_hint(buf, r[3],
       st.custom_token_active ? "[Enter] Confirm | [↑] Back to list | [Esc] Cancel"
                              : "[↑↓] Navigate | [Enter] Select | [Esc] Cancel",
       app, fg(t.overlay0));
}

void wz_draw_token_budget(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::length(3), Constraint::length(3), Constraint::length(2),
                                 Constraint::min(1)});
  // A ticker alone does not tell two tokens apart, so the first 8 characters of the mint go with
  // it. A shorter mint is shown whole.
  const std::string which = st.budget_native ? std::string("native") : st.budget_mint.substr(0, std::min<std::size_t>(8, st.budget_mint.size()));
  wz_prompt(buf, r[0], "Set budget for " + st.budget_ticker + " (" + which + "):", t);
  // budget_focus picks the yellow frame: 0 for the limit on one transaction, 1 for the total.
  // Either field may stay empty, which slk_summary_warnings counts as no limit.
  wz_boxed(buf, r[1], "Max per TX", st.budget_focus == 0 ? t.yellow : t.overlay0, st.budget_max_input.value(),
        "max amount per transaction (empty = unlimited)", t);
  wz_boxed(buf, r[2], "Total budget", st.budget_focus == 1 ? t.yellow : t.overlay0, st.budget_total_input.value(),
        "total spend limit (empty = unlimited)", t);
  wz_hint(buf, r[3], "[Tab/↑↓] Navigate | [Enter] Confirm | [Esc] Back to token list", app, fg(t.overlay0));
}

// ---- Limits, Duration

void wz_draw_limits(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::length(3), Constraint::length(3), Constraint::length(2),
                                 Constraint::min(0)});
  wz_prompt(buf, r[0], "Additional limits (optional, leave empty to skip):", t);
  wz_boxed(buf, r[1], "Recipient Whitelist", st.limits_focus == 0 ? t.yellow : t.overlay0, st.whitelist_input.value(),
        "comma-separated addresses (or leave empty for any)", t);
  // The slippage field is for swaps, so without that permission a note takes its place and the
  // rows below do not move. The summary still lists a slippage limit in that case.
  if (st.perm_swap) {
    // A copy for display; the input itself is not changed. "50" shows as "50 = 0.50%", text that
    // does not read stays as typed, and empty text gets no suffix, so that wz_boxed can still show
    // the placeholder.
    std::string shown = st.slippage_input.value();
    if (!shown.empty())
      if (auto bps = read_slippage(shown)) shown += " = " + slippage_percent(*bps) + "%";
    wz_boxed(buf, r[2], "Max Slippage (BPS)", st.limits_focus == 1 ? t.yellow : t.overlay0, shown, "e.g., 50 (= 0.50%)", t);
  } else {
    wz_line_at(buf, r[2], Line("  Swap not enabled — slippage setting hidden", fg(t.overlay0)));
  }
  wz_hint(buf, r[3], "[Tab/↑↓] Navigate | [Enter] Next | [Esc] Back", app, fg(t.overlay0));
}

void wz_draw_duration(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::length(3), Constraint::length(2), Constraint::length(2),
                                 Constraint::min(0)});
  wz_prompt(buf, r[0], "Set how long this SLK will be valid (in seconds):", t);
  // Empty input is shown as 3600, the value read_duration gives for it, so this step and the
  // summary agree on the default.
  const std::string shown = st.duration_input.value().empty() ? std::string("3600") : st.duration_input.value();
  wz_boxed(buf, r[1], "Duration (seconds)", t.yellow, shown, "", t, t.yellow);
  // The strict reading decides what appears under the field: the length in words, or a red line
  // for entries such as "0", "+60" or anything over ten years.
  const auto seconds = checked_duration(shown);
  wz_line_at(buf, r[2], seconds ? Line("= " + format_duration(*seconds), fg(t.sapphire))
                                : Line("not a duration a key can have", fg(t.red)));
  wz_hint(buf, r[3], "[Enter] Next | [Esc] Back", app, fg(t.overlay0));
}

// ---- Confirm

Line wz_summary_line(const Theme& t, std::string label, std::string value, std::optional<Color> c = std::nullopt) {
  return Line(std::vector<Span>{Span(std::move(label), fg(t.subtext0)), Span(std::move(value), fg(c.value_or(t.text)))});
}

// The summary wrapped to the box, warnings first; it scrolls with the arrows
// and says "more below" while rows are hidden. What has been on screen is
// written back, so that Create is offered only after every warning was seen.
void wz_draw_confirm(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(2), Constraint::min(3), Constraint::length(2)});
  wz_prompt(buf, r[0], "Review and confirm SLK creation:", t);
  Block b = Block::bordered();
  b.border_style = fg(t.sapphire);
  b.title = Line(" Summary ", fg(t.sapphire));
  const Rect in = b.inner(r[1]);
  // slk_summary_lines puts the same warnings at the front of its result, so an index below this
  // count marks a warning in the loop below. Both calls must see the same state, which they do
  // within one draw.
  const std::size_t warnings = slk_summary_warnings(app).size();
  std::vector<Line> rows;
  std::size_t warning_rows = 0;
  const auto lines = slk_summary_lines(app);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A warning can wrap over several rows, so what counts is rows and not lines. The width is
    // raised to at least 1 because a very narrow popup can leave none to wrap into.
    for (auto& spans : zazu_term::wrap_line(lines[i], std::max<std::size_t>(in.width, 1), false))
      rows.emplace_back(std::move(spans));
    // Overwritten after each warning, so it ends as the number of rows down to the end of the last
    // one. It stays 0 without warnings, and the blank separator line is not counted.
    if (i < warnings) warning_rows = rows.size();
  }
  const std::size_t visible = in.height;
  // The lowest useful top row: 20 rows with 8 visible give 12. A summary_scroll of 15 is then
  // drawn from 12, but the stored scroll itself is not corrected here.
  const std::size_t last_top = rows.size() > visible ? rows.size() - visible : 0;
  const std::size_t top = std::min(st.summary_scroll, last_top);
  // Written through a const App, which these fields must allow by being mutable. slk_summary_read
  // depends on them, so they have to be set before the hint is chosen at the end of this function.
  st.summary_rows = rows.size();
  st.summary_visible = visible;
  st.summary_warning_rows = warning_rows;
  // Keeps the furthest row reached, so scrolling back up does not undo what was read. With 9
  // warning rows and 6 visible, the first draw gives 6, which is not enough, and scrolling to row
  // 3 gives 9, which is. The height test keeps rows above a box without any inner height from
  // counting as seen.
  if (visible > 0) st.summary_seen = std::max(st.summary_seen, std::min(rows.size(), top + visible));
  zazu_term::Paragraph p;
  p.text = std::move(rows);
  p.scroll_y = static_cast<std::uint16_t>(std::min<std::size_t>(top, 65535));
  p.block = std::move(b);
  p.render(r[1], buf);
  // Compares with st.summary_rows because rows was moved into the paragraph above.
  more_marks(buf, r[1], top > 0, top + visible < st.summary_rows, t);
  // Submitting comes first, so the Create hint goes away while a request runs. The read check next
  // uses the values stored in this same draw, so the hint changes as soon as the last warning row
  // appears.
  if (st.submitting) {
    wz_hint(buf, r[2], "Creating SLK...", app, fg(t.green).bold());
  } else if (!slk_summary_read(app)) {
    wz_hint(buf, r[2], "[↓] Read the warnings below | [Esc] Back", app, fg(t.yellow).bold());
  } else {
    wz_hint(buf, r[2], last_top > 0 ? "[↑↓] Scroll | [Enter] Create SLK | [Esc] Back" : "[Enter] Create SLK | [Esc] Back",
            app, fg(t.green).bold());
  }
}

// ---- Unlock

void wz_draw_unlock(Buffer& buf, const App& app, Rect inner) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const auto r = wz_rows_of(inner, {Constraint::length(3), Constraint::length(3), Constraint::length(2), Constraint::min(0)});
  // The name stays "Unknown" when the index is past the end of the queue or the wallet is no
  // longer in the list, so neither case reads out of range or follows a null pointer.
  std::string name = "Unknown";
  if (st.unlock_index < st.unlock_queue.size())
    if (const auto* w = app.wallet_state.find(st.unlock_queue[st.unlock_index])) name = w->name;
  wz_line_at(buf, r[0],
          Line("Wallet " + std::to_string(st.unlock_index + 1) + "/" + std::to_string(st.unlock_queue.size()) + ": " + name,
               fg(t.yellow)));
  // The second line is placed by hand, since wz_line_at fills the first row only; it is left out
  // when the area is a single row high.
  if (r[0].height > 1)
    buf.set_line(r[0].x, static_cast<std::uint16_t>(r[0].y + 1),
                 Line("Enter password to unlock wallet for SLK:", fg(t.sapphire)), r[0].width);
  render_password_field(st.unlock_password.view(), "Password", t).render(r[1], buf);
  wz_hint(buf, r[2], st.submitting ? "Unlocking..." : "[Enter] Submit | [Esc] Cancel", app, fg(t.green).bold());
}

}  // namespace

// Built anew from the wizard's state on each call. The confirm step, its read check and the
// summary all call it, so a warning added here is shown first and must be scrolled into view
// before Create is offered, with no change elsewhere.
std::vector<Line> slk_summary_warnings(const App& app) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  const bool moves = st.perm_transfer || st.perm_swap;
  std::vector<Line> out;
  auto warn = [&](std::string_view w) { out.push_back(Line(w, fg(t.yellow))); };
  if (st.token_scope_mode == TokenScopeMode::AllTokens && moves) warn("⚠ Token scope: ALL tokens (unrestricted).");
  // One limit on any one token is enough to silence this warning. none_of is true for an empty
  // list, so having no configured tokens counts as having no limits.
  if (st.perm_transfer && std::none_of(st.token_budgets.begin(), st.token_budgets.end(), [](const auto& e) {
        return !e.max_per_tx.empty() || !e.total_budget.empty();
      }))
    warn("⚠ No spending limits set. This SLK can transfer unlimited funds.");
  if (st.all_wallets) warn("⚠ ALL wallets selected (including wallets created in the future).");
  if (st.perm_sign) warn("⚠ Sign permission enabled — can authorize any on-chain action.");
  return out;
}

bool slk_summary_read(const App& app) {
  const auto& st = app.slk_state;
  if (slk_summary_warnings(app).empty()) return true;
  // The first test covers warnings that have not been drawn yet: their row count is still 0, and 0
  // >= 0 would otherwise pass as read.
  return st.summary_warning_rows > 0 && st.summary_seen >= st.summary_warning_rows;
}

std::vector<Line> slk_summary_lines(const App& app) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  std::vector<Line> out = slk_summary_warnings(app);
  // The blank line comes after the warnings and only when there are some, so it never falls among
  // the first lines that wz_draw_confirm counts as warnings.
  if (!out.empty()) out.emplace_back();
  out.push_back(wz_summary_line(t, "Name:          ", st.name_input.value()));
  std::string wallets;
  if (st.all_wallets) {
    wallets = "ALL wallets";
  } else {
    // Names come from the wallet list, so "none" below also covers chosen ids that match no wallet
    // there.
    for (const auto& n : selected_wallet_names(app)) wallets += (wallets.empty() ? "" : ", ") + n;
    if (wallets.empty()) wallets = "none";
  }
  out.push_back(wz_summary_line(t, "Wallets:       ", wallets));
  std::string book = st.all_contacts ? std::string("All contacts")
                     : !st.selected_contact_ids.empty()
                         ? std::to_string(st.selected_contact_ids.size()) +
                               " selected (not granted: a key sees all contacts or none)"
                                                        : std::string("No access");
  out.push_back(wz_summary_line(t, "Addr Book:     ", book));
  out.emplace_back();
  std::string perms;
  for (const auto& p : kWizardPermissions)
    if (st.*p.toggle) perms += (perms.empty() ? "" : ", ") + std::string(p.summary);
  out.push_back(perms.empty() ? wz_summary_line(t, "Permissions:   ", "none", t.red)
                              : wz_summary_line(t, "Permissions:   ", perms, t.green));
  out.emplace_back();
  const bool moves = st.perm_transfer || st.perm_swap;
  if (moves) {
    out.push_back(wz_summary_line(t, "Token scope:   ",
                               std::string(kWizardModeLabels[static_cast<std::size_t>(st.token_scope_mode)]) + " (" +
                                   std::to_string(st.token_budgets.size()) + " tokens)"));
    // Each limit as the key will enforce it (its own reading of the text),
    // in the token's unit.
    const auto enforced = [](const std::string& text, const std::string& unit) {
      // Empty is tested before parsing, so that it shows as "no limit" and not as an amount. Other
      // text goes through the parser and back, so what appears is the value that was read, which
      // may look different from what was typed.
      if (text.empty()) return std::string("no limit");
      return zazu_core::slk::amount_text(zazu_core::slk::parse_amount(text)) + " " + unit;
    };
    for (const auto& e : st.token_budgets)
      out.push_back(Line(std::vector<Span>{
          Span("  " + pad_right(e.ticker, 8), fg(t.sapphire)),
          Span("max/tx: " + enforced(e.max_per_tx, e.ticker) + "    budget: " + enforced(e.total_budget, e.ticker) +
                   (e.is_native ? " (native)" : ""),
               fg(t.text))}));
    out.emplace_back();
  }
  // Typed addresses are shown whatever the permissions are; "(any recipient)" appears just for a
  // key that can transfer.
  if (!st.whitelist_input.value().empty()) {
    out.push_back(wz_summary_line(t, "Whitelist:     ", st.whitelist_input.value()));
  } else if (st.perm_transfer) {
    out.push_back(wz_summary_line(t, "Whitelist:     ", "(any recipient)", t.overlay0));
  }
  // Every key has a slippage limit: left empty, the default one.
  {
    std::string typed = st.slippage_input.value();
    if (typed.empty()) typed = std::to_string(zazu_core::slk::kDefaultKeySlippageBps);
    std::string v = typed + " BPS";
    // Text that reads is shown as its number, so "+50" becomes "50 BPS (0.50%)". Text that does
    // not read stays as typed, with " BPS" after it.
    if (auto bps = read_slippage(typed)) v = std::to_string(*bps) + " BPS (" + slippage_percent(*bps) + "%)";
    out.push_back(wz_summary_line(t, "Max slippage:  ", v));
  }
  out.emplace_back();
  // Shows the seconds next to the words, so the exact value is visible even where the wording is
  // coarser.
  const std::int64_t seconds = read_duration(st.duration_input.value());
  out.push_back(wz_summary_line(t, "Duration:      ", format_duration(seconds) + " (" + std::to_string(seconds) + " s)"));
  if (moves) out.push_back(Line(std::string(kFeesNote), fg(t.subtext0)));
  return out;
}

void draw_slk_create(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& st = app.slk_state;
  // A small terminal gives the wizard most of the screen: its lists and the
  // summary scroll, but every row counts.
  const bool small = area.width < 100 || area.height < 30;
  const Rect popup = small ? centered_rect(94, 92, area) : centered_rect(70, 70, area);
  // Clears the popup's area first, so that the key list drawn there does not show through cells
  // the wizard leaves empty.
  zazu_term::clear(popup, buf);
  // Step numbers come from the enum's numeric value plus one, so the order of SlkCreateStep is the
  // order shown and "/7" must follow the number of steps. Unlocking has its own title and is not
  // counted.
  const std::string title = st.step == SlkCreateStep::UnlockWallets
                                ? std::string(" Create SLK - Unlock Wallets ")
                                : " Create SLK - Step " + std::to_string(static_cast<int>(st.step) + 1) + "/7: " +
                                      std::string(wz_step_name(st.step)) + " ";
  Block b = Block::bordered();
  b.style = panel(t);
  b.title = Line(title);
  b.render(popup, buf);
  const Rect inner = b.inner(popup);
  switch (st.step) {
    case SlkCreateStep::Name: wz_draw_name(buf, app, inner); break;
    case SlkCreateStep::Scope: wz_draw_scope(buf, app, inner); break;
    case SlkCreateStep::Permissions: wz_draw_permissions(buf, app, inner); break;
    case SlkCreateStep::TokenScope:
      // The token scope step has three views, the list, the picker and the budget form, which
      // share one step number and title.
      switch (st.token_scope_view) {
        case TokenScopeView::Main: wz_draw_token_main(buf, app, inner); break;
        case TokenScopeView::Picker: wz_draw_token_picker(buf, app, inner); break;
        case TokenScopeView::Budget: wz_draw_token_budget(buf, app, inner); break;
      }
      break;
    case SlkCreateStep::Limits: wz_draw_limits(buf, app, inner); break;
    case SlkCreateStep::Duration: wz_draw_duration(buf, app, inner); break;
    case SlkCreateStep::Confirm: wz_draw_confirm(buf, app, inner); break;
    case SlkCreateStep::UnlockWallets: wz_draw_unlock(buf, app, inner); break;
  }
}

}  // namespace zazu_tui::ui
