#include "wc/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/await.hpp"
#include "base/random.hpp"
#include "json/json.hpp"
#include "telemetry/telemetry.hpp"
#include "wc/texts.hpp"

namespace zazu_wc::relay {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;
namespace tel = zazu_telemetry;
using nlohmann::json;

namespace {

// A one-shot reply slot: the reader puts the answer in; closing it without a
// value tells the waiter that no answer will come.
using Slot = asio::experimental::concurrent_channel<void(boost::system::error_code, json)>;
// Wakes whoever waits for the reader task to end.
using EndSignal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

constexpr std::string_view kTarget = texts::kRelayLogTarget;

std::optional<std::int64_t> as_i64(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

constexpr std::string_view os_name() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

constexpr std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

void log_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    tel::error(kTarget, std::string("Relay reader task failed: ") + ex.what());
  } catch (...) {
    tel::error(kTarget, "Relay reader task failed");
  }
}

}  // namespace

namespace {

// Numbers the connections of this process, from 1.
std::uint64_t next_connection_number() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

namespace {

// What a queued delivery holds.
std::size_t weight_of(const RelayMessage& m) { return m.topic.size() + m.message.size(); }

}  // namespace

struct RelayState {
  RelayState(asio::any_io_executor ex, zazu_http::WsConnection c)
      : executor(ex), ws(std::move(c)),
        messages(std::make_shared<MessageQueue>(ex, texts::kMessageQueueCapacity, texts::kMessageQueueBytes,
                                                weight_of)),
        request_waits(ex, 1), reader_end(ex, 1) {}
  const std::uint64_t number = next_connection_number();
  asio::any_io_executor executor;
  zazu_http::WsConnection ws;  // writes from any task take turns inside the connection
  std::shared_ptr<MessageQueue> messages;
  std::mutex pending_mutex;  // held only to insert, remove or clear entries
  std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> pending;
  std::mutex subscriptions_mutex;  // held only for a lookup or an update
  std::unordered_map<std::string, std::string> subscriptions;
  std::atomic<std::int64_t> timeout_ms{std::chrono::milliseconds(kRequestTimeout).count()};
  // Wakes a reader that waits for room in the queue: a request now waits
  // for its answer.
  EndSignal request_waits;
  std::atomic<std::size_t> passed_over{0};
  std::atomic<bool> reader_done{false};
  EndSignal reader_end;
};

namespace {

// The answer that acknowledges the relay's delivery `id`.
json ack_of(const json& id) {
  json ack = json::object();
  ack["id"] = id;
  ack["jsonrpc"] = "2.0";
  ack["result"] = true;
  return ack;
}

// Hands a response to the request waiting for it (a response nobody waits for is dropped).
void deliver_response(RelayState& st, std::uint64_t id, json value) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard l(st.pending_mutex);
    auto it = st.pending.find(id);
    if (it == st.pending.end()) return;
    slot = std::move(it->second);
    st.pending.erase(it);
  }
  slot->try_send(boost::system::error_code{}, std::move(value));
}

// Whether one of the wallet's requests waits for its answer.
bool request_waiting(RelayState& st) {
  std::lock_guard l(st.pending_mutex);
  return !st.pending.empty();
}

// Queues a delivery, waiting for room while the queue is full; but while a
// request waits for its answer, which may come behind this delivery, the
// delivery is passed over unacknowledged instead (the relay hands it over
// again on a later connection). False once nobody takes deliveries.
awaitable<bool> hand_over(RelayState& st, RelayMessage m) {
  for (;;) {
    if (st.messages->offer(m)) co_return true;
    if (st.messages->receiver_closed()) co_return false;
    if (request_waiting(st)) {
      const std::size_t n = ++st.passed_over;
      tel::debug(kTarget, "Delivery passed over unacknowledged: the queue is full while a request waits for its answer",
                 {{"topic", m.topic.substr(0, 8)}, {"passed_over", n}});
      co_return true;
    }
    auto race = (st.messages->wait_room() || st.request_waits.async_receive(zazu_base::use_tuple));
    (void)co_await zazu_base::on_strand(std::move(race));
  }
}

