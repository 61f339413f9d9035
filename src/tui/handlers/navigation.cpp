// Key dispatch and input modes, the sidebar and the command palette.
#include <algorithm>
#include <utility>

#include "base/utf8.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/views.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"

namespace zazu_tui::handlers {

using app::Screen;
using app::SidebarItem;
using app::WalletView;
using zazu_term::KeyCode;
using Kind = SidebarItem::Kind;

// ---------------------------------------------------------------- input modes

InputMode current_input_mode(const App& app) {
  // The open palette outranks the view beneath it, whatever mode that view asks for.
  if (app.palette.open) return InputMode::Palette;
  const auto& v = app::current_record(app);
  // A view whose mode depends on its state gives a function for it; the fixed mode counts only
  // when there is none.
  return v.mode_of ? v.mode_of(app) : v.mode;
}

// Every mode but Normal blocks, the palette's included: while it is open, the shortcut steps of
// route_key are skipped and letters reach its query.
bool blocks_global_shortcuts(const App& app) { return current_input_mode(app) != InputMode::Normal; }

bool is_root_view(const App& app) { return app::current_record(app).root; }

// ---------------------------------------------------------------- dispatch

namespace {

// The old results and cursor are emptied before the refresh. refresh_palette_commands puts the
// cursor back on the command it stood on, so leftovers of the last use would move it away from the
// first row.
void open_palette(App& app) {
  app.palette.open = true;
  app.palette.query.clear();
  app.palette.filtered.clear();
  app.palette.selected = 0;
  refresh_palette_commands(app);
}

}  // namespace

void handle_dashboard_key(App& app, const KeyEvent& key) {
  if (!app::matches(app.config.keybindings.toggle_balance_visibility, key)) return;
  auto& hide = app.config.settings.hide_balance;
  // `hide` is a reference, so this changes the setting in place, the same field the palette's
  // Toggle Balance Visibility flips.
  hide = !hide;
  log_debug(app, std::string("Balance display: ") + (hide ? "hidden" : "visible"));
}

namespace {

void route_key(App& app, const KeyEvent& key);

}  // namespace

void dispatch_key(App& app, const KeyEvent& key) {
  // The screen is compared across the whole key, so the loads below run whichever path changed it:
  // a sidebar row, the palette or a view's own handler. Enter on the Wallets row while Wallets is
  // already shown loads nothing here.
  const Screen before = app.screen;
  route_key(app, key);
  // The Wallets screen opened: its list's balances are loaded (off the loop).
  if (app.screen == Screen::Wallets && before != Screen::Wallets) refresh_listed_balances(app);
  // The Settings screen opened: it shows what the daemon holds now.
  if (app.screen == Screen::Settings && before != Screen::Settings) refresh_settings(app);
  // A key-file wallet's details: its Key Hash row is read once, off the loop.
  load_key_file_hash(app);
}

namespace {

// The order of the steps is the rule: the first one that takes the key returns, and the later ones
// never see it. A new step must be placed with that in mind.
void route_key(App& app, const KeyEvent& key) {
  const auto& kb = app.config.keybindings;
  // The flag is taken and cleared on each key, so a second quit press counts only when it follows
  // directly. The palette steps put it back, and the quit step hands the old value to ask_to_quit.
  const bool quit_asked = std::exchange(app.quit_asked, false);
  // 1. The help popup takes every key: it scrolls, and closes.
  if (app.help_open) {
    // The largest offset that still fills the popup: 30 rows with 12 visible give 18. When all
    // rows fit it is 0, and the comparison keeps the unsigned subtraction from wrapping.
    const std::size_t last_top = app.help_rows > app.help_visible ? app.help_rows - app.help_visible : 0;
    // A page is one row less than is visible, so one row stays in sight: 12 visible rows move by
    // 11. The floor of 2 keeps the step at 1 or more even when nothing is visible.
    const std::size_t page = std::max<std::size_t>(app.help_visible, 2) - 1;
    auto& top = app.help_scroll;
    // The popup's size or its row count may have changed since the last key. Without this an
    // offset past the end would need several Up presses before anything moved.
    top = std::min(top, last_top);
    if (app::is(key, KeyCode::Enter) || app::is(key, KeyCode::Escape) || app::is_char(key, U'?') ||
        app::is_char(key, U'q')) {
      app.help_open = false;
      top = 0;
    } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
      top = std::min(top + 1, last_top);
    } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
      // Subtracts 0 at the top, since the unsigned offset would wrap below zero.
      top -= std::min<std::size_t>(top, 1);
    } else if (app::is(key, KeyCode::PageDown) || app::is_char(key, U' ')) {
      top = std::min(top + page, last_top);
    } else if (app::is(key, KeyCode::PageUp)) {
      // Moves by what is left when that is less than a page: offset 5 with a page of 11 goes to 0.
      top -= std::min(top, page);
    } else if (app::is(key, KeyCode::Home) || app::is_char(key, U'g')) {
      top = 0;
    } else if (app::is(key, KeyCode::End) || app::is_char(key, U'G')) {
      top = last_top;
    }
    // Keys with no meaning here end here too, so nothing reaches the view behind the popup.
    return;
  }
  // 1a. A notice of a popup, form or review that closed on its own takes
  // every key, whatever has the focus, until it is dismissed: nothing typed
  // for what closed reaches what lies beneath.
  if (const auto& view = app::current_record(app); view.placement == app::Placement::OverView) {
    view.on_key(app, key);
    return;
  }
  // 2. Hide or show the sidebar.
  if (!blocks_global_shortcuts(app) && app::matches(kb.collapse_sidebar, key)) {
    app.sidebar.hidden = !app.sidebar.hidden;
    // The focus must not stay in a hidden list, where keys would move a cursor nobody sees.
    // Showing the sidebar again leaves the focus on the content.
    if (app.sidebar.hidden && !app.content_focus) app.content_focus = true;
    return;
  }
  // 3. Move the focus between sidebar and screen.
  if (!blocks_global_shortcuts(app) && app::matches(kb.toggle_sidebar, key)) {
    // The sidebar is shown before the focus moves, so it cannot land on a hidden list. With the
    // sidebar hidden and the content focused, one press both shows and focuses it.
    app.sidebar.hidden = false;
    app.content_focus = !app.content_focus;
    return;
  }
  // 4. Open the palette (a plain space too, in Normal mode). A quit asked
  // for stays asked while the palette is used: its Quit is a way out too.
  if (!blocks_global_shortcuts(app) &&
      (app::matches(kb.toggle_palette, key) ||
       (key.code == KeyCode::Char && key.ch == U' ' && key.modifiers == 0 &&
        current_input_mode(app) == InputMode::Normal))) {
    if (app.palette.open) {
      app.palette.open = false;
    } else {
      open_palette(app);
      // Restored after the exchange at the top cleared it.
      app.quit_asked = quit_asked;
    }
    return;
  }
  // 5. The open palette takes every key.
  if (app.palette.open) {
    // Kept for each key typed in the palette; Esc there, or running another command than Quit,
    // drops it.
    app.quit_asked = quit_asked;
    palette_key(app, key);
    return;
  }
  // 6, 7. Quit and help.
  if (!blocks_global_shortcuts(app) && app::matches(kb.quit, key)) {
    // In a popup or a detail view the key closes it (as Esc does), never
    // the program beneath it.
    if (app.content_focus && !is_root_view(app)) {
      // The Esc goes straight to the view's handler and not through route_key, so the view closes
      // by its own path and no later step acts on it. With the focus in the sidebar this branch is
      // passed over and the key asks to quit.
      app::current_record(app).on_key(app, KeyEvent::named(KeyCode::Escape));
      return;
    }
    // The value taken at the top is passed, as the flag itself is already false by now.
    ask_to_quit(app, quit_asked);
    return;
  }
  if (!blocks_global_shortcuts(app) && app::matches(kb.show_help, key)) {
    app.help_open = true;
    app.help_scroll = 0;
    return;
  }
  // 8. The focused sidebar.
  if (!app.content_focus) {
    handle_sidebar_key(app, key);
    return;
  }
  // 9. Esc on a root view gives the focus back to the sidebar.
  if (!blocks_global_shortcuts(app) && is_root_view(app) && app::is(key, KeyCode::Escape)) {
    app.content_focus = false;
    // The cursor may still stand on another row, such as a wallet's token; it moves to the row of
    // the screen being left.
    sync_sidebar_to_tab(app);
    return;
  }
  // 10. The current view.
  app::current_record(app).on_key(app, key);
}

}  // namespace

