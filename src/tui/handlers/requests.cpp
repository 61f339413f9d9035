// The Requests screen: reloading the list, approving and denying, and its
// keys (list, detail overlay, delete confirmation).
#include <nlohmann/json.hpp>

#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "proto/request_actions.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/reading.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/dapps.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/notice.hpp"
#include "tui/handlers/records.hpp"
#include "tui/handlers/report.hpp"

namespace zazu_tui::handlers {

using app::RequestsPopup;
using zazu_wallet::RequestStatus;
using zazu_term::KeyCode;

using zazu_term::ListNav;

void report_read_problems(App& app, const std::string& what, const std::vector<std::string>& problems) {
  auto& last = app.reported_read_problems[what];
  if (last == problems) return;
  last = problems;
  for (const auto& p : problems) log_warn(app, "Skipped an unreadable " + what + " record: " + p);
}

// Closes the password popup of an approval and forgets what was typed.
void rq_close_password_popup(App& app);

namespace {

// The daemon lists the newest first; the screen shows them in time order,
// the newest last (requests of the same time keep their relative order).
void in_time_order(std::vector<zazu_db::StoredRequest>& items) {
  std::reverse(items.begin(), items.end());
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.received_at < b.received_at; });
}

// A password or wallet popup whose request no longer waits (decided or
// deleted elsewhere, or denied when the daemon restarted) closes: nothing
// typed in it could approve anything any more. One with a decision of ours
// on its way waits for that decision's answer. One whose request was asked
// again since (it reads another text now) closes too: the approval was
// given on the text before. Either leaves a notice that says why and takes
// the keys typed for the popup.
//
// The details popup stays on its request; asked again meanwhile, a notice
// over it says so before any key can decide on the new text.
void close_popups_of_decided_requests(App& app) {
  auto& rq = app.requests;
  if (rq.popup == RequestsPopup::Detail && !rq.deciding.contains(rq.popup_id)) {
    const auto* r = rq.popup_item();
    if (r && r->status == RequestStatus::Pending && r->revision != rq.popup_revision) {
      leave_notice(app, app::Screen::Requests, kAskedAgainTitle, std::string(kAskedAgainText), r->id, r->revision);
      rq.popup_revision = r->revision;
    }
    return;
  }
  if (rq.popup != RequestsPopup::Password && rq.popup != RequestsPopup::WalletChoice) return;
  if (rq.approving_id.empty() || rq.deciding.contains(rq.approving_id)) return;
  const std::string id = rq.approving_id;
  const std::uint64_t shown = rq.approving_revision;
  const auto* r = rq.find(id);
  if (r && r->status == RequestStatus::Pending && r->revision == shown) return;
  const bool asked_again = r && r->status == RequestStatus::Pending;
  const NoticeCause cause = cause_of(r);
  rq_close_password_popup(app);
  if (asked_again) {
    leave_notice(app, app::Screen::Requests, kAskedAgainTitle, std::string(kAskedAgainText), id, shown);
    return;
  }
  leave_notice(app, app::Screen::Requests, cause.title,
               std::string(kRequestGonePrefix) + std::string(cause.why) + std::string(kNothingApprovedHere), id, shown);
}

// A key on this request's row met a row it was not pressed on (another
// request had just come under the cursor, or this one was asked again just
// before it, or since): nothing is decided or deleted, and the notice says
// which.
void leave_changed_notice(App& app, const zazu_db::StoredRequest& r, bool another) {
  if (another) {
    leave_row_changed_notice(app, app::Screen::Requests, kRowChangedTitle, std::string(kAnotherRequestText), r.id,
                             r.revision);
    return;
  }
  leave_row_changed_notice(app, app::Screen::Requests, kAskedAgainTitle, std::string(kChangedUnderKeyText), r.id,
                           r.revision);
}

}  // namespace

