// The DApps screen: pairing offers, session proposals and sessions, and one
// key handler per open popup. Commands go to the daemon, which hands them to
// its WalletConnect side; the screen says "Pairing...", "Approved" or
// "Disconnected" only once the daemon has answered so, and leaves the list
// as it was when it could not.
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "proto/request_actions.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/reading.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/dapps.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/notice.hpp"

namespace zazu_tui::handlers {

using app::DappsPopup;
using app::PairingStatus;
using app::WcState;
using ItemKind = WcState::ItemKind;
using zazu_term::KeyCode;

namespace {

// The screen's message line; a failure is drawn as one.
void dh_set_status(app::WcState& wc, std::string text, bool error) {
  wc.status_message = std::move(text);
  wc.status_error = error;
}

}  // namespace

namespace {

// A clock set before 1970 gives 0, since a negative number cast to unsigned would become a huge
// time.
std::uint64_t dh_unix_now() {
  const auto t = zazu_base::utc_now();
  return t.seconds < 0 ? 0 : static_cast<std::uint64_t>(t.seconds);
}

// The first eight characters of a topic (never inside a character).
std::string dh_topic8(std::string_view topic) {
  // Each decode moves `pos` past one whole character, so the cut falls between characters. A topic
  // of fewer than eight is returned whole.
  std::size_t pos = 0, count = 0;
  while (pos < topic.size() && count < 8) {
    (void)zazu_base::decode_utf8(topic, pos);
    ++count;
  }
  return std::string(topic.substr(0, pos));
}

// `selected` counts through one list made of the pairings, then the proposals, then the sessions.
// With 2 pairings, 1 proposal and 3 sessions there are 6 rows, and the first session is row 3.
std::size_t dh_dapp_total(const WcState& wc) { return wc.pairings.size() + wc.proposals.size() + wc.sessions.size(); }

// Whether the open popup holds an item (`WcState::held`).
bool dh_popup_holds(const WcState& wc) {
  // The popup is tested as well as `held`, because closing a popup with Esc leaves `held` filled.
  // Without that test an item held earlier would still steer the selection.
  switch (wc.popup) {
    case DappsPopup::PairingDetail:
    case DappsPopup::ProposalDetail:
    case DappsPopup::WalletSelect:
    case DappsPopup::SessionDetail:
    case DappsPopup::DisconnectConfirm: return wc.held.kind != ItemKind::None;
    case DappsPopup::None:
    case DappsPopup::Pair: return false;
  }
  return false;
}

// Where the held item is in the list, if it is still listed.
std::optional<std::size_t> dh_index_of_held(const WcState& wc) {
  // The offsets follow the list's order: with 2 pairings and 1 proposal, the session at index 1 of
  // its own vector is row 2 + 1 + 1 = 4.
  const std::size_t p = wc.pairings.size(), q = wc.proposals.size();
  const auto at = [](const auto& items, auto same) -> std::optional<std::size_t> {
    const auto it = std::find_if(items.begin(), items.end(), same);
    if (it == items.end()) return std::nullopt;
    return static_cast<std::size_t>(it - items.begin());
  };
  const std::string& id = wc.held.id;
  std::optional<std::size_t> i;
  switch (wc.held.kind) {
    case ItemKind::Pairing: return at(wc.pairings, [&](const auto& x) { return x.id == id; });
    case ItemKind::Proposal:
      i = at(wc.proposals, [&](const auto& x) { return x.request_id == id; });
      return i ? std::optional<std::size_t>(p + *i) : std::nullopt;
    case ItemKind::Session:
      i = at(wc.sessions, [&](const auto& x) { return x.topic == id; });
      return i ? std::optional<std::size_t>(p + q + *i) : std::nullopt;
    case ItemKind::None: break;
  }
  return std::nullopt;
}

// The selected item becomes the one the popup opened now holds.
void dh_hold_selected(WcState& wc) {
  // The id and the name are copied into `held`, since the item may have left its vector by the
  // time dh_close_held has to name it in the notice.
  const auto sel = wc.selected_item();
  // With nothing selected this leaves the kind at None, and dh_popup_holds then reports that
  // nothing is held.
  wc.held = {};
  switch (sel.kind) {
    case ItemKind::Pairing: {
      const auto& x = wc.pairings[sel.index];
      // A pairing has no name until a proposal arrives on it; until then the start of its topic
      // stands in.
      wc.held = {ItemKind::Pairing, x.id, x.dapp_name.value_or(dh_topic8(x.id))};
      break;
    }
    case ItemKind::Proposal: {
      const auto& x = wc.proposals[sel.index];
      wc.held = {ItemKind::Proposal, x.request_id, x.metadata.name};
      break;
    }
    case ItemKind::Session: {
      const auto& x = wc.sessions[sel.index];
      wc.held = {ItemKind::Session, x.topic, x.peer_name};
      break;
    }
    case ItemKind::None: break;
  }
}

// The item the open popup holds is gone: the popup closes, and a notice
// says why and takes the keys typed for it.
void dh_close_held(App& app) {
  auto& wc = app.wc_state;
  // Moved out first, because the state is reset before the notice is written and the text still
  // needs the name.
  const WcState::Held held = std::move(wc.held);
  wc.held = {};
  wc.popup = DappsPopup::None;
  wc.disconnect_topic.reset();
  switch (held.kind) {
    case ItemKind::Pairing:
      leave_notice(app, app::Screen::DApps, kPairingGoneTitle,
                   std::string(kPairingGonePrefix) + held.name + std::string(kPairingGoneSuffix));
      return;
    case ItemKind::Proposal: {
      // The request with the held id is looked up for the reason the proposal went, which gives
      // the notice its title and part of its text.
      const NoticeCause cause = cause_of(app.requests.find(held.id));
      leave_notice(app, app::Screen::DApps, cause.title,
                   std::string(kProposalGonePrefix) + held.name + std::string(kProposalGoneMiddle) +
                       std::string(cause.why) + std::string(kNothingApprovedHere));
      return;
    }
    case ItemKind::Session:
      leave_notice(app, app::Screen::DApps, kSessionEndedTitle,
                   std::string(kSessionEndedPrefix) + held.name + std::string(kSessionEndedSuffix));
      return;
    case ItemKind::None: return;
  }
}

// Whether the row under the cursor has been read (app/reading.hpp), for a
// key that acts on it (on the list, or in a popup opened on it). One that
// had not stood there on screen, whatever put it there, was not: a key
// acting on it was meant for what the screen showed before, or pressed
// before the human could read it. It does nothing, and the notice says so
// and takes the keys after it.
bool dh_row_read(App& app) {
  if (app::row_read(app, app::CursorList::Dapps, app::Clock::now())) return true;
  leave_row_changed_notice(app, app::Screen::DApps, kRowChangedTitle, std::string(kRowChangedText));
  return false;
}

// After the list changed: an open popup stays on the item it holds (and
// closes once that item is gone); the selection stays in range.
void dh_clamp_dapp_selection(App& app) {
  auto& wc = app.wc_state;
  // Keys in a popup act on `selected`, not on `held`, so the two must name the same item. If a
  // session is held on row 4 and a pairing above it goes, the session is now row 3 and `selected`
  // becomes 3.
  if (dh_popup_holds(wc)) {
    if (const auto at = dh_index_of_held(wc)) {
      wc.selected = *at;
    } else {
      dh_close_held(app);
    }
  }
  // Still needed after a popup was closed above: its item is gone, and `selected` may point past
  // the end.
  const std::size_t total = dh_dapp_total(wc);
  if (total == 0) {
    wc.selected = 0;
  } else if (wc.selected >= total) {
    wc.selected = total - 1;
  }
}

// After the sessions changed: a pairing shown as connected whose last
// session ended is connected no more, and its row goes.
void dh_mark_paired_sessions(WcState& wc) {
  // This only sets the flag. It lets dh_sessions_changed tell a pairing whose sessions have ended
  // from one just connected whose session is not loaded yet; both have no session in the list.
  for (auto& p : wc.pairings)
    if (std::any_of(wc.sessions.begin(), wc.sessions.end(), [&p](const auto& s) { return s.pairing_topic == p.id; }))
      p.had_session = true;
}

// To be called after `sessions` changed. It marks before it erases, so a pairing whose first
// session has just appeared is flagged for the day that session ends.
void dh_sessions_changed(App& app) {
  auto& wc = app.wc_state;
  dh_mark_paired_sessions(wc);
  std::erase_if(wc.pairings, [&wc](const app::PairingInfo& p) {
    // A connected pairing without `had_session` is kept: approval marks it connected before its
    // session is read from the database.
    return p.status == PairingStatus::Connected && p.had_session &&
           std::none_of(wc.sessions.begin(), wc.sessions.end(), [&p](const auto& s) { return s.pairing_topic == p.id; });
  });
  dh_clamp_dapp_selection(app);
}

// Removes by request id, since rows may have moved between sending the command and its answer. If
// an open popup still holds this proposal, the clamp closes it and leaves a notice.
void dh_remove_proposal(App& app, const std::string& request_id) {
  auto& wc = app.wc_state;
  std::erase_if(wc.proposals, [&](const auto& p) { return p.request_id == request_id; });
  dh_clamp_dapp_selection(app);
}

void dh_reject_selected_proposal(App& app) {
  auto& wc = app.wc_state;
  const auto sel = wc.selected_item();
  if (sel.kind != ItemKind::Proposal) return;
  // Copied, because the callback needs the name and the id after the list may have changed. The
  // row stays until the daemon confirms, so a failed rejection can be tried again.
  const auto p = wc.proposals[sel.index];
  zazu_proto::cmd::WcRejectProposal a;
  a.request_id = p.request_id;
  app::send_command(app, std::move(a), "Rejecting proposal...", [p](App& app, app::Answer<zazu_proto::cmd::WcRejectProposal> r) {
    if (!r) {
      log_error(app, "WC: failed to reject the proposal from " + p.metadata.name + ": " + r.error().text());
      dh_set_status(app.wc_state, "Reject failed: " + r.error().text(), true);
      return;
    }
    log_info(app, "WC: rejected proposal from " + p.metadata.name);
    dh_remove_proposal(app, p.request_id);
    refresh_requests(app);
  });
}

// Takes the row off this screen's list; no command goes to the daemon.
void dh_remove_selected_pairing(App& app) {
  auto& wc = app.wc_state;
  const auto sel = wc.selected_item();
  if (sel.kind != ItemKind::Pairing) return;
  log_info(app, "WC [" + dh_topic8(wc.pairings[sel.index].id) + "]: pairing removed");
  wc.pairings.erase(wc.pairings.begin() + static_cast<std::ptrdiff_t>(sel.index));
  dh_clamp_dapp_selection(app);
}

void dh_ask_disconnect_selected(App& app) {
  auto& wc = app.wc_state;
  const auto sel = wc.selected_item();
  if (sel.kind != ItemKind::Session) return;
  // The topic is fixed here, and the confirmation acts on it and not on whatever row is selected
  // by then.
  wc.disconnect_topic = wc.sessions[sel.index].topic;
  wc.popup = DappsPopup::DisconnectConfirm;
  dh_hold_selected(wc);
}

// The popup starts at the top, whatever the previous one was scrolled to. The item must be
// selected before this call, as dh_hold_selected reads the selection.
void dh_open_detail(WcState& wc, DappsPopup popup) {
  wc.detail_scroll = 0;
  wc.popup = popup;
  dh_hold_selected(wc);
}

// Moving returns at once; the other keys then act on the item under the cursor.
void dh_dapps_list_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  const auto& kb = app.config.keybindings;
  const std::size_t total = dh_dapp_total(wc);
  if ((app::is_char(key, U'j') || app::is(key, KeyCode::Down)) && total > 0) {
    wc.selected = (wc.selected + 1) % total;
    return;
  }
  if ((app::is_char(key, U'k') || app::is(key, KeyCode::Up)) && total > 0) {
    // Adding `total` first keeps the unsigned subtraction from going below zero: with 3 rows, row
    // 0 moves to (3 + 0 - 1) % 3 = 2. The inner modulo brings a number past the end back into
    // range.
    wc.selected = (total + wc.selected % total - 1) % total;
    return;
  }
  const auto sel = wc.selected_item();
  // Approving, rejecting and disconnecting act only on a row that has stood
  // under the cursor: the notice takes a key pressed as the row changed.
  const bool acts = sel.kind == ItemKind::Proposal ? app::matches(kb.approve, key) || app::matches(kb.deny, key)
                                                   : sel.kind != ItemKind::None && app::matches(kb.dapp_disconnect, key);
  // Enter is not among these keys: it only opens the details, where the acting keys ask
  // dh_row_read themselves.
  if (acts && !dh_row_read(app)) return;
  if (app::matches(kb.dapp_pair, key)) {
    wc.uri_input.clear();
    wc.popup = DappsPopup::Pair;
  } else if (app::matches(kb.approve, key)) {
    // Approving from the list opens the details first. The command is sent only after a wallet has
    // been chosen there.
    if (sel.kind == ItemKind::Proposal) dh_open_detail(wc, DappsPopup::ProposalDetail);
  } else if (app::matches(kb.deny, key)) {
    dh_reject_selected_proposal(app);
  } else if (app::matches(kb.dapp_disconnect, key)) {
    if (sel.kind == ItemKind::Pairing) dh_remove_selected_pairing(app);
    if (sel.kind == ItemKind::Session) dh_ask_disconnect_selected(app);
  } else if (app::is(key, KeyCode::Enter)) {
    switch (sel.kind) {
      case ItemKind::Pairing: dh_open_detail(wc, DappsPopup::PairingDetail); break;
      case ItemKind::Proposal: dh_open_detail(wc, DappsPopup::ProposalDetail); break;
      case ItemKind::Session: dh_open_detail(wc, DappsPopup::SessionDetail); break;
      case ItemKind::None: break;
    }
  }
}

// Lists the offer at once as Connecting, then sends the URI. The answer moves the row on to
// Waiting or takes it away.
void dh_start_pairing(App& app) {
  auto& wc = app.wc_state;
  // Copied into its own string, since the input is cleared before the text is used.
  const std::string uri(zazu_base::trim_white_space(wc.uri_input.value()));
  wc.popup = DappsPopup::None;
  wc.uri_input.clear();
  if (uri.size() < 3 || !uri.starts_with("wc:")) {
    log_warn(app, "WC: invalid pairing URI (must start with wc:)");
    dh_set_status(wc, "Invalid URI: must start with wc:", true);
    return;
  }
  // The topic is what stands between "wc:" and the first '@': "wc:abc@2" gives "abc". Without an
  // '@' the whole rest is taken. It becomes the row's id, by which the answer and later events
  // find the row.
  std::string topic = uri.substr(3);
  if (auto at = topic.find('@'); at != std::string::npos) topic.resize(at);
  app::PairingInfo p;
  p.id = topic;
  p.status = PairingStatus::Connecting;
  p.started_at = dh_unix_now();
  wc.pairings.push_back(p);
  dh_clamp_dapp_selection(app);
  zazu_proto::cmd::WcConnect a;
  a.uri = uri;
  app::send_command(app, std::move(a), "Pairing...", [topic](App& app, app::Answer<zazu_proto::cmd::WcConnect> r) {
    auto& wc = app.wc_state;
    // Found again by topic: other rows may have come or gone while the command ran, or this one
    // may have been removed.
    auto it = std::find_if(wc.pairings.begin(), wc.pairings.end(), [&](const auto& p) { return p.id == topic; });
    if (!r) {
      // Nothing was paired: the offer goes and the daemon's reason shows.
      if (it != wc.pairings.end()) wc.pairings.erase(it);
      dh_clamp_dapp_selection(app);
      log_error(app, "WC [" + dh_topic8(topic) + "]: pairing failed: " + r.error().text());
      dh_set_status(wc, "Pairing failed: " + r.error().text(), true);
      return;
    }
    // Only a row still Connecting moves on. An event may have arrived before this answer and made
    // it Proposed or Failed, and that must not be overwritten.
    if (it != wc.pairings.end() && it->status == PairingStatus::Connecting) it->status = PairingStatus::Waiting;
    dh_clamp_dapp_selection(app);
    log_info(app, "WC [" + dh_topic8(topic) + "]: pairing initiated");
    dh_set_status(wc, "Pairing...", false);
  });
}

// The paste binding is tested before the field gets the key. Other keys, j and k included, are
// typed into the URI, so nothing here scrolls or moves.
void dh_dapps_pair_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  if (app::matches(app.config.keybindings.clipboard_paste, key)) {
    if (!app.clipboard) return;
    if (auto text = app.clipboard->get_text()) wc.uri_input.insert_text(*text);
    return;
  }
  if (app::is(key, KeyCode::Enter)) {
    dh_start_pairing(app);
  } else if (app::is(key, KeyCode::Escape)) {
    wc.popup = DappsPopup::None;
    wc.uri_input.clear();
  } else {
    wc.uri_input.handle(key);
  }
}

