// The Requests screen: reloading the list, approving and denying, and its
// keys (list, detail overlay, delete confirmation).
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/readers.hpp"
#include "tui/handlers/report.hpp"

namespace zazu_tui::handlers {

using app::RequestsPopup;
using zazu_db::RequestStatus;
using zazu_term::KeyCode;

using zazu_term::ListNav;

void report_read_problems(App& app, const std::string& what, const std::vector<std::string>& problems) {
  auto& last = app.reported_read_problems[what];
  if (last == problems) return;
  last = problems;
  for (const auto& p : problems) log_warn(app, "Skipped an unreadable " + what + " record: " + p);
}

namespace {

// The daemon lists the newest first; the screen shows them in time order,
// the newest last (requests of the same time keep their relative order).
void in_time_order(std::vector<zazu_db::StoredRequest>& items) {
  std::reverse(items.begin(), items.end());
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.received_at < b.received_at; });
}

}  // namespace

void refresh_requests(App& app) {
  ++app.requests.reloads;
  app::send_command(app, zazu_proto::cmd::ListRequests{}, std::string(), [](App& app, app::CommandResult r) {
    auto& rq = app.requests;
    if (rq.reloads > 0) --rq.reloads;
    const std::string previous = rq.selected_item() ? rq.selected_item()->id : std::string();
    if (!r) {
      log_system_error(app, LogAction::Load, "Failed to load requests: " + r.error().text());
    } else {
      auto list = read_requests(*r);
      report_read_problems(app, "request", list.problems);
      in_time_order(list.items);
      rq.items = std::move(list.items);
      rq.pending_count = static_cast<std::size_t>(std::count_if(
          rq.items.begin(), rq.items.end(), [](const auto& i) { return i.status == RequestStatus::Pending; }));
    }
    rq.keep(rq.items.size(), previous, [&rq](std::size_t i) -> std::string_view { return rq.items[i].id; });
    if (rq.selected_item() && rq.selected_item()->id != previous) rq.detail_scroll = 0;
  });
}

namespace {

// Sends the decision as background work; its outcome is logged and the
// list reloaded when the daemon has answered.
template <class Action>
void decide(App& app, std::string request_id, LogAction action, std::string_view busy, std::string_view done,
            std::string_view failed) {
  Action a;
  a.request_id = request_id;
  app.requests.deciding.insert(request_id);
  app::send_command(
      app, std::move(a), std::string(busy),
      [request_id, action, done = std::string(done), failed = std::string(failed)](App& app, app::CommandResult r) {
        app.requests.deciding.erase(request_id);
        if (r) {
          log_request(app, action, request_id, done);
        } else {
          log_error(app, failed + r.error().text());
        }
        refresh_requests(app);
      },
      app::kDecisionTimeout);
}

}  // namespace

void approve_request(App& app, std::string request_id) {
  decide<zazu_proto::cmd::ApproveRequest>(app, std::move(request_id), LogAction::Approve, "Approving request...",
                                          "Request APPROVED", "Failed to approve request: ");
}

void deny_request(App& app, std::string request_id) {
  decide<zazu_proto::cmd::DenyRequest>(app, std::move(request_id), LogAction::Deny, "Denying request...",
                                       "Request DENIED", "Failed to deny request: ");
}

