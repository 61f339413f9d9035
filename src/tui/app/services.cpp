/*
 * Runs the work the terminal UI must not wait for and brings the outcome back to the loop.
 * Commands to the daemon and jobs on the blocking pool share one id counter and one table of
 * pending entries, which also yields the busy texts. An entry goes in before its work starts and
 * comes out when its result is handled, by `end_command` or `finish_work`. Without the services to
 * run it elsewhere, the work ends within the call itself.
 */
#include "tui/app/services.hpp"

#include <algorithm>

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>

#include "base/offload.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_tui::app {

void start_command(App& app, zazu_proto::DaemonAction action, std::string busy,
                   std::function<CommandEnd(const CommandResult&)> read, Clock::duration timeout) {
  if (!app.services || !app.services->daemon.start) {
    if (!read) return;
    // With no link the reader still runs, given an error as its result, so callers handle this
    // like any failed command.
    CommandEnd end = read(std::unexpected(no_daemon_link()));
    if (end.then) end.then(app);
    return;
  }
  const std::uint64_t id = ++app.last_command_id;
  // Registered before the start, so that a result finds its entry however soon it comes.
  app.commands[id] = PendingCommand{std::move(busy), std::move(read), Clock::now()};
  app.services->daemon.start(CommandRequest{id, std::move(action), timeout});
}

CommandEnd end_command(App& app, const CommandDone& done) {
  auto it = app.commands.find(done.id);
  // An id no longer in the table, such as a second result for one command, has no effect.
  if (it == app.commands.end()) return {};
  auto read = std::move(it->second.read);
  // The reader is moved out first, because erasing the entry destroys it.
  app.commands.erase(it);
  if (!read) return {};
  return read(done.result);
}

std::vector<std::string> busy_texts(const App& app) {
  std::vector<std::string> out;
  for (const auto& [id, c] : app.commands) {
    // Commands with equal texts show once, and those started without a text not at all.
    if (c.busy.empty() || std::find(out.begin(), out.end(), c.busy) != out.end()) continue;
    out.push_back(c.busy);
  }
  return out;
}

const ChainPort& chain_port(const App& app) {
  static const ChainPort real = ChainPort::real();
  if (app.services && app.services->chain) return *app.services->chain;
  return real;
}

void run_off_loop(App& app, OffLoopJob job, std::string busy) {
  if (app.services && app.services->work.start) {
    app.services->work.start(std::move(job));
    return;
  }
  if (!app.services || !app.services->blocking || !app.services->results) {
    auto apply = job();
    if (apply) apply(app);
    return;
  }
  const std::uint64_t id = ++app.last_command_id;
  app.commands[id] = PendingCommand{std::move(busy), nullptr, Clock::now()};
  // Takes what it needs as parameters, not captures: the coroutine outlives this lambda object,
  // and captures would die with it. The pool is held by reference and must outlast the job.
  auto task = [](zazu_base::FixedPool& pool, std::shared_ptr<ResultChannel> results, std::uint64_t id,
                 OffLoopJob job) -> asio::awaitable<void> {
    std::function<void(App&)> apply = co_await zazu_base::on_pool(pool, std::move(job));
    // Named, not a temporary inside the co_await: g++ 12 would destroy it twice.
    RpcResult done = WorkDone{std::move(apply), id};
    co_await post_result(results, std::move(done));
  };
  auto guarded = [job = std::move(job)]() -> std::function<void(App&)> {
    try {
      return job();
    } catch (const std::exception& e) {
      // Copied out because the exception is gone by the time the returned function runs on the
      // loop.
      std::string what = e.what();
      return [what](App& app) { app.wallet_state.set_error_status("Background task failed: " + what); };
    }
  };
  spawn_task(*app.services, task(*app.services->blocking, app.services->results, id, std::move(guarded)));
}

void finish_work(App& app, WorkDone done) {
  // Id 0 marks work that was never entered in the table.
  if (done.id != 0) app.commands.erase(done.id);
  if (done.apply) done.apply(app);
}

void spawn_task(const Services& services, asio::awaitable<void> task) {
  auto done = [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      zazu_telemetry::error("zazu_tui", std::string("Background task failed: ") + ex.what());
    } catch (...) {
      zazu_telemetry::error("zazu_tui", "Background task failed");
    }
  };
  asio::co_spawn(services.executor, std::move(task), done);
}

asio::awaitable<void> post_result(std::shared_ptr<ResultChannel> channel, RpcResult result) {
  if (!channel || !channel->is_open()) co_return;
  boost::system::error_code ec;
  // A failed send, as when the channel closes meanwhile, lands in `ec` instead of throwing, and
  // the result is dropped.
  co_await channel->async_send(boost::system::error_code{}, std::move(result),
                               asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace zazu_tui::app
