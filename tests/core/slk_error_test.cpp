/*
 * Pins the texts of the SLK refusal errors, so that a changed word, code or field order shows up
 * as a failed comparison. A table pairs one SlkValidationError of each kind with its code, its
 * message for people and its debug text, and a single loop compares all three along with the
 * position of the kind in its variant. A separate test covers the string quoting of
 * zazu_base::debug_quote on its own.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "core/slk_error.hpp"

using namespace zazu_core::slk;

namespace {

// The fraction is deliberately not zero: the messages print whole seconds and drop it, while the
// debug texts keep it as .750Z, so one value checks both formats.
const UtcTime kNoon{1740830400, 750'000'000};  // 2025-03-01T12:00:00.750Z

TEST(SlkValidationErrorText, EveryKind) {
  struct Row {
    SlkValidationError e;
    std::string_view code;
    std::string message;
    std::string debug;
  };
  // Row order matters: it has to follow the order of the variant's alternatives, because the loop
  // compares the variant index with a running count, 0 for TokenNotFound up to 13 for
  // TokenRecipientNotWhitelisted. A kind inserted in the middle needs its row at the same place.
  const Row rows[] = {
      {{TokenNotFound{}}, "TOKEN_NOT_FOUND", "SLK token not found", "TokenNotFound"},
      {{TokenRevoked{kNoon}}, "TOKEN_REVOKED", "SLK was revoked at 2025-03-01 12:00:00 UTC",
       "TokenRevoked { revoked_at: 2025-03-01T12:00:00.750Z }"},
      {{TokenExpired{kNoon}}, "TOKEN_EXPIRED", "SLK expired at 2025-03-01 12:00:00 UTC",
       "TokenExpired { expired_at: 2025-03-01T12:00:00.750Z }"},
      {{TokenNotYetValid{kNoon}}, "TOKEN_NOT_YET_VALID", "SLK not valid until 2025-03-01 12:00:00 UTC",
       "TokenNotYetValid { valid_from: 2025-03-01T12:00:00.750Z }"},
      {{WalletNotInScope{"w1", {"a", "b"}}}, "WALLET_NOT_IN_SCOPE", "Wallet w1 is not in SLK scope",
       "WalletNotInScope { wallet_id: \"w1\", allowed: [\"a\", \"b\"] }"},
      {{PermissionDenied{"send", "can_send"}}, "PERMISSION_DENIED",
       "SLK lacks 'send' permission (requires 'can_send')",
       "PermissionDenied { operation: \"send\", required: \"can_send\" }"},
      {{AmountExceedsPerTx{"2", "1"}}, "AMOUNT_EXCEEDS_PER_TX", "Requested 2 exceeds per-tx limit of 1",
       "AmountExceedsPerTx { requested: \"2\", max: \"1\" }"},
      {{AmountExceedsBudget{"1.50", "0.5", "3"}}, "AMOUNT_EXCEEDS_BUDGET",
       "Requested 1.50 exceeds remaining budget of 0.5 (total: 3)",
       "AmountExceedsBudget { requested: \"1.50\", remaining: \"0.5\", total: \"3\" }"},
      {{RecipientNotWhitelisted{"R"}}, "RECIPIENT_NOT_WHITELISTED", "Recipient R not in whitelist",
       "RecipientNotWhitelisted { recipient: \"R\" }"},
      {{TokenMintNotAllowed{"M"}}, "TOKEN_MINT_NOT_ALLOWED", "Token M is not allowed by SLK",
       "TokenMintNotAllowed { mint: \"M\" }"},
      {{TokenMintDenied{"M"}}, "TOKEN_MINT_DENIED", "Token M is explicitly denied by SLK",
       "TokenMintDenied { mint: \"M\" }"},
      {{TokenAmountExceedsPerTx{"M", "5", "4"}}, "TOKEN_AMOUNT_EXCEEDS_PER_TX",
       "Token M: requested 5 exceeds per-tx limit of 4",
       "TokenAmountExceedsPerTx { mint: \"M\", requested: \"5\", max: \"4\" }"},
      {{TokenBudgetExceeded{"M", "5", "1", "10"}}, "TOKEN_BUDGET_EXCEEDED",
       "Token M: requested 5 exceeds remaining budget of 1 (total: 10)",
       "TokenBudgetExceeded { mint: \"M\", requested: \"5\", remaining: \"1\", total: \"10\" }"},
      {{TokenRecipientNotWhitelisted{"M", "R"}}, "TOKEN_RECIPIENT_NOT_WHITELISTED",
       "Token M: recipient R not in whitelist",
       "TokenRecipientNotWhitelisted { mint: \"M\", recipient: \"R\" }"},
  };
  std::size_t index = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.e.kind.index(), index++);
    EXPECT_EQ(r.e.code(), r.code);
    EXPECT_EQ(r.e.message(), r.message);
    EXPECT_EQ(debug_text(r.e), r.debug);
  }
}

TEST(SlkValidationErrorText, DebugQuoteEscapes) {
  EXPECT_EQ(zazu_base::debug_quote("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

}  // namespace