// Quits at once when nothing waits or the question was already put; otherwise it sets the flag and
// says why in a notice. The caller must read the old flag first, because it is reset here.
void ask_to_quit(App& app, bool asked_before) {
  app.quit_asked = false;
  // Requests waiting for a decision (not one on its way): asked once.
  const auto& rq = app.requests;
  // A request whose decision is on its way is left out: three pending ones with one in `deciding`
  // count as 2.
  const auto pending = static_cast<std::size_t>(std::count_if(rq.items.begin(), rq.items.end(), [&rq](const auto& r) {
    return r.status == zazu_wallet::RequestStatus::Pending && !rq.deciding.contains(r.id);
  }));
  if (pending == 0 || asked_before) {
    app.should_quit = true;
    return;
  }
  // Set before the notice, so in every link state below the next quit press leaves the program.
  app.quit_asked = true;
  const std::string again = " - press " + zazu_config::keybindings::to_string(app.config.keybindings.quit) + " again to quit";
  // Reads "the request listed" for one and "the 3 requests listed" for three; the states without a
  // working daemon use it.
  const std::string listed = pending == 1 ? "the request listed" : "the " + std::to_string(pending) + " requests listed";
  switch (app.daemon.state) {
    case app::LinkState::Connected:
      set_notice(app, std::to_string(pending) +
                          (pending == 1 ? " pending request still waits" : " pending requests still wait") +
                          " for a decision" + again);
      return;
    case app::LinkState::Reconnecting:
      set_notice(app, "The daemon cannot be reached: " + listed + " cannot be decided until it is back" + again);
      return;
    case app::LinkState::Upgrading:
      set_notice(app, "The daemon is upgrading its database: " + listed + " cannot be decided until it is done" +
                          again);
      return;
    case app::LinkState::Gone:
      set_notice(app, "The daemon is not running: " + listed + " can no longer be decided" + again);
      return;
  }
}

