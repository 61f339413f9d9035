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

namespace {

std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

}  // namespace

void report_read_problems(App& app, const std::string& what, const std::vector<std::string>& problems) {
  auto& last = app.reported_read_problems[what];
  if (last == problems) return;
  last = problems;
  for (const auto& p : problems) log_warn(app, "Skipped an unreadable " + what + " record: " + p);
}

asio::awaitable<void> refresh_requests(App& app) {
  auto r = co_await app::daemon_request(app, zazu_proto::cmd::ListRequests{});
  auto& rq = app.requests;
  if (!r) {
    log_system_error(app, LogAction::Load, "Failed to load requests: " + r.error().text());
  } else {
    auto list = read_requests(*r);
    report_read_problems(app, "request", list.problems);
    rq.items = std::move(list.items);
    rq.pending_count = static_cast<std::size_t>(std::count_if(
        rq.items.begin(), rq.items.end(), [](const auto& i) { return i.status == RequestStatus::Pending; }));
  }
  if (rq.items.empty()) {
    rq.selected = 0;
    rq.scroll = 0;
  } else {
    if (rq.selected >= rq.items.size()) rq.selected = rq.items.size() - 1;
    if (rq.scroll > rq.selected) rq.scroll = rq.selected;
  }
}

namespace {

// Sends the decision, records it (or the failure) and reloads the list.
template <class Action>
asio::awaitable<void> decide(App& app, std::string request_id, LogAction action, std::string_view done,
                             std::string_view failed) {
  Action a;
  a.request_id = request_id;
  auto r = co_await app::daemon_request(app, std::move(a));
  if (r) {
    log_request(app, action, std::move(request_id), std::string(done));
  } else {
    log_error(app, std::string(failed) + r.error().text());
  }
  co_await refresh_requests(app);
}

}  // namespace

asio::awaitable<void> approve_request(App& app, std::string request_id) {
  co_await decide<zazu_proto::cmd::ApproveRequest>(app, std::move(request_id), LogAction::Approve, "Request APPROVED",
                                                   "Failed to approve request: ");
}

asio::awaitable<void> deny_request(App& app, std::string request_id) {
  co_await decide<zazu_proto::cmd::DenyRequest>(app, std::move(request_id), LogAction::Deny, "Request DENIED",
                                                "Failed to deny request: ");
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
  if (with_follow && app::matches(kb.toggle_follow, key)) {
    rq.follow = !rq.follow;
    if (rq.follow && !rq.items.empty()) {
      rq.selected = rq.items.size() - 1;
    } else {
      rq.scroll = sat_sub(rq.selected, sat_sub(rq.visible_rows, 1));
    }
  }
}

bool selected_is_pending(const App& app) {
  const auto& rq = app.requests;
  return rq.selected < rq.items.size() && rq.items[rq.selected].status == RequestStatus::Pending;
}

asio::awaitable<void> requests_list_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  const std::size_t n = rq.items.size();
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (rq.selected > 0) {
      --rq.selected;
      rq.detail_scroll = 0;
      if (rq.follow) {
        rq.follow = false;
        rq.scroll = sat_sub(rq.selected, sat_sub(rq.visible_rows, 1));
      } else if (rq.selected < rq.scroll) {
        rq.scroll = rq.selected;
      }
    }
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (n > 0 && rq.selected < n - 1) {
      ++rq.selected;
      rq.detail_scroll = 0;
      if (rq.selected >= rq.scroll + rq.visible_rows) rq.scroll = sat_sub(rq.selected, sat_sub(rq.visible_rows, 1));
    }
  } else if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    rq.selected = 0;
    rq.follow = false;
    rq.scroll = 0;
    rq.detail_scroll = 0;
  } else if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    if (n > 0) {
      rq.selected = n - 1;
      rq.detail_scroll = 0;
      rq.follow = true;
    }
  } else if (app::is(key, KeyCode::PageUp)) {
    rq.detail_scroll = sat_sub(rq.detail_scroll, 10);
  } else if (app::is(key, KeyCode::PageDown)) {
    rq.detail_scroll += 10;
  }
  toggles(app, key, true);
  if (explorer_key(app, key)) co_return;
  if (app::is(key, KeyCode::Enter) && n > 0) {
    rq.popup = RequestsPopup::Detail;
    co_return;
  }
  if (selected_is_pending(app)) {
    const std::string id = rq.items[rq.selected].id;
    if (app::matches(kb.approve, key)) {
      co_await approve_request(app, id);
      co_return;
    }
    if (app::matches(kb.deny, key)) {
      co_await deny_request(app, id);
      co_return;
    }
  }
  if (app::matches(kb.delete_request, key) && n > 0) rq.popup = RequestsPopup::DeleteConfirm;
}

asio::awaitable<void> detail_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'q')) {
    rq.popup = RequestsPopup::Closed;
    rq.detail_scroll = 0;
    co_return;
  }
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k') || app::is(key, KeyCode::PageUp)) {
    rq.detail_scroll = sat_sub(rq.detail_scroll, 1);
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j') || app::is(key, KeyCode::PageDown)) {
    ++rq.detail_scroll;
  } else if (app::is(key, KeyCode::Home) || app::is_char(key, U'g')) {
    rq.detail_scroll = 0;
  } else if (app::is(key, KeyCode::End) || app::is_char(key, U'G')) {
    rq.detail_scroll = 100;
  }
  toggles(app, key, false);
  if (explorer_key(app, key)) co_return;
  if (selected_is_pending(app)) {
    const std::string id = rq.items[rq.selected].id;
    if (app::matches(kb.approve, key)) {
      co_await approve_request(app, id);
      rq.popup = RequestsPopup::Closed;
      co_return;
    }
    if (app::matches(kb.deny, key)) {
      co_await deny_request(app, id);
      rq.popup = RequestsPopup::Closed;
      co_return;
    }
  } else if (app::matches(kb.delete_request, key)) {
    rq.popup = RequestsPopup::DeleteConfirm;
  }
}

asio::awaitable<void> delete_confirm_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'n') || app::is_char(key, U'N') || app::is_char(key, U'q') ||
      app::is_char(key, U'Q')) {
    rq.popup = RequestsPopup::Closed;
    co_return;
  }
  if (!(app::is(key, KeyCode::Enter) || app::is_char(key, U'y') || app::is_char(key, U'Y'))) co_return;
  if (rq.selected >= rq.items.size()) {
    rq.popup = RequestsPopup::Closed;
    co_return;
  }
  const auto req = rq.items[rq.selected];
  zazu_proto::cmd::DeleteRequest a;
  a.request_id = req.id;
  auto r = co_await app::daemon_request(app, std::move(a));
  if (!r) {
    log_error(app, "Failed to delete request: " + r.error().text());
  } else {
    log(app, "Deleted request: " + req.id + " (action: " + req.action + ", status: " +
                 std::string(zazu_db::debug_name(req.status)) + ")");
  }
  co_await refresh_requests(app);
  if (rq.selected > 0 && rq.selected >= rq.items.size()) --rq.selected;
  rq.popup = RequestsPopup::Closed;
}

}  // namespace

asio::awaitable<void> handle_requests_key(App& app, const KeyEvent& key) {
  if (!app::combo_of(key)) co_return;
  switch (app.requests.popup) {
    case RequestsPopup::Closed: co_await requests_list_key(app, key); break;
    case RequestsPopup::Detail: co_await detail_key(app, key); break;
    case RequestsPopup::DeleteConfirm: co_await delete_confirm_key(app, key); break;
  }
}

}  // namespace zazu_tui::handlers
