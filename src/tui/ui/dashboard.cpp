// The dashboard: the portfolio and status counters above, the banner below,
// with the rain and the turning letter while the animation is on.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/version.hpp"
#include "base/utf8.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using zazu_term::Constraint;
using zazu_term::Direction;
using zazu_wallet::Network;

namespace {

// Each row is 33 characters wide. draw_animation measures only the first row and draws all six
// from that one offset, so a row of another length would sit out of line.
constexpr const char* kBanner[6] = {
    "███████╗ █████╗ ███████╗██╗   ██╗",
    "╚══███╔╝██╔══██╗╚══███╔╝██║   ██║",
    "  ███╔╝ ███████║  ███╔╝ ██║   ██║",
    " ███╔╝  ██╔══██║ ███╔╝  ██║   ██║",
    "███████╗██║  ██║███████╗╚██████╔╝",
    "╚══════╝╚═╝  ╚═╝╚══════╝ ╚═════╝ ",
};
// Both taglines are plain ASCII, so draw_animation may use their byte size as their width in
// cells. A character outside ASCII would shift the centring, and char_count would be needed as it
// is for the version line.
constexpr std::string_view kTagline1 = "Zave Rovu, Deri Viver, OZ-Uvuzaziv";
constexpr std::string_view kTagline2 = "Zerir-aveda Vivodu zevo ZE Dozade Diduv Izod Erididi";
constexpr std::string_view kTitle = "ZAZU - Human-in-the-loop Authorization";
// Thirteen shades for the letter, with the index rising as a point comes nearer. The clamp to
// 0..12 in draw_animation must change together with this string.
constexpr char kRamp[] = ".,-~:;=!*#$@M";

// Every value other than Bitcoin and Ethereum falls to the default and is labelled SOL, so a
// network added to the enum needs a case of its own here.
std::string_view chain_label(Network n) {
  switch (n) {
    case Network::Bitcoin: return "BTC";
    case Network::Ethereum: return "ETH";
    default: return "SOL";
  }
}

// The comparison ignores case. A name outside the four known ones comes back exactly as given,
// which is how the "?" of an unknown cluster reaches the screen, as in "SOL/?".
std::string cluster_label(const std::string& cluster) {
  const std::string lower = zazu_base::to_lower(cluster);
  if (lower == "devnet") return "Dev";
  if (lower == "testnet") return "Test";
  if (lower == "mainnet") return "Main";
  if (lower == "custom") return "Custom";
  return cluster;
}

// snprintf cuts the text at 63 characters, so a huge value loses its tail but never overruns the
// buffer. With 4 decimals, 1.5 becomes "1.5000".
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Relies on position: the first pair of the info list holds the version and the second the commit.
// A shorter list gives "v?" or "?" in place of what is absent.
std::string version_line() {
  const auto info = zazu_base::full_version_info();
  std::string version = info.size() > 0 ? info[0].second : std::string("v?");
  std::string commit = info.size() > 1 ? info[1].second : std::string("?");
  return version + " (" + commit + ")";
}

std::size_t char_count(std::string_view s) { return zazu_base::count_chars(s); }

// Draws each character of `text` into its own cell from (x, y), clipped to
// `clip` and the buffer.
void put_chars(Buffer& buf, Rect clip, std::int64_t x, std::int64_t y, std::string_view text, Color fg, Color bg) {
  std::size_t pos = 0;
  // The column counts decoded characters, not bytes, so a three-byte box character still moves on
  // by one cell.
  for (std::int64_t cx = x; pos < text.size(); ++cx) {
    const std::size_t start = pos;
    // Decoding comes before any skip because it is what moves pos forward. A skip placed ahead of
    // it would repeat the same character forever.
    zazu_base::decode_utf8(text, pos);
    // Positions are signed and wide so that rain and letter may lie partly off screen. The range
    // is checked before narrowing, since 65536 cast to 16 bits would turn up in column 0.
    if (cx < 0 || y < 0 || cx > 0xFFFF || y > 0xFFFF) continue;
    const auto ux = static_cast<std::uint16_t>(cx), uy = static_cast<std::uint16_t>(y);
    if (!clip.contains(ux, uy) || !buf.area().contains(ux, uy)) continue;
    buf.set_stringn(ux, uy, text.substr(start, pos - start), 1, fg_bg(fg, bg));
  }
}

void put_char(Buffer& buf, Rect clip, std::int64_t x, std::int64_t y, char32_t c, Color fg, Color bg) {
  std::string s;
  zazu_base::append_utf8(s, c);
  put_chars(buf, clip, x, y, s, fg, bg);
}

void draw_animation(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const std::int64_t X = area.x, Y = area.y, W = area.width, H = area.height;
  // Below 10 by 10 nothing is drawn and the cells are not even blanked. At a height of 10 there is
  // rain only, at 11 the letter gets one row, and from 12 the banner appears too.
  if (W < 10 || H < 10) return;
  // The intersection with the buffer keeps the buf.at calls of the clearing loop in range, as they
  // have no check of their own.
  const Rect clip = area.intersection(buf.area());
  for (std::uint16_t y = clip.y; y < clip.bottom(); ++y)
    for (std::uint16_t x = clip.x; x < clip.right(); ++x) {
      auto& c = buf.at(x, y);
      c.symbol.assign(1, ' ');
      c.bg = t.base;
    }
  // Rain.
  for (const auto& d : app.matrix_drops) {
    // An empty drop is skipped before its head is drawn, because chars[0] is drawn without looking
    // at the length again.
    if (d.length == 0) continue;
    // Drop positions are used as buffer coordinates, with no area offset added, unlike the letter
    // and the banner, which add X and Y.
    const auto hx = static_cast<std::int64_t>(std::trunc(d.x));
    const auto hy = static_cast<std::int64_t>(std::trunc(d.y));
    put_char(buf, clip, hx, hy, d.chars[0], t.rain_head, t.base);
    // At most seven trail characters follow the head, so chars is never read past index 7. A
    // length of 5 draws the head and four more.
    for (std::int64_t i = 1; i < d.length && i < 8; ++i) {
      std::int64_t x = hx, y = hy;
      // The trail runs away from the head: upwards for 0, downwards for 1, to the left for 2 and
      // to the right for any other value.
      switch (d.direction) {
        case 0: y -= i; break;
        case 1: y += i; break;
        case 2: x -= i; break;
        default: x += i; break;
      }
      put_char(buf, clip, x, y, d.chars[i], t.rain_trail, t.base);
    }
  }
  // The turning letter.
  const std::int64_t R = H - 10, C = W;
  // The letter has the rows above the last ten, which stay free for the banner block. The grid
  // covers only those rows, so the two never overlap.
  if (R > 0) {
    // The two angles grow at different rates, so the letter tumbles instead of repeating one
    // simple turn. At frame 100 they are 3.0 and 2.1 radians.
    const double tt = static_cast<double>(app.animation_frame) * 0.03;
    const double a = tt, b = tt * 0.7;
    // The size follows the tighter of half the width and the full height, and never drops under 3.
    // With 80 columns and 30 rows it is 0.35 * 30 = 10.5.
    const double s = std::max(0.35 * static_cast<double>(std::min<std::int64_t>(C / 2, R)), 3.0);
    const double cx = static_cast<double>(C / 2), cy = static_cast<double>(R / 2);
    // Holds the greatest 1/z drawn so far in each cell. Zero means infinitely far, so the first
    // point to land in a cell always wins it.
    std::vector<double> depth(static_cast<std::size_t>(R * C), 0.0);
    std::vector<char> grid(static_cast<std::size_t>(R * C), 0);
    // The three strokes of a Z as start and end points: top bar, diagonal from upper right to
    // lower left, bottom bar.
    static constexpr double kSeg[3][4] = {{-0.8, 1.0, 0.8, 1.0}, {0.8, 1.0, -0.8, -1.0}, {-0.8, -1.0, 0.8, -1.0}};
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    for (const auto& seg : kSeg) {
      // Each stroke is sampled at 31 points along its length, 5 across and 7 in depth, which makes
      // 3255 points a frame for the three strokes. Raising any of these counts multiplies the
      // work.
      for (int j = 0; j <= 30; ++j) {
        const double px = seg[0] + (seg[2] - seg[0]) * j / 30.0;
        const double py = seg[1] + (seg[3] - seg[1]) * j / 30.0;
        for (int k = -2; k <= 2; ++k) {
          const double x0 = px + 0.08 * k;
          for (int m = -3; m <= 3; ++m) {
            const double z0 = 0.15 * m;
            // First a turn about the vertical axis by a, then one about the horizontal axis by b.
            // The 3.0 added at the end moves the letter away from the eye, so that the division by
            // z2 stays well defined.
            const double x1 = x0 * ca - z0 * sa;
            const double z1 = x0 * sa + z0 * ca;
            const double y2 = py * cb - z1 * sb;
            const double z2 = py * sb + z1 * cb + 3.0;
            if (z2 <= 0.1) continue;
            const double w = 1.0 / z2;
            // The horizontal scale is doubled because a terminal cell is about twice as tall as it
            // is wide. In the row below, y2 is subtracted since screen rows count downwards.
            const auto col = static_cast<std::int64_t>(cx + 2 * s * x1 * w);
            const auto row = static_cast<std::int64_t>(cy - s * y2 * w);
            if (col < 0 || col >= C || row < 0 || row >= R) continue;
            const auto idx = static_cast<std::size_t>(row * C + col);
            if (w > depth[idx]) {
              depth[idx] = w;
              // Nearer points get a later shade. At the centre distance z2 = 3, w is 0.333 and
              // (0.333 - 0.2) * 8 = 1.07 picks index 1, a comma; at z2 = 2 the result 2.4 picks
              // index 2.
              const int ri = std::clamp(static_cast<int>(std::clamp((w - 0.2) * 8, 0.0, 12.0)), 0, 12);
              grid[idx] = kRamp[ri];
            }
          }
        }
      }
    }
    for (std::int64_t row = 0; row < R; ++row)
      for (std::int64_t col = 0; col < C; ++col) {
        const char ch = grid[static_cast<std::size_t>(row * C + col)];
        // A zero cell was hit by no point and is left alone, so the rain drawn earlier shows
        // around and through the letter.
        if (ch) put_char(buf, clip, X + col, Y + row, static_cast<char32_t>(ch), t.logo, t.base);
      }
  }
  // The banner block.
  if (H >= 12) {
    const std::int64_t B = Y + H - 10;
    const auto c = static_cast<std::int64_t>(char_count(kBanner[0]));
    // An area narrower than the banner starts it at the left edge and lets the clip cut its right
    // side. At a width of 80 the offset is (80 - 33) / 2 = 23.
    const std::int64_t bx = W < c ? X : X + (W - c) / 2;
    for (int i = 0; i < 6; ++i) put_chars(buf, clip, bx, B + i, kBanner[i], t.banner, t.base);
    const std::string version = version_line();
    auto centred = [&](std::size_t len) { return X + std::max<std::int64_t>(0, (W - static_cast<std::int64_t>(len)) / 2); };
    put_chars(buf, clip, centred(char_count(version)), B + 6, version, t.overlay0, t.base);
    put_chars(buf, clip, centred(kTagline1.size()), B + 7, kTagline1, t.logo, t.base);
    put_chars(buf, clip, centred(kTagline2.size()), B + 8, kTagline2, t.subtitle, t.base);
  }
}

void draw_static_banner(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  zazu_term::Paragraph p;
  p.style = panel(t);
  p.alignment = zazu_term::Alignment::Center;
  // The text is nine lines, six of banner and three below, so half of the spare height goes above
  // it as empty lines. A height of 20 gives (20 - 9) / 2 = 5.
  if (area.height >= 11)
    for (int i = 0; i < (area.height - 9) / 2; ++i) p.text.emplace_back();
  for (const char* row : kBanner) p.text.push_back(Line(row, fg(t.banner)));
  p.text.push_back(Line(version_line(), fg(t.overlay0)));
  p.text.push_back(Line(std::string(kTagline1), fg(t.logo)));
  p.text.push_back(Line(std::string(kTagline2), fg(t.subtitle)));
  p.render(area, buf);
}

}  // namespace

