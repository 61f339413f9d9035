// The DApps screen: pairing offers, session proposals and settled sessions
// in one list, the status line, and the six popups (each over the list in
// the main pane). Dapp names, addresses
// and descriptions reach the screen through the toolkit, which replaces
// control characters.
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "http/server.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using app::DappsPopup;
using app::PairingStatus;
using ItemKind = app::WcState::ItemKind;
using zazu_term::Constraint;
using zazu_term::Direction;

namespace {

// Unix time in whole seconds. A clock set before 1970 counts as 0, because a negative value cast
// to unsigned would become an enormous time.
std::uint64_t dp_dapp_now() {
  const auto t = zazu_base::utc_now();
  return t.seconds < 0 ? 0 : static_cast<std::uint64_t>(t.seconds);
}

// The blank after each bracket is part of the label and separates it from the name that follows in
// the row. Without a default case, compilers can warn when a new status is not handled here; the
// final return serves only values outside the enumeration.
const char* dp_pairing_label(PairingStatus s) {
  switch (s) {
    case PairingStatus::Connecting: return "[CONNECTING] ";
    case PairingStatus::Waiting: return "[WAITING] ";
    case PairingStatus::Proposed: return "[PROPOSED] ";
    case PairingStatus::Connected: return "[CONNECTED] ";
    case PairingStatus::Failed: return "[FAILED] ";
  }
  return "";
}

// The longer wording for the detail popup. A failed pairing shows its own stored reason, the other
// states a fixed sentence.
std::string dp_pairing_detail_text(const app::PairingInfo& p) {
  switch (p.status) {
    case PairingStatus::Connecting: return "Connecting to relay...";
    case PairingStatus::Waiting: return "Waiting for DApp proposal...";
    case PairingStatus::Proposed: return "Proposal received";
    case PairingStatus::Connected: return "Connected";
    case PairingStatus::Failed: return p.failure;
  }
  return "";
}

// Shared by the label in the list and the frame and status text of the detail popup, so that a
// pairing has the same colour in both places.
Color dp_pairing_color(PairingStatus s, const Theme& t) {
  switch (s) {
    case PairingStatus::Connecting:
    case PairingStatus::Waiting: return t.blue;
    case PairingStatus::Proposed: return t.yellow;
    case PairingStatus::Connected: return t.green;
    case PairingStatus::Failed: return t.red;
  }
  return t.blue;
}

// Enough of an id or topic to tell rows apart; a text shorter than eight bytes comes back whole.
std::string dp_short_id8(std::string_view s) { return std::string(s.substr(0, std::min<std::size_t>(8, s.size()))); }
// The shortened form is 5 + 3 + 4 = 12 bytes long, so a text of up to 12 bytes would gain nothing
// and is left as it is.
std::string dapp_short_address(std::string_view a) {
  return a.size() <= 12 ? std::string(a) : std::string(a.substr(0, 5)) + "..." + std::string(a.substr(a.size() - 4));
}
// A topic of 64 bytes becomes its first 16 and three dots.
std::string dp_short_topic(std::string_view t) {
  return t.size() <= 16 ? std::string(t) : std::string(t.substr(0, 16)) + "...";
}
// The separator depends on whether anything has been written yet, so {"a", "b"} gives "a, b" and
// an empty list gives an empty text.
std::string dapp_joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The network the wallet's endpoint serves, as the daemon gave it
// ("mainnet", ...): the chain the dapp is offered.
std::string dapp_network_text(const App& app, std::string_view wallet_id) {
  // A null pointer means that no network is known for this wallet; a fixed wording then takes the
  // place of the name.
  const auto* n = app.wallet_state.network_of(wallet_id);
  return n ? zazu_config::wallet::network_text(*n) : std::string(handlers::kNetworkNotKnown);
}

// Used for the cursor mark and the name. The other parts of a row keep their own foreground
// colours, so a status can still be told by its colour on the selected row.
Style dp_selection_style(bool selected, const Theme& t) {
  return selected ? fg_bg(t.selection_fg, t.selection_bg).bold() : fg_bg(t.text, t.base);
}

// The " - " counts towards the 30 bytes given to the failure: a reason of up to 27 bytes is shown
// whole, a longer one keeps at most 24 bytes before the dots. For the other states that span is
// empty, and the age moves up behind the name.
Line dp_pairing_row(const app::PairingInfo& p, bool sel, const Theme& t) {
  const Style s = dp_selection_style(sel, t);
  const Color c = dp_pairing_color(p.status, t);
  return Line(std::vector<Span>{
      Span(sel ? "> " : "  ", s), Span(dp_short_id8(p.id) + " ", fg(t.overlay1)), Span(dp_pairing_label(p.status), fg(c).bold()),
      Span(truncate_str(p.dapp_name.value_or("Pairing..."), 25), s),
      Span(p.status == PairingStatus::Failed ? truncate_str(" - " + p.failure, 30) : std::string(), fg(t.subtext0)),
      Span("  " + p.age_display(), fg(t.overlay0))});
}

// The address the dapp gave is preferred as the detail, with the proposal's description taking its
// place when there is none. The id shown is the start of the pairing topic, which the proposal
// popup repeats in brackets so the two can be matched.
Line dp_proposal_row(const app::PendingWcProposal& p, bool sel, const Theme& t) {
  const Style s = dp_selection_style(sel, t);
  return Line(std::vector<Span>{Span(sel ? "> " : "  ", s), Span(dp_short_id8(p.pairing_topic) + " ", fg(t.overlay1)),
                                Span("[PROPOSAL] ", fg(t.yellow).bold()), Span(truncate_str(p.metadata.name, 25), s),
                                Span(" - ", fg(t.overlay0)),
                                Span(truncate_str(p.metadata.url.empty() ? p.description : p.metadata.url, 35),
                                     fg(t.subtext0))});
}

// The wallet address is shortened here to keep the row narrow; the session popup shows it in full.
Line dp_session_row(const app::DappSession& d, bool sel, const Theme& t) {
  const Style s = dp_selection_style(sel, t);
  return Line(std::vector<Span>{Span(sel ? "> " : "  ", s), Span(dp_short_id8(d.topic) + " ", fg(t.overlay1)),
                                Span("[ACTIVE] ", fg(t.green).bold()), Span(truncate_str(d.peer_name, 25), s),
                                Span(" - ", fg(t.overlay0)), Span(dapp_short_address(d.wallet_address), fg(t.subtext0))});
}

// Pairs the two lists by position, giving key, text, key, text. acting_keys relies on that layout:
// it finds a key by its span's exact content and dims the span after it as the key's words. A key
// beyond the last text stands alone.
Line dp_key_hints(const Theme&, std::initializer_list<std::pair<const char*, Color>> keys,
               std::initializer_list<const char*> texts) {
  std::vector<Span> spans;
  auto text = texts.begin();
  for (const auto& [k, c] : keys) {
    spans.emplace_back(k, fg(c));
    if (text != texts.end()) spans.emplace_back(*text++);
  }
  return Line(std::move(spans));
}

// The hints of the keys that act on the row under the cursor (`keys`, each
// with the text after it), dimmed until that row has been read.
Line dp_acting_keys(const App& app, Line line, std::initializer_list<std::string_view> keys) {
  // The keys must be written just as in the hint line, brackets included, or nothing is dimmed.
  // Whether the row counts as read is asked with the clock at drawing time, so the same popup can
  // change from dimmed to plain without any input.
  return acting_keys(std::move(line), keys, app::row_read(app, app::CursorList::Dapps, app::Clock::now()));
}

// Centres a box in the area: 80 x 24 in 100 x 30 starts 10 columns in and 3 rows down. The box
// must not be larger than the area, since the differences would turn negative and wrap in 16 bits;
// the callers cap their sizes beforehand.
Rect dp_dapp_popup_rect(Rect area, std::uint16_t w, std::uint16_t h) {
  return Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
              static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

// Subtraction that stops at 0. A plain 1 - 2 stored in 16 bits would come out as 65535 and ask for
// a huge popup.
std::uint16_t dp_sub0(std::uint16_t a, std::uint16_t b) { return a > b ? static_cast<std::uint16_t>(a - b) : 0; }
std::uint16_t dp_p80(std::uint16_t n) { return static_cast<std::uint16_t>(n * 80 / 100); }
// The cap comes last and so wins over the minimum. With a minimum of 40, a width of 120 gives 96,
// a width of 45 gives 40 (80 percent would be 36), and a width of 30 gives 28, which leaves a
// column free on each side.
std::uint16_t dp_wide(Rect a, std::uint16_t min) { return std::min(std::max(dp_p80(a.width), min), dp_sub0(a.width, 2)); }
// The same rule for heights, with a minimum of 10: 24 rows give 19, 11 rows give 9.
std::uint16_t dp_tall(Rect a) { return std::min(std::max(dp_p80(a.height), std::uint16_t{10}), dp_sub0(a.height, 2)); }

// A popup's box: cleared, framed, its inner area returned.
Rect dp_dapp_box(Buffer& buf, Rect r, std::string_view title, Color c, const Theme& t) {
  zazu_term::clear(r, buf);
  Block b = Block::bordered();
  // The colour is the style of the whole block here, where popup_block gives it to the border
  // alone and keeps the panel style for the rest.
  b.style = fg_bg(c, t.base);
  b.title = Line(" " + std::string(title) + " ");
  b.render(r, buf);
  return b.inner(r);
}

// The shared body of the pairing, proposal and session popups. The text gets every row but the
// last, which is kept for the key hints, so the hints stay in place while the text scrolls.
void dp_detail_popup(Buffer& buf, const App& app, Rect r, std::string_view title, Color c, std::vector<Line> lines,
                  Line hint) {
  const Theme& t = app.theme;
  const Rect in = dp_dapp_box(buf, r, title, c, t);
  const auto rows = zazu_term::split(in, Direction::Vertical, {Constraint::min(1), Constraint::length(1)});
  zazu_term::Paragraph p;
  p.text = std::move(lines);
  p.style = panel(t);
  p.wrap = zazu_term::Wrap::Words;
  // One scroll position serves all three detail popups. It is reduced to fit the paragraph's 16
  // bits, so 65537 scrolls by one row.
  p.scroll_y = static_cast<std::uint16_t>(app.wc_state.detail_scroll % 65536);
  p.render(rows[0], buf);
  zazu_term::Paragraph h;
  h.text = {std::move(hint)};
  h.style = panel(t);
  h.alignment = zazu_term::Alignment::Center;
  h.render(rows[1], buf);
}

}  // namespace

void draw_dapp_pair(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  // Seven rows are the two borders and the five lines laid out below: heading, blank, input,
  // blank, hints. A lower area gets a lower box.
  const Rect r = dp_dapp_popup_rect(area, dp_wide(area, 40), std::min<std::uint16_t>(7, area.height));
  const Rect in = dp_dapp_box(buf, r, "Pair with DApp", t.sapphire, t);
  const auto rows = zazu_term::split(in, Direction::Vertical,
                                     {Constraint::length(1), Constraint::length(1), Constraint::length(1),
                                      Constraint::length(1), Constraint::length(1), Constraint::min(0)});
  buf.set_stringn(rows[0].x, rows[0].y, "Paste WalletConnect URI:", rows[0].width, fg(t.text));
  std::vector<Span> input{Span("> ", fg(t.sapphire))};
  if (wc.uri_input.value().empty()) {
    input.emplace_back("wc:...", fg(t.overlay0));
  } else {
    input.emplace_back(wc.uri_input.value(), fg(t.text));
  }
  // Marks the end of the input in place of a terminal cursor, which cannot be set through a
  // buffer.
  input.emplace_back("_", fg(t.sapphire));
  buf.set_line(rows[2].x, rows[2].y, Line(std::move(input)), rows[2].width);
  zazu_term::Paragraph h;
  h.text = {dp_key_hints(t, {{"[Enter]", t.sapphire}, {"[Esc]", t.sapphire}, {"[Ctrl+v]", t.sapphire}},
                      {" Connect  ", " Cancel  ", " Paste"})};
  h.alignment = zazu_term::Alignment::Center;
  h.render(rows[4], buf);
}

void draw_dapp_pairing_detail(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  const auto sel = wc.selected_item();
  // The index belongs to the list named by the kind. Used on pairings for another kind of item it
  // would name the wrong entry or run past the end, so nothing is drawn when the selection is not
  // a pairing.
  if (sel.kind != ItemKind::Pairing) return;
  const auto& p = wc.pairings[sel.index];
  const Color c = dp_pairing_color(p.status, t);
  // Only [d] waits for the row to have been read, since it removes the pairing; scrolling and
  // closing are never dimmed.
  dp_detail_popup(buf, app, dp_dapp_popup_rect(area, dp_wide(area, 40), dp_tall(area)), "Pairing Details", c,
               {Line(std::vector<Span>{Span("ID:     ", fg(t.sapphire)), Span(dp_short_id8(p.id), fg(t.text))}),
                Line(std::vector<Span>{Span("DApp:   ", fg(t.sapphire)),
                                       Span(p.dapp_name.value_or("Pairing..."), fg(t.text).bold())}),
                Line(std::vector<Span>{Span("Status: ", fg(t.sapphire)), Span(dp_pairing_detail_text(p), fg(c))}),
                Line(std::vector<Span>{Span("Age:    ", fg(t.sapphire)), Span(p.age_display(), fg(t.subtext0))})},
               dp_acting_keys(app,
                              dp_key_hints(t, {{"[↑↓]", t.sapphire}, {"[d]", t.red}, {"[Esc]", t.sapphire}},
                                           {" Scroll  ", " Remove  ", " Close"}),
                              {"[d]"}));
}

void draw_dapp_proposal_detail(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  const auto sel = wc.selected_item();
  // As in the pairing popup, the index is valid for proposals only after this test.
  if (sel.kind != ItemKind::Proposal) return;
  const auto& p = wc.proposals[sel.index];
  // The description in the dapp's metadata is preferred, with the proposal's own as the fallback.
  // An empty list of optional methods is spelled out as "none", while the required lists are
  // joined as they are. Approve and reject stay dimmed until the row has been read; scrolling and
  // going back do not.
  dp_detail_popup(
      buf, app, dp_dapp_popup_rect(area, dp_wide(area, 50), dp_tall(area)), "Session Proposal", t.yellow,
      {Line(std::vector<Span>{Span("DApp: ", fg(t.sapphire)), Span(p.metadata.name, fg(t.text).bold()),
                              Span("  [" + dp_short_id8(p.pairing_topic) + "]", fg(t.overlay1))}),
       Line(std::vector<Span>{Span("URL:  ", fg(t.sapphire)), Span(p.metadata.url, fg(t.blue))}), Line(),
       Line(std::vector<Span>{Span("Description: ", fg(t.sapphire)),
                              Span(p.metadata.description.empty() ? p.description : p.metadata.description,
                                   fg(t.subtext0))}),
       Line(),
       Line(std::vector<Span>{Span("Required methods: ", fg(t.sapphire)), Span(dapp_joined(p.required_methods), fg(t.text))}),
       Line(std::vector<Span>{Span("Required chains:  ", fg(t.sapphire)), Span(dapp_joined(p.required_chains), fg(t.text))}),
       Line(std::vector<Span>{Span("Optional methods: ", fg(t.sapphire)),
                              Span(p.optional_methods.empty() ? std::string("none") : dapp_joined(p.optional_methods),
                                   fg(t.subtext0))})},
      dp_acting_keys(app,
                     dp_key_hints(t, {{"[↑↓]", t.sapphire}, {"[y]", t.green}, {"[n]", t.red}, {"[Esc]", t.sapphire}},
                                  {" Scroll  ", " Approve  ", " Reject  ", " Back"}),
                     {"[y]", "[n]"}));
}

void draw_dapp_wallet_select(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  const auto& wallets = app.wallet_state.wallets;
  // The box grows with the wallets up to ten of them. Six more rows cover the borders, the
  // heading, the blank under it, the hints and one spare: three wallets make a box of 9 rows, ten
  // or more a box of 16, always kept 4 rows below the area's height.
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(wallets.size(), 10));
  const Rect r = dp_dapp_popup_rect(area, dp_wide(area, 50), std::min<std::uint16_t>(n + 6, dp_sub0(area.height, 4)));
  const Rect in = dp_dapp_box(buf, r, "Select Wallet", t.sapphire, t);
  if (wallets.empty()) {
    zazu_term::Paragraph p;
    p.text = {Line("No wallets available. Create a wallet first.", fg(t.overlay0))};
    p.alignment = zazu_term::Alignment::Center;
    // The height is capped by the inner area, so that a box without room inside gets no line at
    // all rather than one over its border.
    p.render(Rect{in.x, in.y, in.width, std::min<std::uint16_t>(1, in.height)}, buf);
    return;
  }
  const auto rows = zazu_term::split(
      in, Direction::Vertical, {Constraint::length(1), Constraint::length(1), Constraint::min(1), Constraint::length(1)});
  buf.set_stringn(rows[0].x, rows[0].y, "Choose a wallet to connect:", rows[0].width, fg(t.text));
  zazu_term::List list;
  list.style = fg_bg(t.sapphire, t.base);
  for (std::size_t i = 0; i < wallets.size(); ++i) {
    // wallet_selected is a position in the same wallet list that is drawn here, so rows must be
    // added in that list's order with none left out.
    const bool s = i == wc.wallet_selected;
    const auto& w = wallets[i];
    list.items.push_back({Line(std::vector<Span>{
                              Span(s ? "> " : "  ", dp_selection_style(s, t)), Span(w.name, dp_selection_style(s, t)),
                              Span(" (" + dapp_network_text(app, w.id) + ") ", fg(t.subtext0)),
                              Span(dapp_short_address(w.public_address), fg(t.overlay0))}),
                          {}});
  }
  list.render(rows[2], buf);
  zazu_term::Paragraph h;
  h.text = {dp_key_hints(t, {{"[Enter]", t.sapphire}, {"[Esc]", t.sapphire}}, {" Select  ", " Cancel"})};
  h.alignment = zazu_term::Alignment::Center;
  h.render(rows[3], buf);
}

