#pragma once
// The wallet side of WalletConnect sessions: pairings made from pairing URIs,
// session proposals and dapp requests that wait for the human, settled
// sessions, and the wallet's settlement requests that wait for the dapp's
// answer. Every message to a dapp leaves through `send_encrypted`, every
// delivery enters through `handle_relay_message`; what happens is reported as
// `WcEvent` values on the manager's own bounded queue.
//
// The manager belongs to one task (the daemon's WalletConnect actor) and is
// not guarded by a lock. Key material (pairing and session keys, responder
// secrets) lives in buffers wiped when released and is never logged.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "wc/crypto.hpp"
#include "wc/error.hpp"
#include "wc/queue.hpp"
#include "wc/relay.hpp"
#include "wc/types.hpp"

namespace zazu_wc::session {

using types::AppMetadata;
using types::NamespaceMap;
using types::SettledNamespace;

inline constexpr std::size_t kEventCapacity = 64;
inline constexpr std::uint64_t kPublishTtl = 86400;
inline constexpr std::uint64_t kSessionLifetime = 604800;  // 7 days

// Publish tags.
inline constexpr std::uint32_t kTagProposeResponse = 1101;
inline constexpr std::uint32_t kTagSettleRequest = 1102;
inline constexpr std::uint32_t kTagExtendResponse = 1107;
inline constexpr std::uint32_t kTagRequestResponse = 1109;
inline constexpr std::uint32_t kTagEventRequest = 1110;
inline constexpr std::uint32_t kTagDeleteRequest = 1112;
inline constexpr std::uint32_t kTagDeleteResponse = 1113;
inline constexpr std::uint32_t kTagPingResponse = 1115;

inline constexpr std::int64_t kUnsupportedChainsCode = 5001;
inline constexpr std::string_view kUnsupportedChainsMessage =
    "ZAZU only supports Solana \xE2\x80\x94 this DApp requires unsupported chains";
inline constexpr std::int64_t kMethodNotFoundCode = -32601;
// A request naming a chain its session does not hold.
inline constexpr std::int64_t kUnsupportedChainCode = 5100;
inline constexpr std::string_view kUnsupportedChainMessage = "Unsupported chains.";
// A request on a session past its expiry.
inline constexpr std::int64_t kSessionExpiredCode = 6;
inline constexpr std::string_view kSessionExpiredMessage = "the session has expired";
// An answer for a session that is gone (the dapp or the wallet ended it).
inline constexpr std::string_view kSessionEnded = "the session has ended";

enum class Settlement { AwaitingAck, Acknowledged };

struct WcSession {
  std::string topic;
  std::string pairing_topic;
  AppMetadata peer;
  std::string self_public_key;
  std::string peer_public_key;
  std::string wallet_id;
  std::string wallet_address;
  NamespaceMap<SettledNamespace> namespaces;
  crypto::SymKey sym_key;
  std::uint64_t expiry = 0;
  std::uint64_t created_at = 0;
  Settlement settlement = Settlement::AwaitingAck;
};

struct PendingProposal {
  std::string pairing_topic;
  types::SessionProposal proposal;
  std::string responder_public_key;
  std::uint64_t request_id = 0;
  crypto::SymKey pairing_sym_key;
  crypto::X25519Secret responder_secret;
};

struct PendingSessionRequest {
  std::string topic;
  std::uint64_t request_id = 0;
};

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

namespace events {
struct SessionProposed {
  std::uint64_t id = 0;
  std::string pairing_topic;
  AppMetadata proposer;
  std::vector<std::string> required_methods;
  std::vector<std::string> required_chains;
  std::vector<std::string> optional_methods;
  std::string proposer_public_key;
  std::vector<std::string> optional_chains;
};
struct SessionRequest {
  std::uint64_t id = 0;
  std::string topic;
  std::string method;
  std::string chain_id;
  AppMetadata peer;
  nlohmann::json params;
  // The session's wallet, which is to sign.
  std::string wallet_id;
  std::string wallet_address;
  // A request larger than the wallet reads: its size (`params` is then
  // null, and `method` and `chain_id` are what the beginning of it shows,
  // if anything). 0 for a request read whole.
  std::uint64_t too_large = 0;
};
struct SessionDeleted {
  std::string topic;
  std::string peer_name;
  std::string reason;
  // Who ended it: the dapp, the wallet, its expiry, or the dapp's refusal
  // of the settlement.
  enum class By { Dapp, Wallet, Expiry, Refusal } by = By::Dapp;
};
struct SessionPinged {
  std::string topic;
};
struct SessionSettled {
  std::string topic;
  AppMetadata peer;
};
struct PairingSubscribed {
  std::string pairing_id;
  std::string topic;
};
struct PairingFailed {
  std::string topic;
  std::string error;
};
struct Log {
  std::string level;
  std::string message;
};
}  // namespace events

using WcEvent = std::variant<events::SessionProposed, events::SessionRequest, events::SessionDeleted,
                             events::SessionPinged, events::SessionSettled, events::PairingSubscribed,
                             events::PairingFailed, events::Log>;
using EventQueue = BoundedQueue<WcEvent>;

// The variant's name, such as "SessionDeleted".
std::string_view event_name(const WcEvent& e);
// {"type": the variant's name, then the payload's members}; keys in byte order.
nlohmann::json event_to_json(const WcEvent& e);

// The event with the texts that may quote outside input (a log line, a
// pairing failure) made safe to show: controls replaced, cut at 2000
// characters. Dapp metadata and names are made safe where they arrive.
WcEvent outside_event(WcEvent e);

// Seconds since the Unix epoch; 0 when the clock is set before it.
std::uint64_t now_unix();
// The first 8 characters of a topic or label (all of it when shorter).
std::string short_topic(std::string_view topic);

// What an approval grants: one "solana" namespace for the chain and address.
NamespaceMap<SettledNamespace> granted_namespaces(std::string_view chain_id, std::string_view wallet_address);

namespace solana {
// [{"address": chain + ":" + address, "pubkey": address}, ...] over the chains
// of the session's "solana" namespace.
nlohmann::json build_get_accounts_result(const WcSession& session);
}  // namespace solana

class SessionManager {
 public:
  // The manager and the receiving end of its event queue (capacity 64).
  static std::pair<std::unique_ptr<SessionManager>, std::shared_ptr<EventQueue>> create(
      boost::asio::any_io_executor ex, relay::RelayClient relay, AppMetadata metadata);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  const AppMetadata& metadata() const { return metadata_; }
  relay::RelayClient& relay() { return relay_; }
  const WcSession* get_session(std::string_view topic) const;
  const std::unordered_map<std::string, WcSession>& sessions() const { return sessions_; }
  std::size_t pairing_count() const { return pairings_.size(); }
  bool has_pending_proposal(std::uint64_t id) const { return pending_proposals_.contains(id); }
  bool has_pending_request(std::string_view topic, std::uint64_t id) const;
  std::optional<std::string> pending_settlement_topic(std::uint64_t id) const;

