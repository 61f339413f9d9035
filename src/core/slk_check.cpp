/*
 * Judges one request under a key and works out the used amounts that follow from it. check_use
 * stops at the first limit broken and returns that refusal. check_cost later judges fees and rent
 * against a key in which charged has already counted the movement. Nothing here stores a key: the
 * charging and refunding functions change their own copy and return it, so a dropped result is a
 * lost charge. Limits and used amounts are kept as texts, parsed into 10^-12 units for comparison
 * and written back as text.
 */
#include "core/slk_check.hpp"

#include <algorithm>
#include <limits>

#include "base/ascii.hpp"

namespace zazu_core::slk {

namespace {

// Matches exactly, including case, as mints and recipients need; wallet ids are compared without
// regard to case in wallet_in_scope instead.
bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// Amounts are unsigned, so a bare subtraction would wrap to a huge remaining budget once more is
// used than the total: total 5 with 7 used gives 0 here.
Amount left_of(Amount total, Amount used) { return total >= used ? total - used : 0; }

// Tests by subtraction because a + b could itself wrap and turn a large used amount into a small
// one.
Amount add_saturating(Amount a, Amount b) { return a > kMaxAmount - b ? kMaxAmount : a + b; }

SlkValidationError refuse(SlkValidationError::Kind k) { return SlkValidationError{std::move(k)}; }

// The token lists: an explicitly denied mint first, then a mint missing from
// a non-empty allowed list. SOL is not a token of the allowed list (a list
// of tokens leaves SOL to the SOL limits), but a key that denies the native
// mint moves no SOL: no SOL sent, no swap from or to it.
std::optional<SlkValidationError> check_mint(const SlkPermissions& p, std::string_view mint) {
  if (contains(p.denied_tokens, mint)) return refuse(TokenMintDenied{std::string(mint)});
  if (mint == kNativeMint) return std::nullopt;
  if (!p.allowed_tokens.empty() && !contains(p.allowed_tokens, mint))
    return refuse(TokenMintNotAllowed{std::string(mint)});
  return std::nullopt;
}

// The pointer refers into the key's own map, so it is good only while that key lives and the entry
// stays; null means the mint has no limits of its own.
const TokenConstraints* token_limits(const Slk& key, const std::string& mint) {
  auto it = key.constraints.token_constraints.find(mint);
  return it == key.constraints.token_constraints.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view permission_name(Permission p) {
  switch (p) {
    case Permission::Balance: return "can_balance";
    case Permission::Receive: return "can_receive";
    case Permission::Send: return "can_send";
    case Permission::SendTokens: return "can_send_tokens";
    case Permission::Swap: return "can_swap";
    case Permission::Sign: return "can_sign";
    case Permission::Contacts: return "all_addresses";
  }
  return "can_balance";
}

bool has_permission(const SlkPermissions& p, Permission which) {
  switch (which) {
    case Permission::Balance: return p.can_balance;
    case Permission::Receive: return p.can_receive;
    case Permission::Send: return p.can_send;
    case Permission::SendTokens: return p.can_send_tokens;
    case Permission::Swap: return p.can_swap;
    case Permission::Sign: return p.can_sign;
    case Permission::Contacts: return false;
  }
  // Reached only by a value outside the enumerators, which thus grants nothing.
  return false;
}

bool grants(const KeyGrant& grant, Permission which) {
  if (which == Permission::Contacts) return grant.all_addresses;
  return has_permission(grant.key.permissions, which);
}

std::optional<SlkValidationError> check_status(const Slk& key, UtcTime now) {
  switch (key.status_at(now)) {
    case SlkStatus::Active: return std::nullopt;
    // A revoked key with no recorded time is reported as revoked at the moment of the check.
    case SlkStatus::Revoked: return refuse(TokenRevoked{key.revoked_at.value_or(now)});
    case SlkStatus::Pending: return refuse(TokenNotYetValid{key.valid_from});
    case SlkStatus::Expired: return refuse(TokenExpired{key.valid_until});
  }
  return std::nullopt;
}

// Without the all_wallets flag, an empty wallet_ids list covers no wallet at all, unlike the
// allowed-token and recipient lists, where empty means unrestricted.
bool wallet_in_scope(const KeyGrant& grant, std::string_view wallet_id) {
  if (grant.all_wallets) return true;
  return std::ranges::any_of(grant.key.wallet_ids,
                             [&](const std::string& w) { return zazu_base::ascii_iequals(w, wallet_id); });
}

std::optional<SlkValidationError> check_use(const KeyGrant& grant, const KeyUse& use, UtcTime now) {
  const Slk& key = grant.key;
  if (auto e = check_status(key, now)) return e;

  // A request that names no wallet skips the scope check.
  if (use.wallet_id && !wallet_in_scope(grant, *use.wallet_id))
    return refuse(WalletNotInScope{*use.wallet_id, key.wallet_ids});

  if (!grants(grant, use.permission))
    return refuse(PermissionDenied{use.operation, std::string(permission_name(use.permission))});
  if (use.also_needs && !grants(grant, *use.also_needs))
    return refuse(PermissionDenied{use.operation, std::string(permission_name(*use.also_needs))});

  // What leaves the wallet (SOL when it names no mint) and what else it touches.
  if (use.movement)
    if (auto e = check_mint(key.permissions, use.movement->mint.value_or(std::string(kNativeMint)))) return e;
  for (const auto& mint : use.other_mints)
    if (auto e = check_mint(key.permissions, mint)) return e;

  // Stays null for SOL and for a token without an entry; both the recipient check and the amount
  // limits below rely on that.
  const TokenConstraints* tc = nullptr;
  if (use.movement && use.movement->mint) tc = token_limits(key, *use.movement->mint);

  // A token transfer answers to its own mint's whitelist and never to the key's general one, which
  // covers SOL and requests without a movement.
  if (use.recipient) {
    if (use.movement && use.movement->mint) {
      if (tc && !tc->recipient_whitelist.empty() && !contains(tc->recipient_whitelist, *use.recipient))
        return refuse(TokenRecipientNotWhitelisted{*use.movement->mint, *use.recipient});
    } else if (!key.constraints.whitelist.empty() && !contains(key.constraints.whitelist, *use.recipient)) {
      return refuse(RecipientNotWhitelisted{*use.recipient});
    }
  }

  // Every key has a slippage limit: its own, or the default one.
  if (use.slippage_bps && *use.slippage_bps > slippage_limit(key.constraints)) {
    return refuse(PermissionDenied{use.operation + " with slippage of " + std::to_string(*use.slippage_bps) + " bps",
                                   "max_slippage_bps of " + std::to_string(slippage_limit(key.constraints))});
  }
  // A swap also keeps to the slippage limit of each mint it moves (the
  // native mint's entry for SOL).
  if (use.slippage_bps) {
    // The mint being spent goes first, so when several mints break their limits the refusal names
    // that one.
    std::vector<std::string> mints = use.other_mints;
    if (use.movement) mints.insert(mints.begin(), use.movement->mint.value_or(std::string(kNativeMint)));
    for (const auto& mint : mints) {
      const TokenConstraints* limits = token_limits(key, mint);
      // A slippage equal to the limit passes: with a limit of 50, 50 bps is allowed and 51
      // refused.
      if (!limits || !limits->max_slippage_bps || *use.slippage_bps <= *limits->max_slippage_bps) continue;
      return refuse(PermissionDenied{use.operation + " with slippage of " + std::to_string(*use.slippage_bps) + " bps",
                                     "max_slippage_bps of " + std::to_string(*limits->max_slippage_bps) + " for " + mint});
    }
  }

  if (!use.movement) return std::nullopt;
  const Movement& m = *use.movement;
  if (m.mint) {
    // Token amounts never reach the SOL limits further down; a mint without an entry has no amount
    // limit.
    if (!tc) return std::nullopt;
    if (tc->max_amount_per_tx && m.amount > parse_amount(*tc->max_amount_per_tx))
      return refuse(TokenAmountExceedsPerTx{*m.mint, m.amount_text, *tc->max_amount_per_tx});
    // With a total of "10" and "7.5" used, 2.5 is left: a request for 2.5 passes, and one for 3 is
    // refused with "2.500000000" remaining.
    if (tc->total_budget) {
      const Amount left = left_of(parse_amount(*tc->total_budget), parse_amount(tc->amount_used));
      if (m.amount > left)
        return refuse(TokenBudgetExceeded{*m.mint, m.amount_text, budget_text(left), *tc->total_budget});
    }
    return std::nullopt;
  }
  if (key.constraints.max_amount_per_tx && m.amount > parse_amount(*key.constraints.max_amount_per_tx))
    return refuse(AmountExceedsPerTx{m.amount_text, *key.constraints.max_amount_per_tx});
  if (key.constraints.total_amount) {
    const Amount left = left_of(parse_amount(*key.constraints.total_amount), parse_amount(key.amount_used));
    if (m.amount > left) return refuse(AmountExceedsBudget{m.amount_text, budget_text(left), *key.constraints.total_amount});
  }
  return std::nullopt;
}

std::optional<SlkValidationError> check_cost(const Slk& key, const std::optional<Movement>& charged, Amount cost) {
  if (cost == 0) return std::nullopt;
  // Only a SOL movement shares the per-transaction limit with the cost; for a token movement the
  // cost is judged alone.
  const bool sol_moves = charged && !charged->mint;
  const Amount moved = sol_moves ? charged->amount : 0;
  // Sending "1" at a cost of 0.000005 reads "1 (with 0.000005 in fees and rent)".
  const std::string requested = sol_moves ? charged->amount_text + " (with " + amount_text(cost) + " in fees and rent)"
                                          : amount_text(cost) + " in fees and rent";
  if (key.constraints.max_amount_per_tx && add_saturating(moved, cost) > parse_amount(*key.constraints.max_amount_per_tx))
    return refuse(AmountExceedsPerTx{requested, *key.constraints.max_amount_per_tx});
  // The movement is already in amount_used, so only the cost is compared; adding the movement
  // again would count it twice. With a total of 2 and 1.5 used, charging 0.5 leaves 0, so a cost
  // of 0.000005 is refused, and the message gives 0.500000000 as remaining.
  if (key.constraints.total_amount) {
    const Amount left = left_of(parse_amount(*key.constraints.total_amount), parse_amount(key.amount_used));
    // What was left before this request, as its refusal names it.
    if (cost > left)
      return refuse(AmountExceedsBudget{requested, budget_text(add_saturating(left, moved)), *key.constraints.total_amount});
  }
  return std::nullopt;
}

// A token without an entry in token_constraints leaves the key unchanged, since there is no used
// amount to keep for it.
Slk charged(Slk key, const Movement& m) {
  if (!m.mint) {
    key.amount_used = amount_text(add_saturating(parse_amount(key.amount_used), m.amount));
  } else if (auto it = key.constraints.token_constraints.find(*m.mint); it != key.constraints.token_constraints.end()) {
    it->second.amount_used = amount_text(add_saturating(parse_amount(it->second.amount_used), m.amount));
  }
  return key;
}

// Must be given the same movement that was charged, or the budget drifts. Refunding 3 when only 2
// is used leaves "0".
Slk refunded(Slk key, const Movement& m) {
  if (!m.mint) {
    key.amount_used = amount_text(left_of(parse_amount(key.amount_used), m.amount));
  } else if (auto it = key.constraints.token_constraints.find(*m.mint); it != key.constraints.token_constraints.end()) {
    it->second.amount_used = amount_text(left_of(parse_amount(it->second.amount_used), m.amount));
  }
  return key;
}

Slk charged_sol(Slk key, Amount sol_cost) {
  key.amount_used = amount_text(add_saturating(parse_amount(key.amount_used), sol_cost));
  return key;
}

Slk refunded_sol(Slk key, Amount sol_cost) {
  key.amount_used = amount_text(left_of(parse_amount(key.amount_used), sol_cost));
  return key;
}

// Works on a copy meant for judging; storing the result would count the held amounts as spent for
// good. The movement's text is left empty because charged reads only the mint and the amount.
Slk counting_held(Slk key, const Held& held) {
  key = charged_sol(std::move(key), held.sol);
  for (const auto& [mint, amount] : held.tokens) key = charged(std::move(key), Movement{mint, amount, {}});
  return key;
}

// Scales by the distance between `decimals` and 12: raw 1500000 with 6 decimals is multiplied by
// 10^6, giving 1.5 whole units.
Amount from_base_units(std::uint64_t raw, std::uint8_t decimals) {
  // Widened to 128 bits before multiplying: the largest raw value times 10^12 is about 1.8 *
  // 10^31, which still fits.
  Amount v = raw;
  if (decimals <= 12) {
    for (int i = decimals; i < 12; ++i) v *= 10;
    return v;
  }
  Amount div = 1;
  // The bound stops the divisor at 10^38 before it can overflow. That already exceeds any 64-bit
  // raw value, so a nonzero amount with more decimals still becomes 1, not 0.
  for (int i = 12; i < decimals && div <= kMaxAmount / 10; ++i) div *= 10;
  // With 15 decimals the divisor is 1000, so raw 1001 gives 1 plus 1 for the remainder, that is 2.
  return v / div + (v % div != 0 ? 1 : 0);
}

}  // namespace zazu_core::slk
