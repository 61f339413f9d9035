// The frame, the sidebar and the help popup.
#include <algorithm>

#include "tui/app/keys.hpp"
#include "tui/app/views.hpp"
#include "tui/app/services.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_term::Constraint;
using zazu_term::Direction;
using Kind = app::SidebarItem::Kind;

// ---------------------------------------------------------------- frame

void draw(Frame& frame, const App& app) {
  // Everything is painted back to front into one buffer, so the order of the calls decides what
  // covers what. Moving a call changes which layer the user sees on top.
  Buffer& buf = frame.buffer;
  const Rect area = frame.area();
  const Theme& t = app.theme;
  // Below the minimum size only this notice is drawn, so the views never have to lay themselves
  // out in less than kMinWidth by kMinHeight.
  if (!frame_shows_views(area.width, area.height)) {
    const auto parts = zazu_term::split(area, Direction::Vertical,
                                        {Constraint::length(static_cast<std::uint16_t>(area.height / 2)),
                                         Constraint::length(1), Constraint::min(0)});
    zazu_term::Paragraph p;
    p.text = {Line("Terminal too small (min " + std::to_string(kMinWidth) + "x" + std::to_string(kMinHeight) + ")")};
    p.alignment = zazu_term::Alignment::Center;
    p.style = fg_bg(zazu_term::colors::kYellow, zazu_term::colors::kBlack);
    p.render(parts[1], buf);
    return;
  }
  Block background;
  background.style = Style(std::nullopt, t.base);
  background.render(area, buf);
  const auto rows = zazu_term::split(area, Direction::Vertical, {Constraint::min(0), Constraint::length(3)});
  // A hidden sidebar becomes a column of width 0, so the same split hands the whole width to the
  // main area.
  const std::uint16_t sb_width = app.sidebar.hidden ? 0 : app.sidebar.width;
  const auto cols = zazu_term::split(rows[0], Direction::Horizontal, {Constraint::length(sb_width), Constraint::min(0)});
  if (!app.sidebar.hidden) draw_sidebar(buf, app, cols[0]);
  const Rect main = cols[1];
  // The current view's screen beneath, the status bar, the palette, then
  // the view itself when it is a popup; a notice over all of them.
  const app::ViewId top_id = app::current_view(app);
  const auto& top = app::view_record(top_id);
  const bool notice = top.placement == app::Placement::OverView;
  // A notice does not replace the view it interrupts. The view beneath it is looked up and drawn
  // as usual, and the notice follows after it.
  const app::ViewId id = notice ? app::view_beneath(app) : top_id;
  const auto& view = app::view_record(id);
  const auto& screen = app::view_record(view.under);
  // A view that is its own "under" is a plain screen. The first test keeps it from being drawn a
  // second time as a popup over itself.
  const auto placed = [&](app::Placement p) { return view.under != id && view.placement == p; };
  // Such a view takes the place of its screen, which is then not drawn at all. In every other case
  // the screen is painted first, as the base for what comes over it.
  if (placed(app::Placement::InsteadOfScreen)) view.draw(buf, app, main);
  else screen.draw(buf, app, main);
  // This placement is given only the main area, while a Frame view gets the whole area and comes
  // after the status bar and the palette, so it can cover both.
  if (placed(app::Placement::OverScreen)) view.draw(buf, app, main);
  draw_status_bar(buf, app, rows[1]);
  if (app.palette.open) draw_palette(buf, app);
  if (placed(app::Placement::Frame)) view.draw(buf, app, area);
  if (notice) top.draw(buf, app, area);
  // Help comes last so that nothing, not even a notice, can cover it.
  if (app.help_open) draw_help(buf, app);
}

// Both limits are inclusive: a terminal of exactly the minimum size shows the views.
bool frame_shows_views(std::uint16_t cols, std::uint16_t rows) { return cols >= kMinWidth && rows >= kMinHeight; }

// True while the picture changes without input: the dashboard animation, the spinner beside a
// wallet whose balance is being fetched, or a busy text. A new moving element needs its own
// condition here.
bool frame_animates(const App& app) {
  return (app.screen == app::Screen::Dashboard && app.config.settings.show_dashboard_animation) ||
         !app.wallet_state.balance_in_flight.empty() || !app::busy_texts(app).empty();
}

std::string shown_balance(const App& app, const zazu_wallet::Wallet& w, BalanceForm form) {
  // Hiding is tested before anything else, so a hidden balance does not even reveal whether it has
  // been read.
  if (app.config.settings.hide_balance) return "******";
  if (!app.wallet_state.balance_read(w.id))
    return form == BalanceForm::Compact ? std::string(kNotRead) : std::string(kNotRead) + " not read yet";
  switch (form) {
    case BalanceForm::Full: return w.format_balance();
    case BalanceForm::Compact: return w.format_balance_compact();
    case BalanceForm::Grouped: return w.format_balance_grouped();
  }
  // Reached only by a form value outside the three cases, and falls back to the full format.
  return w.format_balance();
}

