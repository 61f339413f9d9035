/*
 * Runs the wallet's side of WalletConnect sessions: relay messages are opened with the key of
 * their pairing or session, answered at once where possible, and otherwise handed to a human as
 * events. `handle_relay_message` is the way in for deliveries; the proposals and requests it
 * leaves in the pending maps are taken out again by the approving and refusing methods, which send
 * the sealed reply. Events pass through an outbox that `post` fills and `flush` empties, so a
 * `post` needs a `flush` after it. `seen_` and `ended_` remember what was already offered and
 * which sessions are over.
 */
#include "wc/session.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"
#include "json/prefix.hpp"
#include "proto/wc_methods.hpp"
#include "telemetry/telemetry.hpp"
#include "wc/pairing.hpp"

namespace zazu_wc::session {

namespace asio = boost::asio;
namespace tel = zazu_telemetry;
using asio::awaitable;
using nlohmann::json;
using types::JsonRpcRequest;
using types::JsonRpcResponse;

namespace {

constexpr std::string_view kSessionTarget = "zazu_wc::session";
constexpr std::string_view kExpiredPairing =
    "Login code expired - please refresh the DApp page and copy a new connection code";

json metadata_value(const AppMetadata& m) { return zazu_json::to_value(m); }

json strings(const std::vector<std::string>& v) { return json(v); }

// A dapp's JSON as the front ends get it: every text (member names too) with
// controls, bidi and invisible characters replaced; the values of a valid
// request (base58 and base64 texts) come through unchanged.
json safe_json(const json& v) {
  // Works down through arrays and objects and rebuilds them; numbers, booleans and null have no
  // text and come back as they are.
  if (v.is_string()) return zazu_base::replace_controls(v.get_ref<const std::string&>());
  if (v.is_array()) {
    json out = json::array();
    for (const auto& e : v) out.push_back(safe_json(e));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    // Two member names that differ only in replaced characters become one name here, and the
    // member visited later overwrites the earlier one.
    for (const auto& [k, e] : v.items()) out[zazu_base::replace_controls(k)] = safe_json(e);
    return out;
  }
  return v;
}

// The plaintext's first 200 bytes as UTF-8, invalid sequences replaced.
std::string preview_of(std::string_view text) {
  // The cut counts bytes, so it can fall inside a character of several bytes; the broken tail is
  // then replaced like any other invalid sequence.
  return zazu_base::utf8_lossy(text.substr(0, std::min<std::size_t>(text.size(), 200)));
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers
// ---------------------------------------------------------------------------

std::string_view event_name(const WcEvent& e) {
  // Indexed by the position of the alternative in the `WcEvent` variant, so the names must stand
  // in the variant's order: index 0 gives "SessionProposed", index 7 "Log". A new alternative
  // needs its name at the same position.
  static constexpr std::string_view names[] = {"SessionProposed", "SessionRequest",    "SessionDeleted",
                                               "SessionPinged",   "SessionSettled",    "PairingSubscribed",
                                               "PairingFailed",   "Log"};
  return names[e.index()];
}

json event_to_json(const WcEvent& e) {
  // The visitor picks the fields by the event's type at compile time. The last branch has no type
  // test and takes what is left over, the log event; a new event type without `level` and
  // `message` would fail to compile there instead of being written wrongly.
  json j = std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, events::SessionProposed>) {
          return {{"id", v.id},
                  {"pairing_topic", v.pairing_topic},
                  {"proposer", metadata_value(v.proposer)},
                  {"required_methods", strings(v.required_methods)},
                  {"required_chains", strings(v.required_chains)},
                  {"optional_methods", strings(v.optional_methods)},
                  {"proposer_public_key", v.proposer_public_key},
                  {"optional_chains", strings(v.optional_chains)}};
        } else if constexpr (std::is_same_v<T, events::SessionRequest>) {
          // The request's `params` are cleaned here, on the way out to JSON. The event itself
          // still holds them as the dapp sent them, so code that takes the event directly sees the
          // uncleaned values.
          return {{"id", v.id},         {"topic", v.topic}, {"method", v.method},
                  {"chain_id", v.chain_id}, {"peer", metadata_value(v.peer)}, {"params", safe_json(v.params)},
                  {"wallet_id", v.wallet_id}, {"wallet_address", v.wallet_address}};
        } else if constexpr (std::is_same_v<T, events::SessionDeleted>) {
          return {{"topic", v.topic}, {"peer_name", v.peer_name}, {"reason", v.reason}};
        } else if constexpr (std::is_same_v<T, events::SessionPinged>) {
          return {{"topic", v.topic}};
        } else if constexpr (std::is_same_v<T, events::SessionSettled>) {
          return {{"topic", v.topic}, {"peer", metadata_value(v.peer)}};
        } else if constexpr (std::is_same_v<T, events::PairingSubscribed>) {
          return {{"pairing_id", v.pairing_id}, {"topic", v.topic}};
        } else if constexpr (std::is_same_v<T, events::PairingFailed>) {
          return {{"topic", v.topic}, {"error", v.error}};
        } else {
          return {{"level", v.level}, {"message", v.message}};
        }
      },
      e);
  j["type"] = std::string(event_name(e));
  return j;
}

// `post` sends each event through here, so the callers can put error texts together without
// cleaning them first. Events of other types pass through unchanged; names and metadata from a
// dapp are cleaned where those events are built.
WcEvent outside_event(WcEvent e) {
  // Texts that may quote what a dapp or the relay sent (method names, reader
  // errors, relay errors): made safe to show whole.
  if (auto* l = std::get_if<events::Log>(&e))
    l->message = zazu_base::outside_text(l->message, zazu_base::kMaxDescriptionChars);
  else if (auto* f = std::get_if<events::PairingFailed>(&e))
    f->error = zazu_base::outside_text(f->error, zazu_base::kMaxDescriptionChars);
  return e;
}

std::uint64_t now_unix() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count. Cast to unsigned it would become a huge number
  // and every session would look expired; 0 avoids that.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

std::string short_topic(std::string_view topic) { return std::string(topic.substr(0, std::min<std::size_t>(8, topic.size()))); }

// What a settled session grants: one "solana" entry with a single chain and a single account. For
// chain "solana:abc" and address "Xyz" the account is "solana:abc:Xyz". The methods come from the
// same table that `handle_session_request` searches, so the methods granted and the methods
// recognised stay in step. What the dapp asked for in its proposal plays no part here.
NamespaceMap<SettledNamespace> granted_namespaces(std::string_view chain_id, std::string_view wallet_address) {
  SettledNamespace ns;
  ns.chains = {std::string(chain_id)};
  for (const auto& m : zazu_proto::wc_methods::kMethods) ns.methods.emplace_back(m.wire);
  ns.events = {"chainChanged", "accountsChanged"};
  ns.accounts = {std::string(chain_id) + ":" + std::string(wallet_address)};
  NamespaceMap<SettledNamespace> out;
  out.emplace("solana", std::move(ns));
  return out;
}