namespace {

// The explorer address of the selected request's signature, copied. True
// when the key was the explorer binding (handled, whatever the row).
bool explorer_key(App& app, const KeyEvent& key) {
  if (!app::matches(app.config.keybindings.explorer_url, key)) return false;
  auto& rq = app.requests;
  if (rq.selected < rq.items.size() && rq.items[rq.selected].tx_signature) {
    const std::string url = app.config.wallet.solana.explorer_tx_url(*rq.items[rq.selected].tx_signature);
    copy_to_clipboard(app, url);
    log(app, "Explorer URL copied: " + url);
  }
  return true;
}

void toggles(App& app, const KeyEvent& key, bool with_follow) {
  auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  if (app::matches(kb.toggle_wrap, key)) rq.wrap = !rq.wrap;
  if (app::matches(kb.toggle_raw, key)) {
    rq.raw = !rq.raw;
    rq.detail_scroll = 0;
  }
  if (with_follow && app::matches(kb.toggle_follow, key)) rq.toggle_follow(rq.items.size());
}

bool selected_is_pending(const App& app) {
  const auto* r = app.requests.selected_item();
  return r && r->status == RequestStatus::Pending;
}

// Approves or denies the selected request, the one whose text is on screen,
// named by its id. Refused while the list is reloading (what is on screen
// may be about to change) and while a decision on it is on its way.
void decide_selected(App& app, bool approve) {
  auto& rq = app.requests;
  const std::string id = rq.selected_item()->id;
  if (rq.reloads > 0) {
    set_notice(app, "The request list is reloading - press again in a moment");
    return;
  }
  if (rq.deciding.contains(id)) {
    set_notice(app, "A decision on this request is already on its way");
    return;
  }
  if (approve) {
    approve_request(app, id);
  } else {
    deny_request(app, id);
  }
}

void requests_list_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  const std::size_t n = rq.items.size();
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (rq.up()) rq.detail_scroll = 0;
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (rq.down(n)) rq.detail_scroll = 0;
  } else if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    rq.home();
    rq.detail_scroll = 0;
  } else if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    if (rq.end(n)) rq.detail_scroll = 0;
  } else if (app::is(key, KeyCode::PageUp)) {
    rq.detail_scroll = ListNav::sub(rq.detail_scroll, 10);
  } else if (app::is(key, KeyCode::PageDown)) {
    rq.detail_scroll += 10;
  }
  toggles(app, key, true);
  if (explorer_key(app, key)) return;
  if (app::is(key, KeyCode::Enter) && n > 0) {
    rq.popup = RequestsPopup::Detail;
    return;
  }
  if (selected_is_pending(app)) {
    if (app::matches(kb.approve, key)) {
      decide_selected(app, true);
      return;
    }
    if (app::matches(kb.deny, key)) {
      decide_selected(app, false);
      return;
    }
  }
  if (app::matches(kb.delete_request, key) && n > 0) rq.popup = RequestsPopup::DeleteConfirm;
}

void detail_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'q')) {
    rq.popup = RequestsPopup::Closed;
    rq.detail_scroll = 0;
    return;
  }
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k') || app::is(key, KeyCode::PageUp)) {
    rq.detail_scroll = ListNav::sub(rq.detail_scroll, 1);
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j') || app::is(key, KeyCode::PageDown)) {
    ++rq.detail_scroll;
  } else if (app::is(key, KeyCode::Home) || app::is_char(key, U'g')) {
    rq.detail_scroll = 0;
  } else if (app::is(key, KeyCode::End) || app::is_char(key, U'G')) {
    rq.detail_scroll = 100;
  }
  toggles(app, key, false);
  if (explorer_key(app, key)) return;
  if (selected_is_pending(app)) {
    if (app::matches(kb.approve, key) || app::matches(kb.deny, key)) {
      const bool reloading = rq.reloads > 0;
      decide_selected(app, app::matches(kb.approve, key));
      if (!reloading) rq.popup = RequestsPopup::Closed;
      return;
    }
  } else if (app::matches(kb.delete_request, key)) {
    rq.popup = RequestsPopup::DeleteConfirm;
  }
}

void delete_confirm_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'n') || app::is_char(key, U'N') || app::is_char(key, U'q') ||
      app::is_char(key, U'Q')) {
    rq.popup = RequestsPopup::Closed;
    return;
  }
  if (!(app::is(key, KeyCode::Enter) || app::is_char(key, U'y') || app::is_char(key, U'Y'))) return;
  rq.popup = RequestsPopup::Closed;
  const auto* selected = rq.selected_item();
  if (!selected) return;
  const auto req = *selected;
  zazu_proto::cmd::DeleteRequest a;
  a.request_id = req.id;
  app::send_command(app, std::move(a), "Deleting request...", [req](App& app, app::CommandResult r) {
    if (!r) {
      log_error(app, "Failed to delete request: " + r.error().text());
    } else {
      log(app, "Deleted request: " + req.id + " (action: " + req.action + ", status: " +
                   std::string(zazu_db::debug_name(req.status)) + ")");
    }
    refresh_requests(app);
  });
}

}  // namespace

void handle_requests_key(App& app, const KeyEvent& key) {
  if (!app::combo_of(key)) return;
  switch (app.requests.popup) {
    case RequestsPopup::Closed: requests_list_key(app, key); break;
    case RequestsPopup::Detail: detail_key(app, key); break;
    case RequestsPopup::DeleteConfirm: delete_confirm_key(app, key); break;
  }
}

}  // namespace zazu_tui::handlers
