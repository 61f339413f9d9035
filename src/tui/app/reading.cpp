/*
 * Keeps a record for each cursor list of the row last drawn under its cursor, the view it stood on
 * and when the terminal showed it. Drawing a frame updates the record, and the pause starts
 * counting once the terminal has caught up with that frame. The question whether a row is read
 * compares the record with the list as it stands now, so a row that slipped in since the last
 * frame is unread until it is drawn.
 */
#include "tui/app/reading.hpp"

#include "tui/app/views.hpp"

namespace zazu_tui::app {

namespace {

constexpr CursorList kLists[] = {CursorList::Requests, CursorList::Dapps};

CursorRow& cursor_of(App& app, CursorList list) {
  return list == CursorList::Requests ? app.requests.cursor : app.wc_state.cursor;
}
const CursorRow& cursor_of(const App& app, CursorList list) {
  return list == CursorList::Requests ? app.requests.cursor : app.wc_state.cursor;
}

// The kind goes in front of the id so that items of different kinds never compare equal: topic
// "ab" gives "pairing\nab" or "session\nab". Whatever goes into the text makes a read row unread
// when it changes, as a pairing's status does.
RowUnderCursor dapp_row(const WcState& wc) {
  using ItemKind = WcState::ItemKind;
  const auto sel = wc.selected_item();
  switch (sel.kind) {
    case ItemKind::Pairing: {
      // All it says but its age.
      const auto& x = wc.pairings[sel.index];
      return {"pairing\n" + x.id,
              std::to_string(static_cast<int>(x.status)) + "\n" + x.dapp_name.value_or("") + "\n" + x.failure};
    }
    case ItemKind::Proposal: {
      const auto& x = wc.proposals[sel.index];
      return {"proposal\n" + x.request_id,
              x.pairing_topic + "\n" + x.metadata.name + "\n" + x.metadata.url + "\n" + x.description};
    }
    case ItemKind::Session: {
      const auto& x = wc.sessions[sel.index];
      return {"session\n" + x.topic, x.peer_name + "\n" + x.wallet_address};
    }
    case ItemKind::None: break;
  }
  return {};
}

// Whether the row has stood the pause on its view since the terminal showed
// it there.
bool stood(const CursorRow& row, Clock::time_point now) {
  return row.view && row.shown_since && now - *row.shown_since >= kReadPause;
}

// What one frame drew under the list's cursor: `drawn` on `view` (none: the
// list not shown; an empty id: the list shown with no row under its
// cursor). Whether a showing of a row began.
bool row_drawn(CursorRow& row, std::optional<ViewId> view, const RowUnderCursor* drawn, std::uint64_t frame,
               Clock::time_point now) {
  const bool same = drawn && drawn->id == row.id && drawn->text == row.text;
  // Leaving the record alone matters: starting over at each redraw would never let the pause run
  // out.
  if (same && row.view == view) return false;  // the showing goes on
  // The showing before ends here: a row that stood the pause stays read.
  if (stood(row, now)) row.read = true;
  row.view.reset();
  row.shown_since.reset();
  if (!drawn) return false;
  // Id, text and `read` outlive a hidden spell, so the same row coming back unchanged keeps its
  // answer.
  if (!same) {
    row.another = drawn->id != row.id;
    row.id = drawn->id;
    row.text = drawn->text;
    row.read = false;
  }
  if (drawn->id.empty()) return false;
  row.view = view;
  row.since_frame = frame;
  return true;
}

}  // namespace

RowUnderCursor row_under_cursor(const App& app, CursorList list) {
  if (list == CursorList::Dapps) return dapp_row(app.wc_state);
  const auto* r = app.requests.selected_item();
  if (!r) return {};
  return {r->id, std::to_string(r->revision)};
}

bool note_frame(App& app, std::uint64_t frame, bool views_shown, Clock::time_point now) {
  const ViewId front = current_view(app);
  std::optional<CursorList> in_front;
  if (views_shown && !app.palette.open && !app.help_open)
    if (const auto shows = view_record(front).cursor_row) in_front = shows(app);
  bool began = false;
  for (const CursorList list : kLists) {
    CursorRow& row = cursor_of(app, list);
    std::optional<RowUnderCursor> drawn;
    if (in_front == list) drawn = row_under_cursor(app, list);
    // `row_drawn` stands left of the `||` so that it runs for both lists; the other way round, a
    // showing begun in the first would skip the second's update.
    began = row_drawn(row, drawn ? std::optional(front) : std::nullopt, drawn ? &*drawn : nullptr, frame, now) || began;
  }
  note_shown(app, now);
  for (const CursorList list : kLists) cursor_of(app, list).drawn_read = row_read(app, list, now);
  return began;
}

void note_shown(App& app, Clock::time_point now) {
  for (const CursorList list : kLists) {
    CursorRow& row = cursor_of(app, list);
    // The time is set once per showing: a row first drawn in frame 7 starts its pause when the
    // shown count reaches 7 or more, and later calls don't move it.
    if (row.view && !row.shown_since && row.since_frame <= app.frames.shown) row.shown_since = now;
  }
}

void note_hidden(App& app, Clock::time_point now) {
  // With nothing drawn, each showing ends here, and a row that had stood its pause by `now` is
  // kept as read.
  for (const CursorList list : kLists) row_drawn(cursor_of(app, list), std::nullopt, nullptr, 0, now);
  zazu_term::queries_lost(app.frames);
}

bool row_read(const App& app, CursorList list, Clock::time_point now) {
  const CursorRow& row = cursor_of(app, list);
  const RowUnderCursor now_there = row_under_cursor(app, list);
  // Guards the keys between frames: if the list moved or the row's text changed after the last
  // drawing, the recorded pause belongs to something else.
  if (now_there.id.empty() || now_there.id != row.id || now_there.text != row.text) return false;
  return row.read || stood(row, now);
}

bool another_row(const App& app, CursorList list) {
  const CursorRow& row = cursor_of(app, list);
  const RowUnderCursor now_there = row_under_cursor(app, list);
  if (now_there.id != row.id) return true;
  if (now_there.text != row.text) return false;
  // The row is the one recorded, so the answer is the one stored when it was drawn: true if it
  // replaced a different id, false if just its text had changed.
  return row.another;
}

bool read_changed(const App& app, Clock::time_point now) {
  for (const CursorList list : kLists)
    if (cursor_of(app, list).drawn_read != row_read(app, list, now)) return true;
  return false;
}

}  // namespace zazu_tui::app
