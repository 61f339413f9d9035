/*
 * Converts sessions to database rows and back, and refills the session manager from the stored
 * rows. A restore prunes first, then takes the active rows one at a time: row to session, session
 * into the manager, then the hook and the event. Database errors are logged and do not fail the
 * restore; a lost relay connection does, and it stops the loop at once.
 */
#include "wc/storage.hpp"

#include <algorithm>
#include <cstring>

#include "base/secret.hpp"
#include "json/json.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_wc::storage {

namespace tel = zazu_telemetry;
using boost::asio::awaitable;

namespace {

constexpr std::string_view kActorTarget = "zazu_service::wc_actor";

std::int64_t now_seconds() { return static_cast<std::int64_t>(session::now_unix()); }

}  // namespace

zazu_db::WcSessionRow wc_session_to_row(const session::WcSession& s) {
  zazu_db::WcSessionRow r;
  r.topic = s.topic;
  r.pairing_topic = s.pairing_topic;
  r.sym_key.assign(s.sym_key.data(), s.sym_key.data() + s.sym_key.size());
  r.peer_name = s.peer.name;
  r.peer_url = s.peer.url;
  r.peer_description = s.peer.description;
  r.peer_icons = zazu_json::write(s.peer.icons);
  r.namespaces = types::write_namespaces(s.namespaces);
  r.self_public_key = s.self_public_key;
  r.peer_public_key = s.peer_public_key;
  r.wallet_id = s.wallet_id;
  r.wallet_address = s.wallet_address;
  // The row holds signed times, so both are cast here and range-checked on the way back in
  // row_to_wc_session.
  r.expiry = static_cast<std::int64_t>(s.expiry);
  r.created_at = static_cast<std::int64_t>(s.created_at);
  return r;
}

std::expected<session::WcSession, std::string> row_to_wc_session(zazu_db::WcSessionRow row) {
  // Wipes the row's copy of the key on each way out, the early error return included. It refers to
  // the vector itself, so row.sym_key must be copied from below and not moved away.
  struct Wipe {
    std::vector<std::uint8_t>& v;
    ~Wipe() { zazu_base::secure_zero(v.data(), v.size()); }
  } wipe{row.sym_key};
  // Must come before the memcpy, which reads kKeyLength bytes whatever the vector holds.
  if (row.sym_key.size() != crypto::kKeyLength)
    return std::unexpected("invalid sym_key length: " + std::to_string(row.sym_key.size()));
  session::WcSession s;
  s.topic = std::move(row.topic);
  s.pairing_topic = std::move(row.pairing_topic);
  std::memcpy(s.sym_key.data(), row.sym_key.data(), crypto::kKeyLength);
  s.peer.name = std::move(row.peer_name);
  s.peer.url = std::move(row.peer_url);
  s.peer.description = std::move(row.peer_description);
  if (auto icons = zazu_json::read<std::vector<std::string>>(row.peer_icons)) s.peer.icons = std::move(*icons);
  // Rows written before dapp text was made safe on arrival are made safe here.
  s.peer = types::outside_metadata(std::move(s.peer));
  if (auto ns = types::read_namespaces(row.namespaces)) s.namespaces = std::move(*ns);
  s.self_public_key = std::move(row.self_public_key);
  s.peer_public_key = std::move(row.peer_public_key);
  s.wallet_id = std::move(row.wallet_id);
  s.wallet_address = std::move(row.wallet_address);
  // A negative time becomes 0; a bare cast would turn -1 into 18446744073709551615, an expiry that
  // is never reached.
  s.expiry = row.expiry < 0 ? 0 : static_cast<std::uint64_t>(row.expiry);
  s.created_at = row.created_at < 0 ? 0 : static_cast<std::uint64_t>(row.created_at);
  // The row has no settlement column, so a session read back counts as acknowledged.
  s.settlement = session::Settlement::Acknowledged;
  return s;
}

awaitable<std::expected<void, WcError>> restore_sessions(const zazu_db::WcSessionDb& db,
                                                         session::SessionManager& manager, session::EventQueue& events,
                                                         const std::function<void()>& restored_hook) {
  if (auto pruned = db.prune_expired(now_seconds()); !pruned) {
    tel::warn(kActorTarget, "Failed to prune expired WC sessions: " + pruned.error().text());
  } else if (*pruned > 0) {
    tel::info(kActorTarget, "Pruned " + std::to_string(*pruned) + " expired WC sessions from DB");
  }
  auto rows = db.list_active(now_seconds());
  if (!rows) {
    tel::warn(kActorTarget, "Failed to load WC sessions from DB: " + rows.error().text());
    // Reported as success: with no rows at hand there is nothing to restore, and the actor is not
    // stopped for it.
    co_return std::expected<void, WcError>{};
  }
  const std::size_t total = rows->size();
  std::size_t restored = 0;
  for (auto& row : *rows) {
    // Copied before the row is moved from, since the deletions and the event below still need the
    // topic.
    const std::string topic = row.topic;
    const std::string label = session::short_topic(topic);
    auto s = row_to_wc_session(std::move(row));
    if (!s) {
      tel::warn(kActorTarget, "WC [" + label + "]: corrupt session row: " + s.error());
      (void)db.delete_session(topic);
      continue;
    }
    // Kept for the event, because the session itself moves into the manager.
    session::AppMetadata peer = s->peer;
    if (auto r = co_await manager.restore_session(std::move(*s)); !r) {
      // Only a lost connection ends the loop. It says nothing about this session, so the row
      // stays, and sessions already restored remain in the manager; another error condemns just
      // this row.
      if (r.error().connection_lost()) {
        tel::warn(kActorTarget, "WC [" + label + "]: session not restored: the relay connection failed: " + r.error().text());
        co_return std::unexpected(std::move(r.error()));
      }
      tel::warn(kActorTarget, "WC [" + label + "]: failed to restore session: " + r.error().text());
      (void)db.delete_session(topic);
      continue;
    }
    if (restored_hook) restored_hook();
    session::WcEvent settled = session::events::SessionSettled{topic, std::move(peer)};
    (void)co_await events.push(std::move(settled));
    ++restored;
  }
  // With three rows of which one is corrupt, the log reads "Restored 2/3", while the event gives
  // only the 2.
  if (restored > 0) {
    tel::info(kActorTarget,
              "Restored " + std::to_string(restored) + "/" + std::to_string(total) + " WC session(s) from DB");
    session::WcEvent line = session::events::Log{"info", "WC: restored " + std::to_string(restored) + " session(s)"};
    (void)co_await events.push(std::move(line));
  }
  co_return std::expected<void, WcError>{};
}

}  // namespace zazu_wc::storage