void draw_dashboard(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto& wallets = app.wallet_state.wallets;
  const bool hide = app.config.settings.hide_balance;
  // Each network's sum of the balances read, and how many are not read yet:
  // a balance not read counts as unknown, never as 0.
  struct Sum {
    std::uint64_t lamports = 0;
    std::size_t read = 0, unread = 0;
  };
  const auto add = [&app](Sum& sum, const zazu_wallet::Wallet& w) {
    if (app.wallet_state.balance_read(w.id)) {
      sum.lamports += w.balance;
      ++sum.read;
    } else {
      ++sum.unread;
    }
  };
  // A sum with nothing read yet is not known at all: never a 0.
  const auto sum_text = [](const Sum& sum, std::string figure) {
    if (sum.unread == 0) return figure;
    const std::string unread = std::string(kNotRead) + " (" + std::to_string(sum.unread) + " unread)";
    return sum.read == 0 ? unread : figure + " + " + unread;
  };
  // Grouped by the network each wallet's endpoint serves, as the daemon
  // gave it ("?" while that is not known).
  auto cluster_of = [&app](const zazu_wallet::Wallet& w) {
    const auto* n = app.wallet_state.network_of(w.id);
    const auto served = n ? zazu_config::wallet::served_cluster(*n) : std::nullopt;
    return served ? std::string(zazu_config::wallet::to_text(*served)) : std::string("?");
  };
  // The ordered map keeps the lines in a fixed order from frame to frame, by network value first
  // and then by cluster name.
  std::map<std::pair<int, std::string>, Sum> groups;
  for (const auto& w : wallets) add(groups[{static_cast<int>(w.network), cluster_of(w)}], w);
  // Counts the lines of the left column: the heading alone, the heading and the hidden notice, or
  // the heading, one line per group and the total. It has to follow the lines pushed further down.
  const std::size_t n = wallets.empty() ? 1 : (hide ? 2 : groups.size() + 2);
  const auto parts = zazu_term::split(area, Direction::Vertical,
                                      {Constraint::length(static_cast<std::uint16_t>(std::max<std::size_t>(n, 4) + 3)),
                                       Constraint::min(3)});
  // Upper panel.
  Block b = titled_block("Dashboard", panel(t));
  b.render(parts[0], buf);
  const Rect inner = b.inner(parts[0]);
  // Two inner rows are the least that leaves one for the columns under the title, and keep the
  // height subtraction below from reaching zero.
  if (inner.width >= 4 && inner.height >= 2) {
    zazu_term::Paragraph title;
    title.text = {Line(std::string(kTitle), fg(t.sapphire).bold())};
    title.style = panel(t);
    title.render(Rect{inner.x, inner.y, inner.width, 1}, buf);
    const Rect rest{inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width, static_cast<std::uint16_t>(inner.height - 1)};
    const auto cols = zazu_term::split(rest, Direction::Horizontal, {Constraint::percentage(55), Constraint::percentage(45)});
    zazu_term::Paragraph left, right;
    left.style = right.style = panel(t);
    if (wallets.empty()) {
      left.text.push_back(Line("Portfolio: No wallets", fg(t.yellow)));
    } else {
      left.text.push_back(Line("Portfolio (" + std::to_string(wallets.size()) + " wallets)", fg(t.yellow)));
      if (hide) {
        left.text.push_back(Line("  Balance hidden", fg(t.overlay0)));
      } else {
        for (const auto& [key, sum] : groups) {
          left.text.push_back(Line("  " + std::string(chain_label(static_cast<Network>(key.first))) + "/" +
                                       cluster_label(key.second) + ": " +
                                       sum_text(sum, fixed(static_cast<double>(sum.lamports) / 1e9, 4)),
                                   panel(t)));
        }
        Sum total;
        // Only Solana wallets whose endpoint is known to serve mainnet enter the total, so test
        // coins are never added to real ones or priced in dollars.
        for (const auto& w : wallets)
          if (const auto* n = app.wallet_state.network_of(w.id);
              w.network == Network::Solana && n &&
              zazu_config::wallet::served_cluster(*n) == zazu_config::SolanaNetwork::Mainnet)
            add(total, w);
        std::string figure = "0 SOL";
        if (total.lamports != 0) {
          const double sol = static_cast<double>(total.lamports) / 1e9;
          figure = fixed(sol, 4) + " SOL";
          // A dollar figure only for a total that is whole.
          if (app.sol_price && total.unread == 0) figure += " (~$" + fixed(sol * *app.sol_price, 2) + ")";
        }
        left.text.push_back(Line("  Total: " + sum_text(total, figure), fg(t.green).bold()));
      }
    }
    const std::size_t pending = app.requests.pending_count;
    std::size_t active = 0;
    for (const auto& k : app.slk_state.slks)
      if (k.is_active()) ++active;
    auto counter = [&](std::string label, std::string value, Style vs) {
      right.text.push_back(Line(std::vector<Span>{Span(std::move(label), fg(t.subtext0)), Span(std::move(value), vs)}));
    };
    counter("Requests: ", std::to_string(pending) + " pending", pending > 0 ? fg(t.yellow).bold() : fg(t.text));
    counter("Keys: ", std::to_string(active) + " active", active > 0 ? fg(t.green) : fg(t.text));
    {
      // The daemon link's real state.
      const auto state = app.daemon.state;
      // Reconnecting and upgrading are shown as passing states in yellow; every state not named
      // here is shown in red.
      const Style vs = state == app::LinkState::Connected ? fg(t.green)
                       : state == app::LinkState::Reconnecting || state == app::LinkState::Upgrading
                           ? fg(t.yellow).bold()
                           : fg(t.red).bold();
      counter("Socket: ", std::string(app::link_state_text(state)), vs);
    }
    counter("Device: ", app.device_name, fg(t.sapphire));
    left.render(cols[0], buf);
    right.render(cols[1], buf);
  }
  // Lower part.
  if (app.config.settings.show_dashboard_animation) {
    draw_animation(buf, app, parts[1]);
  } else {
    draw_static_banner(buf, app, parts[1]);
  }
}

}  // namespace zazu_tui::ui
