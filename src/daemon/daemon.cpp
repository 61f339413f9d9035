#include "daemon/daemon.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "base/await.hpp"
#include "base/fixed_pool.hpp"
#include "base/growing_pool.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/stop.hpp"
#include "config/device_name.hpp"
#include "daemon/io_threads.hpp"
#include "telemetry/detached.hpp"
#include "config/startup.hpp"
#include "client/socket_paths.hpp"
#include "daemon/agent/dispatch.hpp"
#include "daemon/approvals.hpp"
#include "daemon/agent_listener.hpp"
#include "daemon/balances.hpp"
#include "daemon/blocking.hpp"
#include "daemon/approvals.hpp"
#include "daemon/client_listener.hpp"
#include "daemon/relay_listener.hpp"
#include "daemon/starting.hpp"
#include "daemon/wc_bridge.hpp"
#include "daemon/networks.hpp"
#include "service/settle_again.hpp"
#include "wc/settings.hpp"
#include "daemon/texts.hpp"
#include "daemon/unix_listener.hpp"
#include "db/device.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "http/server.hpp"
#include "proto/wc_methods.hpp"
#include "service/interrupted.hpp"
#include "service/key_spend.hpp"
#include "service/relay_ops.hpp"
#include "service/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kTarget = "vevad";

std::unexpected<DaemonError> fail(std::string text) { return std::unexpected(DaemonError{std::move(text)}); }
std::unexpected<DaemonError> fail_errno(int err) { return fail(std::strerror(err)); }

// A pid file holds a process id and white space: a few bytes. More than
// this is not a pid file of this program's.
constexpr std::size_t kMaxPidFileBytes = 32;

// The pid file's text from its start, at most kMaxPidFileBytes of it; none
// when it holds more.
std::optional<std::string> read_pid_text(int fd) {
  char buf[kMaxPidFileBytes + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::pread(fd, buf + got, sizeof buf - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPidFileBytes) return std::nullopt;
  return std::string(buf, got);
}

std::string exe_of(const std::string& proc) {
  char buf[4096];
  ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string s(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
}

std::string first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process's name (its executable's file name) is this one's, and its
// real user id is this process's.
bool same_name_and_user(const std::string& proc) {
  const std::string name = first_line_of(proc + "/comm");
  if (name.empty() || name != first_line_of("/proc/self/comm")) return false;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    long uid = -1;
    fields >> uid;
    return uid == static_cast<long>(::getuid());
  }
  return false;
}

}  // namespace

PidFile::~PidFile() {
  if (fd >= 0) ::close(fd);
}

std::optional<long> parse_pid_text(std::string_view t) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

bool is_this_program(long pid) {
  if (pid <= 0) return false;
  const std::string mine = exe_of("/proc/self");
  const std::string proc = "/proc/" + std::to_string(pid);
  errno = 0;
  const std::string theirs = exe_of(proc);
  // The modes that hold secrets make themselves non-dumpable, which hides
  // their executable from other processes: such a process of this user is
  // known by its name.
  if (theirs.empty() && errno == EACCES) return same_name_and_user(proc);
  if (mine.empty() || theirs.empty()) return false;
  if (mine == theirs) return true;
  struct stat a {}, b {};
  return ::stat("/proc/self/exe", &a) == 0 && ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::expected<void, DaemonError> prepare_socket_dir(const fs::path& dir) {
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(dir, ec));
  if (!existed) {
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message() + ": " + dir.string());
    ::chmod(dir.c_str(), 0700);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail_errno(errno);
  if (S_ISLNK(st.st_mode)) return fail(texts::kSocketDirSymlink + dir.string());
  if (!S_ISDIR(st.st_mode)) return fail(texts::kSocketDirNotDir + dir.string());
  if (st.st_uid != ::geteuid()) return fail(texts::kSocketDirOwner + dir.string());
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(texts::kSocketDirAccess + dir.string());
  return {};
}

