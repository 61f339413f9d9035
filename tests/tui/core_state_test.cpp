// The terminal UI's state: theme, animation, dapp offers, the due rule,
// status lines and the palette's command list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tui/app/animation.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/theme.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

using theme::Theme;
using zazu_config::ThemeFlavor;
using zazu_term::Color;

// Saves one environment variable on construction and puts it back on destruction, so a test can
// change it without affecting tests that run later in the same process. A variable that was unset
// is held as nullopt and unset again, which keeps it distinct from one set to the empty string.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // after a later setenv or unsetenv.
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  ~EnvGuard() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

TEST(Theme, FlavoursDerivedRolesAndNoColor) {
  // The guard has to come before the unsetenv below, since it records the value it finds when
  // constructed.
  EnvGuard g("NO_COLOR");
  ::unsetenv("NO_COLOR");
  const Theme mocha = Theme::for_env(ThemeFlavor::Mocha);
  EXPECT_EQ(mocha.base, Color::hex(0x1e1e2e));
  EXPECT_EQ(mocha.rain_trail, Color::rgb(54, 74, 53));
  EXPECT_EQ(mocha.rain_head, Color::rgb(83, 113, 80));
  EXPECT_EQ(mocha.banner, Color::rgb(124, 170, 120));
  EXPECT_EQ(mocha.subtitle, Color::rgb(99, 136, 96));
  EXPECT_EQ(mocha.selection_bg, mocha.surface2);
  EXPECT_EQ(mocha.palette_selection_bg, mocha.blue);
  const Theme latte = Theme::for_env(ThemeFlavor::Latte);
  EXPECT_EQ(latte.base, Color::hex(0xeff1f5));
  EXPECT_EQ(latte.text, Color::hex(0x4c4f69));
  EXPECT_EQ(latte.rain_trail, Color::hex(0x15340e));
  EXPECT_EQ(Theme::for_env(ThemeFlavor::Frappe).base, Color::hex(0x303446));
  EXPECT_EQ(Theme::for_env(ThemeFlavor::Macchiato).subtitle, Color::hex(0x638259));
  EXPECT_EQ(theme::color_output_for_env(), theme::ColorOutput::TrueColor);
  // Present with the empty value or any other: the named colours.
  for (const char* v : {"", "1"}) {
    ::setenv("NO_COLOR", v, 1);
    // The Latte flavour is passed although the result must ignore it: once NO_COLOR is present,
    // the flavour has no say in these colours.
    const Theme mono = Theme::for_env(ThemeFlavor::Latte);
    EXPECT_EQ(mono.base, Color::reset());
    EXPECT_EQ(mono.surface2, Color::indexed(8));
    EXPECT_EQ(mono.subtext0, Color::indexed(7));
    EXPECT_EQ(mono.yellow, Color::indexed(15));
    EXPECT_EQ(mono.json_string, Color::indexed(7));
    // Sweeps the whole role list, so a role left with an RGB value is caught even if it has no
    // check of its own above.
    for (const auto& c : mono.roles()) EXPECT_NE(c.kind, Color::Kind::Rgb);
  }
  ::setenv("NO_COLOR", "", 1);
  // The theme treats an empty and a non-empty NO_COLOR alike, but the output mode does not: empty
  // still gives palette colours, while "yes" gives none.
  EXPECT_EQ(theme::color_output_for_env(), theme::ColorOutput::Palette);
  ::setenv("NO_COLOR", "yes", 1);
  EXPECT_EQ(theme::color_output_for_env(), theme::ColorOutput::None);
  EXPECT_EQ(theme::next_flavor(ThemeFlavor::Frappe), ThemeFlavor::Mocha);
  EXPECT_EQ(theme::next_flavor(ThemeFlavor::Mocha), ThemeFlavor::Latte);
}

