#pragma once
// The daemon in the test's own process: its context made as the daemon makes
// it (daemon/context.hpp) over a database file of the test's own, and the
// front ends' commands and the agents' requests run by the daemon's own
// dispatch on an Asio runtime of the test. No socket, no child process: what
// a test drives is what the sockets would hand the dispatch, as JSON lines,
// and what it reads is the answers and events they would write.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "../common/temp_dir.hpp"
#include "base/growing_pool.hpp"
#include "base/runtime.hpp"
#include "daemon/agent/dispatch.hpp"
#include "daemon/client_listener.hpp"
#include "daemon/context.hpp"
#include "daemon/wc_bridge.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "proto/agent_socket.hpp"
#include "proto/messages.hpp"

namespace zazu_daemon_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for anything the daemon does at once (an answer, an
// event): far beyond what it takes, so that only a fault reaches it.
inline constexpr std::chrono::milliseconds kPatience = 20s;

// Waits until `ready()` holds, looking again every few milliseconds; false
// when `limit` passed first.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The answer of a future, or a test failure (and a null) when it does not
// come within the limit.
inline json answer_of(std::future<json>& f, std::chrono::milliseconds limit = kPatience) {
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << limit.count() << " ms";
    return nullptr;
  }
  return f.get();
}

// What a test's daemon is made with.
// Chain calls that give up soon: a sent transaction nobody sees is unknown
// after a few seconds (the production wait is two minutes).
inline zazu_wallet::rpc::RpcOptions quick_chain() {
  zazu_wallet::rpc::RpcOptions o;
  o.retry_base = std::chrono::milliseconds(10);
  o.poll_interval = std::chrono::milliseconds(20);
  o.confirm_timeout = std::chrono::seconds(3);
  return o;
}

struct DaemonOptions {
  // How long an agent waits for a decision.
  std::chrono::milliseconds wait_limit = zazu_service::pending::kDefaultWait;
  // How the chain calls wait (the production values when none).
  std::optional<zazu_wallet::rpc::RpcOptions> rpc;
};

// g++ 12 reports the coroutine frames' own sized delete as mismatched where
// they are spawned (a false positive of its inliner); the frames come from
// Asio's allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
struct InProcessDaemon {
  using Options = DaemonOptions;

