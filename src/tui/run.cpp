// Start-up, the main loop and shutdown of the terminal UI.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <boost/asio/post.hpp>

#include <cstring>
#include <utility>

#include "base/offload.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "config/device_name.hpp"
#include "config/dirs.hpp"
#include "config/startup.hpp"
#include "client/socket_paths.hpp"
#include "db/config.hpp"
#include "db/schema.hpp"
#include "proto/messages.hpp"
#include "telemetry/telemetry.hpp"
#include "tui/app/animation.hpp"
#include "tui/app/daemon_link.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/reading.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/dapps.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/notice.hpp"
#include "tui/term/terminal.hpp"
#include "tui/term/unicode.hpp"
#include "tui/tui.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace tel = zazu_telemetry;
using app::App;
using EventChannel = zazu_client::connection::EventChannel;

namespace {

constexpr char kTarget[] = "zazu_tui";
constexpr auto kKeyWait = std::chrono::milliseconds(16);
// The wait while nothing on screen moves by itself: keys still wake the loop
// at once; daemon events and finished operations are taken up to this late.
constexpr auto kStillKeyWait = std::chrono::milliseconds(50);
// An unchanged, still frame is drawn again after this long.
constexpr auto kIdleRedraw = std::chrono::milliseconds(250);
constexpr int kDaemonChecks = 50;
constexpr auto kDaemonPause = std::chrono::milliseconds(100);
constexpr std::size_t kEventCapacity = 1 << 16;
// Said once in the developer log when the terminal does not answer its
// device-attributes query (and when it does after all).
constexpr std::string_view kTerminalSilent =
    "The terminal does not answer a device-attributes query: a row under a list's cursor counts as shown once "
    "written";
constexpr std::string_view kTerminalAnswersAfterAll =
    "The terminal answers device-attributes queries after all: a row under a list's cursor counts as shown once "
    "the terminal says so";

// ---------------------------------------------------------------- crash record

// The log file's path for the crash hook, set once before the terminal is
// taken over (a signal handler may read it).
char g_crash_log[4096] = {};

void write_fd(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}
void write_fd(int fd, const char* s) { write_fd(fd, s, std::strlen(s)); }

void crash_hook(const char* description, bool) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  if (g_crash_log[0] != '\0') {
    const int fd = ::open(g_crash_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_fd(fd, "[PANIC] ");
      write_fd(fd, description);
      write_fd(fd, "\n");
      ::backtrace_symbols_fd(frames, n, fd);
      write_fd(fd, "\n");
      ::close(fd);
    }
  }
  write_fd(2, kCrashMessage.data(), kCrashMessage.size());
  write_fd(2, "\n");
  write_fd(2, description);
  write_fd(2, "\n");
}

void install_crash_record(const std::optional<fs::path>& log_path) {
  // Load the unwinder now, not inside a signal handler.
  void* warm[1];
  ::backtrace(warm, 1);
  g_crash_log[0] = '\0';
  if (log_path && log_path->native().size() < sizeof g_crash_log)
    std::memcpy(g_crash_log, log_path->c_str(), log_path->native().size() + 1);
}

// ---------------------------------------------------------------- files

// Creates the directories of `dir` that are missing, owner-only.
void create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::exists(dir, ec)) return;
  create_private_dirs(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

// ---------------------------------------------------------------- the loop

// Waits up to `timeout` for input on the terminal; true when some arrived.
// Other tasks of the runtime get their turn first; the wait itself is one
// poll on this thread, which costs far less than a timer and a descriptor
// wait handed between the runtime's threads sixty times a second.
asio::awaitable<bool> wait_input(int fd, std::chrono::milliseconds timeout) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  co_return r > 0;
}

template <class Channel, class T>
std::vector<T> drain(Channel& channel) {
  std::vector<T> out;
  while (channel.try_receive([&out](boost::system::error_code, T v) { out.push_back(std::move(v)); })) {
  }
  return out;
}

