// What background work and the daemon report back to the loop.
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/handlers/slk.hpp"
#include "tui/handlers/dapps.hpp"

namespace zazu_tui::handlers {

using app::Clock;

namespace {

void apply_balance(App& app, app::BalanceResult& r, bool& reload) {
  auto& ws = app.wallet_state;
  ws.balance_in_flight.erase(r.wallet_id);
  const auto* w = ws.find(r.wallet_id);
  const std::string name = w ? w->name : std::string();
  const std::string address = w ? w->public_address : std::string();
  ws.last_refresh[r.wallet_id] = Clock::now();
  // Only a read the person asked for here is this terminal's line in the
  // file (BalanceRead).
  const ToFile to_file = r.asked ? ToFile::Yes : ToFile::No;
  if (const auto* lamports = std::get_if<std::uint64_t>(&r.result)) {
    ws.record_balance(r.wallet_id, *lamports);
    const double sol = static_cast<double>(*lamports) / 1e9;
    char sol9[64], sol4[64];
    std::snprintf(sol9, sizeof sol9, "%.9f", sol);
    std::snprintf(sol4, sizeof sol4, "%.4f", sol);
    // Refreshed only when it was read: a stored figure says so.
    if (r.stale) {
      log_wallet_error(app, LogAction::BalanceRefresh, r.wallet_id, name, address,
                       "Balance not refreshed on " + r.network + ": " + unreachable_text(app, r.wallet_id) +
                           "; stored figure " + std::to_string(*lamports) + " lamports (" + sol9 + " SOL)",
                       to_file);
      if (r.announce) ws.set_error_status("Refresh failed: " + unreachable_text(app, r.wallet_id) + " (stored figure shown)");
      return;
    }
    log_wallet(app, LogAction::BalanceRefresh, r.wallet_id, name, address,
               "Balance refreshed on " + r.network + ": " + std::to_string(*lamports) + " lamports (" + sol9 + " SOL)",
               to_file);
    // The figure is in the list: the line says it only when it holds nothing
    // else (a send's outcome or a copy stays until it has been read).
    if (r.announce && !ws.status_message) {
      ws.status_message = std::string("Balance: ") + sol4 + " SOL";
      ws.status_kind = app::StatusKind::Info;
      ws.status_since = Clock::now();
    }
    reload = true;
  } else {
    const std::string& error = std::get<std::string>(r.result);
    // The daemon holds no current figure: the one shown here (read before
    // money moved) is not current either. A read that got no answer at all
    // says nothing of it and leaves it.
    if (r.figure_gone) forget_balance(app, r.wallet_id);
    log_wallet_error(app, LogAction::BalanceRefresh, r.wallet_id, name, address, "Balance refresh failed: " + error,
                     to_file);
    if (r.announce) ws.set_error_status("Refresh failed: " + error);
  }
}

// A token list that arrives while the key wizard's picker is open: one
// fewer to wait for, and the picker's rows again.
void refresh_open_picker(App& app) {
  auto& st = app.slk_state;
  if (st.view != app::SlkView::Create || st.step != app::SlkCreateStep::TokenScope ||
      st.token_scope_view != app::TokenScopeView::Picker)
    return;
  if (st.tokens_loading > 0) --st.tokens_loading;
  // The human's place in the picker is kept while rows arrive: on the token
  // under the cursor (by its mint), wherever its row goes, or on the custom
  // entry after the last row; a token no longer offered leaves the cursor
  // where it was.
  const std::size_t cursor = st.picker_cursor;
  const bool on_custom = cursor >= st.token_picker_items.size();
  const std::string mint = on_custom ? std::string() : st.token_picker_items[cursor].mint;
  const bool custom = st.custom_token_active;
  build_token_picker_items(app);
  const auto& items = st.token_picker_items;
  const auto at = std::find_if(items.begin(), items.end(), [&mint](const auto& it) { return it.mint == mint; });
  st.picker_cursor = on_custom           ? items.size()
                     : at != items.end() ? static_cast<std::size_t>(at - items.begin())
                                         : std::min(cursor, items.size());
  st.custom_token_active = custom;
}

void apply_tokens(App& app, app::TokenListResult& r) {
  struct PickerRefresh {
    App& app;
    ~PickerRefresh() { refresh_open_picker(app); }
  } picker{app};
  auto& ws = app.wallet_state;
  ws.tokens_loading = false;
  const auto* w = ws.find(r.wallet_id);
  const std::string name = w ? w->name : std::string();
  if (const auto* error = std::get_if<std::string>(&r.result)) {
    LogEntry e = LogEntry::create(zazu_logs::LogLevel::Error, zazu_logs::LogCategory::Wallet, LogAction::Error,
                                  "Token refresh failed: " + *error);
    e.with_wallet(r.wallet_id, name).with_error(*error);
    log_entry(app, std::move(e));
    ws.set_error_status("Token refresh failed: " + *error);
    return;
  }
  auto list = std::get<std::vector<zazu_wallet::TokenBalance>>(std::move(r.result));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
  const std::size_t count = list.size();
  const auto empty = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& t) { return t.amount == 0; }));
  ws.token_lists[r.wallet_id] = std::move(list);
  ws.token_scroll = 0;
  ws.selected_token.reset();
  // The swap form open on this wallet offers what it holds now.
  if (app.money.swap.wallet_id == r.wallet_id && ws.view == app::WalletView::Swap) fill_swap_sources(app);
  LogEntry e = LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::Wallet, LogAction::BalanceRefresh,
                                "Token refresh: " + std::to_string(count) + " accounts (" + std::to_string(empty) +
                                    " empty)");
  e.with_wallet(r.wallet_id, name);
  log_entry(app, std::move(e));
  ws.set_status(count > 0 ? "Found " + std::to_string(count) + " token account" + (count == 1 ? "" : "s") +
                                      " (" + std::to_string(empty) + " empty)"
                                : std::string("No token accounts found"));
}

}  // namespace

