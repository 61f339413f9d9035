/*
 * Holds the table that pairs each binding's name with its member, the repair of an old key clash,
 * and the JSON entry points. The table lets code walk the bindings generically, while the JSON
 * functions hand the whole struct to zazu_json.
 */
#include "config/keybindings.hpp"


namespace zazu_config::keybindings {

// Builds name and member pointer from one token, so the two cannot drift apart.
#define ZAZU_BINDING(name) BindingField{#name, &Keybindings::name}
// A new binding needs an entry here, a larger count here and in the header, and a field in
// json_table. With too few entries the remaining slots would hold null member pointers.
const std::array<BindingField, 31> kBindingFields = {
    ZAZU_BINDING(quit),
    ZAZU_BINDING(approve),
    ZAZU_BINDING(deny),
    ZAZU_BINDING(delete_request),
    ZAZU_BINDING(wallet_create),
    ZAZU_BINDING(wallet_import),
    ZAZU_BINDING(wallet_delete),
    ZAZU_BINDING(wallet_show_seed),
    ZAZU_BINDING(wallet_receive),
    ZAZU_BINDING(wallet_transfer),
    ZAZU_BINDING(wallet_swap),
    ZAZU_BINDING(wallet_refresh_balance),
    ZAZU_BINDING(wallet_airdrop),
    ZAZU_BINDING(wallet_rename),
    ZAZU_BINDING(wallet_pin),
    ZAZU_BINDING(wallet_history),
    ZAZU_BINDING(wallet_toggle_tokens),
    ZAZU_BINDING(wallet_close_empty),
    ZAZU_BINDING(clipboard_copy),
    ZAZU_BINDING(clipboard_paste),
    ZAZU_BINDING(toggle_sidebar),
    ZAZU_BINDING(collapse_sidebar),
    ZAZU_BINDING(toggle_palette),
    ZAZU_BINDING(show_help),
    ZAZU_BINDING(toggle_balance_visibility),
    ZAZU_BINDING(explorer_url),
    ZAZU_BINDING(toggle_wrap),
    ZAZU_BINDING(toggle_raw),
    ZAZU_BINDING(toggle_follow),
    ZAZU_BINDING(dapp_pair),
    ZAZU_BINDING(dapp_disconnect),
};
#undef ZAZU_BINDING

bool Keybindings::migrate() noexcept {
  // Only the keys are compared, so modifiers on either binding are dropped by the repair. If just
  // one of the two is s, nothing changes. A second call returns false, because show seed is x by
  // then.
  const bool seed_is_s = wallet_show_seed.key == Key::character(U's');
  const bool swap_is_s = wallet_swap.key == Key::character(U's');
  if (!seed_is_s || !swap_is_s) return false;
  wallet_show_seed = KeyCombo::plain(U'x');
  wallet_swap = KeyCombo::plain(U's');
  return true;
}

std::string to_json(const Keybindings& b) { return zazu_json::write(b); }

std::expected<Keybindings, std::string> from_json(std::string_view text) {
  auto r = zazu_json::read<Keybindings>(text);
  // Keeps only the message of the reader's error.
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace zazu_config::keybindings
