#pragma once
// The terminal UI's application state: one record owned by the UI loop,
// changed by the key and result handlers and read by the frame drawing.
// Nothing here talks to the daemon or the database itself; the handles for
// that live in `Services` (app/services.hpp), which only the handlers see.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/failure.hpp"
#include "config/config.hpp"
#include "core/slk.hpp"
#include "base/secret.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "config/wallet.hpp"
#include "logs/log_record.hpp"
#include "proto/answers.hpp"
#include "tui/app/clipboard.hpp"
#include "tui/app/money.hpp"
#include "tui/term/input.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/list_nav.hpp"
#include "tui/term/shown.hpp"
#include "tui/term/widgets.hpp"
#include "tui/theme.hpp"
#include "model/model.hpp"
#include "wallet/keygen.hpp"

namespace zazu_tui::app {

using Clock = std::chrono::steady_clock;
using zazu_logs::LogEntry;
using zazu_term::TextInput;

// The screen shown in the main pane, in sidebar order.
enum class Screen : std::uint8_t { Dashboard, Wallets, Contacts, Keys, DApps, Requests, Logs, Settings };

// Where the keyboard is: global shortcuts act only in Normal.
enum class InputMode : std::uint8_t { Normal, TextEntry, ListSelect, Palette };

enum class WalletView : std::uint8_t {
  List, SelectChainNetwork, Create, Import, SelectDerivation, ImportSeed, ImportPrivateKey, SelectProtection,
  EnterKeyFilePath, SetPassword, ConfirmPassword, EnterPassword, ShowSeed, Details, Receive, Transfer,
  TransferConfirm, TransferPassword, Airdrop, DeleteConfirm, ChangeProtectionCurrentPassword, ChangeProtectionSelect,
  ChangeProtectionNewPassword, ChangeProtectionKeyFile, ImportCheckingBalances, ImportSelectCandidate,
  ImportManualAccountIndex, Rename, TokenTransfer, TokenTransferConfirm, TokenTransferPassword, CloseEmptyTokens,
  CloseTokensPassword, TokenDetails, History, Swap, SwapQuote, SwapPassword,
};
// The value's name ("List", ...).
std::string_view debug_name(WalletView v);

// Lifetime class of the wallet screen's status line: 5 x kind + 5 seconds.
enum class StatusKind : std::uint8_t { Info = 0, Notice = 1, Error = 2 };

enum class EditorMode : std::uint8_t { Closed, Adding, Editing };
// `Password`: the wallet of the request being approved is locked; its
// password is asked for. `WalletChoice`: a dapp's session proposal is being
// approved; the human picks the wallet it gets.
enum class RequestsPopup : std::uint8_t { Closed, Detail, DeleteConfirm, Password, WalletChoice };
enum class DappsPopup : std::uint8_t {
  None, Pair, PairingDetail, ProposalDetail, WalletSelect, SessionDetail, DisconnectConfirm,
};
enum class SlkView : std::uint8_t { List, Create, Details, ConfirmDelete };
enum class SlkCreateStep : std::uint8_t { Name, Scope, Permissions, TokenScope, Limits, Duration, Confirm, UnlockWallets };
enum class SlkPreset : std::uint8_t { None, ReadOnly, Trader, Full };
enum class TokenScopeMode : std::uint8_t { AllTokens, OnlyThese, AllExcept };
enum class TokenScopeView : std::uint8_t { Main, Picker, Budget };

// ------------------------------------------------------------------ wallets

// A secret typed by the human (a password, a seed phrase, a private key):
// characters are added and taken off at its end, never kept in a plain
// text field, and its bytes are zeroed whenever it is cleared or released.
struct SecretField {
  zazu_base::SecretString text;

