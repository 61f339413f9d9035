#pragma once
// Helpers for the terminal UI's tests: running a handler to its end, keys,
// and reading a drawn frame.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "../common/env_guard.hpp"
#include "../common/temp_dir.hpp"
#include "tui/app/app.hpp"
#include "tui/app/reading.hpp"
#include "tui/handlers/dapps.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/term/buffer.hpp"
#include "tui/term/terminal.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::testing {

using zazu_term::KeyCode;
using zazu_term::KeyEvent;

// Runs one handler to its end on a private executor.
inline void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  f.get();
}

inline void press(app::App& app, KeyEvent key) { handlers::dispatch_key(app, key); }
inline void press(app::App& app, char32_t c, std::uint8_t mods = 0) { press(app, KeyEvent::character(c, mods)); }
inline void press(app::App& app, KeyCode code) { press(app, KeyEvent::named(code)); }
inline void type(app::App& app, std::string_view text) {
  for (char c : text) press(app, static_cast<char32_t>(static_cast<unsigned char>(c)));
}

// A frame drawn, as the loop draws one before it reads the next key, and
// shown by the terminal at once (a terminal that answers at once).
inline void frame_shown(app::App& app) {
  const auto now = app::Clock::now();
  const std::uint64_t frame = zazu_term::frame_written(app.frames);
  app::note_frame(app, frame, true, now);
  app.frames.shown = frame;
  app::note_shown(app, now);
}

// The screen left standing past the pause after which a key acts on a row,
// as a human reading it would: the rows under the lists' cursors that the
// view in front shows are read; a row its list hides stays unread. Rows a
// test put in a list itself are drawn under the cursor first.
inline void let_rows_stand(app::App& app) {
  handlers::dapp_list_changed(app);
  frame_shown(app);
  for (app::CursorRow* row : {&app.wc_state.cursor, &app.requests.cursor})
    if (row->shown_since) *row->shown_since -= 2 * app::kReadPause;
}

// Draws the whole frame at the given size.
inline zazu_term::Buffer frame(const app::App& app, std::uint16_t cols, std::uint16_t rows) {
  zazu_term::Buffer buf(zazu_term::Rect{0, 0, cols, rows});
  zazu_term::Frame f{buf, std::nullopt};
  ui::draw(f, app);
  return buf;
}

inline std::vector<std::string> rows_of(const zazu_term::Buffer& b) {
  std::vector<std::string> out;
  for (std::uint16_t y = 0; y < b.area().height; ++y) out.push_back(b.row_text(y));
  return out;
}

inline std::string screen_text(const zazu_term::Buffer& b) {
  std::string s;
  for (const auto& r : rows_of(b)) s += r + "\n";
  return s;
}

inline std::string trim_right(std::string s) {  // trailing blanks
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The messages of the application log, oldest first.
inline std::vector<std::string> log_messages(const app::App& app) {
  std::vector<std::string> out;
  for (const auto& e : app.logs) out.push_back(e.message);
  return out;
}

// A clipboard program that keeps what it is given in a file: while it
// lives, `app::Clipboard::open()` reaches it.
struct FakeClipboard {
  zazu_test::TempDir tmp{"zazu-clip"};
  std::filesystem::path dir = tmp.path;
  zazu_test::EnvGuard env{{{"PATH", dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")},
                           {"DISPLAY", ":99"},
                           {"WAYLAND_DISPLAY", std::nullopt}}};
  FakeClipboard() {
    std::ofstream(dir / "xclip") << "#!/bin/sh\nif [ \"$3\" = -out ]; then cat " << (dir / "clip").string()
                                 << "; else cat > " << (dir / "clip").string() << "; fi\n";
    ::chmod((dir / "xclip").c_str(), 0700);
  }
  std::string content() const {
    std::ifstream in(dir / "clip");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// A wallet record as the daemon lists it.
inline zazu_wallet::Wallet wallet(std::string id, std::string name, bool pinned = false,
                                  std::optional<std::string> cluster = std::nullopt, std::uint64_t balance = 0) {
  zazu_wallet::Wallet w;
  w.id = std::move(id);
  w.name = std::move(name);
  w.public_address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  w.pinned = pinned;
  w.custom_cluster = std::move(cluster);
  w.balance = balance;
  return w;
}

// The network the daemon gives a wallet (its rule, under `sol`: the default
// settings unless said).
inline zazu_config::WalletNetwork network_for(const zazu_wallet::Wallet& w, const zazu_config::SolanaConfig& sol = {}) {
  return zazu_config::wallet::resolve_wallet_network(sol, w.custom_cluster, w.custom_rpc_url, {});
}

// The wallets as the daemon's list gives them: each with its network.
inline void list_wallets(app::App& a, std::vector<zazu_wallet::Wallet> wallets, const zazu_config::SolanaConfig& sol = {}) {
  a.wallet_state.networks.clear();
  for (const auto& w : wallets) a.wallet_state.networks[w.id] = network_for(w, sol);
  a.wallet_state.wallets = std::move(wallets);
}

}  // namespace zazu_tui::testing