TEST(Animation, DropsAreMadeOnceAndReplacedAfterLeaving) {
  app::App a;
  const auto area = app::animation_area(100, 40, a.sidebar);
  // With the sidebar showing, a 100x40 screen loses 25 columns on the left and 3 rows of height;
  // with it hidden, further down, only the 3 rows go.
  EXPECT_EQ(area, (zazu_term::Rect{25, 0, 75, 37}));
  app::update_animation(a, area);
  // The expected counts fit (width + height) / 4, rounded down, with a floor of 20: (75 + 37) / 4
  // = 28, (80 + 21) / 4 = 25, and (40 + 20) / 4 = 15 raised to 20.
  EXPECT_EQ(a.matrix_drops.size(), 28u);
  EXPECT_EQ(a.animation_frame, 1u);
  for (const auto& d : a.matrix_drops) {
    // Speed lies in a half-open range and length in a closed one, so 0.6 is out while 7 is
    // allowed.
    EXPECT_GE(d.speed, 0.2f);
    EXPECT_LT(d.speed, 0.6f);
    EXPECT_GE(d.length, 3);
    EXPECT_LE(d.length, 7);
  }
  // A resize keeps the number of drops.
  app::update_animation(a, zazu_term::Rect{0, 0, 10, 10});
  EXPECT_EQ(a.matrix_drops.size(), 28u);
  a.sidebar.hidden = true;
  EXPECT_EQ(app::animation_area(80, 24, a.sidebar), (zazu_term::Rect{0, 0, 80, 21}));
  app::App b;
  app::update_animation(b, zazu_term::Rect{0, 0, 80, 21});
  EXPECT_EQ(b.matrix_drops.size(), 25u);
  app::App c;
  app::update_animation(c, zazu_term::Rect{0, 0, 40, 20});
  EXPECT_EQ(c.matrix_drops.size(), 20u);
  // Nowhere to start: no drop, the clocks still move.
  app::App d;
  app::update_animation(d, zazu_term::Rect{25, 0, 0, 0});
  EXPECT_TRUE(d.matrix_drops.empty());
  EXPECT_EQ(d.animation_frame, 1u);
  // The leave test: 10 cells past the edge stays, more leaves.
  app::MatrixDrop drop;
  drop.direction = 0;
  // The area starts at row 0 and is 37 high, so its bottom edge is 37 and a drop moving in
  // direction 0 is still kept at 47.
  drop.y = 37 + 10;
  EXPECT_FALSE(app::drop_has_left(drop, area));
  drop.y = 37 + 10.01f;
  EXPECT_TRUE(app::drop_has_left(drop, area));
}

TEST(Dapps, OffersAgeAndSelectionResolves) {
  app::WcState wc;
  const std::uint64_t now = 1'700'000'000;
  auto offer = [&](std::uint64_t age, app::PairingStatus st) {
    app::PairingInfo p;
    p.started_at = now - age;
    p.status = st;
    return p;
  };
  wc.pairings = {offer(121, app::PairingStatus::Waiting), offer(301, app::PairingStatus::Failed),
                 offer(500, app::PairingStatus::Proposed), offer(30, app::PairingStatus::Connecting)};
  // The count covers both kinds of change. The Waiting offer aged 121 turns Failed and stays
  // listed, the Failed one aged 301 is erased, and the Proposed one stays despite its age of 500.
  EXPECT_EQ(wc.expire_pairings(now), 2u);  // one failed now, one removed
  ASSERT_EQ(wc.pairings.size(), 3u);
  EXPECT_EQ(wc.pairings[0].status, app::PairingStatus::Failed);
  EXPECT_EQ(wc.pairings[0].failure, app::kLoginCodeExpired);
  EXPECT_EQ(wc.pairings[1].status, app::PairingStatus::Proposed);
  EXPECT_EQ(wc.pairings[2].status, app::PairingStatus::Connecting);

  app::WcState sel;
  sel.pairings.resize(2);
  sel.proposals.resize(1);
  sel.sessions.resize(3);
  using K = app::WcState::ItemKind;
  sel.selected = 2;
  // One index runs through pairings, then proposals, then sessions. With 2, 1 and 3 of them, index
  // 2 is proposal 0, index 5 is session 5 - 2 - 1 = 2, and index 6 is past the end.
  EXPECT_EQ(sel.selected_item(), (app::WcState::Selected{K::Proposal, 0}));
  sel.selected = 5;
  EXPECT_EQ(sel.selected_item(), (app::WcState::Selected{K::Session, 2}));
  sel.selected = 6;
  EXPECT_EQ(sel.selected_item().kind, K::None);
}