void draw_dapp_session_detail(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  const auto sel = wc.selected_item();
  // Guards the index into sessions in the way the other two detail popups guard theirs.
  if (sel.kind != ItemKind::Session) return;
  const auto& s = wc.sessions[sel.index];
  // The wallet address is given in full and the topic cut to its first 16 bytes. Both times are
  // shown relative to now, so an expiry that has passed reads as "ago".
  dp_detail_popup(
      buf, app, dp_dapp_popup_rect(area, dp_wide(area, 50), dp_tall(area)), "Session Details", t.green,
      {Line(std::vector<Span>{Span("Peer:    ", fg(t.sapphire)), Span(s.peer_name, fg(t.text).bold()),
                              Span("  [" + dp_short_id8(s.topic) + "]", fg(t.overlay1))}),
       // Where the dapp says it lives: its URL's origin, a host that is not
       // plain ASCII in its ASCII form (look-alike letters cannot pass for
       // another name); the URL quoted when it reads as none.
       Line(std::vector<Span>{Span("URL:     ", fg(t.sapphire)),
                              Span(zazu_http::server::web_origin(s.peer_url).value_or(zazu_base::debug_quote(s.peer_url)),
                                   fg(t.blue))}),
       Line(std::vector<Span>{Span("Wallet:  ", fg(t.sapphire)), Span(s.wallet_address, fg(t.text))}),
       Line(std::vector<Span>{Span("Topic:   ", fg(t.sapphire)), Span(dp_short_topic(s.topic), fg(t.subtext0))}),
       Line(std::vector<Span>{Span("Created: ", fg(t.sapphire)), Span(format_unix_timestamp(s.created_at), fg(t.subtext0))}),
       Line(std::vector<Span>{Span("Expiry:  ", fg(t.sapphire)), Span(format_unix_timestamp(s.expiry), fg(t.subtext0))})},
      dp_acting_keys(app,
                     dp_key_hints(t, {{"[↑↓]", t.sapphire}, {"[d]", t.red}, {"[Esc]", t.sapphire}},
                                  {" Scroll  ", " Disconnect  ", " Close"}),
                     {"[d]"}));
}

