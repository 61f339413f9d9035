// A wallet's transaction history: the stored rows are the cache and the view
// a window on them; a fetch adds what the endpoint knows beyond the newest
// stored transaction, off the loop, and the stored rows are read back.
#include <ctime>

#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "wallet/history.hpp"

namespace zazu_tui::handlers {

namespace wallet_history_detail {

constexpr std::uint32_t kShownRows = 200;
constexpr std::size_t kFetchLimit = 50;
constexpr std::size_t kMaxPages = 40;  // 2,000 transactions at most per fetch

std::string direction_text(zazu_wallet::TxDirection d) {
  switch (d) {
    case zazu_wallet::TxDirection::Sent: return "sent";
    case zazu_wallet::TxDirection::Received: return "received";
    case zazu_wallet::TxDirection::Unknown: return "unknown";
  }
  return "unknown";
}

zazu_db::TransactionRow row_of(const zazu_wallet::TransactionRecord& r, const std::string& address, std::int64_t now) {
  zazu_db::TransactionRow row;
  row.signature = r.signature;
  row.wallet_address = address;
  row.slot = static_cast<std::int64_t>(r.slot);
  row.timestamp = r.timestamp;
  row.success = r.success;
  row.direction = direction_text(r.direction);
  if (r.amount) row.amount = static_cast<std::int64_t>(*r.amount);
  if (r.decimals) row.decimals = *r.decimals;
  row.counterparty = r.counterparty;
  row.token_mint = r.token_mint;
  row.token_symbol = r.token_symbol;
  row.memo = r.memo;
  row.fetched_at = now;
  return row;
}

// The stored rows of the wallet, shown when the view still shows it.
void show_rows(App& app, const std::string& wallet_id, std::vector<zazu_db::TransactionRow> rows) {
  auto& ws = app.wallet_state;
  if (!ws.history_wallet_id || *ws.history_wallet_id != wallet_id) return;
  ws.history_rows = std::move(rows);
  if (ws.history_rows.empty()) ws.history_selected = 0;
  else if (ws.history_selected >= ws.history_rows.size()) ws.history_selected = ws.history_rows.size() - 1;
}

// Stores `rows` (none to store after a failed fetch) and reads the wallet's rows back, off the loop.
void store_and_reload(App& app, const std::string& wallet_id, const std::string& address,
                      std::vector<zazu_db::TransactionRow> rows) {
  std::optional<zazu_db::TransactionDb> db;
  if (app.services) db = app.services->history_db;
  if (!db) return;
  app::run_off_loop(app, [db = *db, rows = std::move(rows), wallet_id, address]() -> std::function<void(App&)> {
    for (const auto& row : rows) {
      if (auto r = db.store(row); !r) break;  // the rest of this answer is not stored
    }
    auto stored = db.get_by_address(address, kShownRows, 0);
    if (!stored) return {};
    return [wallet_id, rows = std::move(*stored)](App& app) mutable { show_rows(app, wallet_id, std::move(rows)); };
  });
}

void apply_history(App& app, const std::string& wallet_id,
                   std::expected<std::vector<zazu_wallet::TransactionRecord>, std::string> result) {
  auto& ws = app.wallet_state;
  ws.history_loading = false;
  const std::string address = ws.history_address.value_or("");
  if (!result) {
    log_warn(app, "Transaction history fetch failed: " + result.error());
    wallet_refusal(app, "History fetch failed: " + result.error());
    if (ws.history_wallet_id && *ws.history_wallet_id == wallet_id) store_and_reload(app, wallet_id, address, {});
    return;
  }
  // An answer for a wallet no longer on view is not stored under another's address.
  if (!ws.history_wallet_id || *ws.history_wallet_id != wallet_id) return;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<zazu_db::TransactionRow> rows;
  rows.reserve(result->size());
  for (const auto& r : *result) rows.push_back(row_of(r, address, now));
  if (!rows.empty()) log_debug(app, "Fetched " + std::to_string(rows.size()) + " new transaction(s) for history");
  store_and_reload(app, wallet_id, address, std::move(rows));
}

}  // namespace wallet_history_detail

void start_history_fetch(App& app, const std::string& wallet_id, const std::string& address) {
  using namespace wallet_history_detail;
  auto& ws = app.wallet_state;
  ws.history_loading = true;
  const auto* n = ws.network_of(wallet_id);
  if (!n) {
    ws.history_loading = false;
    return;
  }
  std::string url = n->rpc_url, label = zazu_config::wallet::network_label(*n);
  std::optional<zazu_db::TransactionDb> db;
  if (app.services) db = app.services->history_db;
  app::run_off_loop(app, [db, url, label, address, wallet_id]() -> std::function<void(App&)> {
    std::optional<std::string> newest;
    if (db) {
      if (auto s = db->get_latest_signature(address)) newest = *s;
    }
    auto rpc = zazu_wallet::rpc::SolanaRpc::create(url, label);
    // Pages back from the newest transaction until the newest stored one, so
    // that nothing between them is skipped (without a stored one: one page).
    std::expected<std::vector<zazu_wallet::TransactionRecord>, std::string> result{std::in_place};
    std::optional<std::string> before;
    for (std::size_t page = 0; page < kMaxPages; ++page) {
      auto records = zazu_wallet::rpc::get_signatures_for_address(
          rpc, address, kFetchLimit, newest ? std::optional<std::string_view>(*newest) : std::nullopt,
          before ? std::optional<std::string_view>(*before) : std::nullopt);
      if (!records) {
        result = std::unexpected(records.error().text());
        break;
      }
      const bool full = records->size() >= kFetchLimit;
      if (!records->empty()) before = records->back().signature;
      for (auto& r : *records) result->push_back(std::move(r));
      if (!full || !newest) break;
    }
    return [wallet_id, result = std::move(result)](App& app) mutable { apply_history(app, wallet_id, std::move(result)); };
  });
}

void handle_history_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) {
    ws.history_rows.clear();
    ws.history_wallet_id.reset();
    ws.history_address.reset();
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
    if (ws.history_wallet_id && ws.history_address) start_history_fetch(app, *ws.history_wallet_id, *ws.history_address);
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