void dispatch_paste(App& app, std::string_view text) {
  // Pasted text is replayed as single keys, so it may only go where letters are text. In Normal
  // mode a pasted "q" could act as a shortcut, and in the palette a pasted "1" would run the first
  // command listed.
  if (app::current_record(app).paste != app::PasteTarget::Typed || !blocks_global_shortcuts(app) || app.palette.open ||
      app.help_open)
    return;
  // The loop has no step of its own: decode_utf8 must move `pos` forward, also when it yields
  // nothing, since `continue` comes straight back here.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = zazu_base::decode_utf8(text, pos);
    // Drops what does not decode, the control characters below 0x20, and 0x7F to 0x9F. A line
    // break in the paste (0x0A) is therefore skipped and cannot submit a form halfway.
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) continue;
    dispatch_key(app, KeyEvent::character(*c));
    // A key may end the text entry (none of the typed ones should, but a
    // handler decides); the rest of the paste then goes nowhere.
    if (!blocks_global_shortcuts(app)) break;
  }
}

// ---------------------------------------------------------------- sidebar

void rebuild_sidebar_state(App& app) {
  auto& sb = app.sidebar;
  // The rows are built aside and moved in at the end. `selected` is not adjusted, so it can point
  // past a list that became shorter; handle_sidebar_key checks for that.
  std::vector<SidebarItem> items;
  items.push_back(SidebarItem::of(Kind::Dashboard));
  items.push_back(SidebarItem::of(Kind::Wallets));
  if (sb.wallets_expanded) {
    for (const auto& w : app.wallet_state.wallets) {
      if (!w.pinned) continue;
      items.push_back(SidebarItem{Kind::PinnedWallet, network_label_of(app, w.id), w.id, 0});
      // Tokens are listed only for an expanded wallet whose token list has been read; until then
      // the wallet's row stands without children.
      if (!sb.expanded_wallets.contains(w.id)) continue;
      auto it = app.wallet_state.token_lists.find(w.id);
      if (it == app.wallet_state.token_lists.end()) continue;
      // The row keeps the token's position in the wallet's list, which open_row uses as the
      // selected token.
      for (std::size_t i = 0; i < it->second.size(); ++i)
        items.push_back(SidebarItem{Kind::WalletToken, it->second[i].symbol.value_or("Unknown"), w.id, i});
    }
  }
  items.push_back(SidebarItem::of(Kind::Contacts));
  items.push_back(SidebarItem::of(Kind::Keys));
  if (sb.slks_expanded) {
    // Revoked or otherwise inactive keys get no row. The label stays empty; the id is what
    // open_row looks up.
    for (const auto& k : app.slk_state.slks)
      if (k.is_active()) items.push_back(SidebarItem{Kind::SlkEntry, {}, std::string(k.id), 0});
  }
  for (Kind k : {Kind::DApps, Kind::Requests, Kind::Logs, Kind::Settings}) items.push_back(SidebarItem::of(k));
  sb.items = std::move(items);
}

