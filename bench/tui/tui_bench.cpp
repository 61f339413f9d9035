// Building and diffing whole frames of the terminal UI at 200 x 60: the time
// per frame and the bytes a frame writes.
#include <benchmark/benchmark.h>

#include "tui/app/animation.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/term/flush.hpp"
#include "tui/term/terminal.hpp"
#include "tui/ui/ui.hpp"

namespace {

using namespace zazu_tui;

constexpr std::uint16_t kCols = 200, kRows = 60;
constexpr std::size_t kBracket = zazu_term::seq::kBeginUpdate.size() + zazu_term::seq::kEndUpdate.size();

app::App make_app(bool animation, app::Screen screen) {
  app::App a;
  a.config.settings.show_dashboard_animation = animation;
  a.config.settings.log_to_file = false;
  a.device_name = "quiet-otter";
  a.screen = screen;
  for (int i = 0; i < 6; ++i) {
    zazu_wallet::Wallet w;
    w.id = "wallet-" + std::to_string(i);
    w.name = "Wallet " + std::to_string(i);
    w.public_address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    w.custom_cluster = i % 2 ? "mainnet" : "devnet";
    w.balance = 1'500'000'000ull * static_cast<std::uint64_t>(i);
    w.pinned = i < 3;
    a.wallet_state.wallets.push_back(w);
  }
  a.sol_price = 150.5;
  for (int i = 0; i < 500; ++i) handlers::log(a, "Log entry number " + std::to_string(i) + " with some words in it");
  handlers::rebuild_sidebar_state(a);
  return a;
}

// One loop turn's drawing: advance the animation, build the frame, diff it
// against the last one.
struct Drawer {
  zazu_term::Buffer front{zazu_term::Rect{0, 0, kCols, kRows}}, back{zazu_term::Rect{0, 0, kCols, kRows}};
  std::string out;
  std::size_t frame(app::App& a) {
    app::update_animation(a, app::animation_area(kCols, kRows, a.sidebar));
    back.reset();
    zazu_term::Frame f{back, std::nullopt};
    ui::draw(f, a);
    out.clear();
    zazu_term::diff_frame(front, back, zazu_term::ColorMode::TrueColor, {}, {}, out);
    std::swap(front, back);
    return out.size() + kBracket;
  }
};

void run(benchmark::State& state, bool animation, app::Screen screen) {
  app::App a = make_app(animation, screen);
  Drawer d;
  d.frame(a);  // the first frame draws everything
  std::size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    bytes += d.frame(a);
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}

void BM_DashboardAnimated(benchmark::State& s) { run(s, true, app::Screen::Dashboard); }
void BM_DashboardStill(benchmark::State& s) { run(s, false, app::Screen::Dashboard); }
void BM_Logs(benchmark::State& s) { run(s, false, app::Screen::Logs); }
void BM_Settings(benchmark::State& s) { run(s, false, app::Screen::Settings); }

// The first frame: every cell written.
void BM_FirstFrame(benchmark::State& state) {
  app::App a = make_app(true, app::Screen::Dashboard);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Drawer d;
    bytes = d.frame(a);
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}

BENCHMARK(BM_DashboardAnimated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DashboardStill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Logs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Settings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
