/*
 * Turns a refusal into the forms others read: a code, a name, a sentence and a debug text. All
 * four come from the one variant `kind`: its index picks the row in the two tables, and a visitor
 * builds the sentence from the fields of the alternative it holds. Amounts arrive as finished text
 * from the checks, so nothing is parsed or rounded here.
 */
#include "core/slk_error.hpp"

#include "base/time.hpp"
#include "json/debug.hpp"

namespace zazu_core::slk {

// Indexed by the position of the alternative in `kind`, so the order must match the variant and
// kSlkErrorNames. A new alternative goes at the same place in all three; one swapped row would
// report the wrong code without a build error.
const std::array<std::string_view, kSlkValidationErrorKinds> kSlkErrorCodes = {
    "TOKEN_NOT_FOUND",          "TOKEN_REVOKED",         "TOKEN_EXPIRED",
    "TOKEN_NOT_YET_VALID",      "WALLET_NOT_IN_SCOPE",   "PERMISSION_DENIED",
    "AMOUNT_EXCEEDS_PER_TX",    "AMOUNT_EXCEEDS_BUDGET", "RECIPIENT_NOT_WHITELISTED",
    "TOKEN_MINT_NOT_ALLOWED",   "TOKEN_MINT_DENIED",     "TOKEN_AMOUNT_EXCEEDS_PER_TX",
    "TOKEN_BUDGET_EXCEEDED",    "TOKEN_RECIPIENT_NOT_WHITELISTED"};

const std::array<std::string_view, kSlkValidationErrorKinds> kSlkErrorNames = {
    "TokenNotFound",       "TokenRevoked",        "TokenExpired",
    "TokenNotYetValid",    "WalletNotInScope",    "PermissionDenied",
    "AmountExceedsPerTx",  "AmountExceedsBudget", "RecipientNotWhitelisted",
    "TokenMintNotAllowed", "TokenMintDenied",     "TokenAmountExceedsPerTx",
    "TokenBudgetExceeded", "TokenRecipientNotWhitelisted"};

std::string_view SlkValidationError::code() const { return kSlkErrorCodes[kind.index()]; }
std::string_view SlkValidationError::name() const { return kSlkErrorNames[kind.index()]; }

namespace {

// Has one overload for each alternative and no catch-all, so std::visit does not compile when an
// alternative lacks its sentence.
struct MessageOf {
  std::string operator()(const TokenNotFound&) const { return "SLK token not found"; }
  std::string operator()(const TokenRevoked& e) const { return "SLK was revoked at " + format_display_time(e.revoked_at); }
  std::string operator()(const TokenExpired& e) const { return "SLK expired at " + format_display_time(e.expired_at); }
  std::string operator()(const TokenNotYetValid& e) const {
    return "SLK not valid until " + format_display_time(e.valid_from);
  }
  std::string operator()(const WalletNotInScope& e) const { return "Wallet " + e.wallet_id + " is not in SLK scope"; }
  // Also serves the slippage refusals of check_use, which put a phrase in each field: "SLK lacks
  // '... with slippage of 150 bps' permission (requires 'max_slippage_bps of 100')".
  std::string operator()(const PermissionDenied& e) const {
    return "SLK lacks '" + e.operation + "' permission (requires '" + e.required + "')";
  }
  std::string operator()(const AmountExceedsPerTx& e) const {
    return "Requested " + e.requested + " exceeds per-tx limit of " + e.max;
  }
  // The remaining amount has nine fraction digits from budget_text while the total stands as the
  // key stores it, so "2.500000000" may appear beside "10".
  std::string operator()(const AmountExceedsBudget& e) const {
    return "Requested " + e.requested + " exceeds remaining budget of " + e.remaining + " (total: " + e.total + ")";
  }
  std::string operator()(const RecipientNotWhitelisted& e) const {
    return "Recipient " + e.recipient + " not in whitelist";
  }
  std::string operator()(const TokenMintNotAllowed& e) const { return "Token " + e.mint + " is not allowed by SLK"; }
  std::string operator()(const TokenMintDenied& e) const { return "Token " + e.mint + " is explicitly denied by SLK"; }
  std::string operator()(const TokenAmountExceedsPerTx& e) const {
    return "Token " + e.mint + ": requested " + e.requested + " exceeds per-tx limit of " + e.max;
  }
  std::string operator()(const TokenBudgetExceeded& e) const {
    return "Token " + e.mint + ": requested " + e.requested + " exceeds remaining budget of " + e.remaining +
           " (total: " + e.total + ")";
  }
  std::string operator()(const TokenRecipientNotWhitelisted& e) const {
    return "Token " + e.mint + ": recipient " + e.recipient + " not in whitelist";
  }
};

}  // namespace

std::string SlkValidationError::message() const { return std::visit(MessageOf{}, kind); }

std::string debug_text(const SlkValidationError& e) { return zazu_json::debug_text(e.kind); }

}  // namespace zazu_core::slk