namespace {

// Gives the top-level row of a screen, never a wallet, token or key row beneath it.
Kind kind_of(Screen s) {
  switch (s) {
    case Screen::Dashboard: return Kind::Dashboard;
    case Screen::Wallets: return Kind::Wallets;
    case Screen::Contacts: return Kind::Contacts;
    case Screen::Keys: return Kind::Keys;
    case Screen::DApps: return Kind::DApps;
    case Screen::Requests: return Kind::Requests;
    case Screen::Logs: return Kind::Logs;
    case Screen::Settings: return Kind::Settings;
  }
  return Kind::Dashboard;
}

// Rows carry ids because positions shift when the wallet list changes; none means the wallet is no
// longer listed.
std::optional<std::size_t> wallet_index(const App& app, const std::string& id) {
  const auto& ws = app.wallet_state.wallets;
  for (std::size_t i = 0; i < ws.size(); ++i)
    if (ws[i].id == id) return i;
  return std::nullopt;
}

void open_row(App& app, const SidebarItem& row) {
  app.content_focus = true;
  auto& w = app.wallet_state;
  switch (row.kind) {
    case Kind::Dashboard: app.screen = Screen::Dashboard; break;
    case Kind::Wallets: app.screen = Screen::Wallets; break;
    case Kind::PinnedWallet:
    case Kind::WalletToken:
      app.screen = Screen::Wallets;
      // The id is turned into today's position, and both are stored together.
      if (auto i = wallet_index(app, row.id)) {
        w.selected = *i;
        w.target_wallet = row.id;
      }
      w.view = WalletView::Details;
      if (row.kind == Kind::WalletToken) {
        w.selected_token = row.index;
        // Scrolls so that the token is the fifth row from the top: index 6 gives 2. The first four
        // indexes need no scrolling, and the test avoids an unsigned wrap.
        w.token_scroll = row.index >= 4 ? row.index - 4 : 0;
      }
      break;
    case Kind::Contacts: app.screen = Screen::Contacts; break;
    case Kind::Keys: app.screen = Screen::Keys; break;
    case Kind::SlkEntry:
      app.screen = Screen::Keys;
      // When no key has the row's id, the earlier selection stays.
      for (std::size_t i = 0; i < app.slk_state.slks.size(); ++i)
        if (app.slk_state.slks[i].id == row.id) app.slk_state.selected = i;
      break;
    case Kind::DApps: app.screen = Screen::DApps; break;
    case Kind::Requests: app.screen = Screen::Requests; break;
    case Kind::Logs:
      app.screen = Screen::Logs;
      // Opening the log counts as having seen its alerts; the palette's GoTo does the same.
      app.log_view.unseen_alerts = 0;
      break;
    case Kind::Settings: app.screen = Screen::Settings; break;
  }
}

// Tokens are fetched only when no list is held, so folding and unfolding a wallet asks once. The
// caller rebuilds the rows afterwards.
void expand_wallet(App& app, const std::string& id) {
  app.sidebar.expanded_wallets.insert(id);
  if (!app.wallet_state.token_lists.contains(id)) start_token_refresh(app, id);
}

}  // namespace

