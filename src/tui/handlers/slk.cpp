// Short-lived keys: the key list, a key's details and usage, revoking,
// deleting and copying. The creation wizard is slk_create.cpp.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/records.hpp"
#include "tui/handlers/report.hpp"
#include "tui/handlers/slk.hpp"

namespace zazu_tui::handlers {

using app::SlkView;
using zazu_core::slk::Slk;
using zazu_core::slk::SlkStatus;
using zazu_term::KeyCode;

// The answer arrives later through the callback, so callers go on with the old list until then. A
// failed load logs the error and leaves the keys already held in place.
void refresh_slks(App& app) {
  app::send_command(app, zazu_proto::cmd::SlkList{}, std::string(), [](App& app, app::Answer<zazu_proto::cmd::SlkList> r) {
    if (!r) {
      log_error(app, "Failed to load SLKs: " + r.error().text());
      return;
    }
    // held_of has to read the answer before keys_of moves it away on the next line.
    app.slk_state.held = held_of(*r);
    auto list = keys_of(std::move(*r));
    report_read_problems(app, "SLK", list.problems);
    app.slk_state.slks = std::move(list.items);
    rebuild_sidebar_state(app);
    if (app.palette.open) refresh_palette_commands(app);
  });
}

namespace {

// Looks the key up by id each time, because refresh_slks replaces the whole vector and would leave
// a stored pointer dangling. Use the result at once and do not keep it across a command. It is
// null when no key is in details or when the list does not hold that id.
const Slk* slk_key_in_details(const App& app) {
  const auto& st = app.slk_state;
  if (!st.detail_id) return nullptr;
  for (const auto& k : st.slks)
    if (k.id == *st.detail_id) return &k;
  return nullptr;
}

}  // namespace

void load_slk_usage_history(App& app) {
  if (!app.slk_state.detail_id) return;
  zazu_proto::cmd::SlkUsageHistory a;
  a.slk_id = *app.slk_state.detail_id;
  // The id is copied out before the command is moved into send_command, so the callback can
  // compare it with the key then in details.
  const std::string id = a.slk_id;
  app::send_command(app, std::move(a), "Loading usage history...",
                    [id](App& app, app::Answer<zazu_proto::cmd::SlkUsageHistory> r) {
    auto& st = app.slk_state;
    if (st.detail_id != id) return;  // another key is shown by now
    if (!r) {
      log_error(app, "Failed to load usage history: " + r.error().text());
      st.usage.clear();
      return;
    }
    // The new rows go in before the selection is clamped against them: with index 5 selected and 3
    // rows back it becomes 2. An empty history gives 0, since size() - 1 would wrap around.
    st.usage = usage_of(std::move(*r));
    // A reload (a use just recorded) keeps the row the person is on.
    st.usage_selected = st.usage.empty() ? 0 : std::min(st.usage_selected, st.usage.size() - 1);
  });
}

namespace {

void revoke_slk(App& app, const Slk& key) {
  zazu_proto::cmd::SlkRevoke a;
  a.slk_id = key.id;
  // The id and name are captured by value because `key` refers into the list, which a refresh can
  // replace before the answer comes.
  app::send_command(app, std::move(a), "Revoking SLK...",
                    [id = std::string(key.id), name = key.name](App& app, app::Answer<zazu_proto::cmd::SlkRevoke> r) {
                      if (!r) {
                        log_error(app, "Failed to revoke SLK: " + r.error().text());
                        return;
                      }
                      log_slk(app, LogAction::SlkRevoke, id, name, "SLK revoked");
                      refresh_slks(app);
                    });
}

void delete_slk(App& app) {
  auto& st = app.slk_state;
  if (!st.detail_id) return;
  const std::string id = *st.detail_id;
  // The text for the log is settled before the command goes out, while the key can still be looked
  // up: its name and the first 8 characters of the id, or the whole id if the list lacks the key.
  std::string shown = id;
  if (const Slk* k = slk_key_in_details(app)) shown = k->name + " [" + id.substr(0, 8) + "]";
  zazu_proto::cmd::SlkDelete a;
  a.slk_id = id;
  app::send_command(app, std::move(a), "Deleting SLK...", [id, shown](App& app, app::Answer<zazu_proto::cmd::SlkDelete> r) {
    if (!r) {
      log_error(app, "Failed to delete SLK: " + r.error().text());
      return;
    }
    log(app, "Deleted SLK: " + shown);
    auto& st = app.slk_state;
    // The person may have opened another key while the deletion ran. The view and its state are
    // cleared only if the deleted key is still the one in details.
    if (st.detail_id == id) {
      st.view = SlkView::List;
      st.detail_id.reset();
      st.usage.clear();
      st.usage_selected = 0;
    }
    refresh_slks(app);
  });
}

// Down/j, Up/k, Home/g, End/G over `count` rows.
void slk_move(std::size_t& sel, std::size_t count, const KeyEvent& key) {
  if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (count > 0 && sel + 1 < count) ++sel;
  } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (sel > 0) --sel;
  } else if (app::is(key, KeyCode::Home) || app::is_char(key, U'g')) {
    sel = 0;
  } else if (app::is(key, KeyCode::End) || app::is_char(key, U'G')) {
    // With no rows the selection stays as it is, because count - 1 would wrap to a huge index.
    if (count > 0) sel = count - 1;
  }
}