void reload_all(App& app) {
  refresh_requests(app);
  refresh_wallets(app);
  refresh_slks(app);
  reload_address_book(app);
  reload_dapp_sessions(app);
  refresh_settings(app);
}

namespace {

void apply_link_change(App& app, const app::LinkChanged& c) {
  const auto before = app.daemon.state;
  app.daemon.state = c.state;
  app.daemon.attempt = c.attempt;
  app.daemon.detail = c.detail;
  if (c.state == app::LinkState::Connected) {
    if (before != app::LinkState::Connected || c.resumed) {
      log(app, "Daemon connection restored");
      // What changed while the link was down is read again, the balances
      // held too (money may have moved meanwhile).
      reload_all(app);
      refresh_listed_balances(app);
    }
    return;
  }
  if (c.state == app::LinkState::Upgrading) {
    if (before != app::LinkState::Upgrading) log_warn(app, "Daemon: " + c.detail);
    return;
  }
  if (before == app::LinkState::Connected) log_warn(app, "Daemon connection lost - reconnecting: " + c.detail);
  if (c.state == app::LinkState::Gone && before != app::LinkState::Gone) log_warn(app, "Daemon is not running");
}

// An answer that does not read as its command's: the connection that carried
// it can no longer be trusted to pair answers with commands. The link drops
// it and opens another, and says when it is back; meanwhile the screen shows
// the link reconnecting.
void distrust_link(App& app, std::uint64_t connection, const app::CommandFailure& failure) {
  if (!app.services || !app.services->daemon.distrust) return;
  app.services->daemon.distrust(connection);
  apply_link_change(app, app::LinkChanged{app::LinkState::Reconnecting, 0, false,
                                          "an answer could not be read (" + failure.text() + ")"});
}

}  // namespace