  void push(char32_t c);
  // Takes off the last character (a whole UTF-8 sequence).
  void pop();
  void wipe() noexcept { text.wipe(); }
  bool empty() const noexcept { return text.empty(); }
  std::size_t size() const noexcept { return text.size(); }
  std::string_view view() const noexcept { return text.view(); }
};

// One account a seed phrase yields, found by the derivation scan.
struct DerivationCandidate {
  std::string address;
  zazu_wallet::keygen::GeneratedWallet wallet;  // wiped when released
  std::uint32_t account = 0;
  zazu_wallet::keygen::DerivationType derivation_type = zazu_wallet::keygen::DerivationType::Bip44;
  std::optional<std::uint64_t> balance;  // lamports; none until checked
  bool balance_failed = false;           // the balance query failed (not known to be 0)
};

struct WalletState {
  std::vector<zazu_wallet::Wallet> wallets;  // in the daemon's order
  // By wallet id: the wallet's network as the daemon's list resolved it
  // (cluster, endpoint, explorer link). Shown as it stands, never derived.
  std::map<std::string, zazu_config::WalletNetwork, std::less<>> networks;
  std::size_t selected = 0;
  std::optional<std::size_t> selected_token;
  std::size_t token_scroll = 0;
  WalletView view = WalletView::List;
  std::optional<std::string> status_message;
  std::optional<Clock::time_point> status_since;
  StatusKind status_kind = StatusKind::Info;
  std::map<std::string, Clock::time_point> last_refresh;  // by wallet id
  std::set<std::string> balance_in_flight;
  // The wallets whose SOL balance has been read (from the chain, or the
  // daemon's stored reading with its time) since this terminal UI started:
  // any other figure the list holds is not known, and is shown as not read,
  // never as 0.
  std::set<std::string> balances_read;
  // The Key Hash row's text by key file path ("sha256:..." or
  // "unavailable"); none while the file is being read.
  std::map<std::string, std::optional<std::string>> key_file_hashes;
  std::map<std::string, std::vector<zazu_wallet::TokenBalance>> token_lists;
  bool tokens_loading = false;
  bool create_mode = true;
  bool details_editing = false;  // a row of the wallet details is being edited
  std::optional<std::string> target_wallet;
  // (The transfer, airdrop, closing and swap forms: `App::money`.)

  // The general one-line field of the wallet dialogs: a new wallet's name,
  // a key-file path or URL, the new name of a rename.
  TextInput input;
  // Passwords typed in the creation, unlock and export dialogs.
  SecretField password, password_confirm;

  // Creation and import (`create_mode`: a creation, not an import).
  std::size_t chain_network_row = 0;  // 0 chain, 1 network
  zazu_wallet::Network chain_choice = zazu_wallet::Network::Solana;
  zazu_config::wallet::SolanaNetwork network_choice = zazu_config::wallet::SolanaNetwork::Devnet;
  zazu_wallet::ProtectionLevel protection_choice = zazu_wallet::ProtectionLevel::Password;
  // The wallet being created or imported, until it is stored.
  std::optional<zazu_base::SecretString> temp_seed_phrase;
  std::optional<zazu_base::SecretBytes> temp_private_key;
  std::optional<std::string> temp_address, temp_wallet_name, temp_key_file_path;
  // The preset and account the pending key was derived with.
  zazu_wallet::keygen::DerivationType temp_derivation = zazu_wallet::keygen::DerivationType::Bip44;
  std::uint32_t temp_account = 0;
  std::optional<WalletView> create_return_view;
  // The seed phrase or private key typed for an import, masked unless shown.
  SecretField secret_input;
  bool show_secret_input = false;
  std::size_t import_seed_field = 0;     // 0 phrase, 1 manual toggle, 2 preset
  std::size_t import_privkey_field = 0;  // 0 key, 1 show toggle
  bool manual_derivation = false;
  zazu_wallet::keygen::DerivationType derivation_type = zazu_wallet::keygen::DerivationType::Bip44;
  std::uint32_t manual_account_index = 0;
  // The derivation scan: its candidates, the cursor, and whether the balance
  // check runs (`scan_generation` tells a late answer from the current one).
  std::vector<DerivationCandidate> derivation_candidates;
  std::size_t candidate_selected = 0;
  bool checking_balances = false;
  std::uint64_t scan_generation = 0;
  TextInput account_index_input;
  zazu_wallet::keygen::DerivationType account_index_derivation_type = zazu_wallet::keygen::DerivationType::Bip44;
  // Work of a dialog running off the loop (a key-file read, the storing of
  // a new wallet): its text, and the dialog's keys wait for it.
  std::optional<std::string> dialog_busy;

  // The secrets of an export, until the export view closes.
  std::optional<zazu_base::SecretString> exported_seed_phrase, exported_private_key;

  // Details: the settings row (0 network .. 3 protection) and its editing.
  std::size_t details_row = 0;
  TextInput details_input;