using LoopResult = std::expected<void, std::error_code>;

// Ctrl+Z suspends the terminal UI and Ctrl+C ends it, as in any terminal
// program, unless a key binding takes the key.
bool is_ctrl_key(const App& app, const zazu_term::KeyEvent& key, char32_t c) {
  if (!(key.code == zazu_term::KeyCode::Char && (key.ch == c || key.ch == c - 0x20) &&
        (key.modifiers & zazu_term::kControl) != 0))
    return false;
  using K = zazu_config::keybindings::Keybindings;
  static constexpr zazu_config::KeyCombo K::*kAll[] = {
      &K::quit,
      &K::approve,
      &K::deny,
      &K::delete_request,
      &K::wallet_create,
      &K::wallet_import,
      &K::wallet_delete,
      &K::wallet_show_seed,
      &K::wallet_receive,
      &K::wallet_transfer,
      &K::wallet_swap,
      &K::wallet_refresh_balance,
      &K::wallet_airdrop,
      &K::wallet_rename,
      &K::wallet_pin,
      &K::wallet_history,
      &K::wallet_toggle_tokens,
      &K::wallet_close_empty,
      &K::clipboard_copy,
      &K::clipboard_paste,
      &K::toggle_sidebar,
      &K::collapse_sidebar,
      &K::toggle_palette,
      &K::show_help,
      &K::toggle_balance_visibility,
      &K::explorer_url,
      &K::toggle_wrap,
      &K::toggle_raw,
      &K::toggle_follow,
      &K::dapp_pair,
      &K::dapp_disconnect};
  for (auto member : kAll)
    if (app::matches(app.config.keybindings.*member, key)) return false;
  return true;
}

// Leaves the terminal until the terminal UI is continued: meanwhile the
// screen shows no row under a list's cursor, and one shown before it left
// stands again from its next showing unless it had been read.
void suspend(zazu_term::Terminal& term, App& app) {
  app::note_hidden(app, app::Clock::now());
  term.suspend();
}

// Asks the terminal whether it has shown the frames written so far, when a
// frame whose showing is to be known is not covered by a query on its way
// (or the query on its way has gone long without an answer).
std::expected<void, std::error_code> ask_if_due(zazu_term::Terminal& term, App& app) {
  const auto now = app::Clock::now();
  if (!zazu_term::query_due(app.frames, now)) return {};
  if (auto w = term.ask_attributes(); !w) return w;
  zazu_term::query_written(app.frames, now);
  return {};
}

// The terminal answered a query: the frames it had shown before it.
void terminal_answered(App& app) {
  const bool was_silent = app.frames.answers == zazu_term::ShownFrames::Answers::Never;
  if (zazu_term::answered(app.frames)) app::note_shown(app, app::Clock::now());
  if (was_silent) tel::info(kTarget, std::string(kTerminalAnswersAfterAll));
}