void refresh_requests(App& app) {
  ++app.requests.reloads;
  app::send_command(app, zazu_proto::cmd::ListRequests{}, std::string(),
                    [](App& app, app::Answer<zazu_proto::cmd::ListRequests> r) {
    auto& rq = app.requests;
    if (rq.reloads > 0) --rq.reloads;
    std::string previous = rq.selected_item() ? rq.selected_item()->id : std::string();
    const auto under_before = app::row_under_cursor(app, app::CursorList::Requests);
    // An open popup acts on one request (the one whose approval asks for a
    // password or a wallet, else the selected one): the selection stays on
    // it while new requests arrive, following paused until it closes.
    const bool held = rq.popup != RequestsPopup::Closed;
    if (held && (rq.popup == RequestsPopup::Password || rq.popup == RequestsPopup::WalletChoice) &&
        !rq.approving_id.empty())
      previous = rq.approving_id;
    if (held && (rq.popup == RequestsPopup::Detail || rq.popup == RequestsPopup::DeleteConfirm) && !rq.popup_id.empty())
      previous = rq.popup_id;
    if (held && rq.follow) {
      rq.scroll = rq.first_shown(rq.items.size());
      rq.follow = false;
      rq.follow_paused = true;
    } else if (!held && rq.follow_paused) {
      rq.follow = true;
      rq.follow_paused = false;
    }
    if (!r) {
      log_system_error(app, LogAction::Load, "Failed to load requests: " + r.error().text());
    } else {
      rq.explorer_links = explorer_links_of(*r);
      auto list = requests_of(std::move(*r));
      report_read_problems(app, "request", list.problems);
      in_time_order(list.items);
      rq.items = std::move(list.items);
      rq.pending_count = static_cast<std::size_t>(std::count_if(
          rq.items.begin(), rq.items.end(), [](const auto& i) { return i.status == RequestStatus::Pending; }));
    }
    rq.keep(rq.items.size(), previous, [&rq](std::size_t i) -> std::string_view { return rq.items[i].id; });
    if (rq.selected_item() && rq.selected_item()->id != previous) rq.detail_scroll = 0;
    // Whatever this read put under the cursor (a new arrival followed, the
    // request before gone, the same one asked again) stands from when the
    // screen shows it there; a decision waiting for the read does not go to
    // it.
    if (app::row_under_cursor(app, app::CursorList::Requests) != under_before && rq.deferred)
      rq.deferred->cursor_moved = true;
    if (r) {
      close_popups_of_decided_requests(app);
      retell_asked_again(app);
    }
    sync_dapp_proposals(app);
    if (rq.reloads == 0 && rq.deferred) {
      auto [id, approve, revision, cursor_moved] = std::move(*rq.deferred);
      rq.deferred.reset();
      // Only the request the human pressed the key on, only while it
      // waits, and only on the text it was pressed on: asked again
      // meanwhile, it is neither approved nor denied; nor is anything once
      // the list put another request under the cursor, which the screen
      // shows in its place.
      const auto it = std::find_if(rq.items.begin(), rq.items.end(), [&](const auto& i) { return i.id == id; });
      const auto* under = rq.selected_item();
      if (r && cursor_moved && under && under->id != id) {
        leave_changed_notice(app, *under, app::another_row(app, app::CursorList::Requests));
      } else if (r && it != rq.items.end() && it->status == RequestStatus::Pending && !rq.deciding.contains(id)) {
        if (it->revision != revision) leave_changed_notice(app, *it, false);
        else if (approve) approve_request(app, id, revision);
        else deny_request(app, id);
      }
    }
  });
}

namespace {

// Who a request waits for (proto/request_actions.hpp): the daemon routes
// ApproveRequest and DenyRequest by who holds the request, so only a dapp's
// session proposal, which is approved with the wallet it gets, is told apart.
using RequestAsker = zazu_proto::actions::Asker;

RequestAsker rq_asker_of_id(const App& app, const std::string& id) {
  for (const auto& r : app.requests.items)
    if (r.id == id) return zazu_proto::actions::asker_of(r.action);
  return RequestAsker::Agent;
}


}  // namespace

void rq_close_password_popup(App& app) {
  auto& rq = app.requests;
  rq.password.wipe();
  rq.password_error.reset();
  rq.approving_id.clear();
  rq.locked_wallet_id.clear();
  rq.popup = RequestsPopup::Closed;
}

