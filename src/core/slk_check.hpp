#pragma once
// What a short-lived key allows: one request checked against the key's
// validity, wallet scope, permissions, token lists, per-transaction limits,
// recipient whitelists, slippage ceiling and what is left of its budgets;
// and the key's used amounts after a request is charged or refunded.
//
// Plain functions on values: the daemon reads the key, checks and charges it
// inside one database transaction, so concurrent requests under one key see
// each other's charges.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/slk.hpp"
#include "core/slk_error.hpp"

namespace zazu_core::slk {

// The native token's mint address as the swap services name it. A swap from
// or to it moves SOL, which the key's SOL limits govern, not its token lists.
inline constexpr std::string_view kNativeMint = "So11111111111111111111111111111111111111112";

// The permissions of a key, each named by its field. Contacts is the
// human's choice to let the key see the address book ("all_addresses"),
// stored beside the key record (KeyGrant).
enum class Permission { Balance, Receive, Send, SendTokens, Swap, Sign, Contacts };
// "can_balance", "can_receive", "can_send", "can_send_tokens", "can_swap",
// "can_sign", "all_addresses".
std::string_view permission_name(Permission p);
// The permissions of the record; Contacts is not one of them (false).
bool has_permission(const SlkPermissions& p, Permission which);

// What a request takes out of the wallet.
struct Movement {
  std::optional<std::string> mint;  // none: SOL
  Amount amount = 0;                // in 10^-12 of a whole token (or SOL)
  std::string amount_text;          // as the request wrote it, for refusals
  friend bool operator==(const Movement&, const Movement&) = default;
};

// One request under a key, as far as the key's limits go.
struct KeyUse {
  std::string operation;                 // the agent action, such as "wallet_send"
  Permission permission = Permission::Balance;
  std::optional<std::string> wallet_id;  // the full id of the wallet it acts on
  std::optional<Movement> movement;      // what leaves the wallet
  std::optional<std::string> recipient;  // who receives it (transfers)
  std::vector<std::string> other_mints;  // further mints it touches (a swap's output)
  std::optional<std::uint16_t> slippage_bps;  // the slippage a swap runs with
  std::optional<Permission> also_needs;  // a second permission it needs (adding a contact: can_send)
};

// A key with the scope flag stored beside its record: the human chose every
// wallet, also wallets created after the key.
struct KeyGrant {
  Slk key;
  bool all_wallets = false;
  bool all_addresses = false;  // the human let the key see every contact
};

// Whether the key grants `which` (Contacts from the grant's flag).
bool grants(const KeyGrant& grant, Permission which);

// Revoked, not yet valid or expired at `now`: the refusal; else none.
std::optional<SlkValidationError> check_status(const Slk& key, UtcTime now);

bool wallet_in_scope(const KeyGrant& grant, std::string_view wallet_id);

// Every check in this order: status, wallet scope, permissions, token lists,
// recipient whitelists, slippage, per-transaction limits, remaining budgets.
// The first that fails is the refusal; none when the key allows the request.
std::optional<SlkValidationError> check_use(const KeyGrant& grant, const KeyUse& use, UtcTime now);

// What the wallet pays in SOL beyond a request's movement (in 10^-12 SOL):
// the fee its transaction asks for and the rent it pays into accounts others
// own. Measured once the transaction is built, after `charged` (the request's
// movement, if any) was counted in `key`; checked against the SOL limits like
// SOL sent: SOL sent plus the cost within the per-transaction limit, the
// cost within what is left of the SOL budget. None when the key allows it.
std::optional<SlkValidationError> check_cost(const Slk& key, const std::optional<Movement>& charged, Amount cost);

// The key with `m` counted as used (charge) or given back (refund, never
// below zero): SOL against `amount_used`, a token against its own entry's
// `amount_used` when the key has limits for that mint; `sol_cost` (fees and
// rent) against `amount_used` as well.
Slk charged(Slk key, const Movement& m);
Slk refunded(Slk key, const Movement& m);
Slk charged_sol(Slk key, Amount sol_cost);
Slk refunded_sol(Slk key, Amount sol_cost);

// What a key gave back on absence (sends that every read found nowhere once
// the chain was past the life of their blockhash) while the chain can still
// show them: reads can be wrong, and such a send is charged again when it
// appears, so what it gave back stays out of the key's budgets meanwhile.
// SOL (amounts moved, fees and rent) and each token's amount, in 10^-12.
struct Held {
  Amount sol = 0;
  std::map<std::string, Amount> tokens;  // by mint
  bool empty() const { return sol == 0 && tokens.empty(); }
  friend bool operator==(const Held&, const Held&) = default;
};

// The key as a new use is judged against it (check_use, check_cost): what it
// holds back counted as used, SOL and each token it has limits for.
Slk counting_held(Slk key, const Held& held);

// Base units of an asset with `decimals` fraction digits as an amount in
// 10^-12 units; with more than 12 decimals the value is rounded up, so that
// a limit is never passed by a rounding.
Amount from_base_units(std::uint64_t raw, std::uint8_t decimals);
}  // namespace zazu_core::slk
