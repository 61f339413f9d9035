#pragma once
// The key bindings section: the combination that triggers each of the
// terminal UI's 31 bound actions.
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "config/keycombo.hpp"

namespace zazu_config::keybindings {

struct Keybindings {
  KeyCombo quit = KeyCombo::plain(U'q');
  KeyCombo approve = KeyCombo::plain(U'y');
  KeyCombo deny = KeyCombo::plain(U'n');
  KeyCombo delete_request = KeyCombo::plain(U'd');
  KeyCombo wallet_create = KeyCombo::plain(U'n');
  KeyCombo wallet_import = KeyCombo::plain(U'i');
  KeyCombo wallet_delete = KeyCombo::plain(U'd');
  KeyCombo wallet_show_seed = KeyCombo::plain(U'x');
  KeyCombo wallet_receive = KeyCombo::plain(U'r');
  KeyCombo wallet_transfer = KeyCombo::plain(U't');
  KeyCombo wallet_swap = KeyCombo::plain(U's');
  KeyCombo wallet_refresh_balance = KeyCombo::plain(U'b');
  KeyCombo wallet_airdrop = KeyCombo::plain(U'a');
  KeyCombo wallet_rename = KeyCombo::plain(U'm');
  KeyCombo wallet_pin = KeyCombo::plain(U'p');
  KeyCombo wallet_history = KeyCombo::plain(U'h');
  KeyCombo wallet_toggle_tokens = KeyCombo::plain(U'o');
  KeyCombo wallet_close_empty = KeyCombo::plain(U'z');
  KeyCombo clipboard_copy = KeyCombo::plain(U'c');
  KeyCombo clipboard_paste = KeyCombo::with_ctrl(U'v');
  KeyCombo toggle_sidebar = KeyCombo::with_ctrl(U'm');
  KeyCombo collapse_sidebar = KeyCombo::with_ctrl(U'b');
  KeyCombo toggle_palette = KeyCombo::with_ctrl(U'p');
  KeyCombo show_help = KeyCombo::plain(U'?');
  KeyCombo toggle_balance_visibility = KeyCombo::plain(U'h');
  KeyCombo explorer_url = KeyCombo::plain(U'e');
  KeyCombo toggle_wrap = KeyCombo::plain(U'w');
  KeyCombo toggle_raw = KeyCombo::plain(U'r');
  KeyCombo toggle_follow = KeyCombo::plain(U'f');
  KeyCombo dapp_pair = KeyCombo::plain(U'p');
  KeyCombo dapp_disconnect = KeyCombo::plain(U'd');

  // Repairs old stored bindings in which "show seed" and "swap" were both s:
  // they become plain x and plain s. True when anything changed.
  bool migrate() noexcept;

  friend bool operator==(const Keybindings&, const Keybindings&) = default;
};

struct BindingField {
  std::string_view name;
  KeyCombo Keybindings::*member;
};

// The 31 bindings in declaration order (the JSON order and the positional form).
extern const std::array<BindingField, 31> kBindingFields;

// Compact JSON object of all 31 bindings in order, each as its text form.
std::string to_json(const Keybindings& bindings);
// Strict reader of one key-binding text; the error is the reader's message.
std::expected<Keybindings, std::string> from_json(std::string_view text);

}  // namespace zazu_config::keybindings

namespace zazu_config {
using keybindings::Keybindings;
}  // namespace zazu_config
