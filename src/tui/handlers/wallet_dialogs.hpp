#pragma once
// The Wallets screen's key handlers, one per wallet view, and what several of
// them share. Each view's record (views/wallets.cpp) names its handler behind
// `unless_dialog_busy`.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/secret.hpp"
#include "proto/messages.hpp"
#include "tui/app/app.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::handlers {

using app::App;
using app::WalletView;
using zazu_term::KeyCode;
using zazu_term::KeyEvent;

// ---- shared

// The selected wallet, when the selection names one.
const zazu_wallet::Wallet* selected_wallet(const App& app);
// A status text of what happened or is under way, timed from now.
void wallet_status(App& app, std::string text);
// A refusal or failure on the status line, drawn as one, timed from now.
void wallet_refusal(App& app, std::string text);
// Opens the delete confirmation on the selected wallet (the popup then acts
// on that wallet only); an unread balance is read meanwhile.
void open_wallet_delete(App& app);
// Whether deleting the wallet asks for its name: it holds SOL or tokens, or
// either is not known (its balance not read, its token accounts not listed).
bool delete_needs_name(const App& app, const zazu_wallet::Wallet& wallet);
void clear_wallet_status(App& app);
// A daemon command of a dialog: the dialog takes no keys until it has ended
// (`dialog_busy` holds `busy` meanwhile); `then` gets its typed answer.
template <class Cmd>
void dialog_command(App& app, Cmd command, std::string busy,
                    std::type_identity_t<std::function<void(App&, app::Answer<Cmd>)>> then) {
  // A new attempt: what the status line said of an earlier one goes.
  clear_wallet_status(app);
  app.wallet_state.dialog_busy = busy;
  app::send_command(app, std::move(command), std::move(busy), [then = std::move(then)](App& app, app::Answer<Cmd> r) {
    app.wallet_state.dialog_busy.reset();
    then(app, std::move(r));
  });
}
// Abandons a creation or import and wipes its secrets (the view is left as it is).
void clear_wallet_temp_state(App& app);
// Copies what the current view shows ("Nothing to copy" when nothing).
void handle_copy(App& app);
// Types the clipboard's text into a field, one character at a time.
void paste_into(App& app, zazu_term::TextInput& field);
void paste_into(App& app, app::SecretField& field);
// Text without Unicode white space around it.
std::string trim_unicode(std::string_view text);
// The label of a derivation preset ("BIP44 (Phantom, Backpack)", ...).
std::string_view derivation_label(zazu_wallet::keygen::DerivationType t);

// A wallet view's key handler as its record names it: a dialog whose work is
// on its way (the daemon, a key file) takes no keys until it has ended; its
// busy text is on the status bar.
template <void (*Handler)(App&, const KeyEvent&)>
void unless_dialog_busy(App& app, const KeyEvent& key) {
  if (!app.wallet_state.dialog_busy) Handler(app, key);
}

// ---- starting dialogs from the list (and the palette)

// A creation (`create`) or an import: pending secrets wiped, chain and network chosen first.
void start_wallet_create(App& app, bool create);
// The export of the selected wallet's secrets: the password is asked first.
void start_seed_export(App& app);
void start_wallet_rename(App& app);
void open_wallet_details(App& app);

// ---- views

void handle_wallet_list_key(App& app, const KeyEvent& key);
void handle_details_key(App& app, const KeyEvent& key);
void handle_receive_key(App& app, const KeyEvent& key);
void handle_rename_key(App& app, const KeyEvent& key);
void handle_wallet_delete_confirm_key(App& app, const KeyEvent& key);
void handle_enter_password_key(App& app, const KeyEvent& key);
void handle_show_seed_key(App& app, const KeyEvent& key);

void handle_select_chain_network_key(App& app, const KeyEvent& key);
void handle_create_key(App& app, const KeyEvent& key);
void handle_select_protection_key(App& app, const KeyEvent& key);
void handle_enter_key_file_path_key(App& app, const KeyEvent& key);
void handle_set_password_key(App& app, const KeyEvent& key);
void handle_confirm_password_key(App& app, const KeyEvent& key);
void handle_import_key(App& app, const KeyEvent& key);
void handle_select_derivation_key(App& app, const KeyEvent& key);
void handle_import_seed_key(App& app, const KeyEvent& key);
void handle_import_privkey_key(App& app, const KeyEvent& key);
void handle_import_checking_balances_key(App& app, const KeyEvent& key);
void handle_import_select_candidate_key(App& app, const KeyEvent& key);
void handle_import_manual_account_index_key(App& app, const KeyEvent& key);
// Takes a scanned candidate into the pending wallet and asks for its name.
void select_derivation_candidate(App& app, std::size_t index);

// ---- shared by creation, import and the protection change

inline constexpr std::size_t kMinPasswordBytes = 8;
// A key typed as a character (no modifier decides).
inline bool is_plain_char(const KeyEvent& key) { return key.code == KeyCode::Char; }
// The generated or imported wallet becomes the pending one (its secrets
// replace those held before).
void take_pending(App& app, const zazu_wallet::keygen::GeneratedWallet& w, zazu_wallet::keygen::DerivationType type,
                  std::uint32_t account);
// The keys of a key-file path entry: paste and typing edit `input`, Esc
// empties it and goes back to `back`, Enter reads the key file the trimmed
// text names (off the loop) and hands its path and outcome to `then`.
void handle_key_file_entry_key(
    App& app, const KeyEvent& key, zazu_term::TextInput& input, WalletView back,
    std::function<void(App&, const std::string&, std::expected<zazu_base::SecretString, std::string>)> then);

void start_protection_change(App& app);
void handle_change_protection_current_password_key(App& app, const KeyEvent& key);
void handle_change_protection_select_key(App& app, const KeyEvent& key);
void handle_change_protection_new_password_key(App& app, const KeyEvent& key);
void handle_change_protection_keyfile_key(App& app, const KeyEvent& key);

void handle_history_key(App& app, const KeyEvent& key);
// Asks the daemon for the wallet's history (it reads the chain and stores
// what it read) and shows its answer.
void start_history_fetch(App& app, const std::string& wallet_id);

// ---- key files

// The contents of a key file named by a local path or an HTTPS URL, or a
// one-line error text. Blocking: run it off the loop.
inline constexpr std::size_t kKeyFileMaxBytes = 1024 * 1024;
inline constexpr std::size_t kMinKeyFileBytes = 8;
// Reads the key file off the loop (the dialog busy meanwhile) and hands the
// outcome to `then` on the loop.
void read_key_file(App& app, std::string path,
                   std::function<void(App&, std::expected<zazu_base::SecretString, std::string>)> then);
std::expected<zazu_base::SecretString, std::string> fetch_key_file_contents(std::string_view path);
std::expected<zazu_base::SecretString, std::string> fetch_key_file_from_path(std::string_view path);
std::expected<zazu_base::SecretString, std::string> fetch_key_file_from_url(std::string_view url);
// The bytes of a local key file as they are, with the reader's limits: a
// regular file only (a FIFO or a device is refused without waiting on it),
// at most kKeyFileMaxBytes. Blocking: run it off the loop.
std::expected<zazu_base::SecretString, std::string> read_key_file_bytes(std::string_view path);
// The Key Hash row of a key-file wallet's details: its file is read once,
// off the loop, when the details show a path not read yet.
void load_key_file_hash(App& app);

}  // namespace zazu_tui::handlers