// Returns true when it took the key; the details handlers call it first and stop then. The offset
// knows nothing of the text's length: it stops at 0 and at SIZE_MAX instead of wrapping round.
// PageUp from 7 gives 2, and from 3 gives 0.
bool dh_scroll_key(WcState& wc, const KeyEvent& key) {
  if (app::is_char(key, U'j') || app::is(key, KeyCode::Down)) {
    if (wc.detail_scroll < SIZE_MAX) ++wc.detail_scroll;
  } else if (app::is_char(key, U'k') || app::is(key, KeyCode::Up)) {
    if (wc.detail_scroll > 0) --wc.detail_scroll;
  } else if (app::is(key, KeyCode::PageDown)) {
    wc.detail_scroll = wc.detail_scroll > SIZE_MAX - 5 ? SIZE_MAX : wc.detail_scroll + 5;
  } else if (app::is(key, KeyCode::PageUp)) {
    wc.detail_scroll = wc.detail_scroll > 5 ? wc.detail_scroll - 5 : 0;
  } else {
    return false;
  }
  return true;
}

// A details popup's keys that act on the item it holds (approving,
// rejecting, disconnecting, removing) act only on one read: as on the list,
// its row stands from when the popup first drew it, unless it was read on
// the list before.
void dh_pairing_detail_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  if (dh_scroll_key(wc, key)) return;
  if (app::matches(app.config.keybindings.dapp_disconnect, key)) {
    if (!dh_row_read(app)) return;
    // Closed first: the pairing it held goes by this key, not on its own.
    wc.popup = DappsPopup::None;
    dh_remove_selected_pairing(app);
  } else if (app::is(key, KeyCode::Escape)) {
    wc.popup = DappsPopup::None;
  }
}

