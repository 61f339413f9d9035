// Approved requests an earlier run left running, over a real database file:
// which rows are read at start, and what each is settled to when the chain
// need not (or cannot) be asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../db/migrated_db.hpp"
#include "model/model.hpp"
#include "service/interrupted.hpp"
#include "service/texts.hpp"

namespace {

using zazu_db_test::MigratedDb;
using zazu_wallet::RequestStatus;

TEST(InterruptedRequests, ApprovedRequestsWithoutAnOutcomeAreSettledOnce) {
  MigratedDb d;
  struct Row {
    const char* id;
    const char* action;
    RequestStatus status;
    bool outcome;    // an outcome was recorded before the stop
    bool signed_it;  // a signature was recorded before sending
  };
  const std::string stopped = zazu_service::texts::kStoppedBeforeSent;
  const std::string no_outcome = zazu_service::texts::kInterruptedNoOutcome;
  const std::string unknown = zazu_service::texts::kInterruptedUnknown;
  const Row rows[] = {
      // Nothing recorded: a request that sends never sent.
      {"send", "wallet_send", RequestStatus::Approved, false, false},
      {"token", "wallet_token_send", RequestStatus::Approved, false, false},
      {"swap", "wallet_swap", RequestStatus::Approved, false, false},
      {"dapp-send", "wc_sign_and_send_transaction", RequestStatus::Approved, false, false},
      // Any other request may have been carried out.
      {"contact", "address_book_add", RequestStatus::Approved, false, false},
      {"dapp-sign", "wc_sign_message", RequestStatus::Approved, false, false},
      // Signed, and no wallet to ask about it.
      {"gone", "wallet_send", RequestStatus::Approved, false, true},
      // Not interrupted: decided otherwise, or its outcome kept.
      {"waiting", "wallet_send", RequestStatus::Pending, false, false},
      {"denied", "wallet_send", RequestStatus::Denied, false, false},
      {"done", "wallet_send", RequestStatus::Approved, true, true},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(d.db.insert_request(r.id, r.action, "d"));
    if (r.status != RequestStatus::Pending) {
      ASSERT_TRUE(d.db.update_status(r.id, r.status));
    }
    if (r.signed_it) {
      auto s = d.db.record_signed(r.id, std::string("Sig-") + r.id, "Hash", "wallet-1", zazu_wallet::LandingWindow{42, 192});
      ASSERT_TRUE(s) << s.error().text();
      EXPECT_EQ(*s, zazu_db::SignatureRecord::Recorded);
    }
    if (r.outcome) {
      ASSERT_TRUE(d.db.record_outcome(r.id, zazu_db::RequestOutcome::Success, std::nullopt));
    }
  }
  auto missing = d.db.record_signed("nope", "Sig", "Hash", "wallet-1", zazu_wallet::LandingWindow{42, 192});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, zazu_db::SignatureRecord::NoSuchRow);

  auto interrupted = d.db.interrupted_requests();
  ASSERT_TRUE(interrupted) << interrupted.error().text();
  std::vector<std::string> ids;
  std::vector<zazu_service::ServiceState::InterruptedRequest> left;
  for (auto& r : *interrupted) {
    ids.push_back(r.id);
    if (r.id == "gone") {
      EXPECT_EQ(r.signature, "Sig-gone");
      EXPECT_EQ(r.blockhash, "Hash");
      EXPECT_EQ(r.wallet_id, "wallet-1");
      EXPECT_EQ(r.window, (zazu_wallet::LandingWindow{42, 192}));
    } else {
      EXPECT_EQ(r.signature, std::nullopt) << r.id;
    }
    left.push_back({std::move(r), std::nullopt});
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"contact", "dapp-send", "dapp-sign", "gone", "send", "swap", "token"}));

  // Which actions send is the daemon's to tell (its handlers' facts); here,
  // as it tells it.
  const auto sends = [](std::string_view action) {
    return action == "wallet_send" || action == "wallet_token_send" || action == "wallet_swap" ||
           action == "wc_sign_and_send_transaction";
  };
  const auto done = zazu_service::interrupted::settle_requests(d.db, left, sends);
  EXPECT_EQ(done.landed, 0);
  EXPECT_EQ(done.failed, 4);
  EXPECT_EQ(done.unknown, 3);
  EXPECT_EQ(done.failed_to_store, 0);
  EXPECT_EQ(d.sql("SELECT id, status, coalesce(outcome, '-'), coalesce(outcome_reason, '-'), "
                  "coalesce(tx_signature, '-') FROM requests ORDER BY id;"),
            "contact|approved|unknown|" + no_outcome + "|-\n" +
            "dapp-send|approved|failed|" + stopped + "|-\n" +
            "dapp-sign|approved|unknown|" + no_outcome + "|-\n" +
            "denied|denied|-|-|-\n"
            "done|approved|success|-|Sig-done\n"
            "gone|approved|unknown|" + unknown + "|Sig-gone\n" +
            "send|approved|failed|" + stopped + "|-\n" +
            "swap|approved|failed|" + stopped + "|-\n" +
            "token|approved|failed|" + stopped + "|-\n" +
            "waiting|pending|-|-|-\n");
  // Settled once: the next start finds nothing left.
  auto again = d.db.interrupted_requests();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

}  // namespace
