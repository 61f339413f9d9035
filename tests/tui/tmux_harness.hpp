#pragma once
// The real `zazu tui` in a tmux server of its own, at a fixed size, against
// a real daemon: keys go in with send-keys, the screen comes back with
// capture-pane.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon_harness.hpp"

namespace zazu_tui_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a command line through /bin/sh; its standard output.
inline std::string sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + cmd);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

// Directories of one run: a home, data, configuration and socket directory
// of their own.
struct Env {
  zazu_e2e::TempDir tmp;
  fs::path home, data_home, config_home, socket_dir;
  Env() {
    home = tmp.path / "home";
    data_home = home / "data";
    config_home = home / "config";
    socket_dir = tmp.path / "sock";
    fs::create_directories(home);
    fs::create_directory(socket_dir);
    ::chmod(socket_dir.c_str(), 0700);
  }
  zazu_e2e::DaemonEnv daemon_env() const { return {socket_dir, data_home, home}; }
  fs::path data_dir() const { return data_home / "zazu"; }
  fs::path config_dir() const { return config_home / "zazu"; }
  fs::path log_file() const { return data_dir() / "zazu.log"; }
};

// A daemon of the test's own, ready before each test, and the client
// commands the test sends it.
struct WithDaemon : ::testing::Test {
  Env env;
  std::optional<zazu_e2e::DaemonProcess> daemon;
  void SetUp() override {
    daemon.emplace(env.daemon_env());
    ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
  }
  nlohmann::json ok(const std::string& type, nlohmann::json params = nullptr) {
    return zazu_e2e::daemon_ok(daemon->socket(), type, std::move(params));
  }
};

// tmux is a peer of these tests: without it they fail, they never skip.
inline void require_tmux() {
  if (::access("/usr/bin/tmux", X_OK) != 0) throw std::runtime_error("tmux is missing: run scripts/setup.sh");
}

class Tui {
 public:
  // Starts `zazu tui` in a new tmux server at cols x rows. `env_extra`:
  // further variables (a value of nullopt unsets the variable).
  Tui(const Env& env, std::vector<std::pair<std::string, std::optional<std::string>>> env_extra = {},
      std::uint16_t cols = 100, std::uint16_t rows = 30)
      : env_(env) {
    require_tmux();
    socket_ = env.tmp.path / ("tmux-" + std::to_string(counter()++) + ".sock");
    const fs::path script = env.tmp.path / ("run-" + std::to_string(counter()++) + ".sh");
    std::ofstream s(script);
    s << "#!/bin/sh\n";
    for (const char* k : {"ZAZU_CONFIG_DIR", "ZAZU_DATA_DIR", "ZAZU_SOCKET_PATH", "ZAZU_LOG_FILE", "ZAZU_LOG_LEVEL",
                          "XDG_RUNTIME_DIR", "SPDLOG_LEVEL", "NO_COLOR", "DISPLAY", "WAYLAND_DISPLAY"})
      s << "unset " << k << "\n";
    s << "export HOME=" << shell_quote(env.home) << " XDG_DATA_HOME=" << shell_quote(env.data_home)
      << " XDG_CONFIG_HOME=" << shell_quote(env.config_home) << " ZAZU_SOCKET_DIR=" << shell_quote(env.socket_dir)
      << " ZAZU_PRICE_URL=http://127.0.0.1:9 TERM=xterm-256color\n";
    for (const auto& [k, v] : env_extra) {
      if (v) {
        s << "export " << k << "=" << shell_quote(*v) << "\n";
      } else {
        s << "unset " << k << "\n";
      }
    }
    s << shell_quote(zazu_e2e::zazu_binary()) << " tui \"$@\" 2>" << shell_quote((env.tmp.path / "stderr").string())
      << "\necho \"EXIT=$?\"\nstty -a\nsleep 600\n";
    s.close();
    ::chmod(script.c_str(), 0700);
    tmux("-f /dev/null new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
         shell_quote(script.string()));
  }
  ~Tui() { tmux("kill-server"); }
  Tui(const Tui&) = delete;