void dh_session_detail_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  if (dh_scroll_key(wc, key)) return;
  if (app::matches(app.config.keybindings.dapp_disconnect, key)) {
    if (!dh_row_read(app)) return;
    // The question takes the place of the details popup; answering no brings the details back.
    dh_ask_disconnect_selected(app);
  } else if (app::is(key, KeyCode::Escape)) {
    wc.popup = DappsPopup::None;
  }
}

void dh_proposal_detail_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  const auto& kb = app.config.keybindings;
  if (dh_scroll_key(wc, key)) return;
  if (app::is(key, KeyCode::Enter) || app::matches(kb.approve, key)) {
    if (!dh_row_read(app)) return;
    // `held` is left as it is, so the wallet choice still follows the same proposal and closes if
    // that goes. The choice starts on the first wallet each time.
    wc.wallet_selected = 0;
    wc.popup = DappsPopup::WalletSelect;
  } else if (app::matches(kb.deny, key)) {
    if (!dh_row_read(app)) return;
    // Sent while the selection still names this proposal. The popup is closed before the answer
    // arrives, so removing the row then does not leave a notice that the proposal has gone.
    dh_reject_selected_proposal(app);
    wc.popup = DappsPopup::None;
  } else if (app::is(key, KeyCode::Escape) || app::matches(kb.quit, key)) {
    wc.popup = DappsPopup::None;
  }
}