namespace {

// What the approval came to, as the agent or the dapp got it: a signature, or
// the failure of the approved request itself.
void rq_report_outcome(App& app, const std::string& request_id, const zazu_proto::Approved& answer) {
  log_request(app, LogAction::Approve, request_id, "Request APPROVED");
  const auto& outcome = answer.outcome;
  if (!outcome) {
    set_notice(app, "Approved");
    return;
  }
  // What the daemon knows beside it, such as a dapp not told yet.
  const std::string aside = outcome->warning ? " (" + *outcome->warning + ")" : std::string();
  if (outcome->outcome_unknown.value_or(false)) {
    // Sent, and whether it landed is not known: not a failure.
    log_warn(app, "Approved request not confirmed: check the history");
    set_notice(app, "Approved, but not confirmed: check the history before trying again" + aside);
    return;
  }
  if (!outcome->ok) {
    const std::string error = outcome->error.value_or("");
    log_error(app, "Approved request failed: " + error);
    set_notice(app, "Approved, but it failed: " + error + aside);
    return;
  }
  if (outcome->signature) {
    const std::string& signature = *outcome->signature;
    log(app, "Approved request sent: " + signature);
    if (outcome->warning) {
      // Sent all the same: what could not be done beside it.
      log_warn(app, "Approved request " + *outcome->warning);
      set_notice(app, "Approved: " + *outcome->warning + " (signature " + signature.substr(0, 16) + "...)");
      return;
    }
    set_notice(app, "Approved: sent, signature " + signature.substr(0, 16) + "...");
    return;
  }
  // What the daemon knows beside it, such as a dapp's answer the relay took.
  if (outcome->warning) {
    set_notice(app, "Approved: " + *outcome->warning);
    return;
  }
  set_notice(app, "Approved");
}

void rq_submit_password(App& app);

// The daemon's answer to an approval: done, or the wallet is locked (the
// request keeps waiting and its password is asked for, unless it has none),
// or refused.
void rq_on_approval_answer(App& app, const std::string& request_id, std::uint64_t revision,
                           const app::Answer<zazu_proto::cmd::ApproveRequest>& r) {
  auto& rq = app.requests;
  rq.deciding.erase(request_id);
  if (r) {
    if (rq.popup == RequestsPopup::Password && rq.approving_id == request_id) rq_close_password_popup(app);
    rq_report_outcome(app, request_id, *r);
  } else if (r.error().password_required()) {
    const bool again = rq.popup == RequestsPopup::Password && rq.approving_id == request_id;
    rq.approving_id = request_id;
    rq.approving_revision = revision;
    rq.locked_wallet_id = r.error().wallet_id;
    rq.password.wipe();
    const auto* w = app.wallet_state.find(rq.locked_wallet_id);
    // A wallet made since the list was read: the list again, for its name.
    if (!w) refresh_wallets(app);
    if (!again && w && w->protection_level == zazu_wallet::ProtectionLevel::Cleartext &&
        rq.opened_without_password != request_id) {
      // A wallet without a password opens with the empty one, as a send from
      // the wallet screen does: nothing to ask.
      rq.opened_without_password = request_id;
      rq_submit_password(app);
      return;
    }
    if (!again) rq.password_error.reset();
    rq.popup = RequestsPopup::Password;
    return;
  } else {
    if (rq.popup == RequestsPopup::Password && rq.approving_id == request_id) {
      // The password was refused: asked for again, the request still waits.
      // (Refused for a text the request no longer reads: the list read
      // again closes the popup.)
      rq.password.wipe();
      rq.password_error = r.error().text();
      refresh_requests(app);
      return;
    }
    if (r.error().outcome_unknown) {
      // The approval reached the daemon and its answer was lost: what it ran
      // is not known here; the request's row tells once it is read again.
      log_warn(app, "Approval not confirmed: " + r.error().text() + " - check the request and the history");
      set_notice(app, "Approval not confirmed: " + r.error().text() + " - check the request and the history");
    } else {
      log_error(app, "Failed to approve request: " + r.error().text());
      // Refused (the request changed since it was shown, no longer waits,
      // ...): nothing ran, and the human reads why in the daemon's words.
      if (r.error().kind == app::CommandFailure::Kind::Daemon) {
        leave_notice(app, app::Screen::Requests, kNotApprovedTitle, r.error().text());
        app.closed_notices.back().nothing_closed = true;
      }
    }
  }
  refresh_requests(app);
}

// Sends the approval of a request as background work (an agent's or a
// dapp's signing request alike), naming the revision of its text the human
// approved.
void rq_send_approval(App& app, const std::string& request_id, std::uint64_t revision) {
  app.requests.deciding.insert(request_id);
  auto then = [request_id, revision](App& app, const app::Answer<zazu_proto::cmd::ApproveRequest>& r) {
    rq_on_approval_answer(app, request_id, revision, r);
  };
  zazu_proto::cmd::ApproveRequest a;
  a.request_id = request_id;
  a.revision = revision;
  app::send_command(app, std::move(a), "Approving request...", then, app::kDecisionTimeout);
}

void rq_send_denial(App& app, const std::string& request_id) {
  zazu_proto::cmd::DenyRequest a;
  a.request_id = request_id;
  app.requests.deciding.insert(request_id);
  app::send_command(
      app, std::move(a), "Denying request...",
      [request_id](App& app, app::Answer<zazu_proto::cmd::DenyRequest> r) {
        app.requests.deciding.erase(request_id);
        if (r) {
          log_request(app, LogAction::Deny, request_id, "Request DENIED");
          // Denied all the same: when its dapp is told.
          if (r->warning) set_notice(app, "Denied: " + *r->warning);
        } else {
          log_error(app, "Failed to deny request: " + r.error().text());
        }
        refresh_requests(app);
      },
      app::kDecisionTimeout);
}

}  // namespace

