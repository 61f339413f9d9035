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

// Meant for a request that no longer waits: one still pending would also come out as denied. A
// missing outcome is read as Success, which ends in "denied" like the others that break.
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
  // The pause starts now, so an Enter typed for what just closed cannot dismiss the notice.
  n.quiet_since = Clock::now();
  n.request_id = std::move(request_id);
  n.revision = revision;
  app.closed_notices.push_back(std::move(n));
}

void retell_asked_again(App& app) {
  for (auto& n : app.closed_notices) {
    // Skips notices without a request, those already retold, and those left for a row key.
    if (n.request_id.empty() || n.title == kAskedAgainTitle || n.nothing_closed) continue;
    const auto* r = app.requests.find(n.request_id);
    // Only a newer revision counts: shown at 3, waiting at 4 is retold; still at 3 it is not.
    if (!r || r->status != RequestStatus::Pending || r->revision <= n.revision) continue;
    n.title = std::string(kAskedAgainTitle);
    n.text = std::string(kAskedAgainText);
  }
}

bool notice_settled(const app::ClosedNotice& notice, Clock::time_point now) {
  return now - notice.quiet_since >= app::kNoticeQuiet;
}

void leave_row_changed_notice(App& app, app::Screen screen, std::string_view title, std::string text,
                              std::string request_id, std::uint64_t revision) {
  // Without a request id there is nothing to compare, so each call leaves a notice.
  if (!request_id.empty() &&
      std::any_of(app.closed_notices.begin(), app.closed_notices.end(), [&](const app::ClosedNotice& n) {
        return n.screen == screen && n.request_id == request_id && n.revision == revision && n.title == title;
      }))
    return;
  leave_notice(app, screen, title, std::move(text), std::move(request_id), revision);
  // Relies on leave_notice adding at the end.
  app.closed_notices.back().nothing_closed = true;
}

void handle_closed_notice_key(App& app, const zazu_term::KeyEvent& key) {
  auto* n = app.shown_notice();
  if (!n || !app::combo_of(key)) return;
  const auto now = Clock::now();
  if ((app::is(key, KeyCode::Enter) || app::is(key, KeyCode::Escape)) && notice_settled(*n, now)) {
    // The pointer is turned into an iterator, so it must point into this list; it is invalid after
    // the erase.
    const auto at = app.closed_notices.begin() + (n - app.closed_notices.data());
    app.closed_notices.erase(at);
    return;
  }
  // An Enter or Esc pressed too early lands here too and restarts the pause.
  n->quiet_since = now;
  n->took_keys = true;
}

}  // namespace zazu_tui::handlers