// Chooses the wallet for the held proposal and sends the approval on Enter. Esc goes one step
// back, to the proposal's details.
void dh_wallet_selection_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  const auto& wallets = app.wallet_state.wallets;
  const std::size_t w = wallets.size();
  if ((app::is_char(key, U'j') || app::is(key, KeyCode::Down)) && w > 0) {
    wc.wallet_selected = (wc.wallet_selected + 1) % w;
  } else if ((app::is_char(key, U'k') || app::is(key, KeyCode::Up)) && w > 0) {
    wc.wallet_selected = (w + wc.wallet_selected % w - 1) % w;
  } else if (app::is(key, KeyCode::Escape)) {
    wc.popup = DappsPopup::ProposalDetail;
  } else if (app::is(key, KeyCode::Enter)) {
    const auto sel = wc.selected_item();
    // Covers an empty wallet list (0 >= 0) as well as one that became shorter while the popup was
    // open.
    if (wc.wallet_selected >= w) {
      dh_set_status(wc, "No wallet selected", true);
      wc.popup = DappsPopup::None;
      return;
    }
    // Closed before the command goes out, so the proposal's removal after a successful answer is
    // not reported as something that happened on its own.
    wc.popup = DappsPopup::None;
    if (sel.kind != ItemKind::Proposal) return;
    const auto p = wc.proposals[sel.index];
    const auto& wallet = wallets[wc.wallet_selected];
    zazu_proto::cmd::WcApproveProposal a;
    a.request_id = p.request_id;
    a.wallet_id = wallet.id;
    // Sent with the 120-second decision limit in place of the usual 15, since the daemon answers
    // only once the approval has been carried out.
    app::send_command(
        app, std::move(a), "Approving proposal...",
        [p](App& app, app::Answer<zazu_proto::cmd::WcApproveProposal> r) {
          auto& wc = app.wc_state;
          if (!r) {
            log_error(app, "WC: failed to approve the proposal from " + p.metadata.name + ": " + r.error().text());
            dh_set_status(wc, "Approve failed: " + r.error().text(), true);
            return;
          }
          log_info(app, "WC: approved proposal from " + p.metadata.name);
          dh_set_status(wc, "Approved: connecting to " + p.metadata.name + "...", false);
          // Must come before dh_remove_proposal: it finds the pairing through the proposal's own
          // entry, which the next call erases.
          mark_proposal_approved(app, p.request_id);
          dh_remove_proposal(app, p.request_id);
          refresh_requests(app);
          reload_dapp_sessions(app);
        },
        app::kDecisionTimeout);
  }
}