// Switches to a key and drops the previous key's scroll position and usage rows. It does not load
// the new history: a caller that wants it calls load_slk_usage_history afterwards, which needs the
// detail_id set here.
void slk_open_details(App& app, const Slk& key, SlkView view) {
  auto& st = app.slk_state;
  st.detail_id = key.id;
  st.detail_scroll = 0;
  st.view = view;
  st.usage.clear();
  st.usage_selected = 0;
}

void slk_list_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  const auto& kb = app.config.keybindings;
  const std::size_t n = st.slks.size();
  slk_move(st.selected, n, key);
  // A refresh can shorten the list without touching the selection, for example index 4 with 3 keys
  // left. The row actions below check this flag before they index the list.
  const bool on_row = st.selected < n;
  if (app::matches(kb.wallet_create, key)) {
    reset_slk_create_state(app);
    st.view = SlkView::Create;
  } else if (app::matches(kb.wallet_delete, key)) {
    if (on_row) slk_open_details(app, st.slks[st.selected], SlkView::ConfirmDelete);
  } else if (app::matches(kb.clipboard_copy, key)) {
    if (on_row) copy_to_clipboard(app, st.slks[st.selected].token, Secret::Yes);
  } else if (app::is(key, KeyCode::Enter)) {
    if (!on_row) return;
    slk_open_details(app, st.slks[st.selected], SlkView::Details);
    load_slk_usage_history(app);
  }
}

void slk_explorer_link(App& app) {
  auto& st = app.slk_state;
  // Covers both an empty history and a selection past its end.
  if (st.usage_selected >= st.usage.size()) return;
  const auto& u = st.usage[st.usage_selected];
  if (!u.tx_id) {
    log_warn(app, "No transaction ID for this operation");
    return;
  }
  if (u.network != "solana") {
    log_warn(app, "Explorer links not yet supported for " + u.network);
    return;
  }
  // On the network of the wallet the key used, as the daemon gave it.
  const auto url = explorer_link_of(app, u.wallet_id, *u.tx_id);
  if (!url) {
    log_warn(app, "No explorer link: the network of wallet " + u.wallet_id + " is not known");
    return;
  }
  copy_to_clipboard(app, *url);
  log(app, "Explorer URL copied: " + *url);
}

void slk_details_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  const auto& kb = app.config.keybindings;
  const Slk* k = slk_key_in_details(app);
  if (app::is_char(key, U'r') && key.modifiers == 0) {
    if (!k) return;
    // A key not yet valid can be revoked too: it must never start.
    const SlkStatus status = k->status();
    if (status == SlkStatus::Active || status == SlkStatus::Pending) {
      revoke_slk(app, *k);
    } else {
      log_warn(app, "Cannot revoke: SLK is not active");
    }
  } else if (app::is(key, KeyCode::Escape)) {
    // Leaving details hides the token again and drops the usage rows, while detail_id stays set.
    st.view = SlkView::List;
    st.token_visible = false;
    st.usage.clear();
    st.usage_selected = 0;
  } else if (app::matches(kb.wallet_delete, key)) {
    st.view = SlkView::ConfirmDelete;
  } else if (app::is_char(key, U's') && key.modifiers == 0) {
    st.token_visible = !st.token_visible;
  } else if (app::matches(kb.clipboard_copy, key)) {
    if (k) copy_to_clipboard(app, k->token, Secret::Yes);
  } else if (app::matches(kb.explorer_url, key)) {
    slk_explorer_link(app);
  } else if (app::is(key, KeyCode::PageDown)) {
    // The highest scroll position that still fills the screen: 30 rows with 10 visible give 20,
    // and 0 when everything fits.
    const std::size_t last_top = st.detail_rows > st.detail_visible ? st.detail_rows - st.detail_visible : 0;
    // A page moves one row less than is visible, so one row stays in sight. With 10 visible,
    // scroll 15 goes to 24 and is cut to the last top, 20. The minimum of 2 keeps the step at 1 or
    // more on a tiny screen.
    st.detail_scroll = std::min(st.detail_scroll + std::max<std::size_t>(st.detail_visible, 2) - 1, last_top);
  } else if (app::is(key, KeyCode::PageUp)) {
    // Subtracting at most the current scroll keeps the unsigned value from wrapping: from 4 with a
    // step of 9 it lands on 0.
    st.detail_scroll -= std::min(st.detail_scroll, std::max<std::size_t>(st.detail_visible, 2) - 1);
  } else {
    slk_move(st.usage_selected, st.usage.size(), key);
  }
}

void slk_confirm_delete_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'n') || app::is_char(key, U'N') || app::is_char(key, U'q') ||
      app::is_char(key, U'Q')) {
    st.view = SlkView::Details;
    // Opening the confirmation straight from the list clears the usage without loading it, so
    // cancelling into details has to fetch it. Coming from details the rows are still there.
    if (st.usage.empty()) load_slk_usage_history(app);
  } else if (app::is(key, KeyCode::Enter) || app::is_char(key, U'y') || app::is_char(key, U'Y')) {
    // The confirmation stays on screen until the answer comes, and a failed deletion leaves it
    // there.
    delete_slk(app);
  }
}

}  // namespace

// The key handlers of the screen's views, as their records name them: key
// presses only (a lone modifier or a release does nothing).
void handle_keys_list_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) slk_list_key(app, key);
}
void handle_key_create_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) handle_slk_create_key(app, key);
}
void handle_key_details_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) slk_details_key(app, key);
}
void handle_key_confirm_delete_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) slk_confirm_delete_key(app, key);
}

}  // namespace zazu_tui::handlers
