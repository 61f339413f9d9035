#include "tui/app/daemon_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>

#include "base/await.hpp"
#include "client/socket_paths.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_tui::app {

using zazu_client::connection::DaemonClient;
using zazu_client::connection::DaemonClientError;
using zazu_client::connection::EventChannel;
using zazu_client::connection::failure_of;

struct DaemonLink {
  asio::any_io_executor executor;
  LinkOptions options;
  std::shared_ptr<EventChannel> events;
  std::shared_ptr<ResultChannel> results;
  std::atomic<bool> stopped{false};
  // The command connection while no command uses it.
  std::mutex mutex;
  std::optional<DaemonClient> idle;
};

namespace {

constexpr char kTarget[] = "zazu_tui::daemon_link";

// Hands a result to the loop without waiting: the result channel is drained
// every turn; when it is full the result waits in a task of its own.
void post(DaemonLink& link, RpcResult result) {
  if (link.stopped || !link.results || !link.results->is_open()) return;
  if (link.results->try_send(boost::system::error_code{}, result)) return;
  asio::co_spawn(link.executor, post_result(link.results, std::move(result)), asio::detached);
}

asio::awaitable<void> run_command(std::shared_ptr<DaemonLink> link, CommandRequest request) {
  std::optional<DaemonClient> client;
  {
    std::lock_guard lock(link->mutex);
    if (link->idle) {
      client.emplace(std::move(*link->idle));
      link->idle.reset();
    }
  }
  CommandResult result;
  if (!client) {
    auto c = co_await DaemonClient::connect(link->options.socket_path);
    if (c) client.emplace(std::move(*c));
    else result = std::unexpected(failure_of(c.error()));
  }
  if (client) {
    auto r = co_await client->request_raw_within(std::move(request.action), request.timeout);
    if (r) {
      result = std::move(*r);
    } else {
      result = std::unexpected(failure_of(r.error()));
    }
    // A connection that answered (even with an error) is in step and is kept
    // for the next command; one that failed or timed out is dropped.
    using K = DaemonClientError::Kind;
    const bool in_step = r || r.error().kind == K::DaemonError || r.error().kind == K::PasswordRequired ||
                         r.error().kind == K::Serialization;
    if (in_step && client->is_open()) {
      std::lock_guard lock(link->mutex);
      if (!link->idle) link->idle.emplace(std::move(*client));
    }
  }
  post(*link, CommandDone{request.id, std::move(result)});
}

asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(zazu_base::use_tuple);
}

// Reads events until the connection ends, then reopens it with a growing
// pause; the state goes to the loop at every change.
asio::awaitable<void> run_events(std::shared_ptr<DaemonLink> link, DaemonClient first) {
  std::optional<DaemonClient> conn(std::move(first));
  std::uint32_t attempt = 0;
  LinkState state = LinkState::Connected;
  while (!link->stopped) {
    if (conn) {
      auto e = co_await conn->next_event();
      if (e) {
        if (!link->stopped) link->events->try_send(boost::system::error_code{}, std::move(*e));
        continue;
      }
      conn.reset();
      if (link->stopped) co_return;
      zazu_telemetry::warn(kTarget, "Daemon event connection lost: " + e.error().text());
      {
        // The command connection went with it.
        std::lock_guard lock(link->mutex);
        link->idle.reset();
      }
      attempt = 0;
      state = zazu_client::connection::is_daemon_running(link->options.socket_dir) ? LinkState::Reconnecting
                                                                                  : LinkState::Gone;
      post(*link, LinkChanged{state, attempt, false, e.error().text()});
    }
    auto delay = link->options.first_pause;
    for (std::uint32_t i = 0; i < attempt && delay < link->options.max_pause; ++i) delay *= 2;
    if (delay > link->options.max_pause) delay = link->options.max_pause;
    co_await pause_for(delay);
    if (link->stopped) co_return;
    ++attempt;
    auto c = co_await DaemonClient::connect(link->options.socket_path);
    if (c) {
      conn.emplace(std::move(*c));
      state = LinkState::Connected;
      post(*link, LinkChanged{LinkState::Connected, attempt, true, {}});
      attempt = 0;
      continue;
    }
    const LinkState now = zazu_client::connection::is_daemon_running(link->options.socket_dir) ? LinkState::Reconnecting
                                                                                              : LinkState::Gone;
    if (now != state || attempt % 10 == 0) post(*link, LinkChanged{now, attempt, false, c.error().text()});
    state = now;
  }
}

}  // namespace

std::shared_ptr<DaemonLink> start_daemon_link(asio::any_io_executor executor, LinkOptions options, DaemonClient commands,
                                              DaemonClient events, std::shared_ptr<EventChannel> event_channel,
                                              std::shared_ptr<ResultChannel> results) {
  auto link = std::make_shared<DaemonLink>();
  link->executor = executor;
  link->options = std::move(options);
  link->events = std::move(event_channel);
  link->results = std::move(results);
  link->idle.emplace(std::move(commands));
  auto done = [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      zazu_telemetry::error(kTarget, std::string("Daemon event reader failed: ") + ex.what());
    }
  };
  asio::co_spawn(executor, run_events(link, std::move(events)), done);
  return link;
}

DaemonPort port_of(const std::shared_ptr<DaemonLink>& link) {
  std::weak_ptr<DaemonLink> weak = link;
  return DaemonPort{[weak](CommandRequest request) {
    auto l = weak.lock();
    if (!l || l->stopped) return;
    asio::co_spawn(l->executor, run_command(l, std::move(request)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        zazu_telemetry::error(kTarget, std::string("Daemon command failed: ") + ex.what());
      }
    });
  }};
}

void stop_daemon_link(DaemonLink& link) {
  link.stopped = true;
  std::lock_guard lock(link.mutex);
  link.idle.reset();
}

}  // namespace zazu_tui::app