void apply_rpc_result(App& app, app::RpcResult result) {
  if (auto* b = std::get_if<app::BalanceResult>(&result)) {
    bool reload = false;
    apply_balance(app, *b, reload);
    if (reload) refresh_wallets(app);
  } else if (auto* t = std::get_if<app::TokenListResult>(&result)) {
    apply_tokens(app, *t);
  } else if (auto* p = std::get_if<app::PriceResult>(&result)) {
    apply_price_result(app, *p);
  } else if (auto* d = std::get_if<app::CommandDone>(&result)) {
    // A daemon still upgrading its database at start answers nothing else:
    // the screen says so (the link comes back, and the lists are read again,
    // once it serves).
    const bool upgrading = !d->result && d->result.error().kind == app::CommandFailure::Kind::Upgrading;
    if (upgrading) {
      apply_link_change(app, app::LinkChanged{app::LinkState::Upgrading, 0, false, d->result.error().text()});
    } else if (app.daemon.state == app::LinkState::Upgrading && d->result) {
      // Served again (the link may have come back before this answer).
      apply_link_change(app, app::LinkChanged{app::LinkState::Connected, 0, true, {}});
    }
    app::CommandEnd end = app::end_command(app, *d);
    // The link's state first: the command's own failure is the last word.
    if (end.unreadable) distrust_link(app, d->connection, *end.unreadable);
    if (end.then) end.then(app);
  } else if (auto* l = std::get_if<app::LinkChanged>(&result)) {
    apply_link_change(app, *l);
  } else if (auto* w = std::get_if<app::WorkDone>(&result)) {
    app::finish_work(app, std::move(*w));
  }
}

namespace {

// What each daemon event does here: one member per event record, and no
// fallback, so a new event does not build until this says what it does.
struct EventApplier {
  App& app;
  void operator()(const zazu_proto::event::RequestReceived& e) const {
    refresh_requests(app);
    // The daemon writes this line to the file (once, however many front
    // ends are open): shown here only.
    LogEntry line = LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::Request, LogAction::Pending,
                                     "New request pending: " +
                                         (e.description.empty() ? std::string("unknown") : e.description));
    line.with_request(e.request_id);
    log_entry(app, std::move(line), ToFile::No);
  }
  void operator()(const zazu_proto::event::RequestResolved&) const { refresh_requests(app); }
  void operator()(const zazu_proto::event::BalanceUpdated& e) const { apply_balance_event(app, e); }
  void operator()(const zazu_proto::event::SlkChanged& e) const {
    // A key was used (or changed): the list, and the open details' usage.
    refresh_slks(app);
    const auto& st = app.slk_state;
    if (st.view == app::SlkView::Details && st.detail_id && (e.id.empty() || e.id == *st.detail_id))
      load_slk_usage_history(app);
  }
  void operator()(const zazu_proto::event::AddressBookChanged&) const { reload_address_book(app); }
  // A wallet was made, changed or deleted (here or in another front end):
  // the list, and with it the wallet on screen, is read again.
  void operator()(const zazu_proto::event::WalletChanged&) const { refresh_wallets(app); }
  void operator()(const zazu_proto::event::WcSessionEvent& e) const { apply_wc_event(app, e); }
  // The daemon's settings changed (here or in another front end): they are
  // read again, and shown on the Settings screen and in the look.
  void operator()(const zazu_proto::event::SettingsChanged&) const { refresh_settings(app); }
  // Events did not reach this front end (it fell behind a burst): what
  // they would have changed is unknown, so everything is read again, as
  // after a reconnection.
  void operator()(const zazu_proto::event::EventsLost& e) const {
    log_entry(app,
              LogEntry::create(zazu_logs::LogLevel::Warn, zazu_logs::LogCategory::System, LogAction::Warning,
                               "Missed " + std::to_string(e.count) + " daemon event" + (e.count == 1 ? "" : "s") +
                                   ": everything shown is read again"),
              ToFile::No);
    reload_all(app);
    refresh_listed_balances(app);
  }
};

}  // namespace

void apply_daemon_event(App& app, const zazu_proto::DaemonEvent& event) { std::visit(EventApplier{app}, event); }

}  // namespace zazu_tui::handlers