asio::awaitable<LoopResult> run_ui_loop(zazu_term::Terminal& term, App& app, EventChannel& events,
                                        app::ResultChannel& results) {
  // The frame is drawn again only when something it shows may have changed:
  // a key or other terminal event, a daemon event, a finished operation, a
  // refresh started, a log entry, a status line or pairing offer gone, a new
  // size, or a visible animation. An idle screen is also redrawn now and then,
  // so that nothing time-based can stay stale for long.
  //
  // What arrived (daemon events, finished work) is applied before the frame
  // is drawn, and a key is read only after that frame: a key always acts on
  // what the screen showed. Nothing here waits on the daemon: commands run
  // as background work and come back as results.
  bool dirty = true;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> drawn_size;
  app::Clock::time_point drawn_at{};
  for (;;) {
    const std::uint64_t logged = app.log_entries;
    // Daemon events, then finished operations.
    for (auto& e : drain<EventChannel, zazu_proto::DaemonEvent>(events)) {
      dirty = true;
      handlers::apply_daemon_event(app, e);
    }
    for (auto& r : drain<app::ResultChannel, app::RpcResult>(results)) {
      dirty = true;
      handlers::apply_rpc_result(app, std::move(r));
    }
    const auto now = app::Clock::now();
    // Due balance refreshes.
    for (const auto& id : handlers::due_balance_refreshes(app, now)) {
      dirty = true;
      handlers::start_balance_refresh(app, id, handlers::BalanceRead::Due);
    }
    // Price, log rotation, status lines, pairing offers.
    handlers::refresh_sol_price(app);
    handlers::check_log_rotation(app);
    const bool status_shown = app.wallet_state.status_message || app.settings_state.message || app.notice;
    handlers::clear_expired_status_messages(app);
    if (status_shown != (app.wallet_state.status_message || app.settings_state.message || app.notice)) dirty = true;
    if (app.wc_state.expire_pairings() > 0) {
      dirty = true;
      handlers::dapp_list_changed(app);
    }
    if (app.log_entries != logged) dirty = true;
    // Size, animation and the frame, bracketed.
    auto size = term.size();
    if (!size) co_return std::unexpected(size.error());
    app::update_animation(app, app::animation_area(size->cols, size->rows, app.sidebar));
    if (zazu_term::take_stop_request()) {
      suspend(term, app);
      dirty = true;
    }
    if (zazu_term::take_resumed()) {
      // Continued by another than this program: what the terminal was
      // asked before is not answered.
      dirty = true, drawn_size.reset();
      app::note_hidden(app, now);
    }
    // A terminal that does not answer: what is written counts as shown.
    if (zazu_term::found_silent(app.frames, now)) {
      tel::info(kTarget, std::string(kTerminalSilent));
      app::note_shown(app, now);
    }
    // A row under a cursor whose keys come to act (or no longer do): drawn so.
    if (app::read_changed(app, now)) dirty = true;
    if (dirty || ui::frame_animates(app) || drawn_size != std::pair{size->cols, size->rows} ||
        now - drawn_at >= kIdleRedraw) {
      if (!drawn_size) term.invalidate();
      if (auto d = term.draw([&app](zazu_term::Frame& f) { ui::draw(f, app); }); !d) co_return std::unexpected(d.error());
      // What the frame showed under the lists' cursors, for the keys after
      // it: a row that came there is read once the terminal has shown it
      // (the first frame too, to learn whether the terminal answers).
      const auto written = app::Clock::now();
      const std::uint64_t frame = zazu_term::frame_written(app.frames);
      if (app::note_frame(app, frame, ui::frame_shows_views(size->cols, size->rows), written) || frame == 1)
        zazu_term::want_known(app.frames, frame);
      dirty = false;
      drawn_size = std::pair{size->cols, size->rows};
      drawn_at = now;
    }
    if (auto a = ask_if_due(term, app); !a) co_return std::unexpected(a.error());
    // One terminal event, waiting at most 16 ms (50 ms when the frame is
    // still).
    std::optional<zazu_term::Event> event = term.next_event();
    if (!event) {
      const auto wait = term.input_pending() ? zazu_term::kEscapeWait
                                             : (ui::frame_animates(app) ? kKeyWait : kStillKeyWait);
      const bool ready = co_await wait_input(term.input_fd(), wait);
      if (ready) {
        if (auto r = term.read_input(); !r) co_return std::unexpected(r.error());
        event = term.next_event();
      } else if (term.input_pending()) {
        event = term.flush_input();
      }
    }
    if (event && event->type == zazu_term::Event::Type::Attributes) {
      // Among the keys, in the order they came: a key read before it was
      // typed before the frames the query followed were shown.
      terminal_answered(app);
    } else if (event) {
      dirty = true;
      if (event->type == zazu_term::Event::Type::Key && event->key.kind == zazu_term::KeyEventKind::Press) {
        if (is_ctrl_key(app, event->key, U'z')) {
          suspend(term, app);
        } else if (is_ctrl_key(app, event->key, U'c')) {
          handlers::ask_to_quit(app, std::exchange(app.quit_asked, false));
        } else {
          handlers::dispatch_key(app, event->key);
        }
      } else if (event->type == zazu_term::Event::Type::Paste) {
        handlers::dispatch_paste(app, event->paste);
      }
    }
    if (app.should_quit) co_return LoopResult{};
  }
}

