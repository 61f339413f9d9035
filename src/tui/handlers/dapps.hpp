#pragma once
// The DApps screen's lists beyond its keys: the proposals taken from the
// requests list, the sessions the daemon keeps, and the daemon's
// WalletConnect events.
#include "proto/events.hpp"
#include "tui/app/app.hpp"

namespace zazu_tui::handlers {

// The proposals waiting for the human: the pending session proposal
// rows of the requests list, each with what its announcement said.
void sync_dapp_proposals(app::App& app);
// The settled sessions, as the daemon stored them.
void reload_dapp_sessions(app::App& app);
// A session proposal (by its request id) was approved: its pairing's row
// reads connected, no longer proposed.
void mark_proposal_approved(app::App& app, const std::string& request_id);
// After the pairing offers aged (or anything else changed the list): an
// open popup stays on the item it was opened on, and closes with a notice
// once that item is gone; the selection stays in range.
void dapp_list_changed(app::App& app);
// One "wc_session_event".
void apply_wc_event(app::App& app, const zazu_proto::event::WcSessionEvent& e);

}  // namespace zazu_tui::handlers
