/*
 * Models a refusal as a variant of small structs, one per reason, held in a wrapper that adds its
 * texts. A kind states its own wire code as json_tag and, where it has fields, a json_table
 * pairing JSON keys with members, so the format sits beside the data. The Tagging specialization
 * tells the codec how to mark which kind was written, and the wrapper's Codec hands reading and
 * writing straight to the variant's. The order of the alternatives is part of the format, since a
 * kind can also be read by its index.
 */
#pragma once
// The refusal that tells an agent why a request under a short-lived key was
// not run: fourteen kinds, each with its wire code and fields.
#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/slk.hpp"
#include "json/json.hpp"

namespace zazu_core::slk {

// With no fields there is no json_table, so the name that other kinds pass as the table's first
// argument is given as json_variant instead.
struct TokenNotFound {
  // Needed even with nothing to compare: std::variant compares its alternatives with their own
  // operator==, so a kind without one would stop two refusals from being compared.
  friend bool operator==(const TokenNotFound&, const TokenNotFound&) = default;
  static constexpr std::string_view json_tag = "TOKEN_NOT_FOUND";
  static constexpr std::string_view json_variant = "TokenNotFound";
};
struct TokenRevoked {
  UtcTime revoked_at;
  friend bool operator==(const TokenRevoked&, const TokenRevoked&) = default;
  static constexpr std::string_view json_tag = "TOKEN_REVOKED";
  // A function rather than a static member, because a function body is compiled with the class
  // complete and table<T> may then use the whole of T.
  static constexpr auto json_table() {
    using T = TokenRevoked;
    // The quoted key is what clients see, so it must stay the same even if the member is renamed.
    return zazu_json::table<T>("TokenRevoked", zazu_json::field("revoked_at", &T::revoked_at));
  }
};
struct TokenExpired {
  UtcTime expired_at;
  friend bool operator==(const TokenExpired&, const TokenExpired&) = default;
  static constexpr std::string_view json_tag = "TOKEN_EXPIRED";
  static constexpr auto json_table() {
    using T = TokenExpired;
    return zazu_json::table<T>("TokenExpired", zazu_json::field("expired_at", &T::expired_at));
  }
};
struct TokenNotYetValid {
  UtcTime valid_from;
  friend bool operator==(const TokenNotYetValid&, const TokenNotYetValid&) = default;
  static constexpr std::string_view json_tag = "TOKEN_NOT_YET_VALID";
  static constexpr auto json_table() {
    using T = TokenNotYetValid;
    return zazu_json::table<T>("TokenNotYetValid", zazu_json::field("valid_from", &T::valid_from));
  }
};
struct WalletNotInScope {
  std::string wallet_id;
  // The one field among the kinds that holds a list; the others carry a single text or instant.
  std::vector<std::string> allowed;
  friend bool operator==(const WalletNotInScope&, const WalletNotInScope&) = default;
  static constexpr std::string_view json_tag = "WALLET_NOT_IN_SCOPE";
  static constexpr auto json_table() {
    using T = WalletNotInScope;
    // Field order matters here: the array form carries no keys, so swapping wallet_id and allowed
    // would change what its positions mean.
    return zazu_json::table<T>("WalletNotInScope", zazu_json::field("wallet_id", &T::wallet_id), zazu_json::field("allowed", &T::allowed));
  }
};
struct PermissionDenied {
  std::string operation;
  std::string required;
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
  static constexpr std::string_view json_tag = "PERMISSION_DENIED";
  static constexpr auto json_table() {
    using T = PermissionDenied;
    return zazu_json::table<T>("PermissionDenied", zazu_json::field("operation", &T::operation), zazu_json::field("required", &T::required));
  }
};
// Amounts travel as text and are neither parsed nor compared as numbers here. Equality is
// therefore by spelling: a refusal with max "1" differs from one with max "1.0".
struct AmountExceedsPerTx {
  std::string requested;
  std::string max;
  friend bool operator==(const AmountExceedsPerTx&, const AmountExceedsPerTx&) = default;
  static constexpr std::string_view json_tag = "AMOUNT_EXCEEDS_PER_TX";
  static constexpr auto json_table() {
    using T = AmountExceedsPerTx;
    return zazu_json::table<T>("AmountExceedsPerTx", zazu_json::field("requested", &T::requested), zazu_json::field("max", &T::max));
  }
};
// Carries both remaining and total, so the receiver can tell a request too big for what is left
// from one too big for the whole budget. Nothing in the type relates the three values; whoever
// fills it must keep them in the same unit.
struct AmountExceedsBudget {
  std::string requested;
  std::string remaining;
  std::string total;
  friend bool operator==(const AmountExceedsBudget&, const AmountExceedsBudget&) = default;
  static constexpr std::string_view json_tag = "AMOUNT_EXCEEDS_BUDGET";
  static constexpr auto json_table() {
    using T = AmountExceedsBudget;
    return zazu_json::table<T>("AmountExceedsBudget", zazu_json::field("requested", &T::requested), zazu_json::field("remaining", &T::remaining), zazu_json::field("total", &T::total));
  }
};
struct RecipientNotWhitelisted {
  std::string recipient;
  friend bool operator==(const RecipientNotWhitelisted&, const RecipientNotWhitelisted&) = default;
  static constexpr std::string_view json_tag = "RECIPIENT_NOT_WHITELISTED";
  static constexpr auto json_table() {
    using T = RecipientNotWhitelisted;
    return zazu_json::table<T>("RecipientNotWhitelisted", zazu_json::field("recipient", &T::recipient));
  }
};
// Same shape as TokenMintDenied, so using one for the other compiles. Only the type, and with it
// the wire code and index (9 here, 10 there), tells a client which rule refused the mint.
struct TokenMintNotAllowed {
  std::string mint;
  friend bool operator==(const TokenMintNotAllowed&, const TokenMintNotAllowed&) = default;
  static constexpr std::string_view json_tag = "TOKEN_MINT_NOT_ALLOWED";
  static constexpr auto json_table() {
    using T = TokenMintNotAllowed;
    return zazu_json::table<T>("TokenMintNotAllowed", zazu_json::field("mint", &T::mint));
  }
};
struct TokenMintDenied {
  std::string mint;
  friend bool operator==(const TokenMintDenied&, const TokenMintDenied&) = default;
  static constexpr std::string_view json_tag = "TOKEN_MINT_DENIED";
  static constexpr auto json_table() {
    using T = TokenMintDenied;
    return zazu_json::table<T>("TokenMintDenied", zazu_json::field("mint", &T::mint));
  }
};
// Has the fields of AmountExceedsPerTx with mint put in front, so the same value sits one position
// later in the array form.
struct TokenAmountExceedsPerTx {
  std::string mint;
  std::string requested;
  std::string max;
  friend bool operator==(const TokenAmountExceedsPerTx&, const TokenAmountExceedsPerTx&) = default;
  static constexpr std::string_view json_tag = "TOKEN_AMOUNT_EXCEEDS_PER_TX";
  static constexpr auto json_table() {
    using T = TokenAmountExceedsPerTx;
    return zazu_json::table<T>("TokenAmountExceedsPerTx", zazu_json::field("mint", &T::mint), zazu_json::field("requested", &T::requested), zazu_json::field("max", &T::max));
  }
};
// The code does not mirror its counterpart: AMOUNT_EXCEEDS_BUDGET becomes TOKEN_BUDGET_EXCEEDED,
// so a client cannot derive one from the other by adding a prefix. The TOKEN_ prefix also does not
// mark mint refusals, as TOKEN_EXPIRED and its neighbours concern the key itself.
struct TokenBudgetExceeded {
  std::string mint;
  std::string requested;
  std::string remaining;
  std::string total;
  friend bool operator==(const TokenBudgetExceeded&, const TokenBudgetExceeded&) = default;
  static constexpr std::string_view json_tag = "TOKEN_BUDGET_EXCEEDED";
  static constexpr auto json_table() {
    using T = TokenBudgetExceeded;
    return zazu_json::table<T>("TokenBudgetExceeded", zazu_json::field("mint", &T::mint), zazu_json::field("requested", &T::requested), zazu_json::field("remaining", &T::remaining), zazu_json::field("total", &T::total));
  }
};
// The last alternative, index 13. A new kind goes after it, as inserting one earlier would shift
// the index of those that follow.
struct TokenRecipientNotWhitelisted {
  std::string mint;
  std::string recipient;
  friend bool operator==(const TokenRecipientNotWhitelisted&, const TokenRecipientNotWhitelisted&) = default;
  static constexpr std::string_view json_tag = "TOKEN_RECIPIENT_NOT_WHITELISTED";
  static constexpr auto json_table() {
    using T = TokenRecipientNotWhitelisted;
    return zazu_json::table<T>("TokenRecipientNotWhitelisted", zazu_json::field("mint", &T::mint), zazu_json::field("recipient", &T::recipient));
  }
};

// The kinds in declared order; the index is the kind's wire index.
struct SlkValidationError {
  using Kind = std::variant<TokenNotFound, TokenRevoked, TokenExpired, TokenNotYetValid, WalletNotInScope,
                            PermissionDenied, AmountExceedsPerTx, AmountExceedsBudget, RecipientNotWhitelisted,
                            TokenMintNotAllowed, TokenMintDenied, TokenAmountExceedsPerTx, TokenBudgetExceeded,
                            TokenRecipientNotWhitelisted>;
  // A default-built error holds the first alternative, TokenNotFound, so there is no empty state;
  // code that builds one must set the kind it means.
  Kind kind;