// ---------------------------------------------------------------- start-up

std::expected<void, Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

zazu_term::ColorMode color_mode_for_env() {
  switch (theme::color_output_for_env()) {
    case theme::ColorOutput::None: return zazu_term::ColorMode::None;
    case theme::ColorOutput::Palette: return zazu_term::ColorMode::Palette256;
    case theme::ColorOutput::TrueColor: break;
  }
  return zazu_term::ColorMode::TrueColor;
}

// What the daemon's start does while the terminal waits for it to serve,
// said before the screen is taken over (standard output), so that a long
// upgrade of an older file shows instead of a start that seems stuck. On a
// terminal it is one line, redrawn in place and cut to the terminal's width
// (a line that wrapped would leave a row behind at every redraw); else each
// step's words once, on a line of their own.
class UpgradeLine {
 public:
  // `doing`: the daemon's words of what its upgrade does now.
  void show(std::string_view doing) {
    const std::string text = std::string(kUpgradingLine) + std::string(doing);
    if (text == last_) return;
    if (tty_) {
      std::fprintf(stdout, "\r%s\x1b[K", one_line(text, columns()).c_str());
    } else if (without_count(text) != without_count(last_)) {
      std::fprintf(stdout, "%s\n", text.c_str());
    }
    std::fflush(stdout);
    last_ = text;
  }
  // The daemon serves: said when an upgrade was shown.
  void finished() {
    if (last_.empty()) return;
    std::fprintf(stdout, tty_ ? "\r%s\x1b[K\n" : "%s\n", kUpToDate);
    std::fflush(stdout);
    last_.clear();
  }
  // A start that ended otherwise leaves its line, ended.
  ~UpgradeLine() {
    if (!last_.empty() && tty_) {
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }

  // `text` within `columns` - 1 columns (the last one is left free: a
  // terminal wraps a line that fills it): the words before a closing count
  // such as " (120000 of 400019 rows)" are cut, marked with an ellipsis,
  // and the count kept. Control characters are replaced by a visible mark.
  static std::string one_line(std::string_view text, std::size_t columns) {
    const std::size_t room = columns > 1 ? columns - 1 : 1;
    if (zazu_term::display_width(text) <= room) return visible(text, room);
    std::string_view head = without_count(text);
    std::string_view tail = text.substr(head.size());
    if (zazu_term::display_width(tail) + 2 > room) {
      head = text;
      tail = {};
    }
    return visible(head, room - zazu_term::display_width(tail) - 1) + "\u2026" + visible(tail, room);
  }

 private:
  static constexpr const char* kUpgradingLine = "Upgrading the database: ";
  static constexpr const char* kUpToDate = "The database is up to date.";

  // The text without a closing count " (... rows)".
  static std::string_view without_count(std::string_view text) {
    const auto open = text.rfind(" (");
    if (open == std::string_view::npos || !text.ends_with(" rows)")) return text;
    return text.substr(0, open);
  }
  // The graphemes of `text` that fit in `room` columns, controls replaced.
  static std::string visible(std::string_view text, std::size_t room) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      const zazu_term::Grapheme g = zazu_term::next_grapheme(text, pos);
      const std::size_t width = g.control ? 1 : g.width;
      if (used + width > room) break;
      out += g.control ? zazu_term::kControlPlaceholder : text.substr(pos, g.size);
      used += width;
      pos += g.size;
    }
    return out;
  }
  static std::size_t columns() {
    winsize ws{};
    return ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  }

  bool tty_ = ::isatty(1) == 1;
  std::string last_;
};