void approve_request(App& app, std::string request_id, std::uint64_t revision) {
  if (rq_asker_of_id(app, request_id) == RequestAsker::DappProposal) {
    // The session gets a wallet: the human names it first.
    app.requests.approving_id = std::move(request_id);
    app.requests.approving_revision = revision;
    app.requests.wallet_choice = 0;
    app.requests.popup = RequestsPopup::WalletChoice;
    return;
  }
  rq_send_approval(app, request_id, revision);
}

void deny_request(App& app, std::string request_id) { rq_send_denial(app, request_id); }

namespace {

// The password typed for a locked wallet: the wallet is unlocked and the
// request approved again.
void rq_submit_password(App& app) {
  auto& rq = app.requests;
  if (rq.approving_id.empty() || rq.deciding.contains(rq.approving_id)) return;
  const std::string id = rq.approving_id;
  const std::uint64_t revision = rq.approving_revision;
  zazu_base::SecretString password = std::move(rq.password);
  rq.password.wipe();
  zazu_proto::cmd::UnlockWallet unlock;
  unlock.wallet_id = rq.locked_wallet_id;
  unlock.password = std::string(password.view());
  password.wipe();
  rq.deciding.insert(id);
  app::send_command(app, std::move(unlock), "Unlocking wallet...", [id, revision](App& app, app::Answer<zazu_proto::cmd::UnlockWallet> r) {
    auto& rq = app.requests;
    rq.deciding.erase(id);
    if (!r) {
      if (rq.approving_id == id && (rq.popup == RequestsPopup::Password || rq.opened_without_password == id)) {
        // Refused (also the empty password of a wallet said to have none):
        // the password is asked for, the request still waits.
        rq.popup = RequestsPopup::Password;
        rq.password_error = r.error().text();
      } else {
        log_error(app, "Failed to unlock wallet: " + r.error().text());
      }
      return;
    }
    rq_send_approval(app, id, revision);
  });
}

void rq_password_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  if (app::is(key, KeyCode::Escape)) {
    rq_close_password_popup(app);
    set_notice(app, "Not approved: the wallet stays locked and the request is still waiting");
    return;
  }
  if (app::is(key, KeyCode::Enter)) {
    rq_submit_password(app);
    return;
  }
  if (app::is(key, KeyCode::Backspace)) {
    while (!rq.password.empty() && (static_cast<unsigned char>(rq.password.back()) & 0xC0) == 0x80) rq.password.pop_back();
    if (!rq.password.empty()) rq.password.pop_back();
    return;
  }
  if (key.code == KeyCode::Char && !(key.modifiers & zazu_term::kControl)) {
    std::string utf8;
    zazu_base::append_utf8(utf8, key.ch);
    rq.password.append(utf8.data(), utf8.size());
    zazu_base::secure_zero(utf8.data(), utf8.size());
  }
}

