// A wallet's transaction history, as the daemon answers it to every front
// end (`WalletTransactions`: it reads the chain, stores what it read and
// answers the stored rows; the stored rows alone, marked stale, when the
// chain cannot be reached). The view is a window on that answer.
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/records.hpp"
#include "tui/handlers/report.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::handlers {

namespace wallet_history_detail {

// As many as one answer gives.
constexpr std::uint32_t kShownRows = 100;

void apply_history(App& app, const std::string& wallet_id, app::Answer<zazu_proto::cmd::WalletTransactions> r) {
  auto& ws = app.wallet_state;
  // An answer for a wallet no longer on view is dropped.
  if (!ws.history_wallet_id || *ws.history_wallet_id != wallet_id) return;
  ws.history_loading = false;
  if (!r) {
    log_warn(app, "Transaction history fetch failed: " + r.error().text());
    ws.set_error_status("History fetch failed: " + r.error().text());
    return;
  }
  auto list = history_of(std::move(*r));
  report_read_problems(app, "history", list.problems);
  ws.history_rows = std::move(list.items);
  if (ws.history_rows.empty()) ws.history_selected = 0;
  else if (ws.history_selected >= ws.history_rows.size()) ws.history_selected = ws.history_rows.size() - 1;
  const bool stale = !ws.history_rows.empty() && ws.history_rows.front().stale.value_or(false);
  if (stale) {
    ws.set_error_status("Stored history: the network could not be reached");
  } else {
    log_debug(app, "Read " + std::to_string(ws.history_rows.size()) + " transaction(s) of history");
  }
}

}  // namespace wallet_history_detail

void start_history_fetch(App& app, const std::string& wallet_id) {
  using namespace wallet_history_detail;
  app.wallet_state.history_loading = true;
  zazu_proto::cmd::WalletTransactions a;
  a.wallet_id = wallet_id;
  a.limit = kShownRows;
  app::send_command(app, std::move(a), std::string(),
                    [wallet_id](App& app, app::Answer<zazu_proto::cmd::WalletTransactions> r) {
    apply_history(app, wallet_id, std::move(r));
  }, app::kChainReadTimeout);
}

void handle_history_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) {
    ws.history_rows.clear();
    ws.history_wallet_id.reset();
    ws.history_loading = false;
    clear_wallet_status(app);
    ws.view = WalletView::List;
    return;
  }
  const std::size_t n = ws.history_rows.size();
  if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (n > 0 && ws.history_selected + 1 < n) ++ws.history_selected;
  } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (ws.history_selected > 0) --ws.history_selected;
  }
  const auto& kb = app.config.keybindings;
  if (app::matches(kb.wallet_refresh_balance, key)) {
    if (ws.history_wallet_id) start_history_fetch(app, *ws.history_wallet_id);
  } else if (app::matches(kb.clipboard_copy, key)) {
    if (ws.history_selected < n) copy_to_clipboard(app, ws.history_rows[ws.history_selected].signature);
  } else if (app::matches(kb.explorer_url, key)) {
    if (ws.history_selected >= n || !ws.history_wallet_id) return;
    // The link is on the wallet's own network.
    const auto link = explorer_link_of(app, *ws.history_wallet_id, ws.history_rows[ws.history_selected].signature);
    if (!link) return wallet_status(app, "No explorer link for this wallet's network");
    copy_to_clipboard(app, *link);
  }
}

}  // namespace zazu_tui::handlers