awaitable<void> read_loop(std::shared_ptr<RelayState> st) {
  for (;;) {
    auto frame = co_await st->ws.read();
    if (!frame) {
      tel::warn(kTarget, "WebSocket read error: " + frame.error().text);
      break;
    }
    if (frame->kind == zazu_http::WsFrame::Kind::Close) {
      tel::info(kTarget, "Relay connection closed by server");
      break;
    }
    if (frame->kind == zazu_http::WsFrame::Kind::Dropped) {
      // Only its beginning was kept: whose it is goes to the taker of
      // deliveries, who says so in the daemon's log (and answers the dapp
      // when it can). A frame whose beginning does not read as a delivery
      // is handed over as one without a topic, to be said all the same.
      tel::debug(kTarget, "Relay frame larger than the limit: handed over by its beginning",
                 {{"bytes", frame->dropped_bytes}, {"limit", static_cast<std::uint64_t>(kMaxFrameBytes)}});
      auto dropped = read_dropped_delivery(frame->data, frame->dropped_bytes);
      if (!dropped) {
        dropped.emplace();
        dropped->dropped_bytes = frame->dropped_bytes;
      }
      dropped->connection = st->number;
      if (!co_await hand_over(*st, std::move(*dropped))) {
        tel::debug(kTarget, "Event channel closed, stopping reader");
        break;
      }
      continue;
    }
    if (frame->kind != zazu_http::WsFrame::Kind::Text) continue;
    auto parsed = zazu_json::parse_value(frame->data);
    if (!parsed) {
      tel::warn(kTarget, "Failed to parse relay message: " + parsed.error().message);
      continue;
    }
    json& v = *parsed;
    if (v.is_object()) {
      const auto id_it = v.find("id");
      const bool has_method = v.contains("method");
      if (id_it != v.end() && !has_method) {
        if (auto id = json_id(*id_it)) {
          deliver_response(*st, *id, std::move(v));
          continue;
        }
      }
      if (has_method && v["method"].is_string() && v["method"].get_ref<const std::string&>() == "irn_subscription") {
        std::optional<RelayMessage> msg;
        const auto params = v.find("params");
        if (params != v.end() && params->is_object()) {
          const auto data = params->find("data");
          if (data != params->end()) msg = parse_subscription_data(*data);
        }
        if (msg) {
          // Acknowledged by whoever takes it, once it is kept.
          if (id_it != v.end()) msg->delivery_id = *id_it;
          msg->connection = st->number;
          if (!co_await hand_over(*st, std::move(*msg))) {
            tel::debug(kTarget, "Event channel closed, stopping reader");
            break;
          }
        } else if (id_it != v.end()) {
          // Nothing anyone could take: acknowledged at once, or the relay
          // would hand it over again and again.
          (void)co_await st->ws.send_text(zazu_json::dump(ack_of(*id_it)));
        }
        continue;
      }
    }
    if (tel::enabled(tel::Level::Trace, kTarget))
      tel::trace(kTarget, "Unhandled relay message (" + std::to_string(frame->data.size()) +
                              " bytes): " + frame->data.substr(0, kLoggedFrameBytes));
  }
  std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> waiting;
  {
    std::lock_guard l(st->pending_mutex);
    waiting.swap(st->pending);
  }
  for (auto& [id, slot] : waiting) slot->close();
  tel::debug(kTarget, "Relay reader loop exited");
  st->messages->close_sender();
  st->reader_done = true;
  st->reader_end.try_send(boost::system::error_code{});
}

// Waits up to `limit` for the reader task to end; true when it has.
awaitable<bool> reader_ended(RelayState& st, std::chrono::milliseconds limit) {
  if (st.reader_done) co_return true;
  asio::steady_timer timer(st.executor, limit);
  auto race = (st.reader_end.async_receive(zazu_base::use_tuple) || timer.async_wait(zazu_base::use_tuple));
  (void)co_await zazu_base::on_strand(std::move(race));
  co_return st.reader_done.load();
}

}  // namespace