void rq_wallet_choice_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  const std::size_t n = app.wallet_state.wallets.size();
  if (app::is(key, KeyCode::Escape)) {
    rq.popup = RequestsPopup::Closed;
    rq.approving_id.clear();
    return;
  }
  if ((app::is(key, KeyCode::Down) || app::is_char(key, U'j')) && n > 0) {
    rq.wallet_choice = (rq.wallet_choice + 1) % n;
  } else if ((app::is(key, KeyCode::Up) || app::is_char(key, U'k')) && n > 0) {
    rq.wallet_choice = (rq.wallet_choice + n - 1) % n;
  } else if (app::is(key, KeyCode::Enter)) {
    if (rq.wallet_choice >= n) {
      set_notice(app, "No wallet selected");
      return;
    }
    const std::string id = rq.approving_id;
    const auto& w = app.wallet_state.wallets[rq.wallet_choice];
    rq.popup = RequestsPopup::Closed;
    rq.approving_id.clear();
    zazu_proto::cmd::WcApproveProposal a;
    a.request_id = id;
    a.wallet_id = w.id;
    rq.deciding.insert(id);
    app::send_command(
        app, std::move(a), "Connecting DApp...",
        [id, name = w.name](App& app, app::Answer<zazu_proto::cmd::WcApproveProposal> r) {
          app.requests.deciding.erase(id);
          if (r) {
            log_request(app, LogAction::Approve, id, "Request APPROVED");
            set_notice(app, "DApp session approved with wallet '" + name + "'");
            mark_proposal_approved(app, id);
          } else {
            log_error(app, "Failed to approve request: " + r.error().text());
          }
          refresh_requests(app);
        },
        app::kDecisionTimeout);
  }
}

}  // namespace

