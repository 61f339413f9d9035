#pragma once
// Whether the human has read the row under a list's cursor: the one place
// that decides it, for every key that acts on such a row (approve, deny,
// reject, delete, disconnect) on a list or in a popup opened on its row.
//
// It is fed only by what the screen showed: each frame drawn says which row
// the view in front drew under its list's cursor, and the terminal says
// when it had shown that frame (zazu_term::ShownFrames). Whatever put a row
// there (an arrival the list follows, the row before deleted, a request
// asked again, a screen or popup brought back, the human's own keys: Up,
// Down, Home, End, G, f, a search) counts the same: the row, as it reads
// now, is read once it has stood there on the screen the human looks at for
// `kReadPause`, counted from when the terminal showed it. Hidden (another
// screen, a popup, the palette, the help, a notice, the terminal too small
// or suspended) before that, it stands again from its next showing; read,
// it stays read until another row comes there or it changes.
#include <optional>
#include <string>

#include "tui/app/app.hpp"

namespace zazu_tui::app {

// The row under a list's cursor now: which item (an empty id: none) and
// what its row says.
struct RowUnderCursor {
  std::string id, text;
  friend bool operator==(const RowUnderCursor&, const RowUnderCursor&) = default;
};
RowUnderCursor row_under_cursor(const App& app, CursorList list);

// ---- fed by the screen

// The frame numbered `frame`, written at `now`: the rows the view in front
// drew under its list's cursor (`views_shown` false: the frame shows no
// view, the terminal being too small). Whether a row came to be shown there
// in it: its showing is then to be known.
bool note_frame(App& app, std::uint64_t frame, bool views_shown, Clock::time_point now);
// The terminal has shown the frames up to `app.frames.shown`, as of `now`.
void note_shown(App& app, Clock::time_point now);
// The screen is not the terminal UI's from `now` (suspended): no row shows.
void note_hidden(App& app, Clock::time_point now);

// ---- asked by the keys and the drawing

// Whether the row now under the list's cursor has been read by `now`.
bool row_read(const App& app, CursorList list, Clock::time_point now);
// Whether it came under the cursor in place of another row (else it is the
// row shown before, saying something new).
bool another_row(const App& app, CursorList list);
// Whether what the newest frame drew of the keys that act on a row (as
// acting or not yet) is no longer so at `now`: the frame is to be drawn
// again.
bool read_changed(const App& app, Clock::time_point now);

}  // namespace zazu_tui::app