void handle_sidebar_key(App& app, const KeyEvent& key) {
  // Keys that combo_of has no combination for are dropped before the cursor moves.
  if (!app::combo_of(key)) return;
  auto& sb = app.sidebar;
  const std::size_t n = sb.items.size();
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (sb.selected > 0) --sb.selected;
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    // Written as `selected + 1 < n` so that it stops on the last row and never computes `n - 1`
    // for an empty list.
    if (n > 0 && sb.selected + 1 < n) ++sb.selected;
  } else if (app::is(key, KeyCode::Home) || app::is_char(key, U'g')) {
    sb.selected = 0;
  } else if (app::is(key, KeyCode::End) || app::is_char(key, U'G')) {
    if (n > 0) sb.selected = n - 1;
  }
  // Worked out after the move, and false when the list is empty or shrank below the cursor. Each
  // use of the row below depends on it.
  const bool has_row = sb.selected < n;
  if (app::is(key, KeyCode::Enter)) {
    if (has_row) open_row(app, SidebarItem(sb.items[sb.selected]));
  } else if (app::is(key, KeyCode::Right) || app::is_char(key, U'l')) {
    if (!has_row) {
      app.content_focus = true;
      return;
    }
    // A copy, because rebuild_sidebar_state replaces the items and a reference into them would
    // dangle.
    const SidebarItem row = sb.items[sb.selected];
    // Right unfolds a folded row first; on an unfolded row, or one with nothing to unfold, it
    // moves the focus to the content. Two presses on a folded Wallets row thus unfold it and then
    // enter the screen.
    if (row.kind == Kind::Wallets && !sb.wallets_expanded) {
      sb.wallets_expanded = true;
      rebuild_sidebar_state(app);
    } else if (row.kind == Kind::PinnedWallet && !sb.expanded_wallets.contains(row.id)) {
      expand_wallet(app, row.id);
      rebuild_sidebar_state(app);
    } else if (row.kind == Kind::Keys && !sb.slks_expanded) {
      sb.slks_expanded = true;
      rebuild_sidebar_state(app);
    } else {
      app.content_focus = true;
    }
  } else if (app::is(key, KeyCode::Left) || app::is_char(key, U'h')) {
    if (!has_row) return;
    const SidebarItem row = sb.items[sb.selected];
    // Left only folds. The rows that vanish lie below the cursor, so its index still names the
    // same row.
    if (row.kind == Kind::Wallets && sb.wallets_expanded) {
      // The expanded wallets are remembered, so unfolding the list again shows their tokens as
      // before.
      sb.wallets_expanded = false;
      rebuild_sidebar_state(app);
    } else if (row.kind == Kind::PinnedWallet && sb.expanded_wallets.contains(row.id)) {
      sb.expanded_wallets.erase(row.id);
      rebuild_sidebar_state(app);
    } else if (row.kind == Kind::Keys && sb.slks_expanded) {
      sb.slks_expanded = false;
      rebuild_sidebar_state(app);
    }
  } else if (app::is_char(key, U' ')) {
    if (!has_row) return;
    const SidebarItem row = sb.items[sb.selected];
    if (row.kind == Kind::Wallets) {
      sb.wallets_expanded = !sb.wallets_expanded;
      rebuild_sidebar_state(app);
    } else if (row.kind == Kind::PinnedWallet) {
      if (sb.expanded_wallets.contains(row.id)) {
        sb.expanded_wallets.erase(row.id);
      } else {
        expand_wallet(app, row.id);
      }
      rebuild_sidebar_state(app);
    } else if (row.kind == Kind::Keys) {
      sb.slks_expanded = !sb.slks_expanded;
      rebuild_sidebar_state(app);
    }
  }
}

