// Changing a wallet's protection: the current secret (a password, or the
// key file read again), the new level, and the new password or key file.
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::handlers {

using zazu_base::SecretString;
using zazu_wallet::ProtectionLevel;

// ---------------------------------------------------------------- protection change

namespace wallet_protection_detail {

// Takes the selected wallet from its current protection to a new one, screen by screen, keeping
// the progress in the shared wallet_state. start_protection_change clears what an earlier attempt
// left and obtains the current secret in the way the present level calls for. The selection screen
// then records the target level, and the password or key file screen supplies the new secret.
// These paths meet in apply_protection_change, which sends the command and returns to the details
// view on success. It takes protection_target and protection_old_secret out of the state, so both
// must be in place before it runs; for a cleartext wallet the old secret is simply empty.
std::string_view level_name(ProtectionLevel p) { return zazu_wallet::debug_name(p); }

// Callers set protection_target first; a missing target is refused before a command is built. The
// old secret is copied out and wiped from the state before sending, so it does not stay there
// while the answer is awaited.
void apply_protection_change(App& app, SecretString new_secret) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  // Copied because the answer comes later, and w points into a list that may have changed by then.
  const std::string id = w->id, name = w->name;
  const auto target = ws.protection_target;
  ws.protection_target.reset();
  if (!target) return wallet_refusal(app, "Internal error: no target protection level");
  SecretString old(ws.protection_old_secret.view());
  ws.protection_old_secret.wipe();
  zazu_proto::cmd::WalletChangeProtection a;
  a.wallet_id = id;
  a.old_password = std::string(old.view());
  a.new_password = std::string(new_secret.view());
  a.protection_level = std::string(zazu_wallet::to_string(*target));
  // For a key file target, new_password carries what was read from the file and this field says
  // where the file is. The path is trimmed here because the input holds the text as typed.
  if (*target == ProtectionLevel::KeyFile) a.key_file_path = trim_unicode(ws.protection_key_file_input.value());
  dialog_command(app, std::move(a), "Changing protection...", [name, level = *target](App& app, app::Answer<zazu_proto::cmd::WalletChangeProtection> r) {
    auto& ws = app.wallet_state;
    if (!r) {
      ws.set_error_status("Failed to change protection: " + r.error().text());
      return;
    }
    // The wallet's record is not edited here; the new level reaches the list through this refresh.
    refresh_wallets(app);
    ws.protection_old_secret.wipe();
    ws.protection_new_password.wipe();
    ws.protection_new_password_confirm.wipe();
    ws.protection_key_file_input.clear();
    ws.view = WalletView::Details;
    const std::string level_text(level_name(level));
    wallet_status(app, "Protection changed to " + level_text + " for " + name);
    log(app, "Changed protection level to " + level_text + " for wallet " + name);
  });
}

}  // namespace wallet_protection_detail

using namespace wallet_protection_detail;

// Secrets, target and inputs of an abandoned attempt are cleared before the switch, so none of
// them can end up in this change. The present level then decides the first screen: cleartext has
// nothing to prove, a password must be typed, and a key file is read again.
void start_protection_change(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  ws.protection_target.reset();
  ws.protection_old_secret.wipe();
  ws.protection_select_index = 0;
  ws.protection_new_password.wipe();
  ws.protection_new_password_confirm.wipe();
  ws.protection_confirm_focus = false;
  ws.protection_key_file_input.clear();
  ws.password.wipe();
  switch (w->protection_level) {
    case ProtectionLevel::Cleartext:
      ws.view = WalletView::ChangeProtectionSelect;
      wallet_status(app, "Select new protection level");
      return;
    case ProtectionLevel::Password:
      ws.view = WalletView::ChangeProtectionCurrentPassword;
      wallet_status(app, "Enter current password to change protection");
      return;
    case ProtectionLevel::KeyFile:
      if (!w->key_file_path) return wallet_refusal(app, "KeyFile path not configured");
      // The selection screen opens from inside the callback, once the file's content is held as
      // the old secret. If the read fails, the view stays where it was.
      read_key_file(app, *w->key_file_path, [](App& app, std::expected<SecretString, std::string> r) {
        auto& ws = app.wallet_state;
        if (!r) return wallet_refusal(app, "Failed to read keyfile: " + r.error());
        ws.protection_old_secret.wipe();
        ws.protection_old_secret.text = std::move(*r);
        ws.view = WalletView::ChangeProtectionSelect;
        wallet_status(app, "Select new protection level");
      });
      return;
  }
}