// Yes sends the disconnect for the stored topic; no forgets the topic and goes back.
void dh_disconnect_confirm_key(App& app, const KeyEvent& key) {
  auto& wc = app.wc_state;
  const auto& kb = app.config.keybindings;
  if (app::matches(kb.approve, key) || app::is(key, KeyCode::Enter)) {
    // Closed first, so that the session's removal later does not find a popup holding it and leave
    // a "session ended" notice.
    wc.popup = DappsPopup::None;
    if (!wc.disconnect_topic) return;
    const std::string topic = *wc.disconnect_topic;
    wc.disconnect_topic.reset();
    // Looked up now, because the session may have left the list when the answer is reported. It
    // stays empty if the topic is no longer listed.
    std::string name;
    for (const auto& s : wc.sessions)
      if (s.topic == topic) {
        name = s.peer_name;
        break;
      }
    zazu_proto::cmd::WcDisconnect a;
    a.topic = topic;
    app::send_command(app, std::move(a), "Disconnecting...", [topic, name](App& app, app::Answer<zazu_proto::cmd::WcDisconnect> r) {
      auto& wc = app.wc_state;
      if (!r) {
        log_error(app, "WC: failed to disconnect from " + name + ": " + r.error().text());
        dh_set_status(wc, "Disconnect failed: " + r.error().text(), true);
        return;
      }
      // Before the erase: a pairing not yet flagged would otherwise lose its last session
      // unnoticed, and dh_sessions_changed would keep its row.
      dh_mark_paired_sessions(wc);
      std::erase_if(wc.sessions, [&](const auto& s) { return s.topic == topic; });
      dh_sessions_changed(app);
      log_info(app, "WC: disconnected from " + name);
      dh_set_status(wc, "Disconnected from " + name, false);
    });
  } else if (app::matches(kb.deny, key) || app::is(key, KeyCode::Escape) || app::matches(kb.quit, key)) {
    wc.disconnect_topic.reset();
    // Goes back to the session's details, also when the question was opened straight from the
    // list. If no session is selected, it goes to the list.
    wc.popup = wc.selected_item().kind == ItemKind::Session ? DappsPopup::SessionDetail : DappsPopup::None;
  }
}

}  // namespace