// How long one look at the daemon's state may wait: a daemon still opening
// its database answers once it has (its connections wait meanwhile).
constexpr auto kStatusWait = std::chrono::seconds(15);

// A daemon for `socket_dir`: found, else started; then waited for until it
// serves (steps 12, 13). The daemon alone makes and upgrades its database:
// the terminal reads that file only once the daemon serves, and says what
// the daemon's upgrade of an older file does meanwhile (`line`).
asio::awaitable<std::expected<void, Error>> daemon_serving(const Options& options, const fs::path& socket_dir,
                                                           UpgradeLine& line) {
  const fs::path sock = socket_dir / zazu_client::connection::kClientSocketName;
  if (!zazu_client::connection::is_daemon_running(socket_dir)) {
    tel::info(kTarget, "Daemon not running, auto-starting...");
    if (options.spawn_daemon) {
      options.spawn_daemon(socket_dir);
      // A new daemon locks its pid file before it listens: it counts as
      // started once its client socket accepts connections too (a socket
      // file a killed daemon left behind is there all along).
      auto started = [&] {
        return zazu_client::connection::is_daemon_running(socket_dir) &&
               zazu_client::connection::accepts_connections(sock);
      };
      for (int i = 0; i < kDaemonChecks; ++i) {
        if (started()) break;
        co_await zazu_base::sleep_for(kDaemonPause);
      }
    }
    if (!zazu_client::connection::is_daemon_running(socket_dir)) {
      std::fprintf(stderr, "%s\n", std::string(kDaemonStartFailed).c_str());
      co_return fail(std::string(kDaemonNotAvailable));
    }
  }
  using Kind = zazu_client::connection::DaemonClientError::Kind;
  for (;;) {
    auto client = co_await app::DaemonClient::connect(sock);
    if (client) {
      auto answer = co_await client->request_raw_within(zazu_proto::cmd::DaemonStatus{}, kStatusWait);
      if (answer) break;
      if (answer.error().upgrading) {
        line.show(zazu_proto::upgrade_doing(answer.error().detail));
      } else if (answer.error().kind == Kind::DaemonError) {
        break;  // it answers: the screen shows what it says
      }
      // Else closed or not answered in time: a daemon that begins to serve
      // closes the connections it answered while it upgraded.
    }
    if (!zazu_client::connection::is_daemon_running(socket_dir)) {
      std::fprintf(stderr, "%s\n", std::string(kDaemonStoppedStarting).c_str());
      co_return fail(std::string(kDaemonNotAvailable));
    }
    co_await zazu_base::sleep_for(kDaemonPause);
  }
  line.finished();
  co_return std::expected<void, Error>{};
}

// What start-up reads from the database and the configuration once the
// daemon serves (steps 4 to 9).
struct Prepared {
  zazu_db::RequestDb db;
  zazu_config::LoadedConfig loaded;
  std::optional<fs::path> log_path;
};

// Whether `path` is the file the daemon keeps: the daemon takes no data
// directory and no database path, and opens the default one of the user.
// The same file under another name (a link, "..") counts as it: compared as
// files where both exist, else by their paths resolved as far as they exist.
bool daemons_file(const fs::path& path) {
  const auto own = zazu_db::RequestDb::default_db_path(std::nullopt);
  if (!own) return false;
  std::error_code ec;
  if (fs::exists(path, ec) && fs::exists(*own, ec)) {
    const bool same = fs::equivalent(path, *own, ec);
    if (!ec) return same;
  }
  const auto resolved = [](const fs::path& p) {
    std::error_code e;
    fs::path r = fs::weakly_canonical(p, e);
    return e ? fs::absolute(p, e).lexically_normal() : r;
  };
  return resolved(path) == resolved(*own);
}