// ---------------------------------------------------------------- sidebar

namespace {

struct EntryStyle {
  Style style;      // for the entry's own spans
  // Empty unless the entry is selected while the sidebar has the focus. A selection without focus
  // is still told by its yellow, bold text and the marker.
  std::optional<Color> bg;
  bool bold = false;
};

EntryStyle entry_style(const App& app, bool selected, bool header) {
  const Theme& t = app.theme;
  const bool focused = !app.content_focus;
  EntryStyle e;
  e.bold = header || selected;
  if (selected && focused) e.bg = t.surface2;
  // Selection wins over the kind of entry: any selected row is yellow. Otherwise the Wallets and
  // Keys headers take a brighter role than plain entries.
  Color c = header ? (selected ? t.yellow : t.subtext0) : (selected ? t.yellow : t.overlay0);
  e.style = Style(c, e.bg, e.bold ? zazu_term::kBold : 0);
  return e;
}

// A style with the entry's background and boldness around another colour.
Style with_entry(const EntryStyle& e, Color c) { return Style(c, e.bg, e.bold ? zazu_term::kBold : 0); }

std::string balance_text(const App& app, const std::string& wallet_id) {
  // A fetch in progress comes first, even when balances are hidden, since the spinner shows no
  // amount. An id that matches no wallet yields an empty text.
  if (app.wallet_state.balance_in_flight.contains(wallet_id)) return std::string(" ") + app.spinner.glyph();
  if (app.config.settings.hide_balance) return " ****";
  if (const auto* w = app.wallet_state.find(wallet_id)) return " " + shown_balance(app, *w, BalanceForm::Compact);
  return "";
}

Line entry_row(const App& app, const app::SidebarItem& item, bool selected) {
  const Theme& t = app.theme;
  const bool header = item.kind == Kind::Wallets || item.kind == Kind::Keys;
  const EntryStyle e = entry_style(app, selected, header);
  std::vector<Span> spans;
  // The marker and the blank in its place both take one column, so the text does not shift when
  // the selection moves.
  spans.emplace_back(selected ? "▎" : " ", selected ? fg(t.yellow) : Style{});
  switch (item.kind) {
    case Kind::Dashboard: spans.emplace_back(" Dashboard", e.style); break;
    case Kind::Wallets:
      spans.emplace_back(app.sidebar.wallets_expanded ? " ▼ " : " ▶ ", e.style);
      spans.emplace_back("Wallets", e.style);
      break;
    case Kind::PinnedWallet: {
      spans.emplace_back("   ", e.style);
      // The arrow has its own colour but is built through with_entry. A bare fg style would leave
      // a gap in the background of the selected row.
      spans.emplace_back(app.sidebar.expanded_wallets.contains(item.id) ? "▼ " : "▶ ", with_entry(e, t.blue));
      const auto* w = app.wallet_state.find(item.id);
      spans.emplace_back(w ? truncate_str(w->name, 20) : std::string("???"), e.style);
      spans.emplace_back(" (" + item.label + ")", with_entry(e, t.overlay0));
      spans.emplace_back(balance_text(app, item.id), with_entry(e, t.subtext0));
      break;
    }
    case Kind::WalletToken:
      spans.emplace_back("     ", e.style);
      spans.emplace_back(item.label, with_entry(e, t.yellow));
      break;
    case Kind::Contacts: spans.emplace_back(" Contacts", e.style); break;
    case Kind::Keys:
      spans.emplace_back(app.sidebar.slks_expanded ? " ▼ " : " ▶ ", e.style);
      spans.emplace_back("Keys (SLK)", e.style);
      break;
    case Kind::SlkEntry: {
      // The placeholder stays when no key has this id, so an outdated item still draws a row.
      std::string name = "???";
      for (const auto& k : app.slk_state.slks)
        if (k.id == item.id) name = truncate_str(k.name, 20);
      spans.emplace_back("   " + name, e.style);
      break;
    }
    case Kind::DApps: spans.emplace_back(" DApps", e.style); break;
    case Kind::Requests:
      spans.emplace_back(" Requests", e.style);
      // The count appears only when something is pending, and it stays red and bold whether or not
      // the row is selected.
      if (app.requests.pending_count > 0)
        spans.emplace_back(" ! (" + std::to_string(app.requests.pending_count) + ")", fg(t.red).bold());
      break;
    case Kind::Logs:
      spans.emplace_back(" Logs", e.style);
      if (app.log_view.unseen_alerts != 0)
        spans.emplace_back(" (" + std::to_string(app.log_view.unseen_alerts) + ")", fg(t.red));
      break;
    case Kind::Settings: spans.emplace_back(" Settings", e.style); break;
  }
  return Line(std::move(spans));
}

// These kinds get a rule above them in the upper list. Logs and Settings are not named because
// draw_sidebar gives every entry of the lower list its rule.
bool separated(Kind k) {
  return k == Kind::Wallets || k == Kind::Contacts || k == Kind::Keys || k == Kind::DApps || k == Kind::Requests;
}

}  // namespace