namespace {

// The explorer address of the selected request's signature, copied. True
// when the key was the explorer binding (handled, whatever the row).
bool explorer_key(App& app, const KeyEvent& key) {
  if (!app::matches(app.config.keybindings.explorer_url, key)) return false;
  auto& rq = app.requests;
  // The link the daemon built with the row (on the signing wallet's network).
  if (rq.selected < rq.items.size())
    if (auto it = rq.explorer_links.find(rq.items[rq.selected].id); it != rq.explorer_links.end()) {
      copy_to_clipboard(app, it->second);
      log(app, "Explorer URL copied: " + it->second);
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

// Whether the request under the cursor has been read (app/reading.hpp), for
// a key that approves, denies or deletes it. A key pressed before it stood
// there on screen, whatever put it there, was meant for what the screen
// showed before or pressed before the human could read it: it does nothing,
// and the notice says so and takes the keys after it.
bool cursor_row_stood(App& app) {
  if (app::row_read(app, app::CursorList::Requests, app::Clock::now())) return true;
  if (const auto* r = app.requests.selected_item())
    leave_changed_notice(app, *r, app::another_row(app, app::CursorList::Requests));
  return false;
}

// Approves or denies the request whose text is on screen, named by its id.
// While the list is reloading the decision waits for it and is sent then, to
// the same request, if it still waits; refused while a decision on it is on
// its way.
void decide(App& app, const std::string& id, bool approve) {
  auto& rq = app.requests;
  // The text on screen is the listed request's: an approval names its
  // revision.
  const auto* shown = rq.find(id);
  const std::uint64_t revision = shown ? shown->revision : 1;
  if (rq.reloads > 0) {
    rq.deferred = app::RequestsState::Deferred{id, approve, revision};
    set_notice(app, "The request list is reloading - the decision follows once it is read");
    return;
  }
  if (rq.deciding.contains(id)) {
    set_notice(app, "A decision on this request is already on its way");
    return;
  }
  if (approve) {
    approve_request(app, id, revision);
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
  if (app::is(key, KeyCode::Enter) && rq.selected_item()) {
    rq.popup = RequestsPopup::Detail;
    rq.popup_id = rq.selected_item()->id;
    rq.popup_revision = rq.selected_item()->revision;
    return;
  }
  // Approving, denying or deleting acts only on a request that has stood
  // under the cursor: the notice takes a key pressed as another came there
  // or it changed.
  const bool decides = selected_is_pending(app) && (app::matches(kb.approve, key) || app::matches(kb.deny, key));
  if ((decides || (app::matches(kb.delete_request, key) && rq.selected_item())) && !cursor_row_stood(app)) return;
  if (selected_is_pending(app)) {
    if (app::matches(kb.approve, key)) {
      decide(app, rq.selected_item()->id, true);
      return;
    }
    if (app::matches(kb.deny, key)) {
      decide(app, rq.selected_item()->id, false);
      return;
    }
  }
  if (app::matches(kb.delete_request, key) && rq.selected_item()) {
    rq.popup = RequestsPopup::DeleteConfirm;
    rq.popup_id = rq.selected_item()->id;
  }
}

void close_request_popup(app::RequestsState& rq) {
  rq.popup = RequestsPopup::Closed;
  rq.popup_id.clear();
}

// The details popup acts on the request it was opened on; once that request
// is gone (deleted elsewhere) only its way out is left. It holds the cursor
// on its request: a key there decides only once the request has stood under
// the cursor, as on the list.
void detail_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  const auto& kb = app.config.keybindings;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'q')) {
    close_request_popup(rq);
    rq.detail_scroll = 0;
    return;
  }
  const auto* held = rq.popup_item();
  if (!held) return;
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
  if (held->status == RequestStatus::Pending) {
    if (app::matches(kb.approve, key) || app::matches(kb.deny, key)) {
      if (!cursor_row_stood(app)) return;
      const std::string id = held->id;
      if (rq.reloads == 0) close_request_popup(rq);
      decide(app, id, app::matches(kb.approve, key));
      return;
    }
  } else if (app::matches(kb.delete_request, key)) {
    if (!cursor_row_stood(app)) return;
    rq.popup = RequestsPopup::DeleteConfirm;
  }
}

// The delete confirmation deletes the request it was opened on, or nothing.
void delete_confirm_key(App& app, const KeyEvent& key) {
  auto& rq = app.requests;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'n') || app::is_char(key, U'N') || app::is_char(key, U'q') ||
      app::is_char(key, U'Q')) {
    close_request_popup(rq);
    return;
  }
  if (!(app::is(key, KeyCode::Enter) || app::is_char(key, U'y') || app::is_char(key, U'Y'))) return;
  const auto* held = rq.popup_item();
  if (!held) return;
  const auto req = *held;
  close_request_popup(rq);
  zazu_proto::cmd::DeleteRequest a;
  a.request_id = req.id;
  app::send_command(app, std::move(a), "Deleting request...", [req](App& app, app::Answer<zazu_proto::cmd::DeleteRequest> r) {
    if (!r) {
      log_error(app, "Failed to delete request: " + r.error().text());
    } else {
      log(app, "Deleted request: " + req.id + " (action: " + req.action + ", status: " +
                   std::string(zazu_wallet::debug_name(req.status)) + ")");
    }
    refresh_requests(app);
  });
}

}  // namespace

// The key handlers of the screen's views, as their records name them: key
// presses only (a lone modifier or a release does nothing).
void handle_requests_list_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) requests_list_key(app, key);
}
void handle_request_detail_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) detail_key(app, key);
}
void handle_request_delete_confirm_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) delete_confirm_key(app, key);
}
void handle_request_password_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) rq_password_key(app, key);
}
void handle_request_wallet_choice_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) rq_wallet_choice_key(app, key);
}

}  // namespace zazu_tui::handlers