// The database at `db_path`. The daemon's own file is read as the daemon
// keeps it: the terminal runs no schema step on it and reads it only once
// it holds what the steps make. Any other file (a data directory or a
// database path of the terminal's own, which the daemon never opens) the
// terminal makes and brings up to date itself, saying what the steps do.
std::expected<zazu_db::RequestDb, Error> open_database(const fs::path& db_path) {
  if (!daemons_file(db_path)) {
    UpgradeLine line;
    const zazu_db::StepObserver observe = [&line](const zazu_db::StepProgress& p) {
      line.show(zazu_db::step_text(p));
    };
    auto db = zazu_db::RequestDb::open(db_path, {}, observe);
    if (!db) return std::unexpected(Error{db.error().text()});
    if (auto m = zazu_db::run_all_migrations(db->pool(), observe); !m) return std::unexpected(Error{m.error().text()});
    line.finished();
    return std::move(*db);
  }
  const auto not_made = [&] { return std::unexpected(Error{std::string(kDatabaseNotMade) + db_path.string()}); };
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return not_made();
  auto db = zazu_db::RequestDb::open_as_is(db_path);
  if (!db) return std::unexpected(Error{db.error().text()});
  auto made = zazu_db::has_table(db->pool(), "app_config");
  if (!made) return std::unexpected(Error{made.error().text()});
  if (!*made) return not_made();
  return std::move(*db);
}

std::expected<Prepared, Error> prepare(const Options& options, const zazu_config::BootstrapConfig& bootstrap) {
  // 4, 5, 6. The database.
  fs::path db_path;
  if (bootstrap.db_path) {
    db_path = *bootstrap.db_path;
  } else {
    auto p = zazu_db::RequestDb::default_db_path(options.data_dir);
    if (!p) return std::unexpected(Error{p.error().text()});
    db_path = *p;
  }
  auto db = open_database(db_path);
  if (!db) return std::unexpected(db.error());
  tel::info(kTarget, "Database opened at " + zazu_base::debug_quote(db_path.string()));
  // 7. The configuration.
  const zazu_db::ConfigDb config_db(db->pool());
  auto loaded = zazu_config::load_for_terminal(config_db, options.config_dir, bootstrap);
  if (!loaded) return std::unexpected(Error{loaded.error().text()});
  for (const auto& w : loaded->warnings) tel::warn(kTarget, w);
  for (const auto& i : loaded->infos) tel::info(kTarget, i);
  // 8. The application log file.
  std::optional<fs::path> log_path = zazu_config::dirs::user_log_file(
      options.log_file ? options.log_file : loaded->config.settings.log_file_path, options.data_dir);
  if (log_path) create_private_dirs(log_path->parent_path());
  // 9. The crash record.
  install_crash_record(log_path);
  return Prepared{std::move(*db), std::move(*loaded), std::move(log_path)};
}