void draw_dapp_disconnect_confirm(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  // Stays in place when no topic is set or when the session has left the list while the popup was
  // open.
  std::string name = "unknown";
  // The session is looked up by its topic, not by the cursor's position, so the name asked about
  // does not change when rows are added or removed above it.
  if (wc.disconnect_topic)
    for (const auto& s : wc.sessions)
      if (s.topic == *wc.disconnect_topic) {
        name = s.peer_name;
        break;
      }
  const Rect r = dp_dapp_popup_rect(area, dp_wide(area, 40), std::min<std::uint16_t>(7, area.height));
  const Rect in = dp_dapp_box(buf, r, "Disconnect", t.red, t);
  zazu_term::Paragraph p;
  p.text = {Line(),
            Line(std::vector<Span>{Span("Disconnect from ", fg(t.text)), Span(name, fg(t.text).bold()),
                                   Span("?", fg(t.text))})
                .aligned(zazu_term::Alignment::Center),
            Line(),
            dp_key_hints(t, {{"[y/Enter]", t.red}, {"[n/Esc]", t.sapphire}}, {" Yes  ", " No"})
                .aligned(zazu_term::Alignment::Center)};
  p.style = panel(t);
  p.render(in, buf);
}

// Time relative to now in days and hours, for moments on either side of it; 0 stands for a time
// that is not known. 90000 seconds ahead gives "in 1d 1h", 7200 seconds back gives "2h ago", and
// 600 seconds back gives "just now".
std::string format_unix_timestamp(std::uint64_t seconds) {
  if (seconds == 0) return "unknown";
  const std::uint64_t now = dp_dapp_now();
  // Compared before subtracting, because the values are unsigned and the difference has to be
  // taken from the larger one. A time equal to now falls through to "just now".
  if (seconds > now) {
    const std::uint64_t d = seconds - now;
    // Days are whole, and hours are what is left of the last day: 90000 % 86400 = 3600, which is
    // one hour. Minutes are dropped, so half an hour ahead reads "in 0h".
    const std::uint64_t days = d / 86400, hours = d % 86400 / 3600;
    if (d >= 86400) return "in " + std::to_string(days) + "d " + std::to_string(hours) + "h";
    return "in " + std::to_string(hours) + "h";
  }
  const std::uint64_t d = now - seconds;
  const std::uint64_t days = d / 86400, hours = d % 86400 / 3600;
  if (d >= 86400) return std::to_string(days) + "d " + std::to_string(hours) + "h ago";
  if (d >= 3600) return std::to_string(hours) + "h ago";
  return "just now";
}