  // Protection change.
  SecretField protection_old_secret, protection_new_password, protection_new_password_confirm;
  bool protection_confirm_focus = false;  // typing goes to the confirmation
  TextInput protection_key_file_input;
  std::size_t protection_select_index = 0;
  std::optional<zazu_wallet::ProtectionLevel> protection_target;

  // History: the wallet on view and the daemon's answer for it.
  std::optional<std::string> history_wallet_id;
  std::vector<zazu_proto::StoredTransaction> history_rows;
  std::size_t history_selected = 0;
  bool history_loading = false;

  // A status line, its timer started now: what happened or is under way
  // (Info), or a refusal or failure (Error, drawn as one). Every status line
  // is set through these, so that none keeps the kind of the one before.
  void set_status(std::string message, StatusKind kind = StatusKind::Info);
  void set_error_status(std::string message) { set_status(std::move(message), StatusKind::Error); }
  // The wallet with that id, if listed.
  const zazu_wallet::Wallet* find(std::string_view id) const;
  // Whether the wallet's balance has been read (see `balances_read`).
  bool balance_read(const std::string& id) const { return balances_read.contains(id); }
  // A reading of the wallet's balance: the listed figure, and it counts as read.
  void record_balance(const std::string& id, std::uint64_t lamports);
  // The network the daemon gave for the wallet with that id, if it gave one.
  const zazu_config::WalletNetwork* network_of(std::string_view id) const;
};

// ------------------------------------------------------------------ sidebar

struct SidebarItem {
  enum class Kind : std::uint8_t {
    Dashboard, Wallets, PinnedWallet, WalletToken, Contacts, Keys, SlkEntry, DApps, Requests, Logs, Settings,
  };
  Kind kind = Kind::Dashboard;
  std::string label;        // network label (PinnedWallet) or token symbol (WalletToken)
  std::string id;           // wallet id (PinnedWallet, WalletToken) or key id (SlkEntry)
  std::size_t index = 0;    // token index (WalletToken)