// g++ 12 takes the coroutine frame's own operator new and delete of Asio for
// a mismatched pair in this long coroutine (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<void, Error>> run(zazu_base::Runtime& rt, Options options) {
  // 1, 2. Bootstrap file and configuration directory.
  auto bootstrap = zazu_config::BootstrapConfig::load(options.config_dir);
  if (!bootstrap) co_return fail(bootstrap.error().text());
  if (auto d = zazu_config::Config::config_dir(options.config_dir); !d) co_return fail(d.error().text());
  // 3. Developer logging only when asked for.
  if (std::getenv(tel::kFilterEnv) != nullptr) tel::init(tel::TelemetryConfig{});
  // 12, 13. The socket directory and a daemon that serves, before the
  // database is read.
  fs::path socket_dir = options.socket_path.parent_path();
  if (socket_dir.empty()) socket_dir = "/tmp/zazu";
  {
    UpgradeLine line;
    if (auto serving = co_await daemon_serving(options, socket_dir, line); !serving)
      co_return std::unexpected(serving.error());
  }
  // 4 - 9. The database, the configuration, the log file.
  auto prepared = prepare(options, *bootstrap);
  if (!prepared) co_return std::unexpected(prepared.error());
  auto& db = prepared->db;
  auto& loaded = prepared->loaded;
  const auto& log_path = prepared->log_path;
  // 10, 11. The result channel.
  auto services = std::make_shared<app::Services>();
  services->executor = co_await asio::this_coro::executor;
  services->blocking = &rt.blocking;
  services->results = std::make_shared<app::ResultChannel>(services->executor, app::kResultCapacity);
  const fs::path socket_path = socket_dir / zazu_client::connection::kClientSocketName;
  services->socket_path = socket_path.string();
  // 14, 15. The command connection and the event connection, both owned by
  // the daemon link from here on.
  auto client = co_await app::DaemonClient::connect(socket_path);
  if (!client) co_return fail(client.error().text());
  auto event_client = co_await app::DaemonClient::connect(socket_path);
  if (!event_client) co_return fail(event_client.error().text());
  auto events = std::make_shared<EventChannel>(services->executor, kEventCapacity);
  auto link = app::start_daemon_link(services->executor, app::LinkOptions{socket_path, socket_dir},
                                     std::move(*client), std::move(*event_client), events, services->results);
  services->daemon = app::port_of(link);
  services->db.emplace(db);
  services->device_db.emplace(db.pool());
  services->wc_sessions.emplace(db.pool());
  if (const char* url = std::getenv("ZAZU_PRICE_URL"); url && *url) services->price_url = url;

  // 16. The terminal.
  zazu_term::Terminal::Options topt;
  topt.colors = color_mode_for_env();
  topt.crash_hook = crash_hook;
  auto term = zazu_term::Terminal::open(topt);
  if (!term) co_return fail(term.error().message());

  // 17. The application state.
  App app;
  app.services = services;
  app.config = loaded.config;
  app.theme = theme::Theme::for_env(app.config.settings.theme);
  app.socket_path = services->socket_path;
  if (options.config_dir) app.config_dir_override = options.config_dir->string();
  if (options.data_dir) app.data_dir_override = options.data_dir->string();
  {
    const auto seed = services->device_db->get_device_seed();
    const auto id = services->device_db->get_device_id();
    std::optional<std::uint64_t> s = seed ? *seed : std::nullopt;
    std::optional<std::string> i = id ? *id : std::nullopt;
    if (!s || !i) {
      if (!s) {
        std::uint64_t r = 0;
        zazu_base::random_fill(std::span(reinterpret_cast<std::uint8_t*>(&r), sizeof r));
        s = r;
      }
      if (!i) i = zazu_base::uuid_v4();
      (void)services->device_db->init_device(*s, *i);
    }
    app.device_name = zazu_config::settings::device_name_from_seed(*s);
  }
  app.clipboard = app::Clipboard::open();
  // 18. The log file.
  if (log_path) handlers::set_log_file_path(app, log_path->string());
  handlers::load_logs_from_file(app);
  // 19. First loads (in the background; the first frames show what has come,
  // the sidebar's fixed rows from the start).
  handlers::rebuild_sidebar_state(app);
  handlers::reload_all(app);
  handlers::refresh_sol_price(app);
  // 20. The loop, then shutdown.
  auto result = co_await run_ui_loop(**term, app, *events, *services->results);
  app::stop_daemon_link(*link);
  auto restored = (*term)->restore();
  events->close();
  services->results->close();
  if (!restored) co_return fail(restored.error().message());
  if (!result) co_return fail(result.error().message());
  co_return std::expected<void, Error>{};
}
#pragma GCC diagnostic pop

}  // namespace

std::expected<void, Error> start_tui(zazu_base::Runtime& rt, const Options& options) {
  return rt.block_on(run(rt, options));
}

}  // namespace zazu_tui
