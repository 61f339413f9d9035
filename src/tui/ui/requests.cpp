// The Requests screen: the list of agent requests, the selected one's full
// text below it, the details popup and the delete confirmation. Every text an
// agent wrote reaches the screen through the toolkit, which replaces control
// characters, so a description cannot repaint what the human approves.
#include <cstdio>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "tui/app/keys.hpp"
#include "tui/term/unicode.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_db::RequestOutcome;
using zazu_wallet::RequestStatus;
using zazu_db::StoredRequest;
using zazu_term::Constraint;
using zazu_term::Direction;

namespace {


// The plain word for the stored status, used as it is in the JSON view and upper-cased for the
// readable one. Pending leaves the switch and shares the last return, so a value outside the enum
// also reads "pending".
std::string_view lower_name(RequestStatus s) {
  switch (s) {
    case RequestStatus::Approved: return "approved";
    case RequestStatus::Denied: return "denied";
    case RequestStatus::Pending: break;
  }
  return "pending";
}

std::string upper_name(RequestStatus s) {
  std::string n(lower_name(s));
  // Plain ASCII arithmetic: 'p' (112) becomes 112 - 97 + 65 = 80, 'P'. It holds only while the
  // names from lower_name consist of the letters a to z; a space or hyphen would turn into another
  // character.
  for (char& c : n) c = static_cast<char>(c - 'a' + 'A');
  return n;
}

// The status as the human reads it: a request nobody decided in time is
// expired, one still waiting when the daemon stopped closed, not denied.
std::string status_label(const StoredRequest& r) {
  // The outcome is tested before the status. An empty outcome equals neither value, so a request
  // still waiting falls through to its status. Other outcomes, such as Failed, keep the status
  // word here, because request_human_readable prints the outcome on a line of its own.
  if (r.outcome == RequestOutcome::Expired) return "EXPIRED";
  if (r.outcome == RequestOutcome::Closed) return "CLOSED";
  return upper_name(r.status);
}

// The short word a list row ends with for an outcome other than success.
std::optional<std::string> outcome_tag(const StoredRequest& r) {
  if (!r.outcome) return std::nullopt;
  switch (*r.outcome) {
    // Success gives the same empty result as no outcome at all: the row's mark already tells the
    // two apart.
    case RequestOutcome::Success: return std::nullopt;
    case RequestOutcome::Failed: return "failed";
    case RequestOutcome::Unknown: return "not confirmed";
    case RequestOutcome::Expired: return "expired";
    case RequestOutcome::NotDelivered: return "not delivered";
    case RequestOutcome::Closed: return "closed";
    case RequestOutcome::NotRecorded: return std::string(zazu_db::kNotRecordedText);
  }
  return std::nullopt;
}

// "HH:MM:SS" of an instant, in UTC.
std::string clock_time(zazu_base::UtcTime t) {
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again. One second before the epoch gives -1, then 86399, shown as 23:59:59.
  const std::int64_t s = ((t.seconds % 86400) + 86400) % 86400;
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return out;
}

// The selected request's text as the view shows it (JSON or labelled lines),
// coloured line by line, the first `detail_scroll` lines skipped.
std::vector<Line> detail_text(const App& app, const StoredRequest& r) {
  const auto& rq = app.requests;
  std::optional<std::string> link;
  // The link is looked up by request id and used only when the request has a signature, since the
  // readable text prints it beneath the signature.
  if (auto it = rq.explorer_links.find(r.id); r.tx_signature && it != rq.explorer_links.end()) link = it->second;
  const std::string text = rq.raw ? request_json_pretty(r) : request_human_readable(r, link);
  // The scroll offset counts lines of the text before wrapping, so one step can move a long
  // wrapped line by several screen rows.
  return detail_lines(text, rq.detail_scroll, rq.raw, app.theme);
}

// Both the lower pane and the details popup are built here, so they share the scroll offset, the
// raw switch and the wrap switch; only the block around the text differs.
zazu_term::Paragraph detail_paragraph(const App& app, const StoredRequest& r, Block block) {
  zazu_term::Paragraph p;
  p.text = detail_text(app, r);
  if (app.requests.wrap) p.wrap = zazu_term::Wrap::Words;
  p.block = std::move(block);
  return p;
}

// One row of the list, `width` columns wide: its mark, its action, its
// wallet, what it moves and where (amount, token, recipient; a swap's pair),
// the time it came and the word of an outcome other than success. Where the
// row is wider than the list, the time goes first, then the wallet, then
// the action column's alignment, then the outcome's word, then the action's
// name: what the request moves and its recipient are the last to go.
Line request_row(const App& app, const StoredRequest& r, bool selected, std::size_t width) {
  const Theme& t = app.theme;
  Color mark_color = t.yellow;
  const char* mark = " ● ";
  // Outcomes are tested before the status, because an approved request can still fail or stay
  // unconfirmed and must not show the green check. This first case keeps the yellow set above. A
  // request with no outcome and no decision matches no branch and keeps the yellow dot.
  if (r.outcome == RequestOutcome::Unknown || r.outcome == RequestOutcome::NotRecorded) {
    mark = " ? ";
  } else if (r.outcome == RequestOutcome::Failed || r.outcome == RequestOutcome::NotDelivered) {
    mark = " ✗ ";
    mark_color = t.red;
  } else if (r.outcome == RequestOutcome::Expired || r.outcome == RequestOutcome::Closed) {
    mark = " ✗ ";
    mark_color = t.overlay0;
  } else if (r.status == RequestStatus::Approved) {
    mark = " ✓ ";
    mark_color = t.green;
  } else if (r.status == RequestStatus::Denied) {
    mark = " ✗ ";
    mark_color = t.red;
  }
  const Style chosen = fg_bg(t.selection_fg, t.selection_bg);
  const RequestSummary summary = request_summary(r);
  const std::string action = truncate_str(r.action, 20);
  // Wallet, time and tag are optionals so that the steps below can drop them one at a time. The
  // measuring lambdas capture by reference and see each drop at once.
  std::optional<std::string> wallet = summary.wallet.empty() ? std::nullopt : std::optional(summary.wallet);
  std::optional<std::string> time = clock_time(r.received_at);
  std::optional<std::string> tag = outcome_tag(r);
  bool aligned = true;
  // The row's width with an action column of the given size: 3 columns for the mark, then each
  // part that is present and not empty with its two leading spaces. With a 20-column action, moves
  // of 5, a wallet of 6 and a time of 8, that is 3 + 20 + 7 + 8 + 10 = 48.
  const auto cols = [&](std::size_t action_cols) {
    std::size_t n = 3 + action_cols;
    const std::string* parts[] = {&summary.moves, wallet ? &*wallet : nullptr, time ? &*time : nullptr,
                                  tag ? &*tag : nullptr};
    for (const std::string* part : parts)
      if (part && !part->empty()) n += 2 + zazu_term::display_width(*part);
    return n;
  };
  const auto action_cols = [&] {
    const std::size_t own = zazu_term::display_width(action);
    // While aligned, the action takes at least 20 columns, matching the padding applied below;
    // afterwards it takes only its own width.
    return aligned ? std::max<std::size_t>(20, own) : own;
  };
  // The least needed first.
  if (cols(action_cols()) > width) time.reset();
  // Every step measures again, so dropping stops as soon as the row fits. The row of 48 columns
  // above, in a list of 40, loses its time and is 38 wide, so the wallet stays.
  if (cols(action_cols()) > width) wallet.reset();
  if (cols(action_cols()) > width) aligned = false;
  if (cols(action_cols()) > width) tag.reset();
  std::string shown_action = aligned ? pad_right(action, 20) : action;
  // cols(0) is the width of everything except the action. The name is cut to what remains if that
  // is at least 4 columns, and left out otherwise. With a width of 30 and a rest of 24 it gets 6
  // columns; with a rest of 27 it goes.
  if (const std::size_t rest = cols(0); rest + zazu_term::display_width(shown_action) > width)
    shown_action = rest + 3 < width ? truncate_str(shown_action, width - rest) : std::string();

  std::vector<Span> spans;
  spans.emplace_back(mark, fg_bg(mark_color, t.base));
  if (!shown_action.empty()) spans.emplace_back(shown_action, selected ? chosen.bold() : fg_bg(t.text, t.base));
  std::string details;
  if (wallet) details += "  " + *wallet;
  if (!summary.moves.empty()) details += "  " + summary.moves;
  // Wallet and moves share one span, so the selection colour runs through both. The time and the
  // tag keep their own colours on a selected row.
  if (!details.empty()) spans.emplace_back(std::move(details), selected ? chosen : fg_bg(t.overlay0, t.base));
  if (time) spans.emplace_back("  " + *time, fg_bg(t.overlay0, t.base));
  // The tag takes the colour of the mark, so the word and the sign at the row's start read as one
  // state.
  if (tag) spans.emplace_back("  " + *tag, fg_bg(mark_color, t.base));
  return Line(std::move(spans));
}

}  // namespace