  explicit InProcessDaemon(Options options = {}) {
    auto db = zazu_db::RequestDb::open(dir / "zazu.db");
    if (!db) throw std::runtime_error("cannot open the database: " + db.error().text());
    if (auto r = zazu_db::run_all_migrations(db->pool()); !r)
      throw std::runtime_error("cannot migrate the database: " + r.error().text());
    vevad::ContextSetup setup{zazu_config::Config{}, std::move(*db), "test-device", {}, {}, options.wait_limit, [] {}};
    ctx = vevad::make_context(rt, std::move(setup));
    if (options.rpc) ctx->shared->state.set_rpc_options(*options.rpc);
    events_ = ctx->events->subscribe(rt.io.get_executor());
  }
  // The WalletConnect service ends first, then calls still waiting on a peer
  // (the daemon's shutdown joins the network pool the same way); requests
  // still held go with the runtime.
  ~InProcessDaemon() {
    if (ctx->wc) ctx->wc->stop(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    ctx->network->stop();
    ctx->network->join();
    ctx->waits->join();
  }

  // Starts the WalletConnect service as the daemon does, on the relay at
  // `relay_url` (its sessions in this daemon's database); a decision waits
  // for the relay's word on its dapp's answer up to `answer_wait`.
  void start_wc(const std::string& relay_url, std::chrono::milliseconds reconnect_first = std::chrono::seconds(1),
                std::chrono::milliseconds answer_wait = vevad::wc_bridge::kRelayWordWait) {
    auto db = zazu_db::RequestDb::open(dir / "zazu.db");
    if (!db) throw std::runtime_error("cannot open the database: " + db.error().text());
    zazu_service::wc_actor::ActorOptions o{"0123456789abcdef0123456789abcdef", relay_url, zazu_db::WcSessionDb(db->pool())};
    o.reconnect_first = reconnect_first;
    vevad::wc_bridge::start(ctx, std::move(o), answer_wait);
  }
  InProcessDaemon(const InProcessDaemon&) = delete;
  InProcessDaemon& operator=(const InProcessDaemon&) = delete;

  // ---- the client socket's side

  // One command as a front end sends it; the whole response (status, data or
  // error), answered when the command is done.
  std::future<json> command_async(const std::string& type, json params = nullptr) {
    json action = {{"type", type}};
    if (!params.is_null()) action["params"] = std::move(params);
    auto command = zazu_proto::read_command(json{{"id", "c" + std::to_string(++commands_)}, {"action", action}}.dump());
    if (!command) throw std::runtime_error("not a command: " + action.dump());
    auto run = [](zazu_proto::DaemonCommand c, std::shared_ptr<vevad::DaemonContext> ctx) -> boost::asio::awaitable<json> {
      auto r = co_await vevad::client_listener::dispatch(std::move(c), std::move(ctx));
      co_return json::parse(zazu_proto::write_response(r));
    };
    return boost::asio::co_spawn(rt.io, run(std::move(*command), ctx), boost::asio::use_future);
  }
  json command(const std::string& type, json params = nullptr) {
    auto f = command_async(type, std::move(params));
    return answer_of(f);
  }
  // The data of an "ok" answer (any other answer fails the test).
  json ok(const std::string& type, json params = nullptr) {
    auto r = command(type, std::move(params));
    EXPECT_EQ(r["status"], "ok") << type << " " << r.dump();
    return r["data"];
  }
  // The text of an "error" answer (any other answer fails the test).
  std::string error(const std::string& type, json params = nullptr) {
    auto r = command(type, std::move(params));
    EXPECT_EQ(r["status"], "error") << type << " " << r.dump();
    return r.value("error", "");
  }

  // ---- the agent socket's side

  // One agent line (a request, or an envelope with a key's token); its one
  // answer, when it comes (a request for approval waits for the human).
  std::future<json> ask(const json& line) {
    auto envelope = zazu_proto::read_agent_line(line.dump());
    if (!envelope) {
      std::promise<json> refused;
      refused.set_value(json::parse(zazu_proto::mcp_response_to_json(envelope.error())));
      return refused.get_future();
    }
    auto run = [](zazu_proto::McpRequestEnvelope e, std::shared_ptr<vevad::DaemonContext> ctx) -> boost::asio::awaitable<json> {
      auto r = co_await vevad::agent::dispatch(std::move(e), std::move(ctx));
      co_return json::parse(zazu_proto::mcp_response_to_json(r));
    };
    return boost::asio::co_spawn(rt.io, run(std::move(*envelope), ctx), boost::asio::use_future);
  }
  json agent(const json& line) {
    auto f = ask(line);
    return answer_of(f);
  }

  // ---- what the front ends see

  // The next event of this name (for this request, when an id is given)
  // broadcast since the fixture was made; earlier events of other names or
  // requests are passed over. Null (and a test failure) when none comes.
  json next_event(const std::string& name, const std::string& request_id = {}, std::chrono::milliseconds limit = kPatience) {
    json found;
    const bool seen = wait_until(
        [&] {
          for (auto& e : events_->take()) seen_.push_back(json::parse(zazu_proto::write_event(e)));
          while (!seen_.empty()) {
            json e = std::move(seen_.front());
            seen_.pop_front();
            if (e["event"] == name && (request_id.empty() || e["data"]["request_id"] == request_id)) {
              found = std::move(e);
              return true;
            }
          }
          return false;
        },
        limit);
    if (!seen) ADD_FAILURE() << "no " << name << " event for '" << request_id << "'";
    return found;
  }
  // Waits until the request is held for a decision (announced to the front
  // ends); false when it is not within the limit.
  bool held(const std::string& request_id) { return !next_event("request_received", request_id).is_null(); }

  // The stored row of a request, as ListRequests shows it; null when none.
  json request_row(const std::string& id) {
    for (auto& r : ok("ListRequests"))
      if (r["id"] == id) return r;
    return nullptr;
  }

  zazu_test::TempDir dir{"zazu-daemon"};
  zazu_base::Runtime rt{2, 4};
  std::shared_ptr<vevad::DaemonContext> ctx;

 private:
  std::shared_ptr<vevad::EventReceiver> events_;
  std::deque<json> seen_;
  int commands_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace zazu_daemon_test