void sync_sidebar_to_tab(App& app) {
  // The search is by kind, so it finds a screen's own row whatever is unfolded above it. Without a
  // match the cursor stays.
  const Kind want = kind_of(app.screen);
  for (std::size_t i = 0; i < app.sidebar.items.size(); ++i) {
    if (app.sidebar.items[i].kind == want) {
      app.sidebar.selected = i;
      return;
    }
  }
}

// ---------------------------------------------------------------- command palette

namespace {

using app::PaletteAction;
using app::PaletteCommand;

// When a command is offered: always, with at least one wallet, or with at least one key listed,
// active or not.
enum class Presence { Always, Wallets, Slks };

// Only `command` reaches the palette; `presence` is checked at each refresh and stays here.
struct CommandRow {
  PaletteCommand command;
  Presence presence;
};

constexpr std::optional<std::string_view> kNoHint = std::nullopt;

// The screens' entries come from the view table, in sidebar order; the
// commands follow.
std::vector<CommandRow> screen_rows() {
  std::vector<CommandRow> out;
  for (auto id : app::screen_views()) {
    const auto& v = app::view_record(id);
    // `v.screen` becomes the command's target, which only GoTo reads.
    out.push_back({{v.palette_label, v.palette_description, "Navigation", kNoHint, PaletteAction::GoTo, v.screen},
                   Presence::Always});
  }
  return out;
}

const std::vector<CommandRow>& command_table() {
  // Built on the first call and kept for the whole run, so the reference returned stays valid. The
  // order of the rows is the order shown for an empty query, and so decides what the digits run.
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> r = screen_rows();
    const std::vector<CommandRow> commands = {
      {{"Hide/Show Sidebar", "Toggle sidebar visibility", "View", "Ctrl+b", PaletteAction::ToggleSidebar}, Presence::Always},
      {{"Toggle Balance Visibility", "Show/hide wallet balances", "View", kNoHint, PaletteAction::ToggleBalance}, Presence::Always},
      {{"Create Wallet", "Generate a new wallet", "Wallet", "n", PaletteAction::CreateWallet}, Presence::Always},
      {{"Import Wallet", "Import from seed or private key", "Wallet", "i", PaletteAction::ImportWallet}, Presence::Always},
      {{"Send Funds", "Transfer SOL or tokens", "Wallet", "t", PaletteAction::SendFunds}, Presence::Wallets},
      {{"Receive Funds", "Show receive address", "Wallet", "r", PaletteAction::ReceiveFunds}, Presence::Wallets},
      {{"Refresh Balance", "Fetch balance from RPC", "Wallet", "b", PaletteAction::RefreshBalance}, Presence::Wallets},
      {{"Export Seed/Key", "Display seed phrase and private key", "Wallet", "x", PaletteAction::ExportSeed}, Presence::Wallets},
      {{"Swap Tokens", "Swap tokens via Jupiter or Raydium", "Wallet", "s", PaletteAction::SwapTokens}, Presence::Wallets},
      {{"Rename Wallet", "Rename selected wallet", "Wallet", kNoHint, PaletteAction::RenameWallet}, Presence::Wallets},
      {{"Delete Wallet", "Remove selected wallet", "Wallet", "d", PaletteAction::DeleteWallet}, Presence::Wallets},
      {{"Create SLK", "Create a new Short Lived Key", "SLK", "n", PaletteAction::CreateSlk}, Presence::Always},
      {{"Revoke SLK", "Revoke an active SLK", "SLK", "r", PaletteAction::RevokeSlk}, Presence::Slks},
      {{"Pair with DApp", "Connect to a DApp via WalletConnect", "DApps", "p", PaletteAction::PairDapp}, Presence::Always},
      {{"Quit ZAZU", "Exit the application", "System", "q", PaletteAction::Quit}, Presence::Always},
    };
    r.insert(r.end(), commands.begin(), commands.end());
    return r;
  }();
  return rows;
}