  // Encrypts and publishes one message (ttl one day).
  boost::asio::awaitable<std::expected<void, WcError>> send_encrypted(const std::string& topic,
                                                                      const crypto::SymKey& key,
                                                                      types::JsonRpcRequest message,
                                                                      std::uint32_t tag);
  boost::asio::awaitable<std::expected<void, WcError>> send_encrypted(const std::string& topic,
                                                                      const crypto::SymKey& key,
                                                                      types::JsonRpcResponse message,
                                                                      std::uint32_t tag);
  static std::expected<std::vector<std::uint8_t>, WcError> decrypt_relay_message(const relay::RelayMessage& m,
                                                                                  const crypto::SymKey& key);

  // One delivery from the relay.
  boost::asio::awaitable<std::expected<void, WcError>> handle_relay_message(const relay::RelayMessage& m);
  boost::asio::awaitable<std::expected<void, WcError>> handle_message(const relay::RelayMessage& m) {
    return handle_relay_message(m);
  }

  // The human's operations.
  boost::asio::awaitable<std::expected<std::string, WcError>> pair(std::string_view uri);
  boost::asio::awaitable<std::expected<std::string, WcError>> approve_proposal(std::uint64_t proposal_id,
                                                                               std::string wallet_id,
                                                                               std::string wallet_address,
                                                                               std::string chain_id);
  // The dapp is told `message`, or that the user refused when it is empty.
  boost::asio::awaitable<std::expected<void, WcError>> reject_proposal(std::uint64_t proposal_id,
                                                                       std::string message = {});
  boost::asio::awaitable<std::expected<void, WcError>> approve_request(const std::string& topic,
                                                                       std::uint64_t request_id,
                                                                       nlohmann::json result);
  boost::asio::awaitable<std::expected<void, WcError>> reject_request(const std::string& topic,
                                                                      std::uint64_t request_id);
  // Answers a request this run waits on with `response` (approve_request,
  // reject_request and fail_request build theirs).
  boost::asio::awaitable<std::expected<void, WcError>> answer_request(const std::string& topic,
                                                                      std::uint64_t request_id,
                                                                      types::JsonRpcResponse response);
  // Refuses a request with an error of the wallet's own (such as a failed
  // check of a transaction), not the user's refusal.
  boost::asio::awaitable<std::expected<void, WcError>> fail_request(const std::string& topic,
                                                                    std::uint64_t request_id, std::int64_t code,
                                                                    std::string message);
  // Answers a request of the session's dapp that this run no longer waits
  // on: one an earlier run took and left unanswered (this run answers its
  // own through the calls above), or one whose answer is given again because
  // the relay connection was lost under it. Refused for a request this run
  // waits on, and for a session that is gone or expired.
  boost::asio::awaitable<std::expected<void, WcError>> answer_earlier(const std::string& topic,
                                                                      std::uint64_t request_id,
                                                                      types::JsonRpcResponse response);
  // Ends a session from the wallet's side; the dapp is told `reason` (the
  // human's own disconnect when empty), and so is the event.
  boost::asio::awaitable<std::expected<void, WcError>> delete_session(const std::string& topic,
                                                                      std::string reason = {});
  // Takes a new relay connection in place of a lost one and listens again
  // on every session's and pairing's topic; what is held (sessions,
  // proposals, requests waiting for the human) stays, so that a decision
  // taken after the connection came back still reaches its dapp.
  boost::asio::awaitable<std::expected<void, WcError>> use_relay(relay::RelayClient relay);
  // Subscribes to a stored session's topic and keeps it (acknowledged).
  boost::asio::awaitable<std::expected<void, WcError>> restore_session(WcSession session);
  // Ends the sessions whose expiry is at or before `now`: unsubscribed,
  // removed, reported as SessionDeleted "Session expired". Returns their topics.
  boost::asio::awaitable<std::vector<std::string>> remove_expired(std::uint64_t now);

