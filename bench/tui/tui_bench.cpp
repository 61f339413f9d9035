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

// Measures what it costs to draw whole screens, in time and in bytes, without a terminal. Each
// benchmark fills an application state in memory and passes it to a `Drawer`, which draws into one
// buffer, compares it with the previous frame and collects the output in a string. Most draw one
// frame before timing starts, so the loop measures frames that follow another; the first-frame
// benchmark starts from fresh buffers each time. The state is kept between frames, so anything a
// draw changes in it carries over to the next.
constexpr std::uint16_t kCols = 200, kRows = 60;
// The sequences that open and close a screen update are not in the diff's output string, so their
// length is added to each frame's count.
constexpr std::size_t kBracket = zazu_term::seq::kBeginUpdate.size() + zazu_term::seq::kEndUpdate.size();

// The common starting state: six wallets, a price and 500 log entries. The larger screens build on
// it.
app::App make_app(bool animation, app::Screen screen) {
  app::App a;
  a.config.settings.show_dashboard_animation = animation;
  // Set before the 500 entries are logged below, so that filling the log does not also write a log
  // file.
  a.config.settings.log_to_file = false;
  a.device_name = "quiet-otter";
  a.screen = screen;
  for (int i = 0; i < 6; ++i) {
    zazu_wallet::Wallet w;
    w.id = "wallet-" + std::to_string(i);
    w.name = "Wallet " + std::to_string(i);
    w.public_address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    w.custom_cluster = i % 2 ? "mainnet" : "devnet";
    // The `ull` suffix keeps the product in 64 bits; the sixth wallet already holds 7,500,000,000.
    w.balance = 1'500'000'000ull * static_cast<std::uint64_t>(i);
    w.pinned = i < 3;
    a.wallet_state.wallets.push_back(w);
  }
  a.sol_price = 150.5;
  for (int i = 0; i < 500; ++i) handlers::log(a, "Log entry number " + std::to_string(i) + " with some words in it");
  // Comes after the wallets and the screen are set, so that the sidebar is built from the finished
  // state.
  handlers::rebuild_sidebar_state(a);
  return a;
}