namespace solana {

// One entry for each chain the session holds: chain "solana:abc" with wallet "Xyz" gives address
// "solana:abc:Xyz" and pubkey "Xyz". A session without a "solana" namespace gives an empty array,
// not an error.
json build_get_accounts_result(const WcSession& session) {
  json out = json::array();
  const auto it = session.namespaces.find("solana");
  if (it == session.namespaces.end()) return out;
  for (const auto& chain : it->second.chains)
    out.push_back({{"address", chain + ":" + session.wallet_address}, {"pubkey", session.wallet_address}});
  return out;
}

}  // namespace solana

// ---------------------------------------------------------------------------
// Construction, lookup, sending
// ---------------------------------------------------------------------------

std::size_t SessionManager::RequestKeyHash::operator()(const RequestKey& k) const noexcept {
  // Standard libraries often hash an integer to itself, so the id is multiplied first to spread
  // neighbouring ids over the whole word before it is mixed with the topic's hash. The product may
  // overflow; for unsigned numbers that wraps and is well defined.
  return std::hash<std::string>{}(k.topic) ^ (std::hash<std::uint64_t>{}(k.id) * 0x9E3779B97F4A7C15ull);
}

SessionManager::SessionManager(relay::RelayClient relay, AppMetadata metadata, std::shared_ptr<EventQueue> events)
    : metadata_(std::move(metadata)), relay_(std::move(relay)), events_(std::move(events)) {}

// The queue is shared with its receiver and can outlive the manager, so the sending end is closed
// explicitly; letting go of the pointer would not tell the receiver that no further events come.
SessionManager::~SessionManager() {
  if (events_) events_->close_sender();
}

// Makes the manager and its event queue together and returns both: the manager keeps one share of
// the queue for sending, the caller gets the other for receiving.
std::pair<std::unique_ptr<SessionManager>, std::shared_ptr<EventQueue>> SessionManager::create(
    asio::any_io_executor ex, relay::RelayClient relay, AppMetadata metadata) {
  auto q = std::make_shared<EventQueue>(std::move(ex), kEventCapacity);
  std::unique_ptr<SessionManager> m(new SessionManager(std::move(relay), std::move(metadata), q));
  return {std::move(m), std::move(q)};
}

// The pointer leads into the session map and is good only until that session is erased, for
// example by `remove_expired` or a dapp's delete message. Look it up again after a suspension
// instead of keeping it. Null when the topic has no session.
const WcSession* SessionManager::get_session(std::string_view topic) const {
  const auto it = sessions_.find(std::string(topic));
  return it == sessions_.end() ? nullptr : &it->second;
}

bool SessionManager::has_pending_request(std::string_view topic, std::uint64_t id) const {
  return pending_requests_.contains(RequestKey{std::string(topic), id});
}

std::optional<std::string> SessionManager::pending_settlement_topic(std::uint64_t id) const {
  const auto it = pending_settlements_.find(id);
  if (it == pending_settlements_.end()) return std::nullopt;
  return it->second;
}

// Only appends, without suspending, so it can be called from plain lambdas such as `note_repeat`.
// Nothing reaches the receiver until a `flush` runs.
void SessionManager::post(WcEvent e) { outbox_.push_back(outside_event(std::move(e))); }

awaitable<void> SessionManager::flush() {
  // A receiver that is gone drops the event; the operation goes on.
  while (!outbox_.empty()) {
    // The event leaves the outbox before the wait. Were it still at the front during `push`,
    // another `flush` running meanwhile would send the same event a second time.
    WcEvent e = std::move(outbox_.front());
    outbox_.pop_front();
    (void)co_await events_->push(std::move(e));
  }
}