  // The display text, one line.
  std::string message() const;
  // The wire code, such as "TOKEN_NOT_FOUND".
  std::string_view code() const;
  // The kind's name, such as "TokenNotFound".
  std::string_view name() const;

  // Equal only when both hold the same kind and its fields match. Two kinds with identical fields,
  // such as the two mint refusals, still differ.
  friend bool operator==(const SlkValidationError&, const SlkValidationError&) = default;
};

// Must equal the number of alternatives in Kind. A new kind means raising this and adding an entry
// at the same position in both arrays.
inline constexpr std::size_t kSlkValidationErrorKinds = 14;
// Wire codes and kind names, in declared order.
extern const std::array<std::string_view, kSlkValidationErrorKinds> kSlkErrorCodes;
extern const std::array<std::string_view, kSlkValidationErrorKinds> kSlkErrorNames;

// Debug text: the kind's name, then its fields in braces
// (`TokenRevoked { revoked_at: 2025-03-01T12:00:00Z }`), or the name alone.
std::string debug_text(const SlkValidationError& e);
// What the debug text shows (json/debug.hpp): the kind.
inline const SlkValidationError::Kind& debug_view(const SlkValidationError& e) { return e.kind; }

}  // namespace zazu_core::slk

// Must be declared before anything makes the compiler instantiate Tagging for Kind, so it stays in
// this header, ahead of the codec that relies on it.
template <>
struct zazu_json::Tagging<zazu_core::slk::SlkValidationError::Kind> {
  // The code shares one object with the fields, as in {"code":"TOKEN_MINT_DENIED","mint":"..."},
  // so no kind may have a field of its own called code.
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "SlkValidationError";
  static constexpr std::string_view tag = "code";
};

// JSON form of a refusal: `code` first, then the kind's fields; read with
// `code` anywhere in the object (a code text, or the kind's index), or as an
// array of the code and the fields.
template <>
struct zazu_json::Codec<zazu_core::slk::SlkValidationError> {
  using K = zazu_core::slk::SlkValidationError::Kind;
  static std::string expected() { return Codec<K>::expected(); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_core::slk::SlkValidationError& out) {
    // Fills the variant inside out directly and passes the token position by reference, so it
    // moves exactly as the variant's codec moves it.
    return Codec<K>::read(r, i, out.kind);
  }
  static void write(std::string& out, const zazu_core::slk::SlkValidationError& v) { Codec<K>::write(out, v.kind); }
};