// One loop turn's drawing: advance the animation, build the frame, diff it
// against the last one.
struct Drawer {
  // `front` is the last frame drawn and `back` the one being built. Both must have the same size,
  // because the diff compares them cell by cell.
  zazu_term::Buffer front{zazu_term::Rect{0, 0, kCols, kRows}}, back{zazu_term::Rect{0, 0, kCols, kRows}};
  std::string out;
  std::size_t frame(app::App& a) {
    app::update_animation(a, app::animation_area(kCols, kRows, a.sidebar));
    // After the swap this buffer still holds the frame before last, and without the reset its old
    // cells could show through where nothing is drawn.
    back.reset();
    zazu_term::Frame f{back, std::nullopt};
    ui::draw(f, a);
    // Clearing normally keeps the string's capacity, so later frames rarely need to allocate.
    out.clear();
    zazu_term::diff_frame(front, back, zazu_term::ColorMode::TrueColor, {}, {}, out);
    // Makes the new frame the base of the next diff. Without it each frame would be compared with
    // an outdated one.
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
  // An average over the timed frames; the warm-up frame is not counted.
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
    // A new `Drawer` for each pass gives blank buffers to compare with. Creating them is part of
    // the measured time.
    Drawer d;
    // Keeps the size of the last frame only and not a sum, so the counter below needs no division.
    bytes = d.frame(a);
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}

// The screens of many records: 1,000 requests, 200 keys (and the wizard's
// summary), 500 contacts, a DApps list of 100 sessions with a popup open.
app::App with_lists(app::Screen screen) {
  app::App a = make_app(false, screen);
  for (int i = 0; i < 1000; ++i) {
    zazu_db::StoredRequest r;
    r.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    // Every third request, starting with the first, is a balance query; the others are sends.
    r.action = i % 3 ? "wallet_send" : "wallet_balance";
    r.description = "Send 0.5 SOL from 'Wallet " + std::to_string(i % 6) + "' to 7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    r.received_at = zazu_base::from_unix(1765700000 + i);
    a.requests.items.push_back(std::move(r));
  }
  // Selects the last of the 1,000 requests, so the list has to be drawn at its far end.
  a.requests.selected = 999;
  for (int i = 0; i < 200; ++i) {
    zazu_core::slk::Slk k;
    k.id = "00000000-0000-4000-8000-" + std::to_string(200000000000 + i);
    k.token = "slk_0123456789abcdefghijklmnopqrstuvwxyz";
    k.name = "agent-" + std::to_string(i);
    k.permissions.can_balance = k.permissions.can_receive = true;
    k.valid_from = zazu_base::from_unix(1765700000);
    k.valid_until = zazu_base::from_unix(4102444800);
    a.slk_state.slks.push_back(std::move(k));
  }
  for (int i = 0; i < 500; ++i) {
    zazu_db::AddressBookRow c;
    c.id = i;
    c.name = "Contact " + std::to_string(i);
    c.address = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
    c.network = "solana";
    a.address_book.contacts.push_back(std::move(c));
  }
  for (int i = 0; i < 100; ++i)
    a.wc_state.sessions.push_back(app::DappSession{"topic-" + std::to_string(i), "DApp " + std::to_string(i), "https://dapp.example",
                                                   "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", 4102444800, 1765700000});
  a.content_focus = true;
  return a;
}

// Takes the state by value, so each benchmark can prepare its own and move it in.
void run_lists(benchmark::State& state, app::App a) {
  Drawer d;
  d.frame(a);
  std::size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    bytes += d.frame(a);
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}

void BM_Requests1000(benchmark::State& s) { run_lists(s, with_lists(app::Screen::Requests)); }
void BM_Keys200(benchmark::State& s) { run_lists(s, with_lists(app::Screen::Keys)); }
void BM_KeyWizardSummary(benchmark::State& s) {
  auto a = with_lists(app::Screen::Keys);
  // The reset goes first, so that it cannot undo the view, the step and the choices set after it.
  handlers::reset_slk_create_state(a);
  a.slk_state.view = app::SlkView::Create;
  a.slk_state.step = app::SlkCreateStep::Confirm;
  a.slk_state.all_wallets = a.slk_state.perm_transfer = true;
  run_lists(s, std::move(a));
}
void BM_Contacts500(benchmark::State& s) { run_lists(s, with_lists(app::Screen::Contacts)); }
void BM_DappsSessionDetail(benchmark::State& s) {
  auto a = with_lists(app::Screen::DApps);
  // An index into the 100 sessions, so it must stay below that count.
  a.wc_state.selected = 50;
  a.wc_state.popup = app::DappsPopup::SessionDetail;
  run_lists(s, std::move(a));
}

BENCHMARK(BM_Requests1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keys200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyWizardSummary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Contacts500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DappsSessionDetail)->Unit(benchmark::kMicrosecond);
// The Wallets screen with 1,000 wallets of 100 tokens each: the table, and
// the details popup over it.
app::App make_wallets_app(app::WalletView view) {
  app::App a = make_app(false, app::Screen::Wallets);
  // Drops the six wallets from `make_app`; otherwise the list would hold 1,006, with repeated ids.
  a.wallet_state.wallets.clear();
  for (int i = 0; i < 1000; ++i) {
    zazu_wallet::Wallet w;
    w.id = "wallet-" + std::to_string(i);
    w.name = "Wallet " + std::to_string(i);
    w.public_address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    w.custom_cluster = i % 2 ? "mainnet" : "devnet";
    w.balance = 1'500'000'000ull * static_cast<std::uint64_t>(i);
    w.pinned = i < 3;
    std::vector<zazu_wallet::TokenBalance> tokens;
    for (int t = 0; t < 100; ++t)
      tokens.push_back(zazu_wallet::TokenBalance::create("Mint" + std::to_string(t) + "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                                         "Acct" + std::to_string(t), static_cast<std::uint64_t>(t) * 1000, 6,
                                                         "TK" + std::to_string(t), std::nullopt));
    // Token lists are found by wallet id, so this must run before the next line moves `w`, and its
    // id, away.
    a.wallet_state.token_lists[w.id] = std::move(tokens);
    a.wallet_state.wallets.push_back(std::move(w));
  }
  a.wallet_state.selected = 500;
  a.wallet_state.view = view;
  a.content_focus = true;
  // `make_app` built the sidebar for the six wallets that were replaced, so it is built again
  // here.
  handlers::rebuild_sidebar_state(a);
  return a;
}

void run_wallets(benchmark::State& state, app::WalletView view) {
  app::App a = make_wallets_app(view);
  Drawer d;
  d.frame(a);
  // Reports time only. The returned size is passed on just so the compiler cannot drop the work.
  for (auto _ : state) benchmark::DoNotOptimize(d.frame(a));
}

void BM_WalletsTable1000(benchmark::State& s) { run_wallets(s, app::WalletView::List); }
void BM_WalletDetails100Tokens(benchmark::State& s) { run_wallets(s, app::WalletView::Details); }

BENCHMARK(BM_WalletsTable1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalletDetails100Tokens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DashboardAnimated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DashboardStill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Logs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Settings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
