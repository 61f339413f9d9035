#pragma once
// The selection and scrolling of a list on screen, kept on the identity of
// the selected item: when the items change (an item arrives, leaves or
// changes), the selection stays on the same item, wherever it moved. With
// `follow` on, the selection goes to the last item (the newest of a list in
// time order) and the window shows the list's end.
//
// A screen's state holds one `ListNav` per list (as a base of its record, so
// that `selected`, `scroll`, `follow` and `visible_rows` are its own fields);
// the keys call the moves below, and the list's reload calls `keep`.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zazu_term {

struct ListNav {
  std::size_t selected = 0;
  std::size_t scroll = 0;                 // first row shown while not following
  mutable std::size_t visible_rows = 20;  // rows that fit, written by the drawing
  bool follow = false;

  // Up and Down by one row (the detail of the new row starts at its top).
  // Up while following stops following, the selected row at the window's
  // bottom. Return whether the selection moved.
  bool up() {
    if (selected == 0) return false;
    --selected;
    if (follow) {
      follow = false;
      scroll = sub(selected, sub(visible_rows, 1));
    } else if (selected < scroll) {
      scroll = selected;
    }
    return true;
  }
  bool down(std::size_t count) {
    if (count == 0 || selected + 1 >= count) return false;
    ++selected;
    if (selected >= scroll + visible_rows) scroll = sub(selected, sub(visible_rows, 1));
    return true;
  }
  // Home: the first row, not following. End: the last row, following.
  void home() {
    selected = 0;
    scroll = 0;
    follow = false;
  }
  bool end(std::size_t count) {
    if (count == 0) return false;
    selected = count - 1;
    follow = true;
    return true;
  }
  // Follow on: the last row; off: the selected row stays where it is shown.
  void toggle_follow(std::size_t count) {
    follow = !follow;
    if (follow && count > 0) {
      selected = count - 1;
    } else {
      scroll = sub(selected, sub(visible_rows, 1));
    }
  }

  // After the items changed. `key_of(i)` gives the identity of item i of
  // the new items; `previous` is the identity of the item selected before
  // (empty when none was). Following: the last item. Otherwise the item
  // with that identity, wherever it is now; when it is gone, the same
  // position (moved back into the list). The window keeps the selection in
  // view.
  template <class KeyOf>
  void keep(std::size_t count, std::string_view previous, KeyOf key_of) {
    if (count == 0) {
      selected = 0;
      scroll = 0;
      return;
    }
    if (follow) {
      selected = count - 1;
    } else {
      bool found = false;
      if (!previous.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
          if (key_of(i) == previous) {
            selected = i;
            found = true;
            break;
          }
        }
      }
      if (!found && selected >= count) selected = count - 1;
    }
    if (scroll > selected) scroll = selected;
    if (visible_rows > 0 && selected >= scroll + visible_rows) scroll = selected - (visible_rows - 1);
  }

  // The first row the window shows for `count` items.
  std::size_t first_shown(std::size_t count) const {
    if (follow) return sub(count, visible_rows);
    return scroll;
  }

  static std::size_t sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
};

}  // namespace zazu_term