// The key handlers of the screen's views, as their records name them: key
// presses only (a lone modifier or a release does nothing).
void handle_dapps_list_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_dapps_list_key(app, key);
}
void handle_dapp_pair_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_dapps_pair_key(app, key);
}
void handle_dapp_pairing_detail_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_pairing_detail_key(app, key);
}
void handle_dapp_proposal_detail_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_proposal_detail_key(app, key);
}
void handle_dapp_wallet_select_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_wallet_selection_key(app, key);
}
void handle_dapp_session_detail_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_session_detail_key(app, key);
}
void handle_dapp_disconnect_confirm_key(App& app, const KeyEvent& key) {
  if (app::combo_of(key)) dh_disconnect_confirm_key(app, key);
}

// Marks the pairing behind a proposal as connected. The proposal must still be listed. One without
// a pairing topic changes nothing, and a pairing in any state but Proposed is left alone.
void mark_proposal_approved(App& app, const std::string& request_id) {
  auto& wc = app.wc_state;
  const auto p = std::find_if(wc.proposals.begin(), wc.proposals.end(),
                              [&](const auto& x) { return x.request_id == request_id; });
  if (p == wc.proposals.end() || p->pairing_topic.empty()) return;
  for (auto& pairing : wc.pairings)
    if (pairing.id == p->pairing_topic && pairing.status == PairingStatus::Proposed) pairing.status = PairingStatus::Connected;
  dh_clamp_dapp_selection(app);
}

