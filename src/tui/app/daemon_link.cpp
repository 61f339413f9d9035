#include "tui/app/daemon_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <set>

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
  // The command connection while no command uses it, with its number (every
  // command connection gets the next one).
  std::mutex mutex;
  std::optional<DaemonClient> idle;
  std::uint64_t idle_number = 0;
  std::uint64_t last_number = 0;
  // Connections that answered something that did not read while a command
  // used them: dropped when that command ends.
  std::set<std::uint64_t> distrusted;
  // A connection is being opened in place of a distrusted one; distrusts in
  // a row lengthen the pause before it.
  bool reopening = false;
  std::uint32_t distrusts_in_a_row = 0;
  std::chrono::steady_clock::time_point last_distrust{};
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

// Keeps `client` as the idle command connection, unless one is there or it
// was distrusted meanwhile.
void keep_idle(DaemonLink& link, DaemonClient client, std::uint64_t number) {
  std::lock_guard lock(link.mutex);
  if (link.distrusted.erase(number) > 0 || link.idle || link.stopped) return;
  link.idle.emplace(std::move(client));
  link.idle_number = number;
}

std::uint64_t next_number(DaemonLink& link) {
  std::lock_guard lock(link.mutex);
  return ++link.last_number;
}

asio::awaitable<void> run_command(std::shared_ptr<DaemonLink> link, CommandRequest request) {
  std::optional<DaemonClient> client;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(link->mutex);
    if (link->idle) {
      client.emplace(std::move(*link->idle));
      number = link->idle_number;
      link->idle.reset();
    }
  }
  CommandResult result;
  if (!client) {
    auto c = co_await DaemonClient::connect(link->options.socket_path);
    if (c) {
      client.emplace(std::move(*c));
      number = next_number(*link);
    } else {
      result = std::unexpected(failure_of(c.error()));
    }
  }
  if (client) {
    auto r = co_await client->request_raw_within(std::move(request.action), request.timeout);
    if (r) {
      result = std::move(*r);
    } else {
      result = std::unexpected(failure_of(r.error()));
    }
    // A connection that answered (even with an error) is in step and is kept
    // for the next command; one that failed or timed out is dropped. So is
    // one whose answer does not read as its command's, once the loop has
    // read it (`distrust`).
    using K = DaemonClientError::Kind;
    const bool in_step = r || r.error().kind == K::DaemonError || r.error().kind == K::PasswordRequired;
    if (in_step && client->is_open()) {
      keep_idle(*link, std::move(*client), number);
    } else {
      std::lock_guard lock(link->mutex);
      link->distrusted.erase(number);
    }
  }
  post(*link, CommandDone{request.id, std::move(result), number});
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
  // Events the loop's queue had no room for: said (as lost) before the next
  // event that finds room.
  std::uint64_t dropped = 0;
  while (!link->stopped) {
    if (conn) {
      auto e = co_await conn->next_event();
      if (e) {
        if (link->stopped) continue;
        if (dropped > 0 &&
            link->events->try_send(boost::system::error_code{}, zazu_proto::event::EventsLost{dropped}))
          dropped = 0;
        if (dropped > 0 || !link->events->try_send(boost::system::error_code{}, std::move(*e))) ++dropped;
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

// Opens a command connection in place of a distrusted one, after a pause
// that grows with distrusts in a row, and retries until one opens; the loop
// hears when it is back.
asio::awaitable<void> reopen(std::shared_ptr<DaemonLink> link) {
  std::uint32_t attempt = 0;
  std::uint32_t in_a_row = 0;
  {
    std::lock_guard lock(link->mutex);
    in_a_row = link->distrusts_in_a_row;
  }
  while (!link->stopped) {
    auto delay = link->options.first_pause;
    for (std::uint32_t i = 0; i + 1 < in_a_row + attempt && delay < link->options.max_pause; ++i) delay *= 2;
    if (delay > link->options.max_pause) delay = link->options.max_pause;
    co_await pause_for(delay);
    if (link->stopped) break;
    ++attempt;
    auto c = co_await DaemonClient::connect(link->options.socket_path);
    if (!c) continue;
    keep_idle(*link, std::move(*c), next_number(*link));
    post(*link, LinkChanged{LinkState::Connected, attempt, false, {}});
    break;
  }
  std::lock_guard lock(link->mutex);
  link->reopening = false;
}

// Distrusts after this long without one no longer lengthen the pause.
constexpr std::chrono::seconds kDistrustsForgotten{30};

void distrust(const std::shared_ptr<DaemonLink>& link, std::uint64_t number) {
  if (link->stopped) return;
  zazu_telemetry::warn(kTarget, "Daemon command connection " + std::to_string(number) +
                                    " answered what does not read: reopening it");
  {
    std::lock_guard lock(link->mutex);
    if (link->idle && link->idle_number == number) link->idle.reset();
    else if (number != 0) link->distrusted.insert(number);
    const auto now = std::chrono::steady_clock::now();
    if (now - link->last_distrust > kDistrustsForgotten) link->distrusts_in_a_row = 0;
    ++link->distrusts_in_a_row;
    link->last_distrust = now;
    if (link->reopening) return;
    link->reopening = true;
  }
  asio::co_spawn(link->executor, reopen(link), asio::detached);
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
  link->idle_number = link->last_number = 1;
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
  auto distrust_one = [weak](std::uint64_t number) {
    if (auto l = weak.lock()) distrust(l, number);
  };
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
  }, std::move(distrust_one)};
}

void stop_daemon_link(DaemonLink& link) {
  link.stopped = true;
  std::lock_guard lock(link.mutex);
  link.idle.reset();
  link.distrusted.clear();
}

}  // namespace zazu_tui::app