// ---------------------------------------------------------------- texts

std::optional<std::string> extract_quoted(std::string_view text) {
  // Takes what stands between the first two single quotes: "Use 'main' for 'x'" gives main. Fewer
  // than two quotes give nothing, while two adjacent quotes give an empty string, which still
  // counts as found.
  const auto open = text.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(open + 1, close - open - 1));
}

// The wallet and what moves are kept in separate fields so that request_row can drop the wallet
// and keep the rest. Either may come back empty, and callers test for that.
RequestSummary request_summary(const StoredRequest& r) {
  RequestSummary out;
  const auto& f = r.facts;
  if (f.empty()) {
    // A request that names nothing it moves (or a row an older build stored
    // without what it carries): the name its text quotes, if any.
    if (auto name = extract_quoted(r.description)) out.wallet = "\"" + *name + "\"";
    return out;
  }
  if (f.wallet) out.wallet = "\"" + *f.wallet + "\"";
  // A mint by its first and last four characters, an address by its first
  // six and last four.
  const auto token = [](const std::string& t) {
    // Names of up to 12 characters, such as a token symbol, stay whole; only longer ones are
    // shortened.
    return zazu_base::count_chars(t) > 12 ? shorten_middle(t, 0, 4, 4) : t;
  };
  // The token is shown only beside an amount. An amount of 2 and the token SOL give "2 SOL"; a
  // swap into USDC then adds the arrow and reads "2 SOL → USDC".
  if (f.amount) {
    out.moves = *f.amount;
    if (f.token) out.moves += " " + token(*f.token);
  }
  if (f.to_token) out.moves += (out.moves.empty() ? "" : " ") + std::string("\u2192 ") + token(*f.to_token);
  if (f.recipient) {
    const std::string& who = *f.recipient;
    // The separator is added only when something stands before it, so a request that names just a
    // recipient starts with the arrow itself.
    out.moves += (out.moves.empty() ? "" : "  ") + std::string("-> ") +
                 (zazu_base::count_chars(who) > 14 ? shorten_middle(who, 0, 6, 4) : who);
  }
  return out;
}