  static SidebarItem of(Kind k) { return SidebarItem{k, {}, {}, 0}; }
  friend bool operator==(const SidebarItem&, const SidebarItem&) = default;
};

struct SidebarState {
  std::vector<SidebarItem> items;
  std::set<std::string> expanded_wallets;
  std::size_t selected = 0;
  std::uint16_t width = 25;
  bool hidden = false;
  bool wallets_expanded = true;
  bool slks_expanded = true;
};

// ------------------------------------------------------------------ palette

enum class PaletteAction : std::uint8_t {
  GoTo, ToggleSidebar, ToggleBalance, CreateWallet, ImportWallet, SendFunds, ReceiveFunds, RefreshBalance,
  ExportSeed, SwapTokens, RenameWallet, DeleteWallet, CreateSlk, RevokeSlk, PairDapp, Quit,
};

struct PaletteCommand {
  std::string_view label;
  std::string_view description;
  std::string_view category;
  std::optional<std::string_view> key_hint;
  PaletteAction action = PaletteAction::Quit;
  Screen target = Screen::Dashboard;  // for GoTo
  friend bool operator==(const PaletteCommand&, const PaletteCommand&) = default;
};

struct PaletteState {
  std::string query;
  std::vector<PaletteCommand> filtered;
  std::vector<PaletteCommand> commands;
  std::size_t selected = 0;
  bool open = false;
};

// ------------------------------------------------------------------ contacts, requests, keys

struct AddressBookState {
  std::optional<std::int64_t> editing_id;
  std::vector<zazu_db::AddressBookRow> contacts;
  TextInput name_input, address_input, memo_input;
  std::size_t selected = 0;
  // The first row the table shows (kept so that the selection is in view)
  // and how many rows fit, written by the drawing.
  mutable std::size_t scroll = 0, visible_rows = 10;
  // The contact the delete confirmation was opened on (none: no confirmation).
  std::optional<std::int64_t> deleting_id;
  EditorMode editor_mode = EditorMode::Closed;
  std::uint8_t editor_field = 0;  // 0 name, 1 address, 2 memo
  // Why the editor's contact was not saved (a refused field, the daemon's
  // reason), shown in the editor until the next try.
  std::optional<std::string> editor_message;
};

enum class ViewId : std::uint8_t;  // app/views.hpp

// The lists whose row under the cursor a key acts on.
enum class CursorList : std::uint8_t { Requests, Dapps };

// The row the frames drew under a list's cursor, and whether the human has
// read it: a key that acts on a row (approves, denies, rejects, deletes,
// disconnects) acts only on one read (app/reading.hpp decides it). Only
// the frames write it: `id` says which row it is and `text` what it says
// (an empty `id`: none drawn yet); `another`: it came there in place of
// another row, not as the same row saying something new.
struct CursorRow {
  std::string id, text;
  bool another = false;
  // The view in front that drew it in the newest frame (none: that frame
  // did not show it), the first frame of that showing, and since when the
  // terminal has shown that frame (none: not known to be shown yet).
  std::optional<ViewId> view;
  std::uint64_t since_frame = 0;
  std::optional<Clock::time_point> shown_since;
  // It stood the pause on a view before: read until another row comes
  // there or it changes.
  bool read = false;
  // Whether the newest frame drew its keys as acting (their hints not
  // dimmed).
  bool drawn_read = false;
};

// The requests in time order (the newest last), the selection kept on the
// selected request's id; following shows and selects the newest.
struct RequestsState : zazu_term::ListNav {
  std::vector<zazu_db::StoredRequest> items;
  // By request id: the explorer link of its transaction as the daemon built
  // it (on the signing wallet's network).
  std::map<std::string, std::string, std::less<>> explorer_links;
  std::size_t pending_count = 0;
  std::size_t detail_scroll = 0;
  bool wrap = true;
  bool raw = false;
  RequestsPopup popup = RequestsPopup::Closed;
  std::size_t reloads = 0;          // list reloads on their way: decisions wait for them
  std::set<std::string> deciding;   // requests whose approval or denial is on its way
  // A decision pressed while the list was reloading: the request's id,
  // whether it is an approval and the revision of the text it was pressed
  // on, sent once the list is read (if it still waits, at that revision,
  // and no read put another row under the cursor meanwhile:
  // `cursor_moved`).
  struct Deferred {
    std::string id;
    bool approve = false;
    std::uint64_t revision = 1;
    bool cursor_moved = false;
  };
  std::optional<Deferred> deferred;
  // Following was paused by an open popup: resumed at the first reload
  // after it closed.
  bool follow_paused = false;
  // The request the details popup or the delete confirmation was opened on:
  // its keys act on that request only, whatever the list shows meanwhile,
  // and on nothing once it is gone. The details popup also keeps the
  // revision of the text it has shown: asked again meanwhile, it says so
  // before a key can decide on the new text.
  std::string popup_id;
  std::uint64_t popup_revision = 1;
  // The request the frames drew under the cursor (its id, and its revision
  // as the text) and since when: a key that approves, denies or deletes
  // acts only on one that stood there on screen, whatever put it there (a
  // new arrival followed, the selected request gone, asked again, moved by
  // a re-sort or by the human's own keys).
  CursorRow cursor;

  // The approval waiting for a password or a wallet choice (its request id
  // and the revision of the text it was given on), the locked wallet the
  // daemon named, the typed password (wiped after use) and the last refusal
  // of a password.
  std::string approving_id;
  std::uint64_t approving_revision = 1;
  std::string locked_wallet_id;
  // The request whose wallet (one without a password) was unlocked with the
  // empty password: asked again, its password is asked for.
  std::string opened_without_password;
  zazu_base::SecretString password;
  std::optional<std::string> password_error;
  std::size_t wallet_choice = 0;