// Rebuilds the proposals from the pending requests, in the requests' order. A proposal whose
// request was decided or removed drops out, and the clamp at the end closes a popup that held it.
void sync_dapp_proposals(App& app) {
  auto& wc = app.wc_state;
  std::vector<app::PendingWcProposal> next;
  for (const auto& r : app.requests.items) {
    if (r.action != zazu_proto::actions::kWcSessionProposal || r.status != zazu_wallet::RequestStatus::Pending) continue;
    auto known = std::find_if(wc.proposals.begin(), wc.proposals.end(), [&](const auto& p) { return p.request_id == r.id; });
    if (known != wc.proposals.end()) {
      // Keeps the entry with the dapp details it already has. It is copied, not moved, because
      // later rounds search the old list by request id.
      next.push_back(*known);
      continue;
    }
    app::PendingWcProposal p;
    if (!wc.seen_proposals.empty()) {
      p = std::move(wc.seen_proposals.front());
      wc.seen_proposals.erase(wc.seen_proposals.begin());
    } else {
      // With no announcement to draw on, the row still needs a name. Its pairing topic stays
      // empty, so approving it marks no pairing.
      p.metadata.name = "DApp";
    }
    p.request_id = r.id;
    p.description = r.description;
    next.push_back(std::move(p));
  }
  wc.proposals = std::move(next);
  dh_clamp_dapp_selection(app);
}

