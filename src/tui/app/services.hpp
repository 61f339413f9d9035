#pragma once
// What the handlers need beyond the application state: the way to the
// daemon, the database handles, the result channel and the runtime's
// executors. Asio lives here, out of the state's header.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/fixed_pool.hpp"
#include "client/connection.hpp"
#include "db/device.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "tui/app/app.hpp"

namespace zazu_tui::app {

namespace asio = boost::asio;
using zazu_client::connection::DaemonClient;
using zazu_client::connection::DaemonClientError;

// Results of background work, capacity 32.
using ResultChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, RpcResult)>;
inline constexpr std::size_t kResultCapacity = 32;

// Time limits of daemon commands: most are answered at once; a decision on
// an agent request is answered only after the daemon has carried the request
// out (a transfer waits for the chain).
inline constexpr std::chrono::seconds kCommandTimeout{15};
inline constexpr std::chrono::seconds kDecisionTimeout{120};
// A read from the chain (a balance, tokens, history): the daemon waits up to
// its own bound for the endpoint and then answers (what it has stored, or
// which endpoint it could not reach); the terminal waits twice as long.
inline constexpr std::chrono::seconds kChainReadTimeout = 2 * zazu_proto::cmd::kChainReadBound;

// One command for the daemon, with the number its result comes back under.
struct CommandRequest {
  std::uint64_t id = 0;
  zazu_proto::DaemonAction action;
  Clock::duration timeout = kCommandTimeout;
};

// The handlers' one way to the daemon. The daemon link fills it in
// (app/daemon_link.hpp); a handler test puts a scripted daemon in its place.
// `start` never calls back itself: the command's `CommandDone` reaches the
// loop later, like every other result.
struct DaemonPort {
  std::function<void(CommandRequest)> start;
  // The connection with this number (`CommandDone::connection`) answered
  // something that does not read: it is dropped (at once when idle, else when
  // its command ends) and another is opened; the link's state comes back as
  // `LinkChanged`.
  std::function<void(std::uint64_t connection)> distrust;
};

// Work off the loop: a job runs on the blocking pool (a file or network
// read, key derivations, a database read) and hands back what the loop then
// applies. A handler test puts a queue in its place.
using OffLoopJob = std::function<std::function<void(App&)>()>;
struct WorkPort {
  std::function<void(OffLoopJob)> start;
};

struct Services {
  asio::any_io_executor executor;
  zazu_base::FixedPool* blocking = nullptr;
  DaemonPort daemon;
  WorkPort work;
  std::optional<zazu_db::RequestDb> db;
  std::optional<zazu_db::DeviceDb> device_db;
  std::optional<zazu_db::WcSessionDb> wc_sessions;  // the dapp sessions the daemon keeps
  std::shared_ptr<ResultChannel> results;
  std::string socket_path;  // background tasks open their own connections with it
  std::string price_url;    // the SOL price service
  // The blocking chain and aggregator calls of the money dialogs; the real
  // ones when absent.
  std::shared_ptr<const ChainPort> chain;
};

// The chain calls the handlers use.
const ChainPort& chain_port(const App& app);

// Runs `job` off the loop, on the blocking pool; what it returns is applied
// on the loop as `WorkDone`. While it runs the status bar shows `busy`
// (nothing for an empty text). Without a runtime (state-only tests) the job
// runs at once.
void run_off_loop(App& app, OffLoopJob job, std::string busy = {});
// Applies finished blocking work.
void finish_work(App& app, WorkDone done);

// What send_command builds on: `read` gets the answer's data text and says
// what is done with it.
void start_command(App& app, zazu_proto::DaemonAction action, std::string busy,
                   std::function<CommandEnd(const CommandResult&)> read, Clock::duration timeout);
// An answer's data read as the command's typed answer, as the client
// library reads it: data that does not read so is an Unreadable failure
// ("Serialization error: ...").
template <class Cmd>
Answer<Cmd> read_answer(const CommandResult& r) {
  if (!r) return std::unexpected(r.error());
  auto v = zazu_client::connection::read_typed<zazu_proto::answer_t<Cmd>>(*r);
  if (!v) return std::unexpected(zazu_client::connection::failure_of(v.error()));
  return std::move(*v);
}

// Sends one command as background work: `then` gets its typed answer on the
// loop (through `end_command`); an answer that does not read is the
// Unreadable failure, its outcome not known, and its connection is no longer
// trusted. While it runs the status bar shows `busy`
// (nothing for an empty text). Without a way to the daemon, `then` gets the
// "Connection closed" failure at once.
//
//   send_command(app, zazu_proto::cmd::WalletList{}, "", [](App& app, Answer<zazu_proto::cmd::WalletList> r) {
//     if (r) for (const zazu_proto::WalletResponse& w : *r) ...
//   });
template <class Cmd>
void send_command(App& app, Cmd command, std::string busy, std::type_identity_t<std::function<void(App&, Answer<Cmd>)>> then,
                  Clock::duration timeout = kCommandTimeout) {
  start_command(
      app, zazu_proto::DaemonAction(std::move(command)), std::move(busy),
      [then = std::move(then)](const CommandResult& r) {
        CommandEnd end;
        auto answer = read_answer<Cmd>(r);
        if (r && !answer) {
          // The daemon answered "ok": what the command asked for may have
          // happened (a send, a decision) though its answer is lost.
          answer.error().outcome_unknown = true;
          end.unreadable = answer.error();
        }
        if (then) end.then = [then, answer = std::move(answer)](App& app) mutable { then(app, std::move(answer)); };
        return end;
      },
      timeout);
}
// Takes an ended command off the pending ones and reads its result: what is
// then done with it (nothing for a command no longer pending).
CommandEnd end_command(App& app, const CommandDone& done);
// The busy texts of the commands on their way, oldest first, without repeats.
std::vector<std::string> busy_texts(const App& app);

// Starts a task nobody awaits; an exception it ends with is logged for the
// developer.
void spawn_task(const Services& services, asio::awaitable<void> task);

// Posts a result for the loop (waits while the channel is full; dropped when
// the loop is gone).
asio::awaitable<void> post_result(std::shared_ptr<ResultChannel> channel, RpcResult result);

}  // namespace zazu_tui::app
