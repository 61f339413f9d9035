// The wallet data the terminal UI keeps: the wallet list, balances and token
// lists refreshed in the background, the wallets' endpoints, the SOL price.
// The Wallets screen's own keys are in wallet_screen.cpp.
#include "base/offload.hpp"
#include "config/wallet.hpp"
#include "http/server.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/handlers/notice.hpp"
#include "tui/handlers/records.hpp"
#include "tui/handlers/report.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "wallet/price.hpp"

namespace zazu_tui::handlers {

using app::Clock;

namespace {

constexpr auto kPriceMaxAge = std::chrono::seconds(300);
constexpr auto kPriceFirstBackoff = std::chrono::seconds(30);
constexpr auto kPriceMaxBackoff = std::chrono::seconds(300);

// A figure the daemon gives (its answer or its event) as a reading: the
// stored figure of a wallet never read on its network is no reading at all,
// nor is a stored one read before the wallet's last transaction. Why not,
// naming the endpoint that could not be reached (`unreachable`,
// unreachable_text).
std::variant<std::uint64_t, std::string> reading_of(std::uint64_t lamports, bool stale, bool ever_read, bool unknown,
                                                    bool outdated, const std::string& unreachable) {
  if (unknown || (stale && !ever_read)) return unreachable + " and the balance was never read on it";
  if (stale && outdated) return unreachable + ", and the last balance read is older than the wallet's last transaction";
  return lamports;
}

std::string network_text(const app::WalletState& ws, const std::string& wallet_id) {
  const auto* n = ws.network_of(wallet_id);
  return n ? zazu_config::wallet::network_text(*n) : std::string(kNetworkNotKnown);
}

// The balance command's answer as the loop applies it.
app::BalanceResult balance_result(const App& app, std::string wallet_id, std::string network,
                                  const app::Answer<zazu_proto::cmd::WalletBalance>& r) {
  app::BalanceResult out{std::move(wallet_id), std::move(network), std::string()};
  if (!r) {
    out.result = r.error().text();
  } else {
    out.result = reading_of(r->balance_lamports, r->stale.value_or(false), r->as_of.has_value(),
                            r->balance_unknown.value_or(false), r->balance_outdated.value_or(false),
                            unreachable_text(app, out.wallet_id));
    out.stale = r->stale.value_or(false);
    out.figure_gone = std::holds_alternative<std::string>(out.result);
  }
  return out;
}

app::TokenListResult token_result(std::string wallet_id, app::Answer<zazu_proto::cmd::WalletTokenList> r) {
  app::TokenListResult out{std::move(wallet_id), std::string()};
  if (!r) {
    out.result = r.error().text();
  } else {
    out.result = tokens_of(std::move(*r));
  }
  return out;
}

// The wallet an approval's wallet choice (a dapp's session proposal, on
// the Requests or the DApps screen) has its cursor on stays under it while
// the list changes around it. Once that wallet is gone the choice closes,
// with a notice that takes the keys typed for it: an Enter typed for it
// never gives the session another wallet.
void keep_wallet_choices(App& app, const std::vector<zazu_wallet::Wallet>& before) {
  const auto& wallets = app.wallet_state.wallets;
  // The cursor's wallet in the list before: its place now, or none.
  const auto follow = [&](std::size_t& cursor) -> std::optional<std::string> {
    if (cursor >= before.size()) return std::nullopt;
    const auto& held = before[cursor];
    for (std::size_t i = 0; i < wallets.size(); ++i)
      if (wallets[i].id == held.id) {
        cursor = i;
        return std::nullopt;
      }
    return held.name;
  };
  auto& rq = app.requests;
  if (rq.popup == app::RequestsPopup::WalletChoice && !rq.approving_id.empty()) {
    if (const auto gone = follow(rq.wallet_choice)) {
      const std::string id = std::exchange(rq.approving_id, std::string());
      rq.popup = app::RequestsPopup::Closed;
      leave_notice(app, app::Screen::Requests, kWalletGoneTitle,
                   std::string(kWalletGonePrefix) + *gone + std::string(kWalletGoneApproved), id, rq.approving_revision);
    }
  }
  auto& wc = app.wc_state;
  if (wc.popup == app::DappsPopup::WalletSelect) {
    if (const auto gone = follow(wc.wallet_selected)) {
      wc.popup = app::DappsPopup::None;
      wc.held = {};
      leave_notice(app, app::Screen::DApps, kWalletGoneTitle,
                   std::string(kWalletGonePrefix) + *gone + std::string(kWalletGoneApproved));
    }
  }
}

asio::awaitable<void> price_task(zazu_base::FixedPool& pool, std::string base_url,
                                 std::shared_ptr<app::ResultChannel> results) {
  auto fetch = [base_url]() -> app::PriceResult {
    zazu_wallet::price::PriceSource source;
    if (!base_url.empty()) source.base_url = base_url;
    auto p = zazu_wallet::price::fetch_sol_usd_price(source);
    if (!p) return app::PriceResult{p.error().detail};
    return app::PriceResult{*p};
  };
  app::PriceResult r = co_await zazu_base::on_pool(pool, std::move(fetch));
  co_await app::post_result(results, std::move(r));
}

}  // namespace

std::string network_label_of(const App& app, std::string_view wallet_id) {
  const auto* n = app.wallet_state.network_of(wallet_id);
  return n ? zazu_config::wallet::network_label(*n) : std::string(kNetworkNotKnown);
}

std::string unreachable_text(const App& app, std::string_view wallet_id) {
  const auto* n = app.wallet_state.network_of(wallet_id);
  const auto origin = n ? zazu_http::server::web_origin(n->rpc_url) : std::nullopt;
  if (!origin) return "the network could not be reached";
  const auto scheme = origin->find("://");
  return "the network could not be reached at " + (scheme == std::string::npos ? *origin : origin->substr(scheme + 3));
}

std::optional<std::string> explorer_link_of(const App& app, std::string_view wallet_id, std::string_view signature) {
  const auto* n = app.wallet_state.network_of(wallet_id);
  if (!n || n->explorer_tx_url.empty()) return std::nullopt;
  return zazu_config::wallet::fill_explorer_template(n->explorer_tx_url, signature);
}

void refresh_wallets(App& app) {
  app::send_command(app, zazu_proto::cmd::WalletList{}, std::string(),
                    [](App& app, app::Answer<zazu_proto::cmd::WalletList> r) { apply_wallet_list(app, std::move(r)); });
}

void apply_wallet_list(App& app, app::Answer<zazu_proto::cmd::WalletList> r) {
  auto& ws = app.wallet_state;
  std::optional<std::string> remembered;
  if (ws.selected < ws.wallets.size()) remembered = ws.wallets[ws.selected].id;
  if (!r) {
    log_system_error(app, LogAction::Load, "Failed to load wallets: " + r.error().text());
    return;
  }
  // A figure held for a wallet whose network changed is another network's,
  // and one the daemon says is older than the wallet's last transaction may
  // no longer hold: neither is shown as the balance, and both are read again.
  auto networks = networks_of(*r);
  std::vector<std::string> read_again;
  for (const auto& row : *r) {
    const auto* before = ws.network_of(row.id);
    const auto now = networks.find(row.id);
    // Another cluster, another custom endpoint, or an endpoint now serving
    // another network: another network.
    const bool moved = before && now != networks.end() &&
                       (before->cluster != now->second.cluster ||
                        (now->second.cluster == zazu_config::wallet::SolanaNetwork::Custom &&
                         before->rpc_url != now->second.rpc_url) ||
                        (!before->chain_id.empty() && !now->second.chain_id.empty() &&
                         before->chain_id != now->second.chain_id));
    const bool outdated = row.balance_outdated == true;
    if (!moved && !outdated && row.balance_unknown != true) continue;
    const bool held = ws.balances_read.erase(row.id) > 0;
    if ((held || outdated) && !ws.balance_in_flight.contains(row.id)) read_again.push_back(row.id);
  }
  ws.networks = std::move(networks);
  // A transfer or swap dialog acts for the wallet it was opened for, or it
  // closes; a review names the network it was made on, or it closes.
  std::vector<std::string> listed;
  for (const auto& row : *r) listed.push_back(row.id);
  close_dialogs_of_gone_wallets(app, listed, ws.wallets);
  close_review_if_moved(app);
  auto list = wallets_of(std::move(*r));
  report_read_problems(app, "wallet", list.problems);
  std::vector<zazu_wallet::Wallet> before = std::exchange(ws.wallets, std::move(list.items));
  keep_wallet_choices(app, before);
  // A wallet listed for the first time (made elsewhere, or at start) has its
  // balance read once, quietly: until then it is shown as not read.
  std::vector<std::string> unread;
  for (const auto& w : ws.wallets)
    if (!ws.balance_read(w.id) && !ws.balance_in_flight.contains(w.id) && !ws.last_refresh.contains(w.id))
      unread.push_back(w.id);
  for (const auto& id : unread) start_balance_refresh(app, id, BalanceRead::Quiet);
  for (const auto& id : read_again)
    if (std::ranges::find(unread, id) == unread.end()) start_balance_refresh(app, id, BalanceRead::Quiet);
  bool found = false;
  if (remembered) {
    for (std::size_t i = 0; i < ws.wallets.size(); ++i) {
      if (ws.wallets[i].id == *remembered) {
        ws.selected = i;
        found = true;
        break;
      }
    }
  }
  if (!found && ws.selected >= ws.wallets.size()) ws.selected = ws.wallets.empty() ? 0 : ws.wallets.size() - 1;
  rebuild_sidebar_state(app);
  if (app.palette.open) refresh_palette_commands(app);
}

void refresh_listed_balances(App& app) {
  std::vector<std::string> ids;
  for (const auto& w : app.wallet_state.wallets)
    if (!app.wallet_state.balance_in_flight.contains(w.id)) ids.push_back(w.id);
  for (const auto& id : ids) start_balance_refresh(app, id, BalanceRead::Quiet);
}

void start_balance_refresh(App& app, const std::string& wallet_id, BalanceRead why) {
  auto& ws = app.wallet_state;
  ws.last_refresh[wallet_id] = Clock::now();
  ws.balance_in_flight.insert(wallet_id);
  if (!app.services) return;
  std::string network = network_text(ws, wallet_id);
  zazu_proto::cmd::WalletBalance a;
  a.wallet_id = wallet_id;
  app::send_command(app, std::move(a), std::string(),
                    [wallet_id, network, why](App& app, app::Answer<zazu_proto::cmd::WalletBalance> r) {
    auto result = balance_result(app, wallet_id, network, r);
    result.announce = why != BalanceRead::Quiet;
    result.asked = why == BalanceRead::Asked;
    apply_rpc_result(app, std::move(result));
  }, app::kChainReadTimeout);
}

void forget_balance(App& app, const std::string& wallet_id) {
  auto& ws = app.wallet_state;
  if (ws.balances_read.erase(wallet_id) > 0 && !ws.balance_in_flight.contains(wallet_id))
    start_balance_refresh(app, wallet_id, BalanceRead::Quiet);
}

void apply_balance_event(App& app, const zazu_proto::event::BalanceUpdated& e) {
  app::BalanceResult r{e.wallet_id, network_text(app.wallet_state, e.wallet_id),
                       reading_of(e.balance_lamports, e.stale, e.as_of.has_value(), e.balance_unknown.value_or(false),
                                  e.balance_outdated.value_or(false), unreachable_text(app, e.wallet_id))};
  r.announce = false;
  r.stale = e.stale;
  // A reading that did not come is no news of the figure, but the daemon
  // says what it holds is not current (money moved since, or it never read
  // the wallet's network): nor is the figure held here, which is never newer
  // than the daemon's. It is shown as not read until a read succeeds.
  if (std::holds_alternative<std::string>(r.result)) return forget_balance(app, e.wallet_id);
  apply_rpc_result(app, std::move(r));
}

void start_token_refresh(App& app, const std::string& wallet_id) {
  app.wallet_state.tokens_loading = true;
  if (!app.services) return;
  zazu_proto::cmd::WalletTokenList a;
  a.wallet_id = wallet_id;
  app::send_command(app, std::move(a), "Loading tokens...",
                    [wallet_id](App& app, app::Answer<zazu_proto::cmd::WalletTokenList> r) {
    apply_rpc_result(app, token_result(wallet_id, std::move(r)));
  }, app::kChainReadTimeout);
}

void refresh_sol_price(App& app) {
  const auto now = Clock::now();
  if (app.price_in_flight) return;
  if (app.price_fetched_at && now - *app.price_fetched_at < kPriceMaxAge) return;
  if (app.price_retry_at && now < *app.price_retry_at) return;
  if (!app.services || !app.services->blocking) return;
  app.price_in_flight = true;
  app::spawn_task(*app.services, price_task(*app.services->blocking, app.services->price_url, app.services->results));
}

// Applies a finished price fetch: the price is kept, or the next attempt is
// put off (30 s after the first failure, doubling up to 300 s).
void apply_price_result(App& app, const app::PriceResult& r) {
  app.price_in_flight = false;
  const auto now = Clock::now();
  if (const double* price = std::get_if<double>(&r.result)) {
    app.sol_price = *price;
    app.price_fetched_at = now;
    app.price_retry_at.reset();
    app.price_failures = 0;
    char text[64];
    std::snprintf(text, sizeof text, "SOL/USD price: $%.2f", *price);
    LogEntry e = LogEntry::create(zazu_logs::LogLevel::Debug, zazu_logs::LogCategory::System, LogAction::PriceFetch, text);
    e.metadata = nlohmann::json{{"price_usd", *price}};
    log_entry(app, std::move(e));
    return;
  }
  const std::string& error = std::get<std::string>(r.result);
  auto backoff = kPriceFirstBackoff;
  for (std::uint32_t i = 0; i < app.price_failures && backoff < kPriceMaxBackoff; ++i) backoff *= 2;
  if (backoff > kPriceMaxBackoff) backoff = kPriceMaxBackoff;
  app.price_retry_at = now + backoff;
  if (app.price_failures++ == 0) {
    LogEntry e = LogEntry::create(zazu_logs::LogLevel::Warn, zazu_logs::LogCategory::System, LogAction::PriceFetch,
                                  "Price fetch failed: " + error);
    e.with_error(error);
    log_entry(app, std::move(e));
  }
}

std::vector<std::string> due_balance_refreshes(const App& app, Clock::time_point now) {
  std::vector<std::string> due;
  const auto& ws = app.wallet_state;
  for (const auto& w : ws.wallets) {
    if (w.auto_refresh_secs == 0) continue;
    auto it = ws.last_refresh.find(w.id);
    if (it == ws.last_refresh.end()) {
      due.push_back(w.id);
      continue;
    }
    const auto elapsed = now > it->second ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count() : 0;
    if (static_cast<std::uint64_t>(elapsed) >= w.auto_refresh_secs) due.push_back(w.id);
  }
  return due;
}

}  // namespace zazu_tui::handlers