  RequestsState() {
    follow = true;
    visible_rows = 20;
  }
  // The selected request, if the selection is on one.
  const zazu_db::StoredRequest* selected_item() const { return selected < items.size() ? &items[selected] : nullptr; }
  // The listed request with this id, if it is still listed.
  const zazu_db::StoredRequest* find(std::string_view id) const {
    for (const auto& r : items)
      if (r.id == id) return &r;
    return nullptr;
  }
  // The request the open details or delete popup holds (none once it is gone).
  const zazu_db::StoredRequest* popup_item() const { return popup_id.empty() ? nullptr : find(popup_id); }
};

// One token offered by the key wizard's token picker.
struct TokenPickerItem {
  std::string ticker, mint, name, balance;  // mint "native" for SOL; balance empty when unknown
  bool is_native = false;
  friend bool operator==(const TokenPickerItem&, const TokenPickerItem&) = default;
};

// One token configured in the key wizard, its limits as typed (empty:
// unlimited).
struct TokenBudgetEntry {
  std::string ticker, mint, max_per_tx, total_budget;
  bool is_native = false;
  friend bool operator==(const TokenBudgetEntry&, const TokenBudgetEntry&) = default;
};

struct SlkState {
  std::vector<zazu_core::slk::Slk> slks;
  // What each key holds back (by key id; those holding nothing left out):
  // SOL, then each token as "<amount> of <mint>".
  std::map<std::string, std::string> held;
  SlkView view = SlkView::List;
  std::size_t selected = 0;
  std::optional<std::string> detail_id;
  bool token_visible = false;
  std::vector<zazu_core::slk::SlkUsage> usage;
  std::size_t usage_selected = 0;
  // The details' first row shown (PgUp/PgDn), and (written by the drawing)
  // how many rows they take and how many fit.
  std::size_t detail_scroll = 0;
  mutable std::size_t detail_rows = 0, detail_visible = 0;

  // The creation wizard (`reset_slk_create_state` gives every field its
  // start value).
  SlkCreateStep step = SlkCreateStep::Name;
  TextInput name_input;
  SlkPreset preset = SlkPreset::None;
  std::size_t preset_cursor = 0;
  // The preset last applied to the permissions: a preset is applied when it
  // changed, never again on a later Enter.
  SlkPreset applied_preset = SlkPreset::None;
  bool all_wallets = false;
  std::vector<std::string> selected_wallet_ids;
  bool all_contacts = false;
  std::vector<std::int64_t> selected_contact_ids;
  std::size_t scope_cursor = 0;
  bool perm_balance = true, perm_receive = true, perm_transfer = false, perm_swap = false, perm_sign = false;
  std::size_t permission_cursor = 0;
  TokenScopeMode token_scope_mode = TokenScopeMode::OnlyThese;
  TokenScopeView token_scope_view = TokenScopeView::Main;
  std::size_t token_scope_focus = 0;
  std::vector<TokenBudgetEntry> token_budgets;
  std::vector<TokenPickerItem> token_picker_items;
  std::size_t picker_cursor = 0;
  std::size_t tokens_loading = 0;
  bool custom_token_active = false;
  TextInput custom_token_input;
  std::string budget_ticker, budget_mint;
  bool budget_native = false;
  std::uint8_t budget_focus = 0;
  TextInput budget_max_input, budget_total_input;
  std::uint8_t limits_focus = 0;
  TextInput whitelist_input, slippage_input;
  TextInput duration_input{std::string("14400")};
  std::vector<std::string> unlock_queue;
  std::size_t unlock_index = 0;
  zazu_base::SecretString unlock_password;
  // A refusal shown in the wizard (a custom token that is not known, a key
  // file that could not be read, the daemon's refusal to create the key).
  std::optional<std::string> wizard_message;
  // Unlocking or creating is on its way: keys wait for it.
  bool submitting = false;
  // The summary's scrolling (rows of the wrapped summary). The drawing writes
  // how many rows there are, how many fit, how many the warnings take (they
  // come first) and how far down the summary has been on screen: Create is
  // offered only once every warning has been shown.
  std::size_t summary_scroll = 0;
  mutable std::size_t summary_rows = 0, summary_visible = 0, summary_warning_rows = 0, summary_seen = 0;
};

// ------------------------------------------------------------------ dapps

// A dapp's description of itself in a session proposal.
struct DappMetadata {
  std::string name, description, url;
  std::vector<std::string> icons;
};

// One settled dapp session as the daemon lists it.
struct DappSession {
  std::string topic, peer_name, peer_url, wallet_address;
  std::uint64_t expiry = 0, created_at = 0;  // Unix seconds
  std::string pairing_topic;                 // the pairing it was settled over
};

struct PendingWcProposal {
  std::string request_id;   // its row in the requests list, by which it is decided
  std::string description;  // the daemon's description of it
  std::string pairing_topic;
  DappMetadata metadata;
  std::vector<std::string> required_methods, required_chains, optional_methods;
  std::uint64_t id = 0;
};

enum class PairingStatus : std::uint8_t { Connecting, Waiting, Proposed, Connected, Failed };

struct PairingInfo {
  std::string id;
  std::optional<std::string> dapp_name;
  PairingStatus status = PairingStatus::Connecting;
  std::string failure;  // the message of Failed
  std::uint64_t started_at = 0;  // Unix seconds
  bool had_session = false;      // a session settled over it has been listed