void draw_dapps(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wc = app.wc_state;
  Block b = titled_block("DApps (WalletConnect)", panel(t));
  b.render(area, buf);
  const Rect in = b.inner(area);
  // The instructions appear only when all three lists are empty; a single pairing offer is enough
  // to show the list with its key hints.
  if (wc.pairings.empty() && wc.proposals.empty() && wc.sessions.empty()) {
    zazu_term::Paragraph p;
    p.text = {Line(),
              Line("No active DApp connections.", fg(t.overlay0)),
              Line(),
              Line(std::vector<Span>{Span("Press ", fg(t.overlay0)), Span("[p]", fg(t.sapphire).bold()),
                                     Span(" to pair with a DApp.", fg(t.overlay0))}),
              Line(),
              Line("Paste a WalletConnect URI from any Solana DApp", fg(t.overlay0)),
              Line("to connect your wallet.", fg(t.overlay0))};
    p.alignment = zazu_term::Alignment::Center;
    p.wrap = zazu_term::Wrap::WordsTrim;
    p.render(in, buf);
  } else {
    zazu_term::List list;
    list.style = Style(std::nullopt, t.base);
    // One running index covers all three kinds, because wc.selected counts through them as a
    // single list. With 2 pairings and 1 proposal, index 3 is the first session. The detail popups
    // go by selected_item, so the order of the loops below has to agree with it for the popup to
    // match the highlighted row.
    std::size_t i = 0;
    const bool read = app::row_read(app, app::CursorList::Dapps, app::Clock::now());
    // Each row is built with the current i before add is called, and add moves i on only after
    // using it, so the selection mark and the dimming fall on the same row.
    const auto add = [&](Line row) {
      list.items.push_back({i == wc.selected ? settling_row(std::move(row), read) : std::move(row), {}});
      ++i;
    };
    for (const auto& p : wc.pairings) add(dp_pairing_row(p, i == wc.selected, t));
    for (const auto& p : wc.proposals) add(dp_proposal_row(p, i == wc.selected, t));
    for (const auto& s : wc.sessions) add(dp_session_row(s, i == wc.selected, t));
    // The blank and the hints are list entries too, but they bypass add and are not counted, so
    // the selection cannot land on them.
    list.items.push_back({Line(), {}});
    list.items.push_back({dp_acting_keys(app,
                                         dp_key_hints(t,
                                                      {{"[p]", t.sapphire}, {"[Enter]", t.sapphire}, {"[y]", t.sapphire},
                                                       {"[n]", t.sapphire}, {"[d]", t.sapphire}},
                                                      {" Pair  ", " Details  ", " Approve  ", " Reject  ", " Disconnect"}),
                                         {"[y]", "[n]", "[d]"}),
                          {}});
    list.render(in, buf);
  }
  // The message line: on the bottom border, or, when it is longer than one
  // row, whole, wrapped over the rows above it (a failure in red).
  if (wc.status_message && area.width > 2 && area.height > 0) {
    const Style style = fg_bg(wc.status_error ? t.red : t.sapphire, t.base);
    const auto rows = zazu_term::wrap_line(Line(*wc.status_message), area.width - 2u, true);
    // A message that needs more rows than the pane has is held to the pane's height, which keeps
    // top from going above the area.
    const std::size_t n = std::min<std::size_t>(rows.size(), area.height);
    // Counted up from the bottom border: with a pane of 20 rows starting at 0, a message of three
    // rows takes rows 17 to 19, the last of them on the border.
    const auto top = static_cast<std::uint16_t>(area.y + area.height - n);
    const Rect box{static_cast<std::uint16_t>(area.x + 1), top, static_cast<std::uint16_t>(area.width - 2),
                   static_cast<std::uint16_t>(n)};
    // Only the rows above the border are cleared, so that list text does not show beside a short
    // line. The bottom row is left alone, and the border continues on the cells that the message's
    // last line does not reach.
    if (n > 1) zazu_term::clear(Rect{box.x, box.y, box.width, static_cast<std::uint16_t>(n - 1)}, buf);
    for (std::size_t i = 0; i < n; ++i)
      buf.set_line(box.x, static_cast<std::uint16_t>(top + i), Line(rows[i], style), box.width);
  }
}

}  // namespace zazu_tui::ui