std::expected<PidFile, DaemonError> acquire_pid_file(const fs::path& dir) {
  PidFile pf;
  pf.path = dir / zazu_client::connection::kPidFileName;
  pf.fd = ::open(pf.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (pf.fd < 0) {
    const int err = errno;
    if (err == ELOOP) return fail(texts::kPidFileNotRegular + pf.path.string());
    return fail(std::string(std::strerror(err)) + ": " + pf.path.string());
  }
  struct stat st {};
  if (::fstat(pf.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(texts::kPidFileNotRegular + pf.path.string());
  if (::flock(pf.fd, LOCK_EX | LOCK_NB) != 0) {
    const auto text = read_pid_text(pf.fd);
    auto pid = text ? parse_pid_text(*text) : std::nullopt;
    return fail(texts::kAlreadyRunning + (pid ? std::to_string(*pid) : std::string("unknown")) +
                texts::kAlreadyRunningSuffix + dir.string());
  }
  const std::string me = std::to_string(::getpid());
  if (::ftruncate(pf.fd, 0) != 0 || ::pwrite(pf.fd, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size()))
    return fail_errno(errno);
  return pf;
}

std::expected<void, DaemonError> stop_daemon(const fs::path& socket_dir) {
  const fs::path pid_path = socket_dir / zazu_client::connection::kPidFileName;
  // Not following a link, and not waiting for a writer should the path be a
  // FIFO: only a regular file is read.
  const int fd = ::open(pid_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) {
      std::fprintf(stderr, "%s\n", texts::kNoDaemonRunning);
      return {};
    }
    if (errno == ELOOP) return fail(texts::kPidFileNotRegular + pid_path.string());
    return fail(std::string(std::strerror(errno)) + ": " + pid_path.string());
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto text = regular ? read_pid_text(fd) : std::nullopt;
  ::close(fd);
  if (!regular) return fail(texts::kPidFileNotRegular + pid_path.string());
  if (!text) return fail(texts::kPidFileTooLarge + std::to_string(kMaxPidFileBytes) + texts::kPidFileTooLargeEnd +
                         pid_path.string());
  auto pid = parse_pid_text(*text);
  if (!pid) return fail(texts::kInvalidPid + pid_path.string() + ": " + *text);
  // 0 and negative numbers address process groups; never signal those.
  if (*pid <= 0) return fail(texts::kInvalidPid + pid_path.string() + ": " + std::to_string(*pid));
  // The running daemon holds the pid file's lock: a free lock leaves the
  // named process alone, whatever it is, and only the holder is signalled.
  using zazu_client::connection::LockHolder;
  const LockHolder holder = zazu_client::connection::pid_file_lock_holder(pid_path);
  if (holder.kind == LockHolder::Kind::Free) {
    std::fprintf(stderr, "%s%ld)\n", texts::kStalePidFile, *pid);
    return {};
  }
  if (holder.kind == LockHolder::Kind::Held && holder.pid > 0) pid = holder.pid;
  if (!is_this_program(*pid)) {
    std::fprintf(stderr, "%s%ld)\n", texts::kStalePidFile, *pid);
    return {};
  }
  ::kill(static_cast<pid_t>(*pid), SIGTERM);
  std::fprintf(stderr, "%s%ld)\n", texts::kSentSigterm, *pid);
  return {};
}

namespace {

// ---------------------------------------------------------------- start-up phases

// Large answers (a list of a thousand wallets is about 400 KB) are built in
// fresh buffers. Memory that was freed stays with the process instead of
// going back to the kernel, to be faulted in page by page again for the next
// answer.
void keep_freed_memory() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// A stop asked while the daemon starts (a stop signal, `--stop`): the
// database work of the start stops at once (PoolOptions::interrupt: the
// step of an upgrade under way is rolled back, and the next start takes it
// up) and the daemon ends without serving. Once the start is over a stop
// interrupts nothing: the shutdown writes to the database.
class StartStop {
 public:
  std::shared_ptr<const std::atomic<bool>> interrupt() const { return interrupt_; }
  // A stop is asked (on an I/O thread).
  void ask() {
    std::lock_guard lock(m_);
    if (starting_) interrupt_->store(true);
  }
  bool asked() const { return interrupt_->load(); }
  // The start is over: whether a stop was asked during it. The database is
  // no longer interrupted from here on.
  bool end() {
    std::lock_guard lock(m_);
    starting_ = false;
    return interrupt_->exchange(false);
  }

 private:
  std::mutex m_;
  bool starting_ = true;
  std::shared_ptr<std::atomic<bool>> interrupt_ = std::make_shared<std::atomic<bool>>(false);
};

// The database with every schema step applied, and nothing of an earlier
// run still waiting. Reader connections are opened on demand: enough for
// every thread that may read at once (I/O threads, runtime workers, the
// blocking and network pools), so that a lookup run on an I/O thread never
// waits for one.
// `observe` hears of the steps' work on an older file; `interrupt` stops
// them (StartStop).
std::expected<zazu_db::RequestDb, DaemonError> open_database(const zazu_db::StepObserver& observe,
                                                             std::shared_ptr<const std::atomic<bool>> interrupt) {
  auto db = zazu_db::RequestDb::open_default(
      std::nullopt, zazu_db::PoolOptions{.readers = 64, .interrupt = std::move(interrupt)}, observe);
  if (!db) return fail(db.error().text());
  if (auto r = zazu_db::run_all_migrations(db->pool(), observe); !r) return fail(r.error().text());
  // Requests still pending from an earlier run can never be decided (no
  // agent waits for them): they are denied, decided now.
  if (auto stale = db->deny_all_pending(texts::kStoppedBeforeDecision); !stale)
    zazu_telemetry::error(kTarget, texts::kStalePendingFailed + stale.error().text());
  else
    for (const auto& id : *stale) zazu_telemetry::warn(kTarget, texts::kStalePendingDenied, {{"request_id", id}});
  return std::move(*db);
}

// The WalletConnect relay: the project id from the environment when set,
// else the settings', else the built-in one; its sessions in the database.
zazu_service::wc_actor::ActorOptions wc_options(const zazu_config::Config& config, zazu_db::RequestDb& db) {
  return zazu_service::wc_actor::ActorOptions{
      std::getenv(std::string(zazu_wc::settings::kProjectIdVariable).c_str())
          ? zazu_wc::settings::project_id_from_env()
          : config.settings.wc_project_id.value_or(zazu_wc::settings::default_project_id()),
      zazu_wc::settings::relay_url_from_env(), zazu_db::WcSessionDb(db.pool())};
}

// Configuration: a section that cannot be read takes its defaults.
std::expected<zazu_config::Config, DaemonError> load_config(zazu_db::RequestDb& db) {
  zazu_db::ConfigDb config_db(db.pool());
  auto loaded = zazu_config::load_for_daemon(config_db);
  if (!loaded) return fail(loaded.error().text());
  for (const auto& w : loaded->warnings) zazu_telemetry::warn(kTarget, w);
  for (const auto& i : loaded->infos) zazu_telemetry::info(kTarget, i);
  return std::move(loaded->config);
}

// Device identity: stored once, reused on every later start. Gives the
// device's name.
std::string device_identity(zazu_db::RequestDb& db) {
  zazu_db::DeviceDb device_db(db.pool());
  std::uint64_t seed = 0;
  if (auto s = device_db.get_device_seed(); s && *s) {
    seed = **s;
  } else {
    std::uint8_t b[8];
    zazu_base::random_fill(b);
    std::memcpy(&seed, b, sizeof seed);
  }
  std::string device_id;
  if (auto d = device_db.get_device_id(); d && *d)
    device_id = **d;
  else
    device_id = zazu_base::uuid_v4();
  const std::string device_name = zazu_config::settings::device_name_from_seed(seed);
  (void)device_db.init_device(seed, device_id);
  return device_name;
}

using ShutdownSignal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What every listener task shares (context.hpp), with the start-up values
// the environment can point elsewhere: the swap aggregators' base URLs (local
// stand-ins) and how long an agent waits for a decision (a test seam; 300 s
// otherwise).
std::shared_ptr<DaemonContext> make_daemon_context(zazu_base::Runtime& rt, zazu_config::Config config,
                                                   zazu_db::RequestDb db, const std::string& device_name,
                                                   const std::shared_ptr<ShutdownSignal>& shutdown_signal) {
  ContextSetup setup{std::move(config), std::move(db), device_name, {}, {}, zazu_service::pending::kDefaultWait,
                     [shutdown_signal] { shutdown_signal->try_send(boost::system::error_code{}); }};
  if (const char* jupiter = std::getenv("ZAZU_JUPITER_URL")) setup.jupiter_url = jupiter;
  if (const char* raydium = std::getenv("ZAZU_RAYDIUM_URL")) setup.raydium_url = raydium;
  if (const char* v = std::getenv("ZAZU_APPROVAL_TIMEOUT_MS"); v && *v)
    setup.wait_limit = std::chrono::milliseconds(std::atoll(v));
  auto ctx = make_context(rt, std::move(setup));
  // How long an equal second transfer waits for a newer blockhash (a test
  // seam; zazu_wallet::rpc::RpcOptions::newer_blockhash_wait otherwise).
  if (const char* v = std::getenv("ZAZU_NEWER_BLOCKHASH_WAIT_MS"); v && *v && std::atoll(v) > 0) {
    zazu_wallet::rpc::RpcOptions options;
    options.newer_blockhash_wait = std::chrono::milliseconds(std::atoll(v));
    options.stop = ctx->stop;
    ctx->shared->state.set_rpc_options(std::move(options));
  }
  return ctx;
}

// The daemon's context with the threads it needs for its whole life, all
// made now: the one that stores request ids, the network pool and the I/O
// threads. Under a limit the system sets on threads that leaves too few, the
// daemon does not start, saying so.
std::expected<std::shared_ptr<DaemonContext>, DaemonError> make_with_threads(
    zazu_base::Runtime& rt, zazu_config::Config config, zazu_db::RequestDb db, const std::string& device_name,
    const std::shared_ptr<ShutdownSignal>& shutdown_signal) {
  if (auto w = db.start_id_writer(); !w) return fail(texts::kNoThreadsAtStart + w.error().text());
  try {
    auto ctx = make_daemon_context(rt, std::move(config), std::move(db), device_name, shutdown_signal);
    ctx->client_io = std::make_shared<IoThreads>(IoThreads::default_count());
    return ctx;
  } catch (const std::system_error& e) {
    return fail(texts::kNoThreadsAtStart + std::string(e.what()));
  }
}

// Key uses an earlier run left in flight (it stopped between a key's charge
// and the use's outcome) are settled from the chain: read now, before any
// request can start a use of its own, and settled in the background on a
// thread of its own: those that sent nothing at once, the others side by side (a
// transaction that may still land is awaited until it lands or the chain is
// past its window).
void settle_interrupted_key_uses(const std::shared_ptr<DaemonContext>& ctx) {
  const auto& state = ctx->shared->state;
  auto uses = state.interrupted_key_uses();
  if (!uses) {
    zazu_telemetry::error(kTarget, texts::kInterruptedUsesFailed + uses.error().text);
    return;
  }
  if (uses->empty()) return;
  zazu_telemetry::info(kTarget, texts::kSettlingInterruptedUses, {{"count", uses->size()}});
  const bool taken = ctx->waits->post([keys = state.key_store(), uses = std::move(*uses)] {
    const auto done = zazu_service::key_spend::settle_interrupted(keys, uses);
    zazu_telemetry::info(kTarget, texts::kSettledInterruptedUses,
                         {{"landed", done.landed}, {"refunded", done.refunded}, {"unknown", done.unknown},
                          {"not_stored", done.failed_to_store}});
  });
  // Left as they are, for the next start.
  if (!taken) zazu_telemetry::error(kTarget, texts::kInterruptedUsesFailed + std::string(texts::kNoThread));
}

// A dapp's send that left before the stop (its signature recorded) reads
// unknown from the start on, never as still running: the passes that
// settle unknown outcomes ask the chain it was sent on about it (at start
// and every minute), and its dapp is told once the chain can tell. Those
// are taken out of `requests`.
void dapp_sends_unknown(const DaemonContext& ctx, std::vector<zazu_service::ServiceState::InterruptedRequest>& requests) {
  const auto store = ctx.shared->state.request_store();
  std::erase_if(requests, [&](const zazu_service::ServiceState::InterruptedRequest& r) {
    const auto& row = r.request;
    if (!zazu_proto::wc_methods::sends(row.action) || !row.signature || !row.blockhash) return false;
    const auto marked = store.settle_outcome(row.id, std::nullopt, zazu_db::RequestOutcome::Unknown,
                                             std::string(zazu_service::texts::kInterruptedUnknown));
    if (!marked) {
      zazu_telemetry::error(kTarget, texts::kDappSendUnknownFailed + marked.error().text(), {{"request_id", row.id}});
      return false;
    }
    ctx.events->send(zazu_proto::event::RequestResolved{row.id});
    return true;
  });
}

// Approved requests an earlier run left running (it stopped between the
// approval and the request's outcome) are settled the same way: read now,
// before any request can be approved in this run, and settled from what
// their rows recorded and the chain says in the background; each row's new
// outcome is announced, and the dapps of those a dapp asked are told.
void settle_interrupted_requests(const std::shared_ptr<DaemonContext>& ctx) {
  const auto& state = ctx->shared->state;
  auto requests = state.interrupted_requests();
  if (!requests) {
    zazu_telemetry::error(kTarget, texts::kInterruptedRequestsFailed + requests.error().text);
    return;
  }
  dapp_sends_unknown(*ctx, *requests);
  if (requests->empty()) return;
  zazu_telemetry::info(kTarget, texts::kSettlingInterruptedRequests, {{"count", requests->size()}});
  const bool taken = ctx->waits->post([store = state.request_store(), events = ctx->events,
                                      requests = std::move(*requests), weak = std::weak_ptr<DaemonContext>(ctx)] {
    const auto done = zazu_service::interrupted::settle_requests(store, requests, agent::sends);
    for (const auto& r : requests) events->send(zazu_proto::event::RequestResolved{r.request.id});
    zazu_telemetry::info(kTarget, texts::kSettledInterruptedRequests,
                         {{"landed", done.landed}, {"failed", done.failed}, {"unknown", done.unknown},
                          {"not_stored", done.failed_to_store}});
    if (auto ctx = weak.lock()) wc_bridge::answer_left_soon(ctx);
  });
  // Left as they are, for the next start.
  if (!taken) zazu_telemetry::error(kTarget, texts::kInterruptedRequestsFailed + std::string(texts::kNoThread));
}

// Outcomes left unknown, and landed key uses whose cost is a measure, are
// looked at again from the start on, every `every` (settle_again.hpp), one
// pass at a time; the keys and requests a pass settles are announced as any
// change of a key or a request is. `stopping` ends a pass at shutdown.
asio::awaitable<void> settle_again_loop(std::shared_ptr<DaemonContext> ctx, std::chrono::milliseconds every,
                                        std::shared_ptr<std::atomic<bool>> stopping) {
  namespace sa = zazu_service::settle_again;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stopping->load()) {
    auto find = [every](const zazu_service::ServiceState& s) { return sa::due(s, every); };
    auto found = co_await under_shared(*ctx, std::move(find));
    if (!found) {
      zazu_telemetry::error(kTarget, texts::kSettleAgainFailed + found.error().text);
    } else if (!found->empty()) {
      auto stores = co_await under_read(*ctx, [](const zazu_service::ServiceState& s) {
        return std::make_pair(s.key_store(), s.request_store());
      });
      auto look = [stores, found = std::move(*found), stopping]() mutable {
        return sa::pass(stores.first, stores.second, std::move(found), stopping.get());
      };
      // With no thread for it, the pass is left to the next one.
      bool refused = false;
      auto no_thread = [&refused] {
        refused = true;
        return zazu_service::settle_again::Passed{};
      };
      const auto passed = co_await on_own_thread(*ctx, std::move(look), std::move(no_thread));
      if (refused) zazu_telemetry::warn(kTarget, std::string(texts::kSettleAgainFailed) + texts::kNoThread);
      for (const auto& key : passed.keys) ctx->events->send(zazu_proto::event::SlkChanged{key});
      for (const auto& id : passed.requests) ctx->events->send(zazu_proto::event::RequestResolved{id});
      if (!passed.requests.empty()) wc_bridge::answer_left_soon(ctx);
      if (passed.settled > 0 || passed.failed_to_store > 0)
        zazu_telemetry::info(kTarget, texts::kSettledAgain,
                             {{"settled", passed.settled}, {"unknown", passed.still_unknown},
                              {"not_stored", passed.failed_to_store}});
    }
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// How often outcomes not known are looked at again: settle_again::kEvery,
// or ZAZU_SETTLE_AGAIN_MS (a test seam).
std::chrono::milliseconds settle_again_every() {
  if (const char* v = std::getenv("ZAZU_SETTLE_AGAIN_MS"); v && *v && std::atoll(v) > 0)
    return std::chrono::milliseconds(std::atoll(v));
  return zazu_service::settle_again::kEvery;
}

// Balances stored before the daemon last sent a transaction their wallet
// signed (an earlier run stopped before reading them again) are read again
// once the sockets accept, and announced; until then they are answered as
// read before that transaction.
void read_outdated_balances(const std::shared_ptr<DaemonContext>& ctx) {
  auto ids = ctx->shared->state.balances_to_read_again();
  if (ids.empty()) return;
  zazu_telemetry::info(kTarget, texts::kReadingOutdatedBalances, {{"count", ids.size()}});
  balances::after_send(ctx, {std::move(ids), {}}, nullptr);
}

struct Sockets {
  fs::path client_path, agent_path;
  std::shared_ptr<unix_listener::Listener> client, agent;  // no agent socket when it could not be bound
};

// Both sockets, bound and listening before anything else is read, so that a
// client never finds them missing while the daemon starts (starting.hpp
// says what they answer meanwhile). Without its client socket the daemon
// would look running to every front end: a failed bind ends it, its PID
// file removed. Without the agent socket it runs on for the human's front
// ends.
std::expected<Sockets, DaemonError> bind_sockets(zazu_base::Runtime& rt, const fs::path& socket_dir,
                                                 const PidFile& pid_file) {
  Sockets s;
  s.agent_path = socket_dir / zazu_client::connection::kAgentSocketName;
  s.client_path = socket_dir / zazu_client::connection::kClientSocketName;
  std::string bind_error;
  s.client = client_listener::bind(rt.io, s.client_path, &bind_error);
  if (!s.client) {
    zazu_telemetry::error("vevad::client_listener", std::string(texts::kBindFailed) + bind_error,
                          {{"path", s.client_path.string()}});
    std::error_code ec;
    fs::remove(pid_file.path, ec);
    return fail(std::string(texts::kBindFailed) + bind_error);
  }
  std::string agent_error;
  s.agent = agent_listener::bind(rt.io, s.agent_path, &agent_error);
  if (!s.agent)
    zazu_telemetry::error("vevad::agent_listener", std::string("Failed to bind agent socket: ") + agent_error,
                          {{"path", s.agent_path.string()}});
  return s;
}

// A start that failed after the sockets were bound leaves no socket files.
void remove_socket_files(const Sockets& sockets) {
  std::error_code ec;
  fs::remove(sockets.client_path, ec);
  if (sockets.agent) fs::remove(sockets.agent_path, ec);
}

// From now on both sockets serve, on the context's I/O threads: client
// connections, and agent requests carried out by the dispatch.
void serve_sockets(const std::shared_ptr<DaemonContext>& ctx, const std::shared_ptr<starting::Start>& start) {
  agent_listener::Dispatch route = [ctx](zazu_proto::McpRequestEnvelope envelope, agent_listener::Waiting waiting) {
    return agent::dispatch(std::move(envelope), ctx, std::move(waiting));
  };
  // An agent that hangs up while its request waits for the human: the
  // request is withdrawn, and says so.
  agent_listener::HangUp hangup = [ctx](const std::string& request_id) {
    asio::co_spawn(ctx->runtime->io, approvals::abandon(request_id, ctx),
                   zazu_telemetry::log_exception("vevad::agent_listener"));
  };
  // An agent connection lives on one I/O thread from accept to close, as a
  // client connection does.
  starting::serve(start, client_listener::serve(ctx), std::move(route), std::move(hangup),
                  client_listener::next_executor(ctx));
}

// The stop signals, from the start on: each asks the daemon to stop
// (`stop`, which interrupts the start's database work while the start
// runs) and ends the wait for shutdown.
void on_stop_signals(asio::signal_set& signals, std::shared_ptr<StartStop> stop,
                     std::shared_ptr<ShutdownSignal> shutdown_signal) {
  signals.async_wait([&signals, stop, shutdown_signal](const boost::system::error_code& ec, int) {
    if (ec) return;
    stop->ask();
    shutdown_signal->try_send(boost::system::error_code{});
    on_stop_signals(signals, stop, shutdown_signal);
  });
}

// Waits for a stop signal or a client's shutdown request; the text of a
// failed wait, else empty.
std::string wait_for_shutdown(zazu_base::Runtime& rt, std::shared_ptr<ShutdownSignal> shutdown_signal) {
  auto wait = [](std::shared_ptr<ShutdownSignal> sd) -> asio::awaitable<std::string> {
    auto [ec] = co_await sd->async_receive(zazu_base::use_tuple);
    co_return ec ? ec.message() : std::string();
  };
  try {
    return rt.block_on(wait(std::move(shutdown_signal)));
  } catch (const std::exception& e) {
    return e.what();
  }
}

// How long the requests still waiting at shutdown may take to be denied
// and their dapps answered.
constexpr auto kDenyAtShutdown = std::chrono::seconds(3);

// Denies every request still waiting, within kDenyAtShutdown.
void deny_waiting(zazu_base::Runtime& rt, const std::shared_ptr<DaemonContext>& ctx) {
  auto deny = [](std::shared_ptr<DaemonContext> ctx) -> asio::awaitable<void> {
    asio::steady_timer limit(co_await asio::this_coro::executor, kDenyAtShutdown);
    auto race = (approvals::deny_all_waiting(std::move(ctx)) || limit.async_wait(zazu_base::use_tuple));
    (void)co_await zazu_base::on_strand(std::move(race));
  };
  try {
    rt.block_on(deny(ctx));
  } catch (const std::exception& e) {
    zazu_telemetry::warn(kTarget, std::string("Failed to deny the requests still waiting: ") + e.what());
  }
}

// How long after the stop's grace (kStopGrace) the answers of what the stop
// let run may still take to be recorded and written.
constexpr auto kAnswersAfterGrace = std::chrono::seconds(5);

// Begins the stop (nothing more is handed to the network from here on: a
// send still waiting for a thread is answered not sent at once, and one
// under way is awaited only within kStopGrace), stops accepting, denies
// the requests still waiting, waits until every request read on either
// socket or forwarded by the relay has its answer written (the denials, the
// requests running: a send handed over with its outcome or as not
// confirmed), ends the chain work, the relay connection, the WalletConnect
// actor (by the stop's deadline, whatever its relay does) and the client
// threads, and removes the PID file and both sockets.
void shut_down(zazu_base::Runtime& rt, const std::shared_ptr<DaemonContext>& context, const Sockets& sockets,
               const PidFile& pid_file) {
  DaemonContext& ctx = *context;
  zazu_telemetry::info(kTarget, texts::kShuttingDown);
  ctx.stop->begin();
  ctx.waits->give_up_waiting();
  client_listener::close(*sockets.client);
  if (sockets.agent) agent_listener::close(*sockets.agent);
  deny_waiting(rt, context);
  // The answers are written by the connections on the client threads: those
  // threads end only once they are written.
  const auto answered_by = *ctx.stop->deadline() + kAnswersAfterGrace;
  if (sockets.agent && !sockets.agent->wait_answered(answered_by))
    zazu_telemetry::warn(kTarget, texts::kAgentsUnansweredAtShutdown);
  if (!sockets.client->wait_answered(answered_by)) zazu_telemetry::warn(kTarget, texts::kClientsUnansweredAtShutdown);
  if (!ctx.relay->wait_answered(answered_by)) zazu_telemetry::warn(kTarget, texts::kRelayUnansweredAtShutdown);
  ctx.relay->stop();
  // The chain work ends by the stop's deadline (its reads end there too):
  // a dapp's send answers its dapp before the WalletConnect actor stops.
  // Joined here (a call still waiting on a peer ends first), so that no pool
  // thread can be the one that lets the pool go.
  ctx.waits->join();
  // The WalletConnect actor hands over what it holds until the stop's
  // deadline, then its relay work is cut off (what the relay has not taken
  // is given by the next start): its tasks end before the runtime goes.
  if (ctx.wc) ctx.wc->stop(*ctx.stop->deadline());
  if (ctx.client_io) ctx.client_io->stop();
  std::error_code ec;
  fs::remove(pid_file.path, ec);
  fs::remove(sockets.agent_path, ec);
  fs::remove(sockets.client_path, ec);
  ctx.network->stop();
  ctx.network->join();
  // The database whole in its main file, its log emptied: a copy of the file
  // alone (the backup a user makes) holds everything.
  if (auto done = ctx.shared->state.request_store().pool().checkpoint(); !done || !*done)
    zazu_telemetry::warn(kTarget, texts::kCheckpointAtShutdownFailed,
                         {{"error", done ? std::string("the database is busy") : done.error().text()}});
}

}  // namespace

std::expected<void, DaemonError> run_daemon(zazu_base::Runtime& rt, const std::optional<fs::path>& socket_dir_arg,
                                            bool /*foreground*/, bool stop) {
  const fs::path socket_dir = socket_dir_arg ? *socket_dir_arg : zazu_client::connection::default_socket_dir();
  if (stop) return stop_daemon(socket_dir);

  keep_freed_memory();
  zazu_telemetry::init(zazu_telemetry::TelemetryConfig{std::nullopt, zazu_telemetry::BinaryKind::Vevad});
  zazu_telemetry::info(kTarget, texts::kStarting);
  // Every agent and front-end connection holds a descriptor: under a low
  // soft limit a few agents would lock the front ends out.
  zazu_http::server::raise_descriptor_limit();
  // Caught from here on, so an early SIGTERM still shuts down cleanly, and
  // one during a long upgrade at start stops it at once. A daemon in the
  // foreground whose terminal closes (SIGHUP), or is quit from it (SIGQUIT,
  // no core file), stops the same way: the agents that wait are answered.
  asio::signal_set signals(rt.io);
  for (const int s : kStopSignals) signals.add(s);
  auto shutdown_signal = std::make_shared<ShutdownSignal>(rt.io, 1);
  const auto start_stop = std::make_shared<StartStop>();
  on_stop_signals(signals, start_stop, shutdown_signal);
  // Held (blocked) since the program started: let through to the set now,
  // one that came meanwhile at once.
  sigset_t stop_signals;
  ::sigemptyset(&stop_signals);
  for (const int s : kStopSignals) ::sigaddset(&stop_signals, s);
  ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  if (auto r = prepare_socket_dir(socket_dir); !r) return std::unexpected(r.error());
  auto pid_file = acquire_pid_file(socket_dir);
  if (!pid_file) return std::unexpected(pid_file.error());
  auto sockets = bind_sockets(rt, socket_dir, *pid_file);
  if (!sockets) return std::unexpected(sockets.error());
  const auto start = starting::begin(sockets->client, sockets->agent);
  const zazu_db::StepObserver observe = [start](const zazu_db::StepProgress& p) { starting::progress(start, p); };
  auto db = open_database(observe, start_stop->interrupt());
  if (!db || start_stop->asked()) {
    remove_socket_files(*sockets);
    if (!start_stop->end()) return std::unexpected(db.error());
    // Stopped before anything was served: its steps undone, as a start
    // killed there would leave them.
    zazu_telemetry::info(kTarget, texts::kStoppedWhileStarting);
    std::error_code ec;
    fs::remove(pid_file->path, ec);
    return {};
  }
  auto config = load_config(*db);
  if (!config) {
    remove_socket_files(*sockets);
    return std::unexpected(config.error());
  }
  const bool relay_enabled = config->settings.relay_enabled;
  const std::string device_name = device_identity(*db);
  auto wc = wc_options(*config, *db);

  auto made = make_with_threads(rt, std::move(*config), std::move(*db), device_name, shutdown_signal);
  if (!made) {
    remove_socket_files(*sockets);
    std::error_code ec;
    fs::remove(pid_file->path, ec);
    return std::unexpected(made.error());
  }
  const std::shared_ptr<DaemonContext> ctx = std::move(*made);
  // The WalletConnect bridge is in place before the sockets accept anything:
  // a command that arrives at once finds it (the I/O threads read it as soon
  // as a connection is served).
  wc_bridge::start(ctx, std::move(wc));
  // Stored figures from before networks were kept belong to the wallets'
  // networks of this moment.
  ctx->shared->state.assign_stored_networks(observe);
  if (start_stop->end()) {
    // What was given its network before the stop stays; the rest is given at
    // the next start.
    zazu_telemetry::info(kTarget, texts::kStoppedWhileStarting);
    shut_down(rt, ctx, *sockets, *pid_file);
    return {};
  }
  settle_interrupted_key_uses(ctx);
  settle_interrupted_requests(ctx);
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(rt.io, settle_again_loop(ctx, settle_again_every(), stopping),
                 zazu_telemetry::log_exception("vevad::settle_again"));
  // The network each endpoint serves is read again while the daemon runs:
  // an endpoint that starts serving another network is named so, and the
  // dapp sessions of its wallets end.
  asio::co_spawn(rt.io, networks::watch(ctx, networks::watch_every(), stopping),
                 zazu_telemetry::log_exception("vevad::networks"));
  serve_sockets(ctx, start);
  read_outdated_balances(ctx);
  if (relay_enabled) {
    if (auto saved = ctx->shared->state.saved_relay()) ctx->relay->start(saved->ws_url, saved->secret);
  }

  zazu_telemetry::info(kTarget, texts::kListening,
                       {{"agent_socket", sockets->agent_path.string()},
                        {"client_socket", sockets->client_path.string()},
                        {"relay", relay_enabled}});

  if (auto wait_error = wait_for_shutdown(rt, shutdown_signal); !wait_error.empty()) return fail(wait_error);
  stopping->store(true);
  shut_down(rt, ctx, *sockets, *pid_file);
  return {};
}

}  // namespace vevad
