// The notice a popup, form or review that closed on its own leaves: left,
// told again, and its keys.
#include "tui/handlers/notice.hpp"

#include <algorithm>

#include "tui/app/keys.hpp"
#include "tui/app/views.hpp"

namespace zazu_tui::handlers {

using app::Clock;
using zazu_db::RequestOutcome;
using zazu_term::KeyCode;
using zazu_wallet::RequestStatus;

NoticeCause cause_of(const zazu_db::StoredRequest* r) {
  if (!r) return kDeleted;
  if (r->status == RequestStatus::Approved) return kApprovedElsewhere;
  switch (r->outcome.value_or(RequestOutcome::Success)) {
    case RequestOutcome::Expired: return kExpired;
    case RequestOutcome::Closed: return kDaemonStopped;
    case RequestOutcome::NotDelivered: return kDappUnreachable;
    case RequestOutcome::Success:
    case RequestOutcome::Failed:
    case RequestOutcome::Unknown:
    case RequestOutcome::NotRecorded: break;
  }
  return kDeniedElsewhere;
}

void leave_notice(App& app, app::Screen screen, std::string_view title, std::string text, std::string request_id,
                  std::uint64_t revision) {
  app::ClosedNotice n;
  n.screen = screen;
  n.title = std::string(title);
  n.text = std::move(text);
  n.quiet_since = Clock::now();
  n.request_id = std::move(request_id);
  n.revision = revision;
  app.closed_notices.push_back(std::move(n));
}

void retell_asked_again(App& app) {
  for (auto& n : app.closed_notices) {
    if (n.request_id.empty() || n.title == kAskedAgainTitle || n.nothing_closed) continue;
    const auto* r = app.requests.find(n.request_id);
    if (!r || r->status != RequestStatus::Pending || r->revision <= n.revision) continue;
    n.title = std::string(kAskedAgainTitle);
    n.text = std::string(kAskedAgainText);
  }
}

bool notice_settled(const app::ClosedNotice& notice, Clock::time_point now) {
  return now - notice.quiet_since >= app::kNoticeQuiet;
}

bool changed_just_before(Clock::time_point since, Clock::time_point now) { return now - since < app::kReadPause; }

bool note_cursor_row(app::CursorRow& noted, std::string id, std::string text, bool by_key) {
  if (id == noted.id && text == noted.text) return false;
  noted.another = id != noted.id;
  noted.id = std::move(id);
  noted.text = std::move(text);
  noted.read = by_key;
  noted.shown_on.reset();
  return true;
}

void cursor_row_drawn(const app::CursorRow& row, std::optional<app::ViewId> view, Clock::time_point now) {
  if (row.shown_on == view) return;
  if (row.shown_on && !changed_just_before(row.shown_since, now)) row.read = true;
  row.shown_on = view;
  row.shown_since = now;
}

void note_rows_drawn(const App& app, bool shown, Clock::time_point now) {
  const app::ViewId front = app::current_view(app);
  const auto row_of = app::view_record(front).cursor_row;
  const app::CursorRow* in_front =
      shown && !app.palette.open && !app.help_open && row_of ? row_of(app) : nullptr;
  for (const app::CursorRow* row : {&app.requests.cursor, &app.wc_state.cursor})
    cursor_row_drawn(*row, row == in_front ? std::optional(front) : std::nullopt, now);
}

bool cursor_row_just_changed(const app::CursorRow& noted, std::string_view id, std::string_view text,
                             Clock::time_point now) {
  const bool read = noted.read || (noted.shown_on && !changed_just_before(noted.shown_since, now));
  return id != noted.id || text != noted.text || !read;
}

void leave_row_changed_notice(App& app, app::Screen screen, std::string_view title, std::string text,
                              std::string request_id, std::uint64_t revision) {
  if (!request_id.empty() &&
      std::any_of(app.closed_notices.begin(), app.closed_notices.end(), [&](const app::ClosedNotice& n) {
        return n.screen == screen && n.request_id == request_id && n.revision == revision && n.title == title;
      }))
    return;
  leave_notice(app, screen, title, std::move(text), std::move(request_id), revision);
  app.closed_notices.back().nothing_closed = true;
}

void handle_closed_notice_key(App& app, const zazu_term::KeyEvent& key) {
  auto* n = app.shown_notice();
  if (!n || !app::combo_of(key)) return;
  const auto now = Clock::now();
  if ((app::is(key, KeyCode::Enter) || app::is(key, KeyCode::Escape)) && notice_settled(*n, now)) {
    const auto at = app.closed_notices.begin() + (n - app.closed_notices.data());
    app.closed_notices.erase(at);
    return;
  }
  n->quiet_since = now;
  n->took_keys = true;
}

}  // namespace zazu_tui::handlers