void draw_sidebar(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  zazu_term::clear(area, buf);
  Block b = Block::bordered(zazu_term::kRightBorder);
  b.title = Line(" Explorer ");
  b.style = fg_bg(app.content_focus ? t.muted : t.accent, t.base);
  b.render(area, buf);
  const Rect inner = b.inner(area);
  const auto parts = zazu_term::split(inner, Direction::Vertical,
                                      {Constraint::length(static_cast<std::uint16_t>(inner.height > 4 ? inner.height - 4 : 0)),
                                       Constraint::min(0)});
  const std::string rule = [&] {
    std::string r;
    // The line character takes three bytes in UTF-8, so the string is built by appending it once
    // per column instead of by filling with a single char.
    for (std::uint16_t i = 0; i < inner.width; ++i) r += "─";
    return r;
  }();
  zazu_term::List upper, lower;
  std::optional<std::size_t> upper_sel, lower_sel;
  for (std::size_t i = 0; i < app.sidebar.items.size(); ++i) {
    const auto& item = app.sidebar.items[i];
    const bool selected = i == app.sidebar.selected;
    const bool bottom = item.kind == Kind::Logs || item.kind == Kind::Settings;
    auto& list = bottom ? lower : upper;
    if (bottom || separated(item.kind)) list.items.push_back({Line(rule, fg(t.yellow)), {}});
    // Taken after the rule is added and before the entry is, so the index points at the entry
    // itself. If Wallets follows Dashboard, the rule is row 1 and the selected row is 2. Only the
    // list that holds the selection gets an index.
    if (selected) (bottom ? lower_sel : upper_sel) = list.items.size();
    list.items.push_back({entry_row(app, item, selected), {}});
  }
  upper.render(parts[0], buf, upper_sel);
  lower.render(parts[1], buf, lower_sel);
}

// ---------------------------------------------------------------- help

namespace {

// What a terminal sends in place of a combination that cannot fire.
std::string arrives_as(const zazu_config::KeyCombo& k) {
  // Setting this bit folds capitals to small letters, 'M' (0x4D) to 'm' (0x6D). The answer has
  // meaning only for a combination that binding_can_fire has refused, as everything unmatched ends
  // as "Esc".
  const char32_t c = k.key.ch | 0x20;
  if (c == U'm') return "Enter";
  if (c == U'i') return "Tab";
  if (c == U'h') return "Backspace";
  return "Esc";
}

}  // namespace