zazu_http::WsOptions build_http11_tls_config() {
  zazu_http::WsOptions o;
  o.alpn = {"http/1.1"};
  o.max_message_bytes = kMaxFrameBytes;
  o.dropped_prefix_bytes = texts::kDroppedFramePrefixBytes;
  return o;
}

std::string user_agent() {
  return "wc-2/" + std::string(texts::kSdkName) + "-" + std::string(texts::kProgramVersion) + "/" +
         std::string(os_name()) + "-" + std::string(arch_name());
}

std::string build_relay_url(std::string_view relay_url, std::string_view token, std::string_view project_id) {
  const std::string ua = user_agent();
  tel::debug(kTarget, "Connecting to relay: " + std::string(relay_url) + " (ua=" + ua + ")");
  std::string url(relay_url);
  if (!url.ends_with('/')) url += '/';
  url += "?auth=";
  url += token;
  url += "&projectId=";
  url += project_id;
  url += "&ua=";
  url += ua;
  return url;
}

std::uint64_t generate_request_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::uint8_t r[4];
  zazu_base::random_fill(r);
  const std::uint32_t rnd = static_cast<std::uint32_t>(r[0]) | (static_cast<std::uint32_t>(r[1]) << 8) |
                            (static_cast<std::uint32_t>(r[2]) << 16) | (static_cast<std::uint32_t>(r[3]) << 24);
  const std::uint64_t millis = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  // Ids of requests in flight at once must differ, and a random part below
  // 1,000 repeats within a millisecond far too often: an id never repeats
  // one this process made before (each is above the last).
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t id = millis * 1'000u + rnd % 1'000u;
  std::uint64_t prev = last.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t next = id > prev ? id : prev + 1;
    if (last.compare_exchange_weak(prev, next, std::memory_order_relaxed)) return next;
  }
}

