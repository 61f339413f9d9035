// The typed answers of the client socket: written with their members in name
// order, read back into the same records.
#include <gtest/gtest.h>

#include "proto/answers.hpp"

using namespace zazu_proto;
using zazu_wallet::Network;
using zazu_wallet::ProtectionLevel;

namespace {

// Writes a record, compares the text and reads it back. The text check alone would miss a member
// that the reader drops, and the equality check alone would miss a wrong name used by both sides.
// The record type has to be named for read_answer because it cannot be deduced from the text.
template <class A>
void round_trip(const A& a, const std::string& want) {
  const auto text = answer_json(a).text;
  EXPECT_EQ(text, want);
  auto back = read_answer<A>(text);
  // Must stop here on failure, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(*back == a);
}

TEST(Answers, MembersInNameOrder) {
  // The values stand in member order, starting with the id, while the text starts with address.
  // The balance appears twice, as a count of the smallest unit and as text with nine decimals:
  // 1500000000 is "1.500000000".
  WalletResponse w{"id-1", "main", "Addr", Network::Solana, 1500000000, "1.500000000", ProtectionLevel::Password,
                   std::nullopt, "http://x", 30, std::nullopt, true, "2025-03-02T12:00:00+00:00", 300};
  round_trip(std::vector<WalletResponse>{w},
             R"([{"address":"Addr","auto_refresh_secs":30,"balance":1500000000,"balance_sol":"1.500000000",)"
             R"("created_at":"2025-03-02T12:00:00+00:00","custom_cluster":null,"custom_rpc_url":"http://x",)"
             R"("id":"id-1","key_file_path":null,"name":"main","network":"solana","pinned":true,)"
             R"("protection_level":"password","unlock_timeout_secs":300}])");
  // This record writes the same network and protection values as "Solana" and "KeyFile", where the
  // list record above uses "solana" and "password". The braces around the two values select types
  // with their own names.
  round_trip(WalletDetailsResponse{"id-1", "main", "Addr", {Network::Solana}, 7, "0.000000007", std::nullopt,
                                   std::nullopt, 0, {ProtectionLevel::KeyFile}, false},
             R"({"address":"Addr","auto_refresh_secs":0,"balance_lamports":7,"balance_sol":"0.000000007",)"
             R"("custom_cluster":null,"custom_rpc_url":null,"id":"id-1","name":"main","network":"Solana",)"
             R"("pinned":false,"protection_level":"KeyFile"})");
  round_trip(Swapped{"sig", "in", "out"}, R"({"input_mint":"in","output_mint":"out","signature":"sig"})");
  // The amount is carried as text and not normalised, so the leading plus sign survives.
  round_trip(SolSent{"sig", "+1.5", "R"}, R"({"amount":"+1.5","recipient":"R","signature":"sig"})");
  // An empty outcome is left out, and so are the empty members inside an outcome, unlike
  // custom_cluster above, which is written as null.
  round_trip(Approved{true, "r-1", {}}, R"({"approved":true,"request_id":"r-1"})");
  round_trip(Approved{true, "r-1", ApprovalOutcome{std::nullopt, true, "5ig", std::nullopt}},
             R"({"approved":true,"outcome":{"ok":true,"signature":"5ig"},"request_id":"r-1"})");
  round_trip(Approved{true, "r-1", ApprovalOutcome{"Wallet is locked", false, std::nullopt, std::nullopt}},
             R"({"approved":true,"outcome":{"error":"Wallet is locked","ok":false},"request_id":"r-1"})");
  round_trip(Approved{true, "r-1", ApprovalOutcome{std::nullopt, true, "5ig", std::nullopt, "sent; the dapp could not be told"}},
             R"({"approved":true,"outcome":{"ok":true,"signature":"5ig","warning":"sent; the dapp could not be told"},)"
             R"("request_id":"r-1"})");
  // A denial says when its dapp is told only when that is not yet.
  round_trip(Denied{true, "r-1"}, R"({"denied":true,"request_id":"r-1"})");
  round_trip(Denied{true, "r-1", "the relay connection is down: the dapp is told once it is back"},
             R"({"denied":true,"request_id":"r-1","warning":"the relay connection is down: the dapp is told once it is back"})");
  // The default value is already the complete answer, so no argument is needed.
  round_trip(Deleted{}, R"({"deleted":true})");
  round_trip(Pinned{false}, R"({"pinned":false})");
  round_trip(ShutdownStarted{}, R"({"message":"shutdown initiated"})");
  round_trip(DaemonStatusResponse{"running", 4242, "brave-otter"},
             R"({"device_name":"brave-otter","pid":4242,"status":"running"})");
  round_trip(PasswordNeeded{"w-1"}, R"({"wallet_id":"w-1"})");
}

TEST(Answers, SecretsReadIntoWipingBuffers) {
  // The seed phrase is given first, but private_key is written first because of the name order.
  ExportedSeed s{zazu_base::SecretString("abandon about"), zazu_base::SecretString("5Kx")};
  round_trip(s, R"({"private_key":"5Kx","seed_phrase":"abandon about"})");
}

TEST(Answers, TransactionEntriesOfBothShapes) {
  ChainTransaction chain;
  chain.signature = "s1";
  chain.timestamp = 0;
  chain.direction = "Sent";
  chain.amount = "0.500000000";
  StoredTransaction stored{std::nullopt, "cp", "in", "s2", true, 1700000000};
  // One list may mix both record types, and each entry is read back as the type it was written
  // from. An unset chain memo is written as null, while a stored row has no memo member at all.
  std::vector<TransactionEntry> list{chain, stored};
  round_trip(list,
             R"([{"amount":"0.500000000","counterparty":null,"direction":"Sent","memo":null,"signature":"s1",)"
             R"("success":false,"timestamp":0,"token_mint":null,"token_symbol":null},)"
             R"({"amount":null,"counterparty":"cp","direction":"in","signature":"s2","success":true,)"
             R"("timestamp":1700000000}])");
  // A stored row with an amount reads as a stored row; a chain record without
  // its required members fails.
  auto one = read_answer<TransactionEntry>(R"({"signature":"s","direction":"out","success":true,"amount":5})");
  ASSERT_TRUE(one) << one.error().message;
  // The amount is a number here, whereas a chain record carries it as text, so the entry must land
  // in the stored alternative.
  EXPECT_TRUE(std::holds_alternative<StoredTransaction>(*one));
  EXPECT_FALSE(read_answer<TransactionEntry>(R"({"amount":"1","signature":"s"})"));
}

TEST(Answers, TypeNamesAreTheirOwnTable) {
  // WalletCreated reads the capitalised names, so the "solana" that WalletResponse writes is
  // refused here.
  EXPECT_TRUE(read_answer<WalletCreated>(R"({"id":"i","name":"n","address":"a","network":"Ethereum"})"));
  auto bad = read_answer<WalletCreated>(R"({"id":"i","name":"n","address":"a","network":"solana"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant `solana`, expected one of `Solana`, `Bitcoin`, `Ethereum`"),
            std::string::npos);
}

}  // namespace
