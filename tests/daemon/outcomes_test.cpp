// What an answer says its request ended in, as the row keeps it and as the
// approval's answer shows it: success only where the answer says so.
#include <gtest/gtest.h>

#include "daemon/outcomes.hpp"

namespace {

namespace resp = zazu_proto::mcp_response;
using vevad::outcomes::Recorded;
using zazu_db::RequestOutcome;
using zazu_proto::ApprovalOutcome;
using zazu_proto::McpResponse;

// Runs answers through the two steps that turn them into what people see: `of_answer` reduces an
// answer to a `Recorded`, and `for_approval` turns that into the approval's outcome.
// `stored_reason` makes the text of the row from the same `Recorded`. The first test walks a table
// of answer kinds through this chain; the second builds `Recorded` values by hand to check how a
// side note joins the reason or the warning. Nothing here needs a daemon or a database.
TEST(Outcomes, EachAnswerSaysWhatItsRequestEndedIn) {
  resp::TransactionResult sent{"r", true, "5ig", std::nullopt, std::nullopt};
  // Not successful, yet not failed either: the last member, the unknown flag, is what makes this
  // Unknown. `refused` below has the same false success without that flag and is expected as
  // Failed.
  resp::TransactionResult unknown{"r", false, "5ig", "confirmation failed", true};
  resp::TransactionResult refused{"r", false, std::nullopt, "insufficient funds", std::nullopt};
  // Neither a signature nor an error, so the reason has to come from the fallback text "The
  // request failed" and is not left empty.
  resp::TransactionResult silent{"r", false, std::nullopt, std::nullopt, std::nullopt};
  resp::SwapResult swapped;
  swapped.success = true;
  swapped.signature = "5wap";
  // No signature is set here, unlike `unknown` above: an unknown outcome has to hold without one.
  resp::TokenTransactionResult token_unknown;
  token_unknown.outcome_unknown = true;
  token_unknown.error = "confirmation failed";
  struct Case {
    const char* name;
    McpResponse answer;
    Recorded recorded;
    ApprovalOutcome approval;
  };
  // The members are, in order, the error, ok, the signature, the unknown flag and the warning;
  // `ok("5ig")` is thus a success with a signature and no warning.
  const auto ok = [](std::optional<std::string> sig = std::nullopt) {
    return ApprovalOutcome{std::nullopt, true, std::move(sig), std::nullopt, std::nullopt};
  };
  const auto failed = [](std::string why) {
    return ApprovalOutcome{std::move(why), false, std::nullopt, std::nullopt, std::nullopt};
  };
  const std::string not_confirmed(zazu_db::kNotConfirmedReason);
  // Rows with `{}` expect a default `Recorded`, which still has to show as ok in the approval. The
  // key's refusal takes its expected text from `message()`, so a change of wording there does not
  // break the row.
  const Case cases[] = {
      {"a send that landed", McpResponse{sent}, {RequestOutcome::Success, std::nullopt, "5ig", std::nullopt}, ok("5ig")},
      {"a send whose fate is unknown", McpResponse{unknown},
       {RequestOutcome::Unknown, "confirmation failed", "5ig", std::nullopt},
       ApprovalOutcome{"confirmation failed", false, "5ig", true, std::nullopt}},
      {"a send the chain refused", McpResponse{refused}, {RequestOutcome::Failed, "insufficient funds", std::nullopt, std::nullopt},
       failed("insufficient funds")},
      {"a failed send without its reason", McpResponse{silent},
       {RequestOutcome::Failed, "The request failed", std::nullopt, std::nullopt}, failed("The request failed")},
      {"a swap that landed", McpResponse{swapped}, {RequestOutcome::Success, std::nullopt, "5wap", std::nullopt}, ok("5wap")},
      {"a token send whose fate is unknown", McpResponse{token_unknown},
       {RequestOutcome::Unknown, "confirmation failed", std::nullopt, std::nullopt},
       ApprovalOutcome{"confirmation failed", false, std::nullopt, true, std::nullopt}},
      {"an error", McpResponse{resp::Error{"r", "Wallet 'x' not found"}},
       {RequestOutcome::Failed, "Wallet 'x' not found", std::nullopt, std::nullopt}, failed("Wallet 'x' not found")},
      {"a key's refusal", McpResponse{resp::SlkValidationError{"r", {zazu_core::slk::TokenNotFound{}}}},
       {RequestOutcome::Failed, zazu_core::slk::SlkValidationError{zazu_core::slk::TokenNotFound{}}.message(), std::nullopt,
        std::nullopt},
       failed(zazu_core::slk::SlkValidationError{zazu_core::slk::TokenNotFound{}}.message())},
      {"a pairing that did not start", McpResponse{resp::WcConnectResult{"r", false, "Invalid URI"}},
       {RequestOutcome::Failed, "Invalid URI", std::nullopt, std::nullopt}, failed("Invalid URI")},
      {"a pairing that started", McpResponse{resp::WcConnectResult{"r", true, "Pairing initiated"}}, {}, ok()},
      {"a disconnect that did not happen", McpResponse{resp::WcDisconnectResult{"r", false, "No session matches: x"}},
       {RequestOutcome::Failed, "No session matches: x", std::nullopt, std::nullopt}, failed("No session matches: x")},
      {"a key revocation that found no key", McpResponse{resp::SlkRevoked{"r", false, "SLK not found"}},
       {RequestOutcome::Failed, "SLK not found", std::nullopt, std::nullopt}, failed("SLK not found")},
      {"a key revoked", McpResponse{resp::SlkRevoked{"r", true, "SLK revoked"}}, {}, ok()},
      {"a key not made", McpResponse{resp::SlkCreated{"r", std::nullopt, false, "needs a human"}},
       {RequestOutcome::Failed, "needs a human", std::nullopt, std::nullopt}, failed("needs a human")},
      {"a read", McpResponse{resp::WalletList{"r", {}}}, {}, ok()},
  };
  for (const auto& c : cases) {
    // The checks below do not end the loop when they fail, so the row's name is what tells one
    // failure from another.
    SCOPED_TRACE(c.name);
    const Recorded r = vevad::outcomes::of_answer(c.answer);
    // Compared member by member; the fourth member of `Recorded`, the side note, is not looked at
    // here and has the next test to itself.
    EXPECT_EQ(r.outcome, c.recorded.outcome);
    EXPECT_EQ(r.reason, c.recorded.reason);
    EXPECT_EQ(r.signature, c.recorded.signature);
    // Fed with the result `r` and not the expected `c.recorded`, so that both steps are checked as
    // one chain.
    EXPECT_EQ(vevad::outcomes::for_approval(r), c.approval);
    // The row reads an unknown outcome the same whatever its asker was told.
    if (r.outcome == RequestOutcome::Unknown) EXPECT_EQ(vevad::outcomes::stored_reason(r), not_confirmed);
  }
}

// A transaction that left keeps its outcome; that its dapp could not be
// told is said beside it, on the row and in the approval's answer.
TEST(Outcomes, WhatCouldNotBeToldIsKeptBesideTheOutcome) {
  const std::string aside = "the dapp could not be told: relay connection lost";
  const Recorded landed{RequestOutcome::Success, std::nullopt, "5ig", aside};
  // A success has no reason of its own, so the side note alone becomes the stored text.
  EXPECT_EQ(vevad::outcomes::stored_reason(landed), aside);
  EXPECT_EQ(vevad::outcomes::for_approval(landed),
            (ApprovalOutcome{std::nullopt, true, "5ig", std::nullopt, "sent; " + aside}));
  const Recorded unknown{RequestOutcome::Unknown, "confirmation failed", "5ig", aside};
  // The fixed text replaces "confirmation failed" and the side note follows after "; ". The
  // approval's warning starts with "sent; " instead, for landed and unknown alike.
  EXPECT_EQ(vevad::outcomes::stored_reason(unknown), std::string(zazu_db::kNotConfirmedReason) + "; " + aside);
  const auto shown = vevad::outcomes::for_approval(unknown);
  EXPECT_EQ(shown.outcome_unknown, true);
  EXPECT_FALSE(shown.ok);
  EXPECT_EQ(shown.warning, "sent; " + aside);
  // Without a side note the reason is stored as it is, with no separator added.
  const Recorded plain{RequestOutcome::Failed, "refused", std::nullopt, std::nullopt};
  EXPECT_EQ(vevad::outcomes::stored_reason(plain), "refused");
}

}  // namespace