std::string request_summary_text(const StoredRequest& r) {
  const RequestSummary s = request_summary(r);
  // With one half empty the other is returned alone, without the two spaces. If both are empty the
  // result is an empty string, which the delete popup shows as a blank line.
  if (s.moves.empty()) return s.wallet;
  if (s.wallet.empty()) return s.moves;
  return s.wallet + "  " + s.moves;
}

// The JSON is written by hand, one member to a line, because detail_lines colours and scrolls it
// by line. The action, description, signature and reason go through write_string, which quotes and
// escapes them, so a quote or line break in them cannot alter the structure.
std::string request_json_pretty(const StoredRequest& r) {
  std::string out = "{\n  \"id\": \"" + r.id + "\",\n  \"action\": ";
  zazu_json::write_string(out, r.action);
  out += ",\n  \"description\": ";
  zazu_json::write_string(out, r.description);
  out += ",\n  \"status\": \"" + std::string(lower_name(r.status)) + "\",\n  \"received_at\": \"" +
         zazu_base::format_rfc3339_offset(r.received_at) + "\",\n  \"decided_at\": ";
  // A missing decision time or signature is written as null, whereas a missing outcome or dapp
  // answer is left out altogether.
  out += r.decided_at ? "\"" + zazu_base::format_rfc3339_offset(*r.decided_at) + "\"" : std::string("null");
  out += ",\n  \"tx_signature\": ";
  if (r.tx_signature) {
    zazu_json::write_string(out, *r.tx_signature);
  } else {
    out += "null";
  }
  if (r.outcome) {
    out += ",\n  \"outcome\": \"" + std::string(zazu_db::to_string(*r.outcome)) + "\"";
    // The reason is written only together with an outcome; one stored without an outcome does not
    // appear.
    if (r.outcome_reason) {
      out += ",\n  \"outcome_reason\": ";
      zazu_json::write_string(out, *r.outcome_reason);
    }
  }
  if (r.dapp_answer) out += ",\n  \"dapp_answer\": \"" + std::string(zazu_db::to_string(*r.dapp_answer)) + "\"";
  out += "\n}";
  return out;
}