  // Called with each dapp request's (session topic, id) as it is taken for
  // the human; true when the wallet has not seen it before (and now keeps it
  // as seen). A request seen before (delivered again, such as after a
  // restart) is ignored. Without it only this run's requests are remembered.
  using SeenCheck = std::function<bool(const std::string& topic, std::uint64_t id)>;
  void set_seen_check(SeenCheck check) { seen_check_ = std::move(check); }

  // Topics of sessions whose stored fields changed since the last call (an
  // expiry the dapp extended), to be written again.
  std::vector<std::string> take_changed() { return std::exchange(changed_, {}); }

  // Announces accounts and chain to a session the dapp acknowledged.
  boost::asio::awaitable<void> emit_session_events(const std::string& topic);

 private:
  SessionManager(relay::RelayClient relay, AppMetadata metadata, std::shared_ptr<EventQueue> events);
  // Events are put into an outbox by a plain call, then handed to the queue
  // (never built inside an awaited expression).
  void post(WcEvent e);
  boost::asio::awaitable<void> flush();
  boost::asio::awaitable<std::expected<void, WcError>> handle_pairing_message(const relay::RelayMessage& m,
                                                                              const crypto::SymKey& key);
  boost::asio::awaitable<std::expected<void, WcError>> handle_session_propose(const relay::RelayMessage& m,
                                                                              const types::JsonRpcRequest& r);
  boost::asio::awaitable<std::expected<void, WcError>> handle_session_message(const relay::RelayMessage& m,
                                                                              const crypto::SymKey& key);
  boost::asio::awaitable<std::expected<void, WcError>> handle_session_request(const relay::RelayMessage& m,
                                                                              const types::JsonRpcRequest& r);
  boost::asio::awaitable<std::expected<void, WcError>> handle_session_response(const relay::RelayMessage& m,
                                                                               const nlohmann::json& value);
  // A delivery larger than the wallet reads, of which only the beginning is
  // at hand.
  boost::asio::awaitable<std::expected<void, WcError>> handle_too_large(const relay::RelayMessage& m);

  struct RequestKey {
    std::string topic;
    std::uint64_t id = 0;
    bool operator==(const RequestKey&) const = default;
  };
  struct RequestKeyHash {
    std::size_t operator()(const RequestKey& k) const noexcept;
  };

  AppMetadata metadata_;
  relay::RelayClient relay_;
  std::unordered_map<std::string, WcSession> sessions_;
  std::unordered_map<std::string, crypto::SymKey> pairings_;
  std::unordered_map<std::uint64_t, PendingProposal> pending_proposals_;
  // Keyed by the session topic and the dapp's id: one dapp cannot answer or
  // replace another's request by reusing an id.
  std::unordered_map<RequestKey, PendingSessionRequest, RequestKeyHash> pending_requests_;
  // The wallet's settlement request id -> session topic; an answer counts only
  // on that topic.
  std::unordered_map<std::uint64_t, std::string> pending_settlements_;
  std::shared_ptr<EventQueue> events_;
  std::vector<std::string> changed_;
  std::deque<WcEvent> outbox_;
  SeenCheck seen_check_;
  // The requests taken for the human (session topic, id) and the proposals
  // offered (pairing topic, id) in this run.
  std::unordered_set<RequestKey, RequestKeyHash> seen_;
  // Topics of the sessions that ended in this run.
  std::unordered_set<std::string> ended_;
};

}  // namespace zazu_wc::session