// Whether the characters of `query` occur in `text` in order.
bool subsequence(std::string_view query, std::string_view text) {
  // `tp` never goes back, so each character is sought after the one before it. "wsnd" matches
  // "wallet send funds"; "dw" does not, as no w follows the first d. An empty query matches all.
  std::size_t qp = 0, tp = 0;
  while (qp < query.size()) {
    const auto want = zazu_base::decode_utf8(query, qp);
    bool found = false;
    while (tp < text.size()) {
      const auto got = zazu_base::decode_utf8(text, tp);
      if (got == want) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

// What the palette offers follows the wallets and keys, also while it is
// open (the wallets read at start arrive after a quick Space): the query
// stays, and so does the command under the cursor while it is offered.
void refresh_palette_commands(App& app) {
  auto& p = app.palette;
  std::optional<PaletteCommand> was;
  // Kept by value, as the filter below rebuilds the list and sets the cursor to 0.
  if (p.selected < p.filtered.size()) was = p.filtered[p.selected];
  p.commands.clear();
  for (const auto& row : command_table()) {
    if (row.presence == Presence::Wallets && app.wallet_state.wallets.empty()) continue;
    if (row.presence == Presence::Slks && app.slk_state.slks.empty()) continue;
    p.commands.push_back(row.command);
  }
  filter_palette_commands(app);
  if (!was) return;
  // The whole command is compared, not its position. If it is no longer offered, the cursor stays
  // on the first row.
  if (auto it = std::ranges::find(p.filtered, *was); it != p.filtered.end())
    p.selected = static_cast<std::size_t>(it - p.filtered.begin());
}

void filter_palette_commands(App& app) {
  auto& p = app.palette;
  // Both sides are lowered, so case does not matter.
  const std::string q = zazu_base::to_lower(p.query);
  p.filtered.clear();
  for (const auto& c : p.commands) {
    if (q.empty()) {
      p.filtered.push_back(c);
      continue;
    }
    // The category comes first, so "wallet" finds its whole group and "walren" finds "Wallet
    // Rename Wallet". The description is not searched.
    std::string candidate(c.category);
    candidate += ' ';
    candidate += c.label;
    if (subsequence(q, zazu_base::to_lower(candidate))) p.filtered.push_back(c);
  }
  // The old index would name another command in the new results.
  p.selected = 0;
}

void run_palette_command(App& app) {
  auto& p = app.palette;
  // No result, no action: the palette stays open with its query.
  if (p.selected >= p.filtered.size()) return;
  // A copy, so the command does not depend on the palette's lists while it runs.
  const PaletteCommand cmd = p.filtered[p.selected];
  p.open = false;
  p.query.clear();
  // Running anything else takes back a quit that was asked for; Quit itself still needs the flag
  // below.
  if (cmd.action != PaletteAction::Quit) app.quit_asked = false;
  auto& w = app.wallet_state;
  switch (cmd.action) {
    case PaletteAction::GoTo:
      app.screen = cmd.target;
      // This reads the list of wallets; dispatch_key then loads their balances if the screen has
      // just changed.
      if (cmd.target == Screen::Wallets) refresh_wallets(app);
      if (cmd.target == Screen::Keys) refresh_slks(app);
      if (cmd.target == Screen::Requests) refresh_requests(app);
      if (cmd.target == Screen::Logs) app.log_view.unseen_alerts = 0;
      app.content_focus = true;
      sync_sidebar_to_tab(app);
      return;
    case PaletteAction::ToggleSidebar:
      app.sidebar.hidden = !app.sidebar.hidden;
      if (app.sidebar.hidden && !app.content_focus) app.content_focus = true;
      return;
    case PaletteAction::ToggleBalance:
      app.config.settings.hide_balance = !app.config.settings.hide_balance;
      return;
    case PaletteAction::CreateWallet:
    case PaletteAction::ImportWallet:
      app.screen = Screen::Wallets;
      // Both commands share one dialog; true means create, false import.
      start_wallet_create(app, cmd.action == PaletteAction::CreateWallet);
      break;
    case PaletteAction::SendFunds:
      app.screen = Screen::Wallets;
      open_transfer(app);
      break;
    case PaletteAction::ReceiveFunds:
      app.screen = Screen::Wallets;
      w.view = WalletView::Receive;
      break;
    case PaletteAction::RefreshBalance:
      app.screen = Screen::Wallets;
      // The test covers an empty wallet list, where the selection names nothing.
      if (w.selected < w.wallets.size()) start_balance_refresh(app, w.wallets[w.selected].id, handlers::BalanceRead::Asked);
      break;
    case PaletteAction::ExportSeed:
      app.screen = Screen::Wallets;
      start_seed_export(app);
      break;
    case PaletteAction::SwapTokens:
      app.screen = Screen::Wallets;
      open_swap(app);
      break;
    case PaletteAction::RenameWallet:
      app.screen = Screen::Wallets;
      start_wallet_rename(app);
      break;
    case PaletteAction::DeleteWallet:
      app.screen = Screen::Wallets;
      open_wallet_delete(app);
      break;
    case PaletteAction::CreateSlk:
      app.screen = Screen::Keys;
      // Reset before the form is shown, so nothing of an earlier attempt is left in it.
      reset_slk_create_state(app);
      app.slk_state.view = app::SlkView::Create;
      break;
    case PaletteAction::RevokeSlk:
      app.screen = Screen::Keys;
      // Only leads to the list; no key is revoked by the command itself.
      app.slk_state.view = app::SlkView::List;
      break;
    case PaletteAction::PairDapp:
      app.screen = Screen::DApps;
      app.wc_state.popup = app::DappsPopup::Pair;
      app.wc_state.uri_input.clear();
      break;
    case PaletteAction::Quit:
      // After a first quit press, Space opens the palette with the flag kept, and Quit chosen
      // there passes true and leaves. Without an earlier press it asks like the quit key.
      ask_to_quit(app, std::exchange(app.quit_asked, false));
      return;
  }
  // Reached by the commands that opened a screen or dialog, which must get the next keys. The
  // toggles and Quit return earlier and leave the focus alone.
  app.content_focus = true;
}

void palette_key(App& app, const KeyEvent& key) {
  auto& p = app.palette;
  // Digits 1 to 9 run a listed command at once.
  if (key.code == KeyCode::Char && key.modifiers == 0 && key.ch >= U'1' && key.ch <= U'9') {
    // "3" gives index 2. A digit past the last result falls through and is added to the query.
    const std::size_t idx = key.ch - U'1';
    if (idx < p.filtered.size()) {
      p.selected = idx;
      run_palette_command(app);
      return;
    }
  }
  const auto combo = app::combo_of(key);
  if (!combo) return;
  // Characters with Ctrl or Alt are not text; they match none of the branches below either.
  if (combo->key.kind == zazu_config::KeyKind::Char && !combo->ctrl && !combo->alt) {
    zazu_base::append_utf8(p.query, combo->key.ch);
    filter_palette_commands(app);
  } else if (app::is(key, KeyCode::Backspace)) {
    if (!p.query.empty()) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx) to remove one whole character: for "é"
      // (C3 A9) the cut moves from A9 to C3 and both bytes go.
      std::size_t cut = p.query.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(p.query[cut]) & 0xC0) == 0x80) --cut;
      p.query.erase(cut);
    }
    filter_palette_commands(app);
  } else if (app::is(key, KeyCode::Up)) {
    if (p.selected > 0) --p.selected;
  } else if (app::is(key, KeyCode::Down)) {
    if (!p.filtered.empty() && p.selected + 1 < p.filtered.size()) ++p.selected;
  } else if (app::is(key, KeyCode::Enter)) {
    run_palette_command(app);
  } else if (app::is(key, KeyCode::Escape)) {
    p.open = false;
    p.query.clear();
    // Leaving the palette this way also takes back the quit asked for before it opened.
    app.quit_asked = false;
  }
}

}  // namespace zazu_tui::handlers