  // "59s ago", "1m ago", ... from the current time.
  std::string age_display() const;
};

inline constexpr std::string_view kLoginCodeExpired =
    "Login code expired - please refresh the DApp page and copy a new connection code";

struct WcState {
  TextInput uri_input;
  std::optional<std::string> status_message;
  bool status_error = false;  // the message is a failure (drawn in red, wrapped)
  std::vector<PairingInfo> pairings;
  std::vector<DappSession> sessions;
  std::vector<PendingWcProposal> proposals;
  std::optional<std::string> disconnect_topic;
  std::size_t wallet_selected = 0;
  std::size_t detail_scroll = 0;
  std::size_t selected = 0;
  DappsPopup popup = DappsPopup::None;
  // Session proposals the daemon announced that no request row has taken
  // yet, oldest first: a proposal's row in the requests list, which it is
  // decided by, follows its announcement.
  std::vector<PendingWcProposal> seen_proposals;

  enum class ItemKind : std::uint8_t { Pairing, Proposal, Session, None };
  struct Selected {
    ItemKind kind;
    std::size_t index;
    friend bool operator==(const Selected&, const Selected&) = default;
  };
  Selected selected_item() const;
  // The item an open details popup, wallet choice or disconnect confirmation
  // was opened on (a pairing's id, a proposal's request id, a session's
  // topic): the selection stays on it while the list changes, and once it
  // is gone the popup closes, leaving a notice of why.
  struct Held {
    ItemKind kind = ItemKind::None;
    std::string id;
    std::string name;  // the dapp's name, for the notice
  };
  Held held;
  // The row the frames drew under the cursor (its item and what its row
  // says) and since when: approving, rejecting and disconnecting act only
  // on one that stood there on screen.
  CursorRow cursor;
  // Ages the offers at Unix time `now`: 120 s without an answer fail them,
  // 300 s after they began failed ones go. Returns how many changed or went.
  std::size_t expire_pairings(std::uint64_t now);
  std::size_t expire_pairings();
};

// ------------------------------------------------------------------ settings, logs

// A change made on the Settings screen, on its way to the daemon: the row
// that made it and the configuration as it left the screen.
struct SettingsChange {
  std::size_t row = 0;
  zazu_config::Config config;
};

// The Settings screen. Its rows are one table (handlers/settings_rows.hpp);
// the values shown are the daemon's, read when the screen opens and again
// once the changes made here are through. Changes go to the daemon one at a
// time, in the order they were made, each naming only what it changes.
struct SettingsState {
  std::size_t selected = 0;              // a row of the table
  std::optional<std::size_t> edited;     // the text row being edited
  TextInput input;                       // its text
  std::optional<std::string> message;
  std::optional<Clock::time_point> message_since;
  std::deque<SettingsChange> outbox;
  bool sending = false;
  // The newest read of the daemon's settings: an older answer is not shown.
  std::uint64_t reads = 0;
  // The daemon's hide_balance as last read (or as this screen last saved it):
  // a flip made here without saving (the dashboard's key) stays while the
  // daemon's value is unchanged.
  std::optional<bool> held_hide_balance;
  bool editing() const noexcept { return edited.has_value(); }
};

struct LogViewState : zazu_term::ListNav {
  std::size_t detail_scroll = 0;
  std::size_t unseen_alerts = 0;
  bool wrap = true;
  bool raw = false;