// Reads the active sessions straight from the database, without a command to the daemon. Without
// services or that database it does nothing, and on a failed read the old list stays.
void reload_dapp_sessions(App& app) {
  if (!app.services || !app.services->wc_sessions) return;
  auto rows = app.services->wc_sessions->list_active(static_cast<std::int64_t>(dh_unix_now()));
  if (!rows) {
    log_error(app, "Failed to load DApp sessions: " + rows.error().text());
    return;
  }
  auto& wc = app.wc_state;
  wc.sessions.clear();
  for (auto& row : *rows) {
    // The row's key bytes are overwritten with zeros; the entry built below takes nothing from
    // them.
    std::fill(row.sym_key.begin(), row.sym_key.end(), std::uint8_t{0});
    // Negative times become 0 before the cast, which would turn -1 into 18446744073709551615.
    wc.sessions.push_back(app::DappSession{row.topic, row.peer_name, row.peer_url, row.wallet_address,
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(row.expiry, 0)),
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(row.created_at, 0)),
                                           row.pairing_topic});
  }
  dh_sessions_changed(app);
}

// Applies one event from the daemon to the lists. An event of a type not handled here changes no
// list; the selection is still checked at the end.
void apply_wc_event(App& app, const zazu_proto::event::WcSessionEvent& e) {
  auto& wc = app.wc_state;
  const auto text = [](const std::optional<std::string>& v) { return v.value_or(std::string()); };
  if (e.type == "SessionProposed") {
    // The announcement carries the dapp's details but is not a row yet. It waits in
    // `seen_proposals` until sync_dapp_proposals meets a new pending request.
    app::PendingWcProposal p;
    p.pairing_topic = text(e.pairing_topic);
    if (e.proposer) {
      p.metadata.name = e.proposer->name;
      p.metadata.description = e.proposer->description;
      p.metadata.url = e.proposer->url;
      p.metadata.icons = e.proposer->icons;
    }
    p.required_methods = e.required_methods.value_or(std::vector<std::string>{});
    p.required_chains = e.required_chains.value_or(std::vector<std::string>{});
    p.optional_methods = e.optional_methods.value_or(std::vector<std::string>{});
    if (e.id) p.id = *e.id;
    // The pairing's row can show the dapp's name from here on, in place of its topic.
    for (auto& pairing : wc.pairings) {
      if (pairing.id == p.pairing_topic) {
        pairing.status = PairingStatus::Proposed;
        pairing.dapp_name = p.metadata.name;
      }
    }
    wc.seen_proposals.push_back(std::move(p));
    // At most a few kept: an announcement no row ever takes is dropped.
    if (wc.seen_proposals.size() > 16) wc.seen_proposals.erase(wc.seen_proposals.begin());
  } else if (e.type == "PairingFailed") {
    const std::string topic = text(e.topic);
    for (auto& pairing : wc.pairings) {
      if (pairing.id == topic) {
        pairing.status = PairingStatus::Failed;
        pairing.failure = text(e.error);
        // Shown where the person looks, not only in the logs.
        dh_set_status(wc, "Pairing failed: " + pairing.failure, true);
      }
    }
  } else if (e.type == "SessionSettled") {
    for (auto& pairing : wc.pairings)
      if (pairing.status == PairingStatus::Proposed) pairing.status = PairingStatus::Connected;
    // The session's row comes from the database, not from the event.
    reload_dapp_sessions(app);
  } else if (e.type == "SessionDeleted") {
    const std::string topic = text(e.topic);
    // Before the erase, for the same reason as after a disconnect: a pairing must be flagged while
    // its session is still listed.
    dh_mark_paired_sessions(wc);
    std::erase_if(wc.sessions, [&](const auto& s) { return s.topic == topic; });
    dh_sessions_changed(app);
  }
  // A pairing offer's row says what became of it.
  dh_clamp_dapp_selection(app);
}

// Lets code outside this file that changed the lists bring the selection and the open popup back
// in line.
void dapp_list_changed(App& app) { dh_clamp_dapp_selection(app); }

}  // namespace zazu_tui::handlers