// Collects the current password and lets the daemon judge it before the selection screen opens, so
// a wrong one is found before a new level or secret is asked for.
void handle_change_protection_current_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (is_plain_char(key)) return ws.password.push(key.ch);
  if (app::is(key, KeyCode::Backspace)) return ws.password.pop();
  if (app::is(key, KeyCode::Escape)) {
    ws.password.wipe();
    ws.view = WalletView::Details;
    clear_wallet_status(app);
    return;
  }
  if (!app::is(key, KeyCode::Enter)) return;
  const auto* w = selected_wallet(app);
  if (!w) return;
  // The password is checked by opening the stored secrets without unlocking
  // the wallet, so that a change given up leaves it as locked as it was.
  zazu_proto::cmd::WalletExportSeed a;
  a.wallet_id = w->id;
  a.password = std::string(ws.password.view());
  dialog_command(app, std::move(a), "Checking password...", [](App& app, app::Answer<zazu_proto::cmd::WalletExportSeed> r) {
    auto& ws = app.wallet_state;
    // The typed password stays in the field after a refusal and can be corrected.
    if (!r) return wallet_refusal(app, "Invalid password");
    // What the check opened is not kept (its buffers wipe themselves).
    ws.protection_old_secret.wipe();
    // The password is kept as the old secret because the change command must send it again; the
    // check itself changes nothing.
    ws.protection_old_secret.text = ws.password.text;
    ws.password.wipe();
    ws.view = WalletView::ChangeProtectionSelect;
    wallet_status(app, "Select new protection level");
  });
}

void handle_change_protection_select_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    // The index stays within 0 to 2 and does not wrap: 0 is cleartext, 1 is password, 2 is key
    // file.
    if (ws.protection_select_index < 2) ++ws.protection_select_index;
  } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (ws.protection_select_index > 0) --ws.protection_select_index;
  } else if (app::is(key, KeyCode::Enter)) {
    switch (ws.protection_select_index) {
      case 0:
        ws.protection_target = ProtectionLevel::Cleartext;
        // Cleartext needs no further input, so the change is sent at once with an empty new
        // secret.
        apply_protection_change(app, SecretString());
        break;
      case 1:
        ws.protection_target = ProtectionLevel::Password;
        ws.protection_new_password.wipe();
        ws.protection_new_password_confirm.wipe();
        ws.protection_confirm_focus = false;
        ws.view = WalletView::ChangeProtectionNewPassword;
        clear_wallet_status(app);
        break;
      default:
        ws.protection_target = ProtectionLevel::KeyFile;
        ws.protection_key_file_input.clear();
        ws.view = WalletView::ChangeProtectionKeyFile;
        clear_wallet_status(app);
        break;
    }
  } else if (app::is(key, KeyCode::Escape)) {
    // Leaving from here drops the old secret, so the next attempt has to obtain it again through
    // start_protection_change.
    ws.protection_old_secret.wipe();
    ws.view = WalletView::Details;
    clear_wallet_status(app);
  }
}

void handle_change_protection_new_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  // Tab moves between the new password and its confirmation; both take
  // passwords of any length.
  if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down) || app::is(key, KeyCode::Up)) {
    // With two fields, one toggle serves both directions.
    ws.protection_confirm_focus = !ws.protection_confirm_focus;
    return;
  }
  auto& field = ws.protection_confirm_focus ? ws.protection_new_password_confirm : ws.protection_new_password;
  if (is_plain_char(key)) return field.push(key.ch);
  if (app::is(key, KeyCode::Backspace)) return field.pop();
  if (app::is(key, KeyCode::Escape)) {
    // Escape goes back one step, not out. protection_old_secret is kept, so another level can be
    // chosen without proving the current one again.
    ws.protection_new_password.wipe();
    ws.protection_new_password_confirm.wipe();
    ws.protection_confirm_focus = false;
    ws.view = WalletView::ChangeProtectionSelect;
    clear_wallet_status(app);
    return;
  }
  if (!app::is(key, KeyCode::Enter)) return;
  // If the first field is empty, Enter does not move on but falls through to the length check and
  // is refused there.
  if (!ws.protection_confirm_focus && !ws.protection_new_password.empty() &&
      ws.protection_new_password_confirm.empty()) {
    // Enter on the first field with nothing confirmed yet moves on.
    ws.protection_confirm_focus = true;
    return;
  }
  if (ws.protection_new_password.size() < kMinPasswordBytes)
    return wallet_refusal(app, "Password must be at least 8 characters");
  // Length is tested before equality, so two equal entries that are too short are refused for
  // their length.
  if (ws.protection_new_password_confirm.view() != ws.protection_new_password.view())
    return wallet_refusal(app, "Passwords do not match");
  // A copy is handed over; the two fields are wiped by the success callback.
  apply_protection_change(app, SecretString(ws.protection_new_password.view()));
}

// The callback receives the file's content as the new secret and ignores the path argument,
// because apply_protection_change reads the path from protection_key_file_input itself. The field
// must therefore still hold the path when the callback runs.
void handle_change_protection_keyfile_key(App& app, const KeyEvent& key) {
  handle_key_file_entry_key(app, key, app.wallet_state.protection_key_file_input, WalletView::ChangeProtectionSelect,
                            [](App& app, const std::string&, std::expected<SecretString, std::string> r) {
                              if (!r) return wallet_refusal(app, "Failed to read keyfile: " + r.error());
                              apply_protection_change(app, std::move(*r));
                            });
}

}  // namespace zazu_tui::handlers