  LogViewState() {
    follow = true;
    visible_rows = 15;
  }
};

// ------------------------------------------------------------------ what closed on its own

// What a popup, form or review that closed on its own (by anything but the
// human's own key: its request decided, asked again or deleted elsewhere,
// its wallet's network changed, its session ended) leaves in its place, on
// its screen: what happened. It takes every key until the human dismisses
// it, so that nothing typed for what closed acts on what lies beneath.
// Keys typed while the typing goes on (each within `kNoticeQuiet` of the
// one before, or of the notice's showing) are taken and count for nothing,
// an Enter or Esc among them too: only an Enter or Esc pressed after such a
// pause dismisses it.
struct ClosedNotice {
  Screen screen = Screen::Dashboard;
  std::string title;  // the cause, short ("Approved elsewhere")
  std::string text;   // what happened and what was not done
  Clock::time_point quiet_since{};  // when it showed, or took its last key
  bool took_keys = false;           // keys typed for what closed were taken
  // The request whose popup closed and the revision of the text it showed
  // (empty: no request's): asked again since, the notice says so.
  std::string request_id;
  std::uint64_t revision = 0;
  // Left where nothing closed: by a key on a list row that had just come
  // under the cursor or changed (the key did nothing), or by an approval
  // the daemon refused.
  bool nothing_closed = false;
};
inline constexpr auto kNoticeQuiet = std::chrono::milliseconds(1000);
// How long a list row's text stands under the cursor on the screen before a
// key can act on it: a key pressed sooner after the row there changed or
// another came there (a request asked again, a new arrival the list
// follows, the row before gone, the cursor moved by a key) was meant for
// what the screen showed before, or pressed before the human could read it.
inline constexpr auto kReadPause = std::chrono::milliseconds(1000);

// ------------------------------------------------------------------ animation

struct MatrixDrop {
  char32_t chars[8] = {};
  float x = 0, y = 0;
  float speed = 0.2f;
  std::uint8_t direction = 0;  // 0 down, 1 up, 2 right, 3 left
  std::uint8_t length = 3;

  static MatrixDrop new_random(zazu_term::Rect area);
};
// One character of the rain's set of 49, each equally likely.
char32_t random_matrix_char();
inline constexpr std::size_t kMinDrops = 20;

// ------------------------------------------------------------------ results of background work

struct BalanceResult {
  std::string wallet_id;
  std::string network;
  std::variant<std::uint64_t, std::string> result;  // lamports or error text
  bool announce = true;  // the status line says the figure (a refresh the person asked for)
  // The figure is the daemon's stored one: the chain could not be asked.
  bool stale = false;
  // The person asked for this read here: its user-log line is this
  // terminal's to write. Every other reading (one the daemon announced, one
  // this terminal made on its own) is shown in the log view only.
  bool asked = false;
  // No reading, and the daemon said it holds no current figure (none of the
  // wallet's network, or one read before its last transaction): a figure
  // held here is no newer than the daemon's, so it is not current either.
  bool figure_gone = false;
};
struct TokenListResult {
  std::string wallet_id;
  std::variant<std::vector<zazu_wallet::TokenBalance>, std::string> result;
};
// The SOL price fetch (run off the loop).
struct PriceResult {
  std::variant<double, std::string> result;  // US dollars or error text
};

// ------------------------------------------------------------------ the daemon link

// What the terminal UI knows of its daemon: the connections are up; lost and
// being reopened (the daemon still runs); no daemon runs (still retried); or
// the daemon is upgrading its database at start and serves nothing yet (its
// words, with how far it has come, in the detail).
enum class LinkState : std::uint8_t { Connected, Reconnecting, Gone, Upgrading };
// "connected", "reconnecting", "not running", "upgrading its database".
std::string_view link_state_text(LinkState state);

// A failed daemon command: why, and the text the user sees.
using zazu_client::connection::CommandFailure;
// An answer's data text ("null" when it had none), or the failure.
using CommandResult = std::expected<zazu_json::RawJson, CommandFailure>;
// The typed answer of a command, or the failure.
template <class Cmd>
using Answer = std::expected<zazu_proto::answer_t<Cmd>, CommandFailure>;
// The failure of a command that found no daemon link at all.
CommandFailure no_daemon_link();

// One daemon command has ended (answered, failed or timed out).
struct CommandDone {
  std::uint64_t id = 0;
  CommandResult result;
  std::uint64_t connection = 0;  // the link's number of the connection that carried it (0: none)
};
// The daemon link's state changed; `resumed` when the connections are back
// after a loss (the lists are then reloaded).
struct LinkChanged {
  LinkState state = LinkState::Connected;
  std::uint32_t attempt = 0;  // reconnection attempts so far
  bool resumed = false;
  std::string detail;         // the cause of the loss
};

struct App;
// Work that ran off the loop (a file or network read, key derivations, a
// database read, a blocking chain call): what it found, applied on the loop; `id` names its busy entry.
struct WorkDone {
  std::function<void(App&)> apply;
  std::uint64_t id = 0;
};

using RpcResult =
    std::variant<BalanceResult, TokenListResult, PriceResult, CommandDone, LinkChanged, WorkDone>;

// What is done on the loop with an ended command's result, once it is read
// as the command's typed answer: `then`. `unreadable` when the daemon
// answered and the answer does not read as the command's: the connection
// that carried it can no longer be trusted to pair answers with commands.
struct CommandEnd {
  std::function<void(App&)> then;
  std::optional<CommandFailure> unreadable;
};

// A command sent and not yet ended: what the screen says while it runs, and
// how its result is read and what is then done with it (on the loop, like
// every other change).
struct PendingCommand {
  std::string busy;  // "Approving request..."; empty for quiet work (reloads)
  std::function<CommandEnd(const CommandResult&)> read;
  Clock::time_point started;
};

struct DaemonStatus {
  LinkState state = LinkState::Connected;
  std::uint32_t attempt = 0;
  std::string detail;
};

struct Services;  // daemon connection, database handles, channels (app/services.hpp)

// ------------------------------------------------------------------ the application

struct App {
  // Background work and the daemon; absent in tests that only exercise state.
  std::shared_ptr<Services> services;