RelayClient& RelayClient::operator=(RelayClient&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

RelayClient::~RelayClient() { release(); }

void RelayClient::release() {
  if (state_) {
    state_->messages->close_receiver();
    // Not closed in order: the connection is dropped, which ends the reader.
    if (!state_->reader_done) state_->ws.abort();
  }
  state_.reset();
}

awaitable<void> RelayClient::close(std::chrono::milliseconds limit) {
  auto st = std::exchange(state_, nullptr);
  if (!st) co_return;
  st->messages->close_receiver();
  if (st->reader_done) co_return;
  // A close frame, answered by the relay's, ends the reader; a relay that
  // does not answer in time has the connection dropped.
  asio::co_spawn(st->executor, [](std::shared_ptr<RelayState> s) -> awaitable<void> {
    (void)co_await s->ws.close(1000, "");
  }(st), asio::detached);
  if (co_await reader_ended(*st, limit)) co_return;
  tel::debug(kTarget, "Relay did not answer the close in time; dropping the connection");
  st->ws.abort();
  if (!co_await reader_ended(*st, limit)) tel::warn(kTarget, "Relay reader task did not end");
}

bool RelayClient::reader_running() const { return state_ && !state_->reader_done; }

std::function<void()> RelayClient::dropper() const {
  return [weak = std::weak_ptr<RelayState>(state_)] {
    if (auto st = weak.lock(); st && !st->reader_done) st->ws.abort();
  };
}

MessageQueue& RelayClient::messages() {
  if (state_) return *state_->messages;
  // A client without a connection has a queue that is already at its end.
  static MessageQueue* ended = [] {
    static asio::io_context none;
    auto* q = new MessageQueue(none.get_executor(), 1);
    q->close_sender();
    return q;
  }();
  return *ended;
}

awaitable<void> RelayClient::acknowledge(const RelayMessage& m) {
  auto st = state_;
  if (!st || m.connection != st->number || m.delivery_id.is_null() || st->reader_done) co_return;
  if (auto sent = co_await st->ws.send_text(zazu_json::dump(ack_of(m.delivery_id))); !sent)
    tel::debug(kTarget, "Failed to acknowledge a delivery: " + sent.error().text);
}

std::uint64_t RelayClient::connection() const { return state_ ? state_->number : 0; }

std::size_t RelayClient::passed_over() const { return state_ ? state_->passed_over.load() : 0; }

void RelayClient::set_request_timeout(std::chrono::milliseconds timeout) {
  if (state_) state_->timeout_ms = timeout.count();
}

awaitable<std::expected<RelayClient, WcError>> RelayClient::connect_to_url(std::string url,
                                                                         zazu_http::WsOptions options) {
  auto ws = co_await zazu_http::WsConnection::connect(std::move(url), std::move(options));
  if (!ws) co_return std::unexpected(WcError(ws.error()));
  tel::info(kTarget, "Connected to WalletConnect relay");
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<RelayState>(ex, std::move(*ws));
  asio::co_spawn(ex, read_loop(st), log_task_end);
  co_return RelayClient(std::move(st));
}

namespace {

// A request sent, whose answer is awaited.
struct Outstanding {
  std::string method;
  std::uint64_t id = 0;
  std::shared_ptr<Slot> slot;
  std::chrono::steady_clock::time_point due;  // when it times out
};

// It no longer waits: a late answer is dropped, and a reader that waits for
// room in the queue goes back to waiting.
void forget(RelayState& st, const Outstanding& r) {
  std::lock_guard l(st.pending_mutex);
  if (auto it = st.pending.find(r.id); it != st.pending.end() && it->second == r.slot) st.pending.erase(it);
}

// Sends one request, its answer awaited from now on (see `await_answer`).
awaitable<std::expected<Outstanding, WcError>> send_request(RelayState& st, std::string method, json params) {
  Outstanding r{std::move(method), generate_request_id(), std::make_shared<Slot>(st.executor, 1), {}};
  json request = json::object();
  request["id"] = r.id;
  request["jsonrpc"] = "2.0";
  request["method"] = r.method;
  request["params"] = std::move(params);
  {
    std::shared_ptr<Slot> replaced;
    {
      std::lock_guard l(st.pending_mutex);
      auto& entry = st.pending[r.id];
      replaced = std::exchange(entry, r.slot);
    }
    if (replaced) replaced->close();
  }
  // A reader waiting for room reads on now: the answer may come behind the
  // deliveries that fill the queue.
  st.request_waits.try_send(boost::system::error_code{});
  auto sent = co_await st.ws.send_text(zazu_json::dump(request));
  if (!sent) {
    forget(st, r);
    co_return std::unexpected(WcError(sent.error()));
  }
  r.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.timeout_ms.load());
  co_return r;
}

// The answer's `result` (null when it has none), waited for until the
// request's time is up; the request is forgotten however the wait ends.
awaitable<std::expected<json, WcError>> await_answer(RelayState& st, const Outstanding& r) {
  struct Forget {
    RelayState& st;
    const Outstanding& r;
    ~Forget() { forget(st, r); }
  } forget_it{st, r};
  asio::steady_timer timer(st.executor, r.due);
  auto race = (r.slot->async_receive(zazu_base::use_tuple) || timer.async_wait(zazu_base::use_tuple));
  auto outcome = co_await zazu_base::on_strand(std::move(race));
  if (outcome.index() == 1)
    co_return std::unexpected(WcError::timeout(r.method + " (id=" + std::to_string(r.id) + ")"));
  auto [ec, value] = std::move(std::get<0>(outcome));
  if (ec) co_return std::unexpected(WcError::connection_closed());
  if (value.is_object()) {
    if (const auto e = value.find("error"); e != value.end()) {
      std::int64_t code = 0;
      std::string message(texts::kUnknownRelayError);
      if (e->is_object()) {
        if (const auto c = e->find("code"); c != e->end()) code = as_i64(*c).value_or(0);
        if (const auto m = e->find("message"); m != e->end() && m->is_string()) message = m->get<std::string>();
      }
      co_return std::unexpected(WcError::protocol("relay error " + std::to_string(code) + ": " + message));
    }
    if (const auto res = value.find("result"); res != value.end()) co_return std::move(*res);
  }
  co_return json(nullptr);
}

// Records a subscription's id; fails when the result is not one.
std::expected<std::string, WcError> subscribed(RelayState& st, const std::string& topic, const json& result) {
  if (!result.is_string()) return std::unexpected(WcError::protocol(std::string(texts::kSubscribeNotText)));
  std::string sub_id = result.get<std::string>();
  {
    std::lock_guard l(st.subscriptions_mutex);
    st.subscriptions[topic] = sub_id;
  }
  tel::debug(kTarget, "Subscribed to topic", {{"topic", topic}, {"sub_id", sub_id}});
  return sub_id;
}

}  // namespace