namespace {

// The common way out for requests and responses: the JSON text is encrypted with the topic's key,
// the envelope is written as base64, and that is published under the given tag. When the
// encryption fails nothing is published. `relay`, `topic` and `key` are references held across a
// suspension, so the caller has to keep them alive until this has finished; the callers here do so
// by awaiting it directly.
awaitable<std::expected<void, WcError>> seal_and_publish(relay::RelayClient& relay, const std::string& topic,
                                                         const crypto::SymKey& key, std::string text,
                                                         std::uint32_t tag) {
  auto sealed = crypto::encrypt_envelope(
      key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  co_return co_await relay.publish(topic, zazu_base::base64_encode(*sealed), kPublishTtl, tag);
}

}  // namespace

// Two overloads, for requests and for responses, which differ only in the message type they write.
// The tag is the caller's choice and has to fit the kind of message: a reply to a ping goes out
// with the ping response tag, for instance.
awaitable<std::expected<void, WcError>> SessionManager::send_encrypted(const std::string& topic,
                                                                       const crypto::SymKey& key,
                                                                       JsonRpcRequest message,
                                                                       std::uint32_t tag) {
  co_return co_await seal_and_publish(relay_, topic, key, types::write_message(message), tag);
}

awaitable<std::expected<void, WcError>> SessionManager::send_encrypted(const std::string& topic,
                                                                       const crypto::SymKey& key,
                                                                       JsonRpcResponse message,
                                                                       std::uint32_t tag) {
  co_return co_await seal_and_publish(relay_, topic, key, types::write_message(message), tag);
}

// The reverse of `seal_and_publish`: base64 text to envelope bytes, then decryption. Text that is
// not base64 is reported as a decryption error as well, so callers need not tell the two apart.
std::expected<std::vector<std::uint8_t>, WcError> SessionManager::decrypt_relay_message(const relay::RelayMessage& m,
                                                                                        const crypto::SymKey& key) {
  auto bytes = zazu_base::base64_decode(m.message);
  if (!bytes) return std::unexpected(WcError::decryption("base64 decode failed: invalid base64 text"));
  return crypto::decrypt_envelope(key, *bytes);
}

// ---------------------------------------------------------------------------
// Routing and pairing-topic messages
// ---------------------------------------------------------------------------

awaitable<std::expected<void, WcError>> SessionManager::handle_relay_message(const relay::RelayMessage& m) {
  // This test comes first because such a message holds only the beginning of its envelope, which
  // the ordinary path could not decrypt.
  if (m.dropped_bytes > 0) co_return co_await handle_too_large(m);
  const std::string st = short_topic(m.topic);
  const std::string counts =
      "(pairings=" + std::to_string(pairings_.size()) + ", sessions=" + std::to_string(sessions_.size()) + ")";
  if (const auto p = pairings_.find(m.topic); p != pairings_.end()) {
    // The key is copied out of the map, so the handler's reference to it stays good across its
    // suspensions even if the entry is erased meanwhile. The session branch below needs this most:
    // a delete message erases the very session whose key is in use.
    const crypto::SymKey key = p->second;
    tel::debug(kSessionTarget, "relay msg matched pairing " + counts, {{"topic", st}, {"tag", m.tag}});
    post(events::Log{"debug", "WC [" + st + "]: relay msg tag=" + std::to_string(m.tag) + " matched pairing"});
    co_await flush();
    co_return co_await handle_pairing_message(m, key);
  }
  if (const auto s = sessions_.find(m.topic); s != sessions_.end()) {
    const crypto::SymKey key = s->second.sym_key;
    tel::debug(kSessionTarget, "relay msg matched session", {{"topic", st}, {"tag", m.tag}});
    co_return co_await handle_session_message(m, key);
  }
  // A topic that is neither a pairing nor a session has no key to open the message with. It is
  // logged with the shortened pairing topics for comparison and reported as success, since there
  // is nothing the caller could do differently with it.
  std::vector<std::string> known;
  for (const auto& [t, k] : pairings_) known.push_back(short_topic(t));
  tel::warn(kSessionTarget, "Message on unknown topic \xE2\x80\x94 ignoring " + counts,
            {{"topic", st}, {"tag", m.tag}, {"known_pairings", join(known, ",")}});
  post(events::Log{"warn", "WC [" + st + "]: relay msg tag=" + std::to_string(m.tag) +
                                        " on UNKNOWN topic (pairings=" + std::to_string(pairings_.size()) +
                                        ", sessions=" + std::to_string(sessions_.size()) +
                                        ", known=" + join(known, ",") + ")"});
  co_await flush();
  co_return std::expected<void, WcError>{};
}

// Opens a message on a pairing topic and acts on its method. Failures to decrypt, to parse or to
// handle a proposal gather in `result` and become one `PairingFailed` event at the end, so the
// human learns why a pairing came to nothing; the same error also goes back to the caller.
awaitable<std::expected<void, WcError>> SessionManager::handle_pairing_message(const relay::RelayMessage& m,
                                                                               const crypto::SymKey& key) {
  const std::string st = short_topic(m.topic);
  std::expected<void, WcError> result;
  auto plain = decrypt_relay_message(m, key);
  if (!plain) {
    result = std::unexpected(std::move(plain.error()));
  } else {
    const std::string text(plain->begin(), plain->end());
    auto request = types::read_request_text(text);
    if (!request) {
      result = std::unexpected(WcError::protocol("failed to parse pairing message: " + request.error().cause +
                                                 " (first 200 bytes: " + preview_of(text) + ")"));
    } else {
      post(events::Log{"info", "WC [" + st + "]: pairing msg method=" + types::outside_name(request->method) +
                                            " tag=" + std::to_string(m.tag) + " len=" + std::to_string(text.size())});
      co_await flush();
      if (request->method == "wc_sessionPropose") {
        result = co_await handle_session_propose(m, *request);
      } else if (request->method == "wc_sessionAuthenticate") {
        tel::info(kSessionTarget,
                  "Rejecting wc_sessionAuthenticate \xE2\x80\x94 not supported (ZAZU uses sessionPropose)");
        post(events::PairingFailed{m.topic, "DApp uses session authenticate (not supported yet)"});
        co_await flush();
        // `result` still holds its initial success here: the message was read and dealt with, and
        // the event just sent tells the human why. Returning at once also avoids a second
        // `PairingFailed` from the common end. The branch for unknown methods does the same.
        co_return result;
      } else {
        const std::string method = types::outside_name(request->method);
        tel::warn(kSessionTarget, "Unknown pairing method \xE2\x80\x94 rejecting", {{"method", method}});
        post(events::PairingFailed{m.topic, "Unsupported pairing method: " + method});
        co_await flush();
        co_return result;
      }
    }
  }
  if (!result) post(events::PairingFailed{m.topic, result.error().text()});
  co_await flush();
  co_return result;
}

// Turns a proposal into a question for the human, or refuses it when no namespace names Solana.
// Two ids are in play: `proposal->id` names the proposal in the events and in
// `pending_proposals_`, while `r.id` is the id of the JSON-RPC request and is what the answer on
// the pairing topic must carry.
awaitable<std::expected<void, WcError>> SessionManager::handle_session_propose(const relay::RelayMessage& m,
                                                                               const JsonRpcRequest& r) {
  auto proposal = types::read_session_proposal(r.params);
  if (!proposal) co_return std::unexpected(std::move(proposal.error()));
  // The dapp's display data is outside input: kept, logged and shown only in
  // its safe form from here on.
  proposal->proposer.metadata = types::outside_metadata(std::move(proposal->proposer.metadata));
  // Compares the beginning of the namespace name, because a name may carry its chain, as in
  // "solana:abc". Naming Solana among the optional namespaces is enough.
  const auto mentions = [](const auto& map) {
    return std::any_of(map.begin(), map.end(), [](const auto& kv) { return kv.first.starts_with("solana"); });
  };
  if (mentions(proposal->required_namespaces) || mentions(proposal->optional_namespaces)) {
    // A fresh key pair for each proposal. The public half is what `approve_proposal` sends to the
    // dapp; the secret half waits in the pending entry until the session key is derived from it,
    // so losing the entry means the proposal can no longer be approved.
    auto pair = crypto::generate_x25519_keypair();
    const std::string responder = crypto::pubkey_to_hex(pair.public_key);
    std::vector<std::string> required_methods, required_chains, optional_methods, optional_chains;
    if (const auto it = proposal->required_namespaces.find("solana"); it != proposal->required_namespaces.end()) {
      required_methods = it->second.methods;
      required_chains = it->second.chains;
    }
    if (const auto it = proposal->optional_namespaces.find("solana"); it != proposal->optional_namespaces.end()) {
      optional_methods = it->second.methods;
      optional_chains = it->second.chains;
    }
    const auto p = pairings_.find(m.topic);
    if (p == pairings_.end()) co_return std::unexpected(WcError::protocol("pairing not found for proposal"));
    const std::uint64_t id = proposal->id;
    // A proposal is offered once: one delivered again (settled, refused or
    // still waiting) is passed over, as a repeated request is.
    if (!seen_.insert(RequestKey{m.topic, id}).second || pending_proposals_.contains(id)) {
      tel::info(kSessionTarget, "Session proposal delivered again \xE2\x80\x94 ignored", {{"proposal_id", id}});
      post(events::Log{"info", "WC [" + short_topic(m.topic) + "]: proposal " + std::to_string(id) +
                                   " was seen before \xE2\x80\x94 ignored"});
      co_await flush();
      co_return std::expected<void, WcError>{};
    }
    // Built before the proposal is moved into the pending entry below; afterwards its fields could
    // no longer be read. `dapp` is copied out early for the same reason.
    events::SessionProposed ev{id,
                               m.topic,
                               proposal->proposer.metadata,
                               types::outside_names(std::move(required_methods)),
                               types::outside_names(std::move(required_chains)),
                               types::outside_names(std::move(optional_methods)),
                               types::outside_name(proposal->proposer.public_key),
                               types::outside_names(std::move(optional_chains))};
    const std::string dapp = proposal->proposer.metadata.name;
    PendingProposal pending{m.topic, std::move(*proposal), responder, r.id, p->second, pair.secret};
    // Recorded before the event goes out: `flush` can suspend, and a receiver that decides at once
    // must already find the proposal waiting.
    pending_proposals_.insert_or_assign(id, std::move(pending));
    post(std::move(ev));
    co_await flush();
    tel::info(kSessionTarget, "Session proposal received", {{"proposal_id", id}, {"dapp", dapp}});
    co_return std::expected<void, WcError>{};
  }
  // The names from both lists are gathered for the log and for the human. A name found among
  // required and optional namespaces alike appears twice.
  std::vector<std::string> names;
  for (const auto& [k, v] : proposal->required_namespaces) names.push_back(k);
  for (const auto& [k, v] : proposal->optional_namespaces) names.push_back(k);
  names = types::outside_names(std::move(names));
  const std::string dapp = proposal->proposer.metadata.name;
  tel::info(kSessionTarget, "Rejecting proposal \xE2\x80\x94 DApp does not support Solana",
            {{"dapp", dapp}, {"chains", join(names, ",")}});
  const auto p = pairings_.find(m.topic);
  if (p == pairings_.end()) co_return std::unexpected(WcError::protocol("pairing not found for proposal"));
  const crypto::SymKey key = p->second;
  auto sent = co_await send_encrypted(
      m.topic, key, JsonRpcResponse::make_error(r.id, kUnsupportedChainsCode, std::string(kUnsupportedChainsMessage)),
      kTagProposeResponse);
  // If the refusal could not be sent, the error goes back to `handle_pairing_message`, which posts
  // the `PairingFailed` event itself; posting one here too would show the failure twice.
  if (!sent) co_return sent;
  post(events::PairingFailed{
      m.topic, dapp + " requires " + join(names, ", ") + " (not Solana) \xE2\x80\x94 not supported"});
  co_await flush();
  co_return std::expected<void, WcError>{};
}

// ---------------------------------------------------------------------------
// Session-topic messages
// ---------------------------------------------------------------------------

awaitable<std::expected<void, WcError>> SessionManager::handle_session_message(const relay::RelayMessage& m,
                                                                               const crypto::SymKey& key) {
  auto plain = decrypt_relay_message(m, key);
  if (!plain) co_return std::unexpected(std::move(plain.error()));
  const std::string text(plain->begin(), plain->end());
  auto value = zazu_json::parse_value(text);
  if (!value) co_return std::unexpected(WcError::json(value.error()));
  // Requests and answers share the session topic, and only a request names a method. A value
  // without one is taken for an answer; if it is not a readable answer either,
  // `handle_session_response` returns the error.
  if (!value->is_object() || !value->contains("method")) co_return co_await handle_session_response(m, *value);
  auto request = types::read_request_value(*value);
  if (!request) co_return std::unexpected(std::move(request.error()));
  const std::string st = short_topic(m.topic);
  post(events::Log{"info", "WC [" + st + "]: session msg method=" + types::outside_name(request->method) +
                                        " tag=" + std::to_string(m.tag) + " len=" + std::to_string(text.size())});
  co_await flush();
  const std::string& method = request->method;
  if (method == "wc_sessionPing") {
    if (!sessions_.contains(m.topic)) co_return std::unexpected(WcError::protocol("session not found for ping: " + m.topic));
    auto sent = co_await send_encrypted(m.topic, key, JsonRpcResponse::success(request->id, true), kTagPingResponse);
    if (!sent) co_return sent;
    post(events::SessionPinged{m.topic});
    co_await flush();
    tel::trace(kSessionTarget, "Session ping responded", {{"topic", st}});
    co_return std::expected<void, WcError>{};
  }
  if (method == "wc_sessionDelete") {
    if (sessions_.contains(m.topic)) {
      // Answered while the session still stands. If the answer cannot be sent, the method returns
      // here and nothing has been removed, so the delete can be carried out when the message is
      // delivered again.
      auto sent = co_await send_encrypted(m.topic, key, JsonRpcResponse::success(request->id, true), kTagDeleteResponse);
      if (!sent) co_return sent;
    }
    (void)co_await relay_.unsubscribe(m.topic);
    std::string peer_name;
    // Looked up again, since the session may have been removed while the calls above were waiting.
    // The name is then left empty, and the rest of the cleaning up runs all the same.
    if (const auto it = sessions_.find(m.topic); it != sessions_.end()) {
      peer_name = it->second.peer.name;
      sessions_.erase(it);
    }
    // Requests of the session can no longer be answered.
    ended_.insert(m.topic);
    std::erase_if(pending_requests_, [&](const auto& kv) { return kv.first.topic == m.topic; });
    post(events::SessionDeleted{m.topic, peer_name, "DApp disconnected", events::SessionDeleted::By::Dapp});
    co_await flush();
    tel::info(kSessionTarget, "Session deleted by DApp", {{"topic", st}});
    co_return std::expected<void, WcError>{};
  }
  if (method == "wc_sessionExtend") {
    // A missing, negative or non-integer expiry stays 0. That raises nothing below, yet the dapp
    // still gets its success answer.
    std::uint64_t expiry = 0;
    if (request->params.is_object())
      if (const auto e = request->params.find("expiry"); e != request->params.end())
        expiry = relay::json_u64(*e).value_or(0);
    if (const auto it = sessions_.find(m.topic); it != sessions_.end()) {
      // Never lowered, and never beyond what a fresh session would get.
      const std::uint64_t cap = now_unix() + kSessionLifetime;
      // Say the session ends at 500 and the cap is 900: a request for 700 gives 700, one for 2000
      // gives 900, and one for 400 changes nothing. The second comparison matters when the session
      // already lies beyond the cap, as after the clock was set back: at 950, a request for 2000
      // is capped to 900, which would shorten the session, so 950 stays. The topic is noted in
      // `changed_` only when the expiry really rose.
      if (expiry > it->second.expiry) {
        const std::uint64_t raised = std::min(expiry, cap);
        if (raised > it->second.expiry) {
          it->second.expiry = raised;
          changed_.push_back(m.topic);
        }
      }
      auto sent = co_await send_encrypted(m.topic, key, JsonRpcResponse::success(request->id, true), kTagExtendResponse);
      if (!sent) co_return sent;
    }
    tel::debug(kSessionTarget, "Session extended", {{"topic", st}, {"expiry", expiry}});
    co_return std::expected<void, WcError>{};
  }
  if (method == "wc_sessionRequest") co_return co_await handle_session_request(m, *request);
  tel::warn(kSessionTarget, "Unknown session method \xE2\x80\x94 ignoring",
            {{"method", types::outside_name(method)}, {"topic", st}});
  post(events::Log{"warn", "WC [" + st + "]: unknown session method '" + types::outside_name(method) +
                               "' \xE2\x80\x94 ignored"});
  co_await flush();
  co_return std::expected<void, WcError>{};
}

// Decides what becomes of a dapp's request, and the order of the checks matters: repeats first,
// then expiry, then the chain, and the method last. So a repeat is not answered a second time, and
// neither an expired session nor a foreign chain gets as far as a human or the account list.
// Requests refused or answered at once are not entered in `seen_`; those that need a decision are,
// and wait in `pending_requests_`.
awaitable<std::expected<void, WcError>> SessionManager::handle_session_request(const relay::RelayMessage& m,
                                                                               const JsonRpcRequest& r) {
  auto params = types::read_session_request_params(r.params);
  if (!params) co_return std::unexpected(std::move(params.error()));
  const std::string& method = params->request.method;
  const auto it = sessions_.find(m.topic);
  if (it == sessions_.end()) co_return std::unexpected(WcError::protocol("session not found: " + m.topic));
  const WcSession& session = it->second;
  const std::string st = short_topic(m.topic);
  // A request is decided once: one delivered again (the relay redelivers
  // after a reconnection) is not asked anew. It counts as seen once it is
  // taken for the human; one answered at once is answered again, so that an
  // answer lost with the connection is given after all.
  const auto note_repeat = [&] {
    tel::info(kSessionTarget, "Dapp request delivered again \xE2\x80\x94 ignored", {{"topic", st}, {"request_id", r.id}});
    post(events::Log{"info", "WC [" + st + "]: request " + std::to_string(r.id) + " was seen before \xE2\x80\x94 ignored"});
  };
  if (seen_.contains(RequestKey{m.topic, r.id})) {
    note_repeat();
    co_await flush();
    co_return std::expected<void, WcError>{};
  }
  // An expired session serves nothing: a request that arrives after its
  // expiry (before the expiry check ended the session) is refused at once,
  // and the session ends now.
  if (session.expiry <= now_unix()) {
    tel::warn(kSessionTarget, "Dapp request after its session expired \xE2\x80\x94 refused",
              {{"topic", st}, {"request_id", r.id}});
    post(events::Log{"warn", "WC [" + st + "]: request " + std::to_string(r.id) +
                                 " arrived after its session expired \xE2\x80\x94 refused"});
    co_await flush();
    // The refusal is sent before the session is removed, because removal also unsubscribes the
    // topic. After `remove_expired` the references `session` and `it` point at an erased entry;
    // from there on only `sent` may be used.
    const crypto::SymKey key = session.sym_key;
    auto sent = co_await send_encrypted(
        m.topic, key, JsonRpcResponse::make_error(r.id, kSessionExpiredCode, std::string(kSessionExpiredMessage)),
        kTagRequestResponse);
    (void)co_await remove_expired(now_unix());
    co_return sent;
  }
  // Only the chains the session holds.
  const auto ns = session.namespaces.find("solana");
  // The chain must match one of the session's chains letter for letter. A session without a
  // "solana" namespace holds no chain, so its requests are refused here.
  if (ns == session.namespaces.end() ||
      std::find(ns->second.chains.begin(), ns->second.chains.end(), params->chain_id) == ns->second.chains.end()) {
    const std::string chain = types::outside_name(params->chain_id);
    tel::warn(kSessionTarget, "Dapp request on a chain the session does not hold \xE2\x80\x94 refused",
              {{"topic", st}, {"request_id", r.id}, {"chain", chain}});
    post(events::Log{"warn", "WC [" + st + "]: request " + std::to_string(r.id) + " names chain " + chain +
                                 ", which the session does not hold \xE2\x80\x94 refused"});
    co_await flush();
    co_return co_await send_encrypted(
        m.topic, session.sym_key,
        JsonRpcResponse::make_error(r.id, kUnsupportedChainCode, std::string(kUnsupportedChainMessage)),
        kTagRequestResponse);
  }
  const auto* row = zazu_proto::wc_methods::find(method);
  if (row && row->method == zazu_proto::wc_methods::Method::GetAccounts) {
    // The accounts were granted when the session was approved, so no human is asked again; the
    // answer is made from the session alone.
    auto sent = co_await send_encrypted(m.topic, session.sym_key,
                                        JsonRpcResponse::success(r.id, solana::build_get_accounts_result(session)),
                                        kTagRequestResponse);
    if (!sent) co_return sent;
    tel::debug(kSessionTarget, "Auto-handled solana_getAccounts", {{"request_id", r.id}});
    co_return std::expected<void, WcError>{};
  }
  if (row && row->handling != zazu_proto::wc_methods::Handling::AnsweredAtOnce) {
    // Entered in `seen_` before the callback is asked, so further repeats in this run stop at the
    // first check and the callback is not asked about them again. The callback is optional;
    // without it only this run's requests are known. It answers false for a request that was seen
    // already.
    seen_.insert(RequestKey{m.topic, r.id});
    // Seen by an earlier run (kept while its session is).
    if (seen_check_ && !seen_check_(m.topic, r.id)) {
      note_repeat();
      co_await flush();
      co_return std::expected<void, WcError>{};
    }
    // Waits in the map before the event goes out, because the receiver may answer while `flush` is
    // suspended, and `answer_request` refuses an id it does not find here.
    pending_requests_.insert_or_assign(RequestKey{m.topic, r.id}, PendingSessionRequest{m.topic, r.id});
    post(events::SessionRequest{r.id, m.topic, method, types::outside_name(params->chain_id), session.peer,
                                params->request.params,
                                         session.wallet_id, session.wallet_address});
    co_await flush();
    tel::info(kSessionTarget, "Session request received \xE2\x80\x94 awaiting approval",
              {{"request_id", r.id}, {"method", method}});
    co_return std::expected<void, WcError>{};
  }
  // Reached by methods that the table does not hold, and by a row marked as answered at once that
  // is not the account request. The dapp gets an error rather than silence, and a repeat gets it
  // again.
  co_return co_await send_encrypted(m.topic, session.sym_key,
                                    JsonRpcResponse::make_error(r.id, kMethodNotFoundCode, "unsupported method: " + method),
                                    kTagRequestResponse);
}

// Matches an answer from the dapp with the settlement `approve_proposal` sent. Success makes the
// session active; an error removes it. Other answers, such as those to the session events, are
// only traced.
awaitable<std::expected<void, WcError>> SessionManager::handle_session_response(const relay::RelayMessage& m,
                                                                                const json& value) {
  auto response = types::read_response_value(value);
  if (!response) co_return std::unexpected(std::move(response.error()));
  const auto it = pending_settlements_.find(response->id);
  // Only the dapp of the settled session answers its settlement.
  if (it == pending_settlements_.end() || it->second != m.topic) {
    tel::trace(kSessionTarget, "Session response received",
               {{"topic", short_topic(m.topic)}, {"id", response->id}, {"tag", m.tag}});
    co_return std::expected<void, WcError>{};
  }
  // Copied because the next line destroys the entry that `it` points to. Erasing it before acting
  // means a repeated answer finds nothing and is only traced.
  const std::string topic = it->second;
  pending_settlements_.erase(it);
  if (!response->error) {
    tel::info(kSessionTarget, "DApp acknowledged settlement -- session fully active", {{"topic", short_topic(topic)}});
    // The session may have ended while its acknowledgement was under way; then nothing is
    // announced. Otherwise the human hears of the settled session first, and the dapp is then sent
    // the accounts and the chain.
    if (const auto s = sessions_.find(topic); s != sessions_.end()) {
      s->second.settlement = Settlement::Acknowledged;
      post(events::SessionSettled{topic, s->second.peer});
      co_await flush();
      co_await emit_session_events(topic);
    }
    co_return std::expected<void, WcError>{};
  }
  tel::warn(kSessionTarget, "DApp rejected settlement",
            {{"topic", short_topic(topic)}, {"error", response->error->message}});
  // The session never came to be: forget it everywhere (the actor deletes the
  // stored row on the event) and stop listening on its topic.
  std::string peer_name;
  if (const auto s = sessions_.find(topic); s != sessions_.end()) {
    peer_name = s->second.peer.name;
    sessions_.erase(s);
  }
  (void)co_await relay_.unsubscribe(topic);
  post(events::SessionDeleted{topic, peer_name, "DApp rejected the session", events::SessionDeleted::By::Refusal});
  co_await flush();
  co_return std::expected<void, WcError>{};
}

// Deals with a delivery of which only the beginning was kept. On a session topic the start of the
// envelope is opened, just to find the request's id and method, and the request is entered as
// pending without its parameters, so that it can be refused by its id. Where that start shows no
// such request, or the topic is no session, the caller gets an error that says how large the
// message was.
awaitable<std::expected<void, WcError>> SessionManager::handle_too_large(const relay::RelayMessage& m) {
  const std::string st = short_topic(m.topic);
  const std::string what = "a message of " + std::to_string(m.dropped_bytes) + " bytes, larger than the " +
                           std::to_string(relay::kMaxFrameBytes) + " the wallet reads, ";
  const auto s = sessions_.find(m.topic);
  if (s == sessions_.end()) {
    if (m.topic.empty()) co_return std::unexpected(WcError::protocol(what + "whose topic is not known"));
    const bool pairing = pairings_.contains(m.topic);
    co_return std::unexpected(
        WcError::protocol(what + "on " + (pairing ? "pairing " : "unknown topic ") + st + ", cannot be answered"));
  }
  // Whose it is, read from the beginning of its envelope. That beginning is
  // not authenticated (the tag is at the end, not at hand): what it shows
  // is used to refuse the request to its own session, once, never to act
  // on it.
  std::string_view b64 = m.message;
  // Base64 turns 3 bytes into 4 characters, and a cut text may end inside such a group. Dropping
  // the odd characters leaves something decodable: of 10 characters 8 stay, which give 6 bytes.
  b64 = b64.substr(0, b64.size() - b64.size() % 4);
  std::string text;
  // A failure in either step leaves `text` empty. No id is then found, and the method ends in the
  // error below rather than in one of its own.
  if (auto bytes = zazu_base::base64_decode(b64)) {
    if (auto plain = crypto::read_envelope_beginning(s->second.sym_key, *bytes))
      text.assign(plain->begin(), plain->end());
  }
  const zazu_json::PrefixPath paths[] = {
      {{"id"}}, {{"method"}}, {{"params", "request", "method"}}, {{"params", "chainId"}}};
  const auto found = zazu_json::read_prefix(text, paths);
  const std::optional<std::uint64_t> id = found[0] ? relay::json_u64(found[0]->value) : std::nullopt;
  if (!id || !found[1] || found[1]->value != "wc_sessionRequest")
    co_return std::unexpected(WcError::protocol(what + "on session " + st +
                                                ", does not show a request to answer where it begins"));
  // The same key as an ordinary request gets, so a request counts as seen whether it arrived whole
  // or cut short.
  const RequestKey key{m.topic, *id};
  const auto note_repeat = [&] {
    tel::info(kSessionTarget, "Dapp request delivered again \xE2\x80\x94 ignored", {{"topic", st}, {"request_id", *id}});
    post(events::Log{"info", "WC [" + st + "]: request " + std::to_string(*id) + " was seen before \xE2\x80\x94 ignored"});
  };
  if (seen_.contains(key) || pending_requests_.contains(key)) {
    note_repeat();
    co_await flush();
    co_return std::expected<void, WcError>{};
  }
  seen_.insert(key);
  if (seen_check_ && !seen_check_(m.topic, *id)) {
    note_repeat();
    co_await flush();
    co_return std::expected<void, WcError>{};
  }
  // `k` is a position in `paths`: 2 is the dapp's method, 3 the chain. A value that was cut off,
  // is missing or is not text gives an empty string, so the human is not shown half a name.
  const auto text_at = [&](std::size_t k) {
    return found[k] && found[k]->whole && found[k]->value.is_string() ? found[k]->value.get<std::string>() : std::string();
  };
  const WcSession& session = s->second;
  // Enters the request like any other, so `fail_request` or `reject_request` can find it and send
  // the refusal. The event carries null in place of the parameters and the size of the message, by
  // which a receiver can tell it from a request that can be approved.
  pending_requests_.insert_or_assign(key, PendingSessionRequest{m.topic, *id});
  post(events::SessionRequest{*id, m.topic, types::outside_name(text_at(2)), types::outside_name(text_at(3)),
                              session.peer, nullptr, session.wallet_id, session.wallet_address, m.dropped_bytes});
  co_await flush();
  tel::warn(kSessionTarget, "Dapp request larger than the wallet reads \xE2\x80\x94 to be refused",
            {{"topic", st}, {"request_id", *id}, {"bytes", m.dropped_bytes}});
  co_return std::expected<void, WcError>{};
}

// Tells the dapp which accounts and which chain the session uses, in two separate events. A
// failure to send is only logged: the second event is tried even when the first failed, and the
// session stays active either way. The dapp's answers to these requests are not waited for.
awaitable<void> SessionManager::emit_session_events(const std::string& topic) {
  const auto it = sessions_.find(topic);
  if (it == sessions_.end()) co_return;
  // What is needed from the session is gathered before the first send; `it` is not used after a
  // suspension, where the session might have gone.
  const crypto::SymKey key = it->second.sym_key;
  json accounts = json::array();
  std::vector<std::string> chains;
  for (const auto& [name, ns] : it->second.namespaces) {
    for (const auto& a : ns.accounts) accounts.push_back(a);
    for (const auto& c : ns.chains) chains.push_back(c);
  }
  // The first chain found stands for the session; a session from `granted_namespaces` has exactly
  // one. The fixed name serves a session that lists no chains.
  const std::string chain = chains.empty() ? std::string("solana:mainnet") : chains.front();
  const std::string st = short_topic(topic);
  json p1 = {{"chainId", chain}, {"event", {{"name", "accountsChanged"}, {"data", accounts}}}};
  auto r1 = co_await send_encrypted(topic, key, JsonRpcRequest::create(relay::generate_request_id(), "wc_sessionEvent", p1),
                                    kTagEventRequest);
  if (!r1)
    tel::warn(kSessionTarget, "Failed to emit accountsChanged: " + r1.error().text(), {{"topic", st}});
  else
    tel::debug(kSessionTarget, "Emitted accountsChanged event", {{"topic", st}});
  json p2 = {{"chainId", chain}, {"event", {{"name", "chainChanged"}, {"data", chain}}}};
  auto r2 = co_await send_encrypted(topic, key, JsonRpcRequest::create(relay::generate_request_id(), "wc_sessionEvent", p2),
                                    kTagEventRequest);
  if (!r2)
    tel::warn(kSessionTarget, "Failed to emit chainChanged: " + r2.error().text(), {{"topic", st}});
  else
    tel::debug(kSessionTarget, "Emitted chainChanged event", {{"topic", st}});
}

// ---------------------------------------------------------------------------
// The human's operations
// ---------------------------------------------------------------------------

awaitable<std::expected<std::string, WcError>> SessionManager::pair(std::string_view uri) {
  auto parsed = pairing::parse_pairing_uri(uri);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (pairing::is_pairing_expired(*parsed)) co_return std::unexpected(WcError::protocol(std::string(kExpiredPairing)));
  std::string topic = crypto::derive_topic(parsed->sym_key);
  auto sub = co_await relay_.subscribe(topic);
  if (!sub) co_return std::unexpected(std::move(sub.error()));
  pairings_.insert_or_assign(topic, parsed->sym_key);
  tel::info(kSessionTarget, "Paired \xE2\x80\x94 listening for session proposals", {{"topic", short_topic(topic)}});
  co_return topic;
}

// Turns a waiting proposal into a session, in an order the protocol needs. The dapp first gets the
// wallet's public key on the pairing topic, from which it can derive the same session key; then
// the wallet subscribes to the session topic, and only then sends the settlement there, so that
// the dapp's answer to it finds a listener. The session is recorded at the end, still awaiting
// that answer.
awaitable<std::expected<std::string, WcError>> SessionManager::approve_proposal(std::uint64_t proposal_id,
                                                                                std::string wallet_id,
                                                                                std::string wallet_address,
                                                                                std::string chain_id) {
  // Taking the proposal out at the start means it can be approved or rejected once: a second call
  // gets "no pending proposal". It is not put back when a later step fails, so the dapp then has
  // to propose anew. `node` owns the entry and keeps `p` valid across the suspensions.
  const auto node = pending_proposals_.extract(proposal_id);
  if (node.empty()) co_return std::unexpected(WcError::protocol("no pending proposal: " + std::to_string(proposal_id)));
  const PendingProposal& p = node.mapped();
  auto peer_key = crypto::pubkey_from_hex(p.proposal.proposer.public_key);
  if (!peer_key) co_return std::unexpected(std::move(peer_key.error()));
  auto session_key = crypto::derive_session_key(p.responder_secret, *peer_key);
  if (!session_key) co_return std::unexpected(std::move(session_key.error()));
  const std::string topic = crypto::derive_topic(*session_key);
  auto namespaces = granted_namespaces(chain_id, wallet_address);
  const std::uint64_t now = now_unix();
  const std::uint64_t expiry = now + kSessionLifetime;
  json approval = {{"relay", {{"protocol", "irn"}}}, {"responderPublicKey", p.responder_public_key}};
  auto sent = co_await send_encrypted(p.pairing_topic, p.pairing_sym_key, JsonRpcResponse::success(p.request_id, approval),
                                      kTagProposeResponse);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto sub = co_await relay_.subscribe(topic);
  if (!sub) co_return std::unexpected(std::move(sub.error()));
  // `namespaces` is copied here and moved into the session further down, so the dapp is told
  // exactly what the wallet will hold it to. The expiry sent is likewise the one stored.
  types::SessionSettlement settlement{types::RelayProtocol{"irn", std::nullopt}, namespaces, p.pairing_topic,
                                      types::Controller{p.responder_public_key, metadata_}, expiry};
  const json value = types::settlement_to_value(settlement);
  tel::debug(kSessionTarget, "Sending wc_sessionSettle",
             {{"session_topic", short_topic(topic)}, {"pairing_topic", short_topic(p.pairing_topic)}});
  const std::uint64_t settle_id = relay::generate_request_id();
  auto settled = co_await send_encrypted(topic, *session_key, JsonRpcRequest::create(settle_id, "wc_sessionSettle", value),
                                         kTagSettleRequest);
  // No session has been recorded yet, so it is enough to give up the subscription; otherwise the
  // wallet would keep receiving on a topic it has no key for.
  if (!settled) {
    (void)co_await relay_.unsubscribe(topic);
    co_return std::unexpected(std::move(settled.error()));
  }
  WcSession s;
  s.topic = topic;
  s.pairing_topic = p.pairing_topic;
  s.peer = p.proposal.proposer.metadata;
  s.self_public_key = p.responder_public_key;
  s.peer_public_key = p.proposal.proposer.public_key;
  s.wallet_id = std::move(wallet_id);
  s.wallet_address = std::move(wallet_address);
  s.namespaces = std::move(namespaces);
  s.sym_key = *session_key;
  s.expiry = expiry;
  s.created_at = now;
  s.settlement = Settlement::AwaitingAck;
  sessions_.insert_or_assign(topic, std::move(s));
  // Links the id of the settlement request to its session. `handle_session_response` needs this
  // entry to recognise the dapp's answer and moves the session on from `AwaitingAck`.
  pending_settlements_.insert_or_assign(settle_id, topic);
  tel::info(kSessionTarget, "Settlement sent, awaiting DApp ack",
            {{"session_topic", short_topic(topic)}, {"settle_id", settle_id}});
  co_return topic;
}

// Refuses a waiting proposal on its pairing topic. As with an approval, the proposal is taken out
// first and is gone even if sending fails. An empty message gives the standard refusal; any other
// text replaces the words but keeps the same error code. The pairing stays, so the dapp can
// propose again.
awaitable<std::expected<void, WcError>> SessionManager::reject_proposal(std::uint64_t proposal_id,
                                                                        std::string message) {
  const auto node = pending_proposals_.extract(proposal_id);
  if (node.empty()) co_return std::unexpected(WcError::protocol("no pending proposal: " + std::to_string(proposal_id)));
  const PendingProposal& p = node.mapped();
  auto answer = message.empty() ? JsonRpcResponse::user_rejected(p.request_id)
                                : JsonRpcResponse::make_error(p.request_id, types::kUserRejectedCode, std::move(message));
  auto sent = co_await send_encrypted(p.pairing_topic, p.pairing_sym_key, std::move(answer), kTagProposeResponse);
  if (!sent) co_return sent;
  tel::info(kSessionTarget, "Session proposal rejected", {{"proposal_id", proposal_id}});
  co_return std::expected<void, WcError>{};
}

// The common end of approving, rejecting and failing a request. The entry is taken out before
// anything is sent, so a request gets one decision: if request 7 is approved and then rejected,
// the second call ends with "no pending request: 7". The entry is also used up when the session
// has expired or the sending fails.
awaitable<std::expected<void, WcError>> SessionManager::answer_request(const std::string& topic,
                                                                       std::uint64_t request_id,
                                                                       JsonRpcResponse response) {
  const auto node = pending_requests_.extract(RequestKey{topic, request_id});
  if (node.empty()) {
    // A session that ended took its requests with it.
    if (ended_.contains(topic)) co_return std::unexpected(WcError::protocol(std::string(kSessionEnded)));
    co_return std::unexpected(WcError::protocol("no pending request: " + std::to_string(request_id)));
  }
  const auto s = sessions_.find(topic);
  if (s == sessions_.end()) co_return std::unexpected(WcError::protocol("session not found: " + topic));
  // An expired session serves nothing, even before it is removed.
  if (s->second.expiry <= now_unix()) co_return std::unexpected(WcError::protocol(std::string(kSessionExpiredMessage)));
  const crypto::SymKey key = s->second.sym_key;
  co_return co_await send_encrypted(topic, key, response, kTagRequestResponse);
}

// Answers a request that is not waiting in this run, such as one left from an earlier run, so the
// caller has to vouch for the id. A request still pending is turned away, because the decision to
// come would answer it a second time. The checks on the session are those of `answer_request`, and
// nothing is recorded.
awaitable<std::expected<void, WcError>> SessionManager::answer_earlier(const std::string& topic,
                                                                       std::uint64_t request_id,
                                                                       JsonRpcResponse response) {
  if (pending_requests_.contains(RequestKey{topic, request_id}))
    co_return std::unexpected(WcError::protocol("request " + std::to_string(request_id) + " waits for this run's decision"));
  const auto s = sessions_.find(topic);
  if (s == sessions_.end()) {
    if (ended_.contains(topic)) co_return std::unexpected(WcError::protocol(std::string(kSessionEnded)));
    co_return std::unexpected(WcError::protocol("session not found: " + topic));
  }
  if (s->second.expiry <= now_unix()) co_return std::unexpected(WcError::protocol(std::string(kSessionExpiredMessage)));
  const crypto::SymKey key = s->second.sym_key;
  co_return co_await send_encrypted(topic, key, std::move(response), kTagRequestResponse);
}

// This and the two methods below differ only in the response they build. The checks and the
// sending are done by `answer_request`, and success is logged only once the relay has taken the
// answer.
awaitable<std::expected<void, WcError>> SessionManager::approve_request(const std::string& topic,
                                                                        std::uint64_t request_id, json result) {
  auto r = co_await answer_request(topic, request_id, JsonRpcResponse::success(request_id, std::move(result)));
  if (r) tel::debug(kSessionTarget, "Session request approved", {{"request_id", request_id}});
  co_return r;
}

awaitable<std::expected<void, WcError>> SessionManager::reject_request(const std::string& topic,
                                                                       std::uint64_t request_id) {
  auto r = co_await answer_request(topic, request_id, JsonRpcResponse::user_rejected(request_id));
  if (r) tel::debug(kSessionTarget, "Session request rejected", {{"request_id", request_id}});
  co_return r;
}

// Refuses with the caller's own code and words, for cases where the human did not decline but the
// request could not be carried out.
awaitable<std::expected<void, WcError>> SessionManager::fail_request(const std::string& topic,
                                                                     std::uint64_t request_id, std::int64_t code,
                                                                     std::string message) {
  auto r = co_await answer_request(topic, request_id, JsonRpcResponse::make_error(request_id, code, std::move(message)));
  if (r) tel::debug(kSessionTarget, "Session request refused", {{"request_id", request_id}});
  co_return r;
}

// Ends a session from the wallet's side: the dapp is told, the topic is given up, and then the
// session is forgotten. An error in either of the first two steps returns with the session still
// in place, so the call can be repeated; the dapp may then get the delete message twice.
awaitable<std::expected<void, WcError>> SessionManager::delete_session(const std::string& topic, std::string reason) {
  const auto it = sessions_.find(topic);
  if (it == sessions_.end()) co_return std::unexpected(WcError::protocol("session not found: " + topic));
  const crypto::SymKey key = it->second.sym_key;
  if (reason.empty()) reason = "User disconnected";
  json params = {{"code", 6000}, {"message", reason}};
  auto sent = co_await send_encrypted(topic, key, JsonRpcRequest::create(relay::generate_request_id(), "wc_sessionDelete", params),
                                      kTagDeleteRequest);
  if (!sent) co_return sent;
  auto unsub = co_await relay_.unsubscribe(topic);
  if (!unsub) co_return unsub;
  std::string peer_name;
  // Searched for again rather than using `it`, since the session may have been erased while the
  // calls above were suspended.
  if (const auto s = sessions_.find(topic); s != sessions_.end()) {
    peer_name = s->second.peer.name;
    sessions_.erase(s);
  }
  // With the topic in `ended_`, a late `answer_request` is told that the session ended instead of
  // that the request is unknown. The session's waiting requests are dropped, as they have no one
  // left to be answered to.
  ended_.insert(topic);
  std::erase_if(pending_requests_, [&](const auto& kv) { return kv.first.topic == topic; });
  post(events::SessionDeleted{topic, peer_name, std::move(reason), events::SessionDeleted::By::Wallet});
  co_await flush();
  tel::info(kSessionTarget, "Session deleted", {{"topic", short_topic(topic)}});
  co_return std::expected<void, WcError>{};
}

// Puts a new connection in place of a lost one. Sessions, pairings and pending requests are kept,
// so a request that came on the old connection can be answered over the new one. If the
// subscribing fails, the new connection stays in place and the error is returned.
awaitable<std::expected<void, WcError>> SessionManager::use_relay(relay::RelayClient relay) {
  // The lost connection's reader is waited for: nothing of it is left behind.
  co_await relay_.close(std::chrono::milliseconds(500));
  relay_ = std::move(relay);
  std::vector<std::string> topics;
  for (const auto& [topic, s] : sessions_) topics.push_back(topic);
  for (const auto& [topic, key] : pairings_) topics.push_back(topic);
  // Every topic at once (see `subscribe_all`).
  if (auto sub = co_await relay_.subscribe_all(std::move(topics)); !sub) co_return sub;
  tel::info(kSessionTarget, "Listening again on every topic",
            {{"sessions", sessions_.size()}, {"pairings", pairings_.size()}});
  co_return std::expected<void, WcError>{};
}

// Takes up a stored session again. It is recorded only once its topic is subscribed; on an error
// the manager does not know the session. The expiry is not looked at here: a session that ran out
// in the meantime is refused service by the later checks and goes with the next `remove_expired`.
awaitable<std::expected<void, WcError>> SessionManager::restore_session(WcSession session) {
  auto sub = co_await relay_.subscribe(session.topic);
  if (!sub) co_return std::unexpected(std::move(sub.error()));
  // The link between a settlement id and its session lives in memory only, so an answer to a
  // settlement from an earlier run could not be matched; a restored session counts as
  // acknowledged.
  session.settlement = Settlement::Acknowledged;
  // Copied first because `session` is moved from in the next statement, and the log line still
  // needs the topic.
  const std::string topic = session.topic;
  sessions_.insert_or_assign(topic, std::move(session));
  tel::info(kSessionTarget, "Restored persisted session", {{"topic", short_topic(topic)}});
  co_return std::expected<void, WcError>{};
}

// Ends every session whose expiry is at or before `now` and returns their topics. With `now` at
// 100, a session ending at 100 goes and one ending at 101 stays. The dapp is not told; it was
// given the same expiry.
awaitable<std::vector<std::string>> SessionManager::remove_expired(std::uint64_t now) {
  std::vector<std::string> gone;
  // The topics are collected before anything is removed: erasing inside this loop, or suspending
  // in it while other code changes the map, could leave the iteration on an erased entry.
  for (const auto& [topic, s] : sessions_)
    if (s.expiry <= now) gone.push_back(topic);
  for (const auto& topic : gone) {
    (void)co_await relay_.unsubscribe(topic);
    std::string peer_name;
    if (const auto s = sessions_.find(topic); s != sessions_.end()) {
      peer_name = s->second.peer.name;
      sessions_.erase(s);
    }
    ended_.insert(topic);
    std::erase_if(pending_requests_, [&](const auto& kv) { return kv.first.topic == topic; });
    // A settlement still waiting for its answer goes too, so an acknowledgement that arrives late
    // finds no entry and cannot announce a session that is over.
    std::erase_if(pending_settlements_, [&](const auto& kv) { return kv.second == topic; });
    post(events::SessionDeleted{topic, peer_name, "Session expired", events::SessionDeleted::By::Expiry});
    co_await flush();
    tel::info(kSessionTarget, "Session expired", {{"topic", short_topic(topic)}});
  }
  co_return gone;
}

}  // namespace zazu_wc::session
