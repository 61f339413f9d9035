#pragma once
// Settled sessions kept across daemon runs in the `wc_sessions` table: the
// row form of a session both ways, and the restore run once when the
// WalletConnect actor starts. The session key is stored only in the
// database (owner-only file) and never logged.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>

#include "db/history.hpp"
#include "wc/session.hpp"

namespace zazu_wc::storage {

zazu_db::WcSessionRow wc_session_to_row(const session::WcSession& s);
// Fails with "invalid sym_key length: N" for a key of another length than 32;
// unreadable icons or namespaces come back empty.
std::expected<session::WcSession, std::string> row_to_wc_session(zazu_db::WcSessionRow row);

// Prunes expired rows, subscribes the topics of the others and puts them into
// the manager; a row that cannot be read, or whose subscription the relay
// refuses, is deleted. Each restored session is reported as SessionSettled
// on `events`; `restored` is called once it is in the manager and before its
// event goes out (so that a count kept beside the manager is right for
// whoever reads the event). The relay connection lost meanwhile ends the
// restore with its error, every row kept: the sessions are restored on the
// next connection.
boost::asio::awaitable<std::expected<void, WcError>> restore_sessions(const zazu_db::WcSessionDb& db,
                                                                      session::SessionManager& manager,
                                                                      session::EventQueue& events,
                                                                      const std::function<void()>& restored = {});

}  // namespace zazu_wc::storage