awaitable<std::expected<json, WcError>> RelayClient::send_rpc(std::string method, json params) {
  auto st = state_;  // the request keeps the state alive, whatever happens to this client
  if (!st) co_return std::unexpected(WcError::connection_closed());
  auto sent = co_await send_request(*st, std::move(method), std::move(params));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await await_answer(*st, *sent);
}

awaitable<std::expected<std::string, WcError>> RelayClient::subscribe(std::string topic) {
  auto st = state_;
  json params = json::object();
  params["topic"] = topic;
  auto r = co_await send_rpc("irn_subscribe", std::move(params));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return subscribed(*st, topic, *r);
}

awaitable<std::expected<void, WcError>> RelayClient::subscribe_all(std::vector<std::string> topics) {
  auto st = state_;
  if (!st) co_return std::unexpected(WcError::connection_closed());
  std::vector<Outstanding> sent;
  std::expected<void, WcError> outcome;
  for (const auto& topic : topics) {
    json params = json::object();
    params["topic"] = topic;
    auto r = co_await send_request(*st, "irn_subscribe", std::move(params));
    if (!r) {
      outcome = std::unexpected(std::move(r.error()));
      break;
    }
    sent.push_back(std::move(*r));
  }
  // Every answer is awaited, also after a failure: none is left waiting.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto r = co_await await_answer(*st, sent[i]);
    std::expected<std::string, WcError> id = r ? subscribed(*st, topics[i], *r)
                                               : std::expected<std::string, WcError>(std::unexpected(std::move(r.error())));
    if (!id && outcome) outcome = std::unexpected(std::move(id.error()));
  }
  co_return outcome;
}

awaitable<std::expected<void, WcError>> RelayClient::publish(std::string topic, std::string message,
                                                             std::uint64_t ttl, std::uint32_t tag) {
  json params = json::object();
  params["message"] = std::move(message);
  params["prompt"] = false;
  params["tag"] = tag;
  params["topic"] = topic;
  params["ttl"] = ttl;
  auto r = co_await send_rpc("irn_publish", std::move(params));
  if (!r) co_return std::unexpected(std::move(r.error()));
  tel::debug(kTarget, "Published message", {{"topic", topic}, {"tag", tag}});
  co_return std::expected<void, WcError>{};
}

awaitable<std::expected<void, WcError>> RelayClient::unsubscribe(std::string topic) {
  auto st = state_;
  if (!st) co_return std::unexpected(WcError::connection_closed());
  std::optional<std::string> sub_id;
  {
    std::lock_guard l(st->subscriptions_mutex);
    if (auto it = st->subscriptions.find(topic); it != st->subscriptions.end()) sub_id = it->second;
  }
  if (!sub_id) co_return std::unexpected(WcError::protocol(std::string(texts::kNotSubscribed) + topic));
  json params = json::object();
  params["id"] = *sub_id;
  params["topic"] = topic;
  auto r = co_await send_rpc("irn_unsubscribe", std::move(params));
  if (!r) co_return std::unexpected(std::move(r.error()));
  {
    std::lock_guard l(st->subscriptions_mutex);
    st->subscriptions.erase(topic);
  }
  tel::debug(kTarget, "Unsubscribed from topic", {{"topic", topic}});
  co_return std::expected<void, WcError>{};
}

}  // namespace zazu_wc::relay
