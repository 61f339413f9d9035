#pragma once
// The refusal that tells an agent why a request under a short-lived key was
// not run: fourteen kinds, each with its wire code and fields.
#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/slk.hpp"

namespace zazu_core::slk {

struct TokenNotFound {
  friend bool operator==(const TokenNotFound&, const TokenNotFound&) = default;
};
struct TokenRevoked {
  UtcTime revoked_at;
  friend bool operator==(const TokenRevoked&, const TokenRevoked&) = default;
};
struct TokenExpired {
  UtcTime expired_at;
  friend bool operator==(const TokenExpired&, const TokenExpired&) = default;
};
struct TokenNotYetValid {
  UtcTime valid_from;
  friend bool operator==(const TokenNotYetValid&, const TokenNotYetValid&) = default;
};
struct WalletNotInScope {
  std::string wallet_id;
  std::vector<std::string> allowed;
  friend bool operator==(const WalletNotInScope&, const WalletNotInScope&) = default;
};
struct PermissionDenied {
  std::string operation;
  std::string required;
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};
struct AmountExceedsPerTx {
  std::string requested;
  std::string max;
  friend bool operator==(const AmountExceedsPerTx&, const AmountExceedsPerTx&) = default;
};
struct AmountExceedsBudget {
  std::string requested;
  std::string remaining;
  std::string total;
  friend bool operator==(const AmountExceedsBudget&, const AmountExceedsBudget&) = default;
};
struct RecipientNotWhitelisted {
  std::string recipient;
  friend bool operator==(const RecipientNotWhitelisted&, const RecipientNotWhitelisted&) = default;
};
struct TokenMintNotAllowed {
  std::string mint;
  friend bool operator==(const TokenMintNotAllowed&, const TokenMintNotAllowed&) = default;
};
struct TokenMintDenied {
  std::string mint;
  friend bool operator==(const TokenMintDenied&, const TokenMintDenied&) = default;
};
struct TokenAmountExceedsPerTx {
  std::string mint;
  std::string requested;
  std::string max;
  friend bool operator==(const TokenAmountExceedsPerTx&, const TokenAmountExceedsPerTx&) = default;
};
struct TokenBudgetExceeded {
  std::string mint;
  std::string requested;
  std::string remaining;
  std::string total;
  friend bool operator==(const TokenBudgetExceeded&, const TokenBudgetExceeded&) = default;
};
struct TokenRecipientNotWhitelisted {
  std::string mint;
  std::string recipient;
  friend bool operator==(const TokenRecipientNotWhitelisted&, const TokenRecipientNotWhitelisted&) = default;
};

// The kinds in declared order; the index is the kind's wire index.
struct SlkValidationError {
  using Kind = std::variant<TokenNotFound, TokenRevoked, TokenExpired, TokenNotYetValid, WalletNotInScope,
                            PermissionDenied, AmountExceedsPerTx, AmountExceedsBudget, RecipientNotWhitelisted,
                            TokenMintNotAllowed, TokenMintDenied, TokenAmountExceedsPerTx, TokenBudgetExceeded,
                            TokenRecipientNotWhitelisted>;
  Kind kind;

  // The display text, one line.
  std::string message() const;
  // The wire code, such as "TOKEN_NOT_FOUND".
  std::string_view code() const;
  // The kind's name, such as "TokenNotFound".
  std::string_view name() const;

  friend bool operator==(const SlkValidationError&, const SlkValidationError&) = default;
};

inline constexpr std::size_t kSlkValidationErrorKinds = 14;
// Wire codes and kind names, in declared order.
extern const std::array<std::string_view, kSlkValidationErrorKinds> kSlkErrorCodes;
extern const std::array<std::string_view, kSlkValidationErrorKinds> kSlkErrorNames;

// Debug text: the kind's name, then its fields in braces
// (`TokenRevoked { revoked_at: 2025-03-01T12:00:00Z }`), or the name alone.
std::string debug_text(const SlkValidationError& e);

// Debug form of a text: double quotes with backslash escapes.
std::string debug_quote(std::string_view s);

}  // namespace zazu_core::slk
