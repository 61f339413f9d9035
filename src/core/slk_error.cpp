#include "core/slk_error.hpp"

#include "base/utf8.hpp"

#include <cstdio>

#include "base/time.hpp"

namespace zazu_core::slk {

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

struct MessageOf {
  std::string operator()(const TokenNotFound&) const { return "SLK token not found"; }
  std::string operator()(const TokenRevoked& e) const { return "SLK was revoked at " + format_display_time(e.revoked_at); }
  std::string operator()(const TokenExpired& e) const { return "SLK expired at " + format_display_time(e.expired_at); }
  std::string operator()(const TokenNotYetValid& e) const {
    return "SLK not valid until " + format_display_time(e.valid_from);
  }
  std::string operator()(const WalletNotInScope& e) const { return "Wallet " + e.wallet_id + " is not in SLK scope"; }
  std::string operator()(const PermissionDenied& e) const {
    return "SLK lacks '" + e.operation + "' permission (requires '" + e.required + "')";
  }
  std::string operator()(const AmountExceedsPerTx& e) const {
    return "Requested " + e.requested + " exceeds per-tx limit of " + e.max;
  }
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

// Builds "Name { a: x, b: y }".
struct DebugFields {
  std::string out;
  bool first = true;
  explicit DebugFields(std::string_view name) : out(name) { out += " {"; }
  void field(std::string_view key, const std::string& value) {
    out += first ? " " : ", ";
    first = false;
    out += key;
    out += ": ";
    out += value;
  }
  std::string done() { return out + " }"; }
};

std::string debug_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(v[i]);
  }
  return out + "]";
}

struct DebugOf {
  std::string_view name;
  std::string operator()(const TokenNotFound&) const { return std::string(name); }
  std::string operator()(const TokenRevoked& e) const {
    DebugFields d(name);
    d.field("revoked_at", zazu_base::format_rfc3339_z(e.revoked_at));
    return d.done();
  }
  std::string operator()(const TokenExpired& e) const {
    DebugFields d(name);
    d.field("expired_at", zazu_base::format_rfc3339_z(e.expired_at));
    return d.done();
  }
  std::string operator()(const TokenNotYetValid& e) const {
    DebugFields d(name);
    d.field("valid_from", zazu_base::format_rfc3339_z(e.valid_from));
    return d.done();
  }
  std::string operator()(const WalletNotInScope& e) const {
    DebugFields d(name);
    d.field("wallet_id", debug_quote(e.wallet_id));
    d.field("allowed", debug_list(e.allowed));
    return d.done();
  }
  std::string operator()(const PermissionDenied& e) const {
    DebugFields d(name);
    d.field("operation", debug_quote(e.operation));
    d.field("required", debug_quote(e.required));
    return d.done();
  }
  std::string operator()(const AmountExceedsPerTx& e) const {
    DebugFields d(name);
    d.field("requested", debug_quote(e.requested));
    d.field("max", debug_quote(e.max));
    return d.done();
  }
  std::string operator()(const AmountExceedsBudget& e) const {
    DebugFields d(name);
    d.field("requested", debug_quote(e.requested));
    d.field("remaining", debug_quote(e.remaining));
    d.field("total", debug_quote(e.total));
    return d.done();
  }
  std::string operator()(const RecipientNotWhitelisted& e) const {
    DebugFields d(name);
    d.field("recipient", debug_quote(e.recipient));
    return d.done();
  }
  std::string operator()(const TokenMintNotAllowed& e) const {
    DebugFields d(name);
    d.field("mint", debug_quote(e.mint));
    return d.done();
  }
  std::string operator()(const TokenMintDenied& e) const {
    DebugFields d(name);
    d.field("mint", debug_quote(e.mint));
    return d.done();
  }
  std::string operator()(const TokenAmountExceedsPerTx& e) const {
    DebugFields d(name);
    d.field("mint", debug_quote(e.mint));
    d.field("requested", debug_quote(e.requested));
    d.field("max", debug_quote(e.max));
    return d.done();
  }
  std::string operator()(const TokenBudgetExceeded& e) const {
    DebugFields d(name);
    d.field("mint", debug_quote(e.mint));
    d.field("requested", debug_quote(e.requested));
    d.field("remaining", debug_quote(e.remaining));
    d.field("total", debug_quote(e.total));
    return d.done();
  }
  std::string operator()(const TokenRecipientNotWhitelisted& e) const {
    DebugFields d(name);
    d.field("mint", debug_quote(e.mint));
    d.field("recipient", debug_quote(e.recipient));
    return d.done();
  }
};

}  // namespace

std::string SlkValidationError::message() const { return std::visit(MessageOf{}, kind); }

std::string debug_text(const SlkValidationError& e) { return std::visit(DebugOf{e.name()}, e.kind); }

std::string debug_quote(std::string_view s) {
  return zazu_base::debug_quote(s);
}

}  // namespace zazu_core::slk