std::string request_human_readable(const StoredRequest& r, const std::optional<std::string>& explorer_link) {
  // Labels are padded to 13 columns so that the values line up; a new label needs the same width.
  std::string out = "ID:          " + r.id + "\n\nStatus:      " + status_label(r);
  if (auto o = request_outcome_text(r)) out += "\nOutcome:     " + *o;
  if (auto d = request_dapp_text(r)) out += "\nDApp:        " + *d;
  out += "\n\n─── Action ───\n" + r.action + "\n\n─── Description ───\n";
  // Each description line gets its own line break, so the break that opens the timestamps section
  // leaves one blank line between them.
  for (const auto line : split_lines(r.description)) {
    out += line;
    out += '\n';
  }
  out += "\n─── Timestamps ───\nReceived:    " + zazu_base::format_display_time(r.received_at) +
         "\nDecided:     " + (r.decided_at ? zazu_base::format_display_time(*r.decided_at) : std::string("—"));
  if (r.tx_signature) {
    out += "\n\n─── Transaction ───\nSignature:   " + *r.tx_signature;
    if (explorer_link) out += "\nExplorer:    " + *explorer_link;
  }
  return out;
}

std::optional<std::string> request_outcome_text(const StoredRequest& r) {
  if (!r.outcome) return std::nullopt;
  // An absent reason and an empty one are treated alike, and each case below has its own wording
  // for both.
  const std::string reason = r.outcome_reason.value_or("");
  switch (*r.outcome) {
    case RequestOutcome::Success: {
      // A reason beside a success is a fact apart from it (a dapp that could
      // not be told of a transaction that left).
      std::string text = r.tx_signature ? "Sent" : "Done";
      if (!reason.empty()) text += "; " + reason;
      return text;
    }
    case RequestOutcome::Failed: return "Failed: " + (reason.empty() ? std::string("no reason given") : reason);
    case RequestOutcome::Unknown: {
      std::string text = reason.empty() ? std::string(zazu_db::kNotConfirmedReason) : reason;
      // Only an ASCII small letter is raised, so "timed out" becomes "Timed out", while a reason
      // that starts with a digit or a multi-byte character is left alone. The fallback for an
      // empty reason also means there is a first character to read.
      if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
      return text;
    }
    case RequestOutcome::Expired: return std::string("Expired: nobody decided in time");
    case RequestOutcome::NotDelivered:
      return "Not delivered: " + (reason.empty() ? std::string("the dapp's relay went away") : reason);
    case RequestOutcome::Closed: {
      std::string text = reason.empty() ? std::string("closed when the daemon stopped") : reason;
      if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
      return text;
    }
    case RequestOutcome::NotRecorded: {
      std::string text(zazu_db::kNotRecordedText);
      // There is no range check here, so kNotRecordedText must begin with a letter from a to z.
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
      return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> request_dapp_text(const StoredRequest& r) {
  // The dapp's answer is reported apart from the outcome: a transaction may have been sent while
  // the dapp has not been told. Without an answer the readable view leaves out the line.
  if (!r.dapp_answer) return std::nullopt;
  switch (*r.dapp_answer) {
    case zazu_db::DappAnswer::Waiting:
      return std::string("not told yet: its answer is kept, and given once the relay connection is back");
    case zazu_db::DappAnswer::Told: return std::string("told: the relay took its answer");
    case zazu_db::DappAnswer::NotTold: return std::string("not told: its answer could not be given");
  }
  return std::nullopt;
}

std::vector<Line> detail_lines(std::string_view text, std::size_t skip, bool raw, const Theme& theme) {
  const auto lines = split_lines(text);
  std::vector<Line> out;
  // A skip at or past the end gives an empty result, not an error, so a scroll offset left over
  // from a longer text is harmless here.
  for (std::size_t i = skip; i < lines.size(); ++i)
    out.push_back(raw ? highlight_json_line(lines[i], theme) : highlight_human_line(lines[i], theme));
  return out;
}

// ---------------------------------------------------------------- screen

void draw_requests(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& rq = app.requests;
  const std::size_t count = rq.items.size();
  // False for an empty list and for a selection past its end. The list then takes the whole area,
  // and the return further down keeps the selection from being used as an index.
  const bool detail = rq.selected < count;
  const auto parts = zazu_term::split(
      area, Direction::Vertical,
      detail ? std::vector{Constraint::percentage(35), Constraint::percentage(65)}
             : std::vector{Constraint::percentage(100), Constraint::length(0)});
  const Rect list_area = parts[0];
  // Drawing records how many rows fit inside the two borders, though the App is const here. The
  // first row shown is worked out from this value, so it must be set before the loop.
  rq.visible_rows = list_area.height >= 2 ? list_area.height - 2 : 0;

  zazu_term::List list;
  list.style = panel(t);
  if (count == 0) {
    list.items.push_back({Line("No requests yet. Waiting for incoming authorization requests...", fg(t.overlay0)), {}});
  } else {
    const std::size_t rows = rq.visible_rows;
    // When following, the newest rows stay in view: 30 requests in 10 rows start at index 20, and
    // a list that fits starts at 0. Otherwise the stored scroll offset decides.
    const std::size_t first = rq.follow ? (count > rows ? count - rows : 0) : rq.scroll;
    const bool read = app::row_read(app, app::CursorList::Requests, app::Clock::now());
    for (std::size_t i = first; i < count && i < first + rows; ++i) {
      Line row = request_row(app, rq.items[i], i == rq.selected, list_area.width > 2 ? list_area.width - 2u : 0u);
      // Only the selected row is passed through settling_row, which takes the result of row_read;
      // the others are added as they are.
      list.items.push_back({i == rq.selected ? settling_row(std::move(row), read) : std::move(row), {}});
    }
  }
  Block lb = Block::bordered();
  lb.style = panel(t);
  lb.title = requests_title(app);
  list.block = std::move(lb);
  list.render(list_area, buf);

  if (!detail) return;
  const StoredRequest& r = rq.items[rq.selected];
  std::string title = std::string(" Detail ") + (rq.raw ? "[JSON]" : "[Human]") + " " + (rq.wrap ? "[wrap]" : "[no-wrap]");
  if (r.tx_signature) title += " [e=explorer]";
  title += " ";
  Block db = Block::bordered();
  db.style = panel(t);
  db.title = Line(std::move(title));
  detail_paragraph(app, r, std::move(db)).render(parts[1], buf);
}

Line requests_title(const App& app) {
  const auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  std::string head = " Requests";
  if (!rq.items.empty())
    head += " (" + std::to_string(rq.selected + 1) + "/" + std::to_string(rq.items.size()) +
            (rq.follow ? " [FOLLOW]" : "") + ") ";
  head += "(";
  head += app.config.settings.vim_mode ? "↑↓/jk=nav, g/G=top/bottom" : "↑↓=nav, Home/End=top/bottom";
  head += ", ";
  // The keys that act on the request under the cursor, dimmed until it has
  // stood there on screen.
  std::string acting = combo(kb.approve) + "=approve, " + combo(kb.deny) + "=deny, " + combo(kb.delete_request) +
                       "=delete";
  std::string tail = ", " + combo(kb.toggle_wrap) + "=wrap, " + combo(kb.toggle_raw) + "=raw) ";
  // The same test that draw_requests makes for the selected row, so the key hints and the row
  // change their look on the same condition. The title is split into three spans so that only the
  // acting keys take that style.
  const bool read = app::row_read(app, app::CursorList::Requests, app::Clock::now());
  return Line(std::vector<Span>{Span(std::move(head)), Span(std::move(acting), acting_keys_style(read)),
                                Span(std::move(tail))});
}

namespace {

// A popup whose request was deleted elsewhere: it says so, and offers only
// its way out.
void draw_request_gone(Buffer& buf, const App& app, Rect area, std::string_view title) {
  const Theme& t = app.theme;
  zazu_term::clear(area, buf);
  zazu_term::Paragraph p;
  // Only the id kept in popup_id can be named, since the request itself is gone from the list.
  p.text = {Line("Request " + app.requests.popup_id + " is no longer listed: it was deleted elsewhere.",
                 fg(t.yellow).bold()),
            Line(), Line("Nothing here acts on another request. [Esc] Close", fg(t.overlay0))};
  p.style = panel(t);
  p.alignment = zazu_term::Alignment::Center;
  p.wrap = zazu_term::Wrap::WordsTrim;
  p.block = titled_block(title, panel(t));
  p.render(area, buf);
}

}  // namespace

// The popups show the request they were opened on, never the selection.
void draw_request_detail_overlay(Buffer& buf, const App& app) {
  const Rect area = centered_rect(80, 80, buf.area());
  // An empty id means the popup was not opened on a request, and nothing is drawn. An id that no
  // longer finds its request leads to the notice instead.
  if (app.requests.popup_id.empty()) return;
  const StoredRequest* r = app.requests.popup_item();
  if (r == nullptr) return draw_request_gone(buf, app, area, "Request Details");
  zazu_term::clear(area, buf);
  detail_paragraph(app, *r, titled_block("Request Details (press Esc to close)", panel(app.theme))).render(area, buf);
}

void draw_request_delete_confirm(Buffer& buf, const App& app) {
  if (app.requests.popup_id.empty()) return;
  // Looked up again at each draw, so a request deleted elsewhere while the question is open turns
  // the popup into the notice and no other request takes its place.
  const StoredRequest* r = app.requests.popup_item();
  if (r == nullptr) return draw_request_gone(buf, app, centered_rect(50, 30, buf.area()), "Confirm Delete");
  const Theme& t = app.theme;
  const auto& kb = app.config.keybindings;
  const Rect area = centered_rect(50, 30, buf.area());
  zazu_term::clear(area, buf);
  Block b = titled_block("Confirm Delete", panel(t));
  b.border_style = fg(t.red);
  b.render(area, buf);
  const auto parts = zazu_term::split(b.inner(area), Direction::Vertical, {Constraint::min(3), Constraint::length(2)});
  zazu_term::Paragraph question;
  const std::string summary = request_summary_text(*r);
  // The id is cut to its first 8 characters; substr from 0 accepts a shorter id and returns it
  // whole.
  question.text = {Line("Delete request \"" + truncate_str(r->action, 30) + "\" (" + r->id.substr(0, 8) + ")?"),
                   Line(summary), Line("This cannot be undone.")};
  question.style = panel(t);
  question.alignment = zazu_term::Alignment::Center;
  question.wrap = zazu_term::Wrap::Words;
  question.render(parts[0], buf);
  zazu_term::Paragraph answer;
  answer.text = {Line("[" + combo(kb.approve) + "] Yes, delete  [" + combo(kb.deny) + "/Esc] Cancel")};
  answer.style = fg_bg(t.overlay0, t.base);
  answer.alignment = zazu_term::Alignment::Center;
  answer.render(parts[1], buf);
}

// The password of a locked wallet, asked for in the approval of one request:
// the popup names that request (its description: amounts, recipient,
// wallet), whatever the list shows meanwhile.
void draw_request_password(Buffer& buf, const App& app) {
  const Theme& t = app.theme;
  const auto& rq = app.requests;
  // Points into the list held by the App, so it is valid only while this draw runs. It stays null
  // when the request is no longer listed, and each use below checks for that.
  const StoredRequest* r = nullptr;
  for (const auto& i : rq.items)
    if (i.id == rq.approving_id) r = &i;
  // The wallet by its name: the listed one's, else the name the request
  // gives (a wallet made since the list was read), never its id.
  const auto* w = app.wallet_state.find(rq.locked_wallet_id);
  std::optional<std::string> wallet;
  if (w) {
    wallet = w->name;
  } else if (r != nullptr) {
    wallet = extract_quoted(r->description);
  }
  std::vector<Line> text;
  if (r != nullptr) {
    bool first = true;
    for (auto part : split_lines(r->description)) {
      text.push_back(first ? Line(std::vector<Span>{Span("Approve: ", fg(t.sapphire).bold()), Span(std::string(part), fg(t.text))})
                           : Line(std::string(part), fg(t.text)));
      first = false;
    }
    // Still true here means the description gave no lines, so the action stands in and the popup
    // names something in either case.
    if (first) text.push_back(Line(std::vector<Span>{Span("Approve: ", fg(t.sapphire).bold()), Span(r->action, fg(t.text))}));
    text.emplace_back();
  } else {
    text.push_back(Line("Approve request " + rq.approving_id, fg(t.text)));
  }
  text.push_back(Line(wallet ? "The request uses wallet '" + *wallet + "', which is locked."
                             : std::string("The request's wallet is locked.")));
  text.push_back(Line("Enter its password to approve."));
  // As high as the wrapped text needs (and the frame allows).
  const Rect frame = buf.area();
  const std::uint16_t width = static_cast<std::uint16_t>(std::max<int>(frame.width * 70 / 100, 20));
  // Four columns go to the borders and to the one-column margin on each side: a frame of 100 gives
  // a popup of 70 and text of 66. This must match the layout below, or the height is computed for
  // the wrong wrapping.
  const std::size_t text_width = width > 4 ? width - 4u : 1u;
  std::size_t text_rows = 0;
  for (const auto& l : text) text_rows += zazu_term::wrap_line(l, text_width, true).size();
  // Added to the text are 2 border rows, 3 for the password field, 1 for the error, 1 for the hint
  // and 1 spare, which falls to the text area as a gap. Five rows of text give 13. The cap keeps
  // the cast to 16 bits from wrapping round.
  const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(text_rows + 2 + 3 + 1 + 1 + 1, 65535));
  const Rect inner = open_popup(buf, centered_popup(frame, 70, height), "Unlock Wallet", PopupKind::Warning, t);
  const auto rows = zazu_term::split(
      inner, Direction::Vertical,
      {Constraint::min(2), Constraint::length(3), Constraint::length(1), Constraint::length(1)}, {1, 0});
  zazu_term::Paragraph about;
  // The text is moved away here, so the measuring above has to come first.
  about.text = std::move(text);
  about.style = panel(t);
  about.wrap = zazu_term::Wrap::WordsTrim;
  about.render(rows[0], buf);
  render_password_field(rq.password.view(), "Password", t).render(rows[1], buf);
  // The error has a row reserved even when there is none, so the field and the hint do not shift
  // when a message appears.
  if (rq.password_error) buf.set_stringn(rows[2].x, rows[2].y, *rq.password_error, rows[2].width, fg_bg(t.red, t.base));
  zazu_term::Paragraph hint;
  hint.text = {Line(std::vector<Span>{Span("[Enter]", fg(t.green)), Span(" Approve  "), Span("[Esc]", fg(t.sapphire)),
                                      Span(" Cancel")})};
  hint.style = fg_bg(t.overlay0, t.base);
  hint.alignment = zazu_term::Alignment::Center;
  hint.render(rows[3], buf);
}

void draw_request_wallet_choice(Buffer& buf, const App& app) {
  const Theme& t = app.theme;
  const auto& rq = app.requests;
  const auto& wallets = app.wallet_state.wallets;
  const Rect inner = open_popup(buf, centered_rect(60, 50, buf.area()), "Select Wallet", PopupKind::Default, t);
  // Returns before the list and its hint are built, so no "Select" is offered when there is
  // nothing to choose.
  if (wallets.empty()) {
    zazu_term::Paragraph p;
    p.text = {Line("No wallets available. Create a wallet first.", fg(t.overlay0))};
    p.style = panel(t);
    p.alignment = zazu_term::Alignment::Center;
    p.render(inner, buf);
    return;
  }
  const auto rows = zazu_term::split(inner, Direction::Vertical,
                                     {Constraint::length(1), Constraint::length(1), Constraint::min(1), Constraint::length(1)});
  // The row after this sentence, rows[1], stays blank as a gap above the list.
  buf.set_stringn(rows[0].x, rows[0].y, "The DApp's session gets this wallet:", rows[0].width, panel(t));
  zazu_term::List list;
  list.style = panel(t);
  for (std::size_t i = 0; i < wallets.size(); ++i) {
    WalletItemOptions o;
    o.selected = i == rq.wallet_choice;
    list.items.push_back(render_wallet_item(wallets[i], o, t));
  }
  // A choice past the end, as after the wallet list has shrunk, passes no selection, and no row is
  // marked by the loop above either.
  list.render(rows[2], buf, rq.wallet_choice < wallets.size() ? std::optional<std::size_t>(rq.wallet_choice) : std::nullopt);
  zazu_term::Paragraph hint;
  hint.text = {Line(std::vector<Span>{Span("[Enter]", fg(t.sapphire)), Span(" Select  "), Span("[Esc]", fg(t.sapphire)),
                                      Span(" Cancel")})};
  hint.style = fg_bg(t.overlay0, t.base);
  hint.alignment = zazu_term::Alignment::Center;
  hint.render(rows[3], buf);
}

}  // namespace zazu_tui::ui