  Screen screen = Screen::Dashboard;
  bool content_focus = false;
  bool should_quit = false;
  // Quit was pressed once while requests wait for a decision: the next quit
  // key quits, any other key forgets it.
  bool quit_asked = false;
  bool help_open = false;
  // The help popup's first row shown, and (written by the drawing) how many
  // rows its text takes and how many fit.
  std::size_t help_scroll = 0;
  mutable std::size_t help_rows = 0, help_visible = 0;

  zazu_config::Config config;
  theme::Theme theme = theme::Theme::of_flavor(zazu_config::ThemeFlavor::Mocha);
  std::string device_name;
  std::string socket_path;
  std::optional<std::string> config_dir_override;
  std::optional<std::string> data_dir_override;

  WalletState wallet_state;
  MoneyState money;
  AddressBookState address_book;
  SidebarState sidebar;
  PaletteState palette;
  RequestsState requests;
  SlkState slk_state;
  WcState wc_state;
  SettingsState settings_state;

  std::vector<LogEntry> logs;
  std::uint64_t log_entries = 0;  // entries recorded so far (kept or filtered out)
  LogViewState log_view;
  std::optional<std::string> log_file_path;
  std::optional<Clock::time_point> last_rotation_check;

  std::optional<double> sol_price;
  std::optional<Clock::time_point> price_fetched_at;
  // The price fetch's back-off: no fetch before this time; failures since
  // the last success (only the first of a run is logged).
  std::optional<Clock::time_point> price_retry_at;
  std::uint32_t price_failures = 0;
  bool price_in_flight = false;

  // The unreadable records last reported per list ("requests", "wallets",
  // ...), so that a record that stays bad is logged once, not at every reload.
  std::map<std::string, std::vector<std::string>> reported_read_problems;

  std::vector<MatrixDrop> matrix_drops;
  std::uint64_t animation_frame = 0;
  zazu_term::Spinner spinner;

  std::optional<Clipboard> clipboard;

  // The daemon link's state and the commands on their way.
  DaemonStatus daemon;
  std::map<std::uint64_t, PendingCommand> commands;
  std::uint64_t last_command_id = 0;
  // A short note for the status bar (a key that was refused, ...), and since
  // when it shows; it lives 5 s.
  std::optional<std::string> notice;
  std::optional<Clock::time_point> notice_since;
  // The notices of popups, forms and reviews that closed on their own, in
  // the order they were left; each shows over its own screen, the first of
  // the current screen's taking every key.
  std::vector<ClosedNotice> closed_notices;
  // The frames written and which of them the terminal has shown.
  zazu_term::ShownFrames frames;
  // The notice shown now: the first left on the current screen, if any.
  ClosedNotice* shown_notice();
  const ClosedNotice* shown_notice() const;

  // A fresh state: the dashboard, the sidebar focused, one start-up entry in
  // the log list.
  App();
};

inline constexpr std::string_view kStartupMessage = "ZAZU TUI started. Waiting for requests...";

}  // namespace zazu_tui::app