  std::string tmux(const std::string& args) const {
    return sh("/usr/bin/tmux -S " + shell_quote(socket_.string()) + " " + args + " 2>/dev/null");
  }
  // The screen as text (escapes: with colours and attributes).
  std::string screen(bool escapes = false) const { return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "") + " -t t"); }
  // Waits until the screen holds `text`; the last screen either way. The
  // limit is one a loaded machine meets: a wait ends as soon as the text is
  // there.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 30s, bool escapes = false) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      last_ = screen(escapes);
      if (last_.find(text) != std::string::npos)
        return settled(escapes, [&](const std::string& next) { return next.find(text) != std::string::npos; });
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  // Waits until the screen no longer holds `text`; the last screen either way.
  bool wait_gone(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      last_ = screen();
      if (last_.find(text) == std::string::npos)
        return settled(false, [&](const std::string& next) { return next.find(text) == std::string::npos; });
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  const std::string& last() const { return last_; }
  // Waits until the keys that act on the row under a list's cursor are
  // drawn as acting: `hint` ("y=approve" on the Requests list, "[y]" on the
  // DApps screens) shown, and not dimmed, as it is until that row has stood
  // under the cursor on screen. The last screen either way.
  bool wait_readable(const std::string& hint = "y=approve", std::chrono::milliseconds limit = 30s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string escaped = screen(true);
      if (const auto dim = dimmed(escaped, hint); dim && !*dim) {
        last_ = screen();
        return true;
      }
      if (std::chrono::steady_clock::now() > until) {
        last_ = screen();
        return false;
      }
      std::this_thread::sleep_for(25ms);
    }
  }
  // Whether the first `text` on a screen captured with its escapes is drawn
  // dimmed (none: not on the screen).
  static std::optional<bool> dimmed(const std::string& escaped, const std::string& text) {
    const auto at = escaped.find(text);
    if (at == std::string::npos) return std::nullopt;
    const auto line = escaped.rfind('\n', at);
    bool dim = false;
    for (std::size_t i = line == std::string::npos ? 0 : line + 1; i < at; ++i) {
      if (escaped[i] != '\x1b' || i + 1 >= at || escaped[i + 1] != '[') continue;
      const auto end = escaped.find_first_of("ABCDEFGHJKSTfmhlnsu", i + 2);
      if (end == std::string::npos || end > at) break;
      if (escaped[end] == 'm') {
        std::vector<int> params;
        std::size_t p = i + 2;
        while (p <= end) {
          const auto q = escaped.find_first_of(";:m", p);
          params.push_back(std::atoi(escaped.substr(p, q - p).c_str()));
          p = q + 1;
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int v = params[k];
          if (v == 0) dim = false;
          else if (v == 2) dim = true;
          else if (v == 22) dim = false;
          else if ((v == 38 || v == 48 || v == 58) && k + 1 < params.size())
            k += params[k + 1] == 5 ? 2 : params[k + 1] == 2 ? 4 : 1;
        }
      }
      i = end;
    }
    return dim;
  }
  // A frame larger than the pty's buffer reaches tmux in pieces: the screen
  // that first passes a wait may be half drawn. Captures again until two in a
  // row agree (a screen that keeps changing is given a short while), keeping
  // the newest capture that still passes.
  template <typename Holds>
  bool settled(bool escapes, Holds holds) const {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(25ms);
      std::string next = screen(escapes);
      if (next == last_ || !holds(next)) break;
      last_ = std::move(next);
    }
    return true;
  }
  // send-keys: key names ("Enter", "C-b", "Escape") or literal text.
  void keys(const std::string& names) const { tmux("send-keys -t t " + names); }
  void text(const std::string& literal) const { tmux("send-keys -t t -l " + shell_quote(literal)); }
  // Whether the pane shows the alternate screen / the cursor.
  bool alternate() const { return tmux("display -p -t t '#{alternate_on}'").starts_with("1"); }
  bool cursor_shown() const { return tmux("display -p -t t '#{cursor_flag}'").starts_with("1"); }
  pid_t pid() const {
    // The shell script's child is the zazu process.
    const std::string shell = tmux("display -p -t t '#{pane_pid}'");
    const std::string out = sh("pgrep -P " + std::to_string(std::atoi(shell.c_str())) + " -f 'zazu tui'");
    return static_cast<pid_t>(std::atoi(out.c_str()));
  }
  std::string stderr_text() const { return zazu_e2e::read_file(env_.tmp.path / "stderr"); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  const Env& env_;
  fs::path socket_;
  mutable std::string last_;
};

// A key that approves, denies or deletes a request acts only on one that
// has stood under the cursor on screen for a second (as a human reads it
// first), whatever put it there: waits until the screen draws the row as
// read. `hint`: the Requests list's key hint (cut off on a screen narrower
// than 100 columns), or text of the selected row, which is drawn dimmed
// until then too.
inline void let_request_stand(const Tui& tui, const std::string& hint = "y=approve") {
  ASSERT_TRUE(tui.wait_readable(hint)) << tui.last();
}

// Opens the palette, types the query and runs the first match, once there is
// one (a wallet's commands are offered once the wallets are read).
inline void run_palette(const Tui& tui, const std::string& query) {
  tui.keys("Space");
  tui.text(query);
  ASSERT_TRUE(tui.wait_for("> " + query)) << tui.last();
  ASSERT_TRUE(tui.wait_gone("No matching commands")) << tui.last();
  tui.keys("Enter");
}

// From the keys screen: a new key named `name`, on all wallets, with the
// third permission (sending), taken to its token limits (step 4) and the
// token picker opened there.
inline void key_wizard_to_token_picker(const Tui& tui, const std::string& name) {
  tui.keys("n");
  ASSERT_TRUE(tui.wait_for("Step 1/7: Name")) << tui.last();
  tui.text(name);
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Step 2/7: Scope")) << tui.last();
  tui.keys("Space");
  ASSERT_TRUE(tui.wait_for("[x] ALL wallets")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Step 3/7: Permissions")) << tui.last();
  tui.keys("Down");
  tui.keys("Down");
  tui.keys("Space");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Step 4/7")) << tui.last();
  tui.keys("a");
}

}  // namespace zazu_tui_e2e