std::vector<Line> help_lines(const App& app) {
  const Theme& t = app.theme;
  const auto& kb = app.config.keybindings;
  std::vector<Line> lines;
  // Collects the notes of the section being built. Calling notes() prints and empties it, so each
  // warning stands under its own section and does not return under the next.
  std::vector<std::string> unreachable;
  auto key_line = [&](std::string key, std::string_view desc) {
    lines.push_back(Line(std::vector<Span>{Span("[" + key + "] ", fg(t.green)), Span(std::string(desc))}));
  };
  auto bound = [&](const zazu_config::KeyCombo& k, std::string_view desc) {
    key_line(combo(k), desc);
    if (!app::binding_can_fire(k))
      unreachable.push_back("Note: " + combo(k) + " reaches a program as " + arrives_as(k) + ", so \"" +
                            std::string(desc) + "\" cannot fire; bind it to another key.");
  };
  // The key text is shown as given, without the brackets and the space that key_line adds, so an
  // entry has to bring its own spacing.
  auto fixed = [&](std::string_view key, std::string_view desc) {
    lines.push_back(Line(std::vector<Span>{Span(std::string(key), fg(t.green)), Span(std::string(desc))}));
  };
  auto heading = [&](std::string_view h) { lines.push_back(Line(std::string(h), fg(t.yellow).bold())); };
  auto notes = [&] {
    for (auto& n : unreachable) lines.push_back(Line(std::move(n), fg(t.overlay0)));
    unreachable.clear();
  };
  lines.emplace_back();
  lines.push_back(Line("ZAZU - Human-in-the-Loop Wallet Authorization", fg(t.sapphire).bold()));
  lines.emplace_back();
  lines.push_back(Line("ZAZU provides secure wallet management with human approval for"));
  lines.push_back(Line("AI agent operations. All sensitive actions require your explicit consent."));
  lines.emplace_back();
  heading("Global");
  lines.emplace_back();
  // Not sent through bound(), because its note would say the command cannot fire, while Space
  // opens the palette whatever the binding is.
  key_line("Space/" + combo(kb.toggle_palette), "Command Palette");
  if (!app::binding_can_fire(kb.toggle_palette))
    unreachable.push_back("Note: " + combo(kb.toggle_palette) + " reaches a program as " + arrives_as(kb.toggle_palette) +
                          ", so it cannot open the palette; Space still does.");
  bound(kb.toggle_sidebar, "Focus Sidebar");
  bound(kb.collapse_sidebar, "Hide/Show Sidebar");
  bound(kb.show_help, "This help");
  bound(kb.quit, "Quit");
  notes();
  lines.emplace_back();
  // The current view's own section, from its record.
  const auto& view = app::current_record(app);
  // A popup without help of its own shows that of the screen beneath it. If neither has any, the
  // section is left out.
  auto help = view.help ? view.help : app::view_record(view.under).help;
  if (help) {
    const app::HelpSection section = help(app);
    heading(section.heading);
    lines.emplace_back();
    for (const auto& e : section.entries) {
      if (e.combo) {
        bound(*e.combo, e.text);
      } else {
        fixed(e.key, e.text);
      }
    }
  }
  notes();
  lines.emplace_back();
  lines.push_back(Line("[↑↓/PgUp/PgDn/Home/End] Scroll   Esc or ? to close", fg(t.overlay0)));
  return lines;
}

void draw_help(Buffer& buf, const App& app) {
  const Theme& t = app.theme;
  const Rect area = buf.area();
  // Takes 80 percent of the terminal, held between 60 and 100 columns and between 20 and 40 rows.
  // A terminal of 200 by 60 gives 160 and 48, cut to 100 by 40.
  const std::uint16_t w = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(area.width * 80u / 100u, 60, 100));
  const std::uint16_t h = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(area.height * 80u / 100u, 20, 40));
  // The test avoids a negative offset when the minimum is wider than the terminal. At 50 columns
  // the popup starts at 0 with a width of 60, and the intersection trims it to 50.
  const std::uint16_t x = w > area.width ? 0 : static_cast<std::uint16_t>((area.width - w) / 2);
  const std::uint16_t y = h > area.height ? 0 : static_cast<std::uint16_t>((area.height - h) / 2);
  const Rect popup = Rect{static_cast<std::uint16_t>(area.x + x), static_cast<std::uint16_t>(area.y + y), w, h}.intersection(area);
  zazu_term::clear(popup, buf);
  Block b = Block::bordered();
  b.style = panel(t);
  b.border_style = fg(t.sapphire);
  b.title = Line(" Help ", fg(t.sapphire).bold());
  // Wrapped to the popup; it scrolls, and says what lies above and below.
  const Rect inner = b.inner(popup);
  std::vector<Line> rows;
  // The wrap width is kept at 1 or more, since the inner area may shrink to nothing in a tiny
  // buffer.
  for (const auto& line : help_lines(app))
    for (auto& spans : zazu_term::wrap_line(line, std::max<std::size_t>(inner.width, 1), false)) rows.emplace_back(std::move(spans));
  const std::size_t visible = inner.height;
  const std::size_t last_top = rows.size() > visible ? rows.size() - visible : 0;
  // The stored scroll may run past the end, and only the drawn position is limited. With 50 rows
  // and 38 visible the last top is 12, so a scroll of 20 is drawn as 12.
  const std::size_t top = std::min(app.help_scroll, last_top);
  // The wrapped row count and the visible height are known only here, so they are stored in app,
  // although it is passed as const. This has to come before rows is moved into the paragraph.
  app.help_rows = rows.size();
  app.help_visible = visible;
  zazu_term::Paragraph p;
  p.text = std::move(rows);
  p.style = panel(t);
  // The paragraph's scroll is 16 bits wide, so the value is capped first; a plain cast would wrap
  // back to the top.
  p.scroll_y = static_cast<std::uint16_t>(std::min<std::size_t>(top, 65535));
  p.block = b;
  p.render(popup, buf);
  // Reads the stored count because rows has been moved from by now. Drawn after the paragraph so
  // that the marks are not painted over.
  more_marks(buf, popup, top > 0, top + visible < app.help_rows, t);
}

}  // namespace zazu_tui::ui