TEST(Loop, DueBalanceRefreshes) {
  app::App a;
  a.wallet_state.wallets = {wallet("w1", "a"), wallet("w2", "b"), wallet("w3", "c")};
  a.wallet_state.wallets[0].auto_refresh_secs = 30;
  a.wallet_state.wallets[1].auto_refresh_secs = 0;
  a.wallet_state.wallets[2].auto_refresh_secs = 60;
  const auto now = app::Clock::now();
  // A wallet with no recorded refresh is due at once, and an interval of 0 turns automatic refresh
  // off, so w2 is left out.
  EXPECT_EQ(handlers::due_balance_refreshes(a, now), (std::vector<std::string>{"w1", "w3"}));
  a.wallet_state.last_refresh["w1"] = now - std::chrono::seconds(29);
  a.wallet_state.last_refresh["w3"] = now - std::chrono::seconds(60);
  // The limit is inclusive: w3 is due at exactly 60 of 60 seconds, while w1 at 29 of 30 is not.
  EXPECT_EQ(handlers::due_balance_refreshes(a, now), (std::vector<std::string>{"w3"}));
  // A clock that went backwards counts as no time elapsed.
  a.wallet_state.last_refresh["w3"] = now + std::chrono::seconds(5);
  EXPECT_TRUE(handlers::due_balance_refreshes(a, now).empty());
}

TEST(StatusLines, LifetimesByKind) {
  app::App a;
  const auto t0 = app::Clock::now();
  a.wallet_state.status_message = "info";
  handlers::clear_expired_status_messages(a, t0);  // first sight starts the timer
  handlers::clear_expired_status_messages(a, t0 + std::chrono::milliseconds(4999));
  EXPECT_TRUE(a.wallet_state.status_message);
  handlers::clear_expired_status_messages(a, t0 + std::chrono::seconds(5));
  EXPECT_FALSE(a.wallet_state.status_message);
  a.wallet_state.set_error_status("bad");
  // Unlike the plain assignment above, set_error_status starts the timer itself, so the 15 seconds
  // are measured from the time it stored.
  const auto t1 = *a.wallet_state.status_since;
  handlers::clear_expired_status_messages(a, t1 + std::chrono::seconds(14));
  EXPECT_TRUE(a.wallet_state.status_message);
  handlers::clear_expired_status_messages(a, t1 + std::chrono::seconds(15));
  EXPECT_FALSE(a.wallet_state.status_message);
  // Clearing also resets the kind, so an expired error does not leave its kind behind for the next
  // message.
  EXPECT_EQ(a.wallet_state.status_kind, app::StatusKind::Info);
  a.settings_state.message = "Settings saved";
  // The settings message is timed separately from the wallet status: this first pass starts its
  // timer, and the next one, 5 seconds on, clears it.
  handlers::clear_expired_status_messages(a, t0);
  handlers::clear_expired_status_messages(a, t0 + std::chrono::seconds(5));
  EXPECT_FALSE(a.settings_state.message);
}

TEST(Clipboard, PreviewsAndMissingClipboard) {
  EXPECT_EQ(handlers::clipboard_preview("12345678901234567890"), "12345678901234567890");
  EXPECT_EQ(handlers::clipboard_preview("123456789012345678901"), "12345678901234567890...");
  // A cut inside a two-byte character moves before it.
  EXPECT_EQ(handlers::clipboard_preview("1234567890123456789\xc3\xa9x"), "1234567890123456789...");
  app::App a;
  const auto logs = a.logs.size();
  handlers::copy_to_clipboard(a, "secret words", handlers::Secret::Yes);
  EXPECT_EQ(a.wallet_state.status_message, "Clipboard not available: nothing copied");
  EXPECT_EQ(a.wallet_state.status_kind, app::StatusKind::Error);
  EXPECT_FALSE(handlers::paste_from_clipboard(a));
  // Neither the failed copy nor the failed paste may add a log entry; the failure is reported
  // through the status line.
  EXPECT_EQ(a.logs.size(), logs);
}

}  // namespace
}  // namespace zazu_tui::testing
