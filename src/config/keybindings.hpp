#pragma once
// The key bindings section: the combination that triggers each of the
// terminal UI's 31 bound actions.
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "config/keycombo.hpp"
#include "json/json.hpp"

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
  KeyCombo toggle_sidebar = KeyCombo::with_ctrl(U'f');  // Ctrl+m cannot fire: a terminal sends it as Enter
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

  static constexpr auto json_table() {
    using T = Keybindings;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>(
        "Keybindings",
        field("quit", &T::quit, kDefault),
        field("approve", &T::approve, kDefault),
        field("deny", &T::deny, kDefault),
        field("delete_request", &T::delete_request, kDefault),
        field("wallet_create", &T::wallet_create, kDefault),
        field("wallet_import", &T::wallet_import, kDefault),
        field("wallet_delete", &T::wallet_delete, kDefault),
        field("wallet_show_seed", &T::wallet_show_seed, kDefault),
        field("wallet_receive", &T::wallet_receive, kDefault),
        field("wallet_transfer", &T::wallet_transfer, kDefault),
        field("wallet_swap", &T::wallet_swap, kDefault),
        field("wallet_refresh_balance", &T::wallet_refresh_balance, kDefault),
        field("wallet_airdrop", &T::wallet_airdrop, kDefault),
        field("wallet_rename", &T::wallet_rename, kDefault),
        field("wallet_pin", &T::wallet_pin, kDefault),
        field("wallet_history", &T::wallet_history, kDefault),
        field("wallet_toggle_tokens", &T::wallet_toggle_tokens, kDefault),
        field("wallet_close_empty", &T::wallet_close_empty, kDefault),
        field("clipboard_copy", &T::clipboard_copy, kDefault),
        field("clipboard_paste", &T::clipboard_paste, kDefault),
        field("toggle_sidebar", &T::toggle_sidebar, kDefault),
        field("collapse_sidebar", &T::collapse_sidebar, kDefault),
        field("toggle_palette", &T::toggle_palette, kDefault),
        field("show_help", &T::show_help, kDefault),
        field("toggle_balance_visibility", &T::toggle_balance_visibility, kDefault),
        field("explorer_url", &T::explorer_url, kDefault),
        field("toggle_wrap", &T::toggle_wrap, kDefault),
        field("toggle_raw", &T::toggle_raw, kDefault),
        field("toggle_follow", &T::toggle_follow, kDefault),
        field("dapp_pair", &T::dapp_pair, kDefault),
        field("dapp_disconnect", &T::dapp_disconnect, kDefault));
  }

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

// A key combination travels as the string of its text form; a string that
// does not parse is refused with the parse message at the string's position.
template <>
struct zazu_json::Codec<zazu_config::keybindings::KeyCombo> {
  static std::string expected() { return std::string(texts::kAString); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_config::keybindings::KeyCombo& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kAString);
    auto combo = zazu_config::keybindings::KeyCombo::from_str(r.str(t));
    if (!combo) return r.fail(t, std::move(combo.error()));
    out = *combo;
    ++i;
    return true;
  }
  static void write(std::string& out, const zazu_config::keybindings::KeyCombo& c) {
    write_string(out, zazu_config::keybindings::to_string(c));
  }
};

namespace zazu_config {
using keybindings::Keybindings;
}  // namespace zazu_config
