// Response payloads: sorted members, nulls, date-time texts, and the readers.
#include <gtest/gtest.h>

#include "proto/payloads.hpp"

namespace {

using namespace zazu_proto;
using zazu_core::slk::SlkConstraints;
using zazu_core::slk::SlkStatus;
using zazu_core::slk::TokenConstraints;
using zazu_wallet::Network;
using zazu_wallet::ProtectionLevel;
using zazu_wallet::RequestStatus;

// Members come out in alphabetical order, and optional ones without a value are written as null,
// as custom_cluster is here. The last step reads the same value back and compares the whole
// record, so a member that is written but not read fails.
TEST(Payloads, WalletResponseSortedWithNulls) {
  WalletResponse w{};
  w.id = "3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b";
  w.name = "main";
  w.address = "Addr";
  w.balance = 1'500'000'000;
  w.balance_sol = lamports_to_sol_text(w.balance);
  w.protection_level = ProtectionLevel::KeyFile;
  w.auto_refresh_secs = 30;
  // The quarter second is written as .250 and the zone as +00:00; the timestamps of usage records
  // end in Z instead.
  w.created_at = zazu_base::format_rfc3339_offset({1740916800, 250'000'000});
  w.unlock_timeout_secs = 300;
  EXPECT_EQ(zazu_json::dump(payload(w)),
            R"({"address":"Addr","auto_refresh_secs":30,"balance":1500000000,"balance_sol":"1.500000000",)"
            R"("created_at":"2025-03-02T12:00:00.250+00:00","custom_cluster":null,"custom_rpc_url":null,)"
            R"("id":"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b","key_file_path":null,"name":"main","network":"solana",)"
            R"("pinned":false,"protection_level":"keyfile","unlock_timeout_secs":300})");
  // No wallets is an empty array, not null.
  EXPECT_EQ(zazu_json::dump(payload(std::vector<WalletResponse>{})), "[]");
  auto back = zazu_json::read_value<WalletResponse>(payload(w));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, w);
}

// A request's outcome is left out while it has none (old clients read the
// same members as before) and read back when present.
TEST(Payloads, RequestResponseOutcome) {
  RequestResponse r;
  r.id = "r1";
  r.action = "wallet_send";
  r.description = "Send 1 SOL";
  // The response writes "Approved" with a capital and reads it back, whereas RequestStatus read on
  // its own takes only lower case. The expected revision of 1 is the record's default, since
  // nothing here sets it.
  r.status = {RequestStatus::Approved};
  r.received_at = "2025-03-02T12:00:00+00:00";
  EXPECT_EQ(zazu_json::dump(payload(r)),
            R"({"action":"wallet_send","decided_at":null,"description":"Send 1 SOL","id":"r1",)"
            R"("received_at":"2025-03-02T12:00:00+00:00","revision":1,"status":"Approved","tx_signature":null})");
  r.outcome = "failed";
  r.outcome_reason = "insufficient funds";
  EXPECT_EQ(zazu_json::dump(payload(r)),
            R"({"action":"wallet_send","decided_at":null,"description":"Send 1 SOL","id":"r1",)"
            R"("outcome":"failed","outcome_reason":"insufficient funds",)"
            R"("received_at":"2025-03-02T12:00:00+00:00","revision":1,"status":"Approved","tx_signature":null})");
  auto back = zazu_json::read_value<RequestResponse>(payload(r));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
  // Whether a dapp was told is likewise left out while there is no such word.
  r.outcome = "success";
  // Each optional word is left out on its own: the outcome stays while its reason goes. decided_at
  // and tx_signature differ and stay as null.
  r.outcome_reason.reset();
  r.dapp_answer = "waiting";
  EXPECT_EQ(zazu_json::dump(payload(r)),
            R"({"action":"wallet_send","dapp_answer":"waiting","decided_at":null,"description":"Send 1 SOL","id":"r1",)"
            R"("outcome":"success","received_at":"2025-03-02T12:00:00+00:00","revision":1,"status":"Approved",)"
            R"("tx_signature":null})");
  back = zazu_json::read_value<RequestResponse>(payload(r));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
}

// Nine digits follow the point, zeros included, so one lamport is 0.000000001.
TEST(Payloads, SolText) {
  EXPECT_EQ(lamports_to_sol_text(0), "0.000000000");
  EXPECT_EQ(lamports_to_sol_text(1), "0.000000001");
  EXPECT_EQ(lamports_to_sol_text(1'500'000'000), "1.500000000");
}

TEST(Payloads, SlkResponseWithoutLimits) {
  SlkResponse s{};
  s.id = "k";
  s.status = SlkStatus::Revoked;
  std::string out = zazu_json::dump(payload(s));
  // The fragment covers the constraints object from brace to brace, so an extra member in it fails
  // too. Missing limits are null, while the empty map and the empty list keep their shape as {}
  // and [].
  EXPECT_NE(out.find(R"("constraints":{"max_amount_per_tx":null,"max_slippage_bps":null,"token_constraints":{},"total_amount":null,"whitelist":[]})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("status":"Revoked")"), std::string::npos);
  // Inserted before "aa" but expected after it: tokens are written in key order, not in order of
  // insertion.
  s.constraints.token_constraints["zz"] = TokenConstraints{};
  s.constraints.token_constraints["aa"] = {.max_amount_per_tx = "1", .amount_used = "0", .recipient_whitelist = {"r"}};
  out = zazu_json::dump(payload(s));
  EXPECT_NE(out.find(R"("token_constraints":{"aa":{"amount_used":"0","max_amount_per_tx":"1","recipient_whitelist":["r"],"total_budget":null},"zz":)"),
            std::string::npos)
      << out;
  auto back = zazu_json::read_value<SlkResponse>(payload(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

// The fraction has none, three, six or nine digits, the fewest of these that lose nothing:
// 250'000'000 ns gives .250, 1'000 gives .000001 and 1 gives .000000001. Reading back has to
// restore the same nanoseconds.
TEST(Payloads, UsageTimestamp) {
  const std::int64_t noon = 1740916800;
  struct {
    std::uint32_t nanos;
    const char* text;
  } rows[] = {{0, "2025-03-02T12:00:00Z"},
              {250'000'000, "2025-03-02T12:00:00.250Z"},
              {1'000, "2025-03-02T12:00:00.000001Z"},
              {1, "2025-03-02T12:00:00.000000001Z"}};
  for (const auto& r : rows) {
    SlkUsage u{};
    u.id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    u.slk_id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c";
    u.wallet_id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4d";
    u.timestamp = {noon, r.nanos};
    u.operation = "send";
    u.network = "devnet";
    auto v = payload(u);
    EXPECT_EQ(v["timestamp"], r.text);
    auto back = zazu_json::read_value<SlkUsage>(v);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, u);
  }
}

// Fixes which members a record may lack: created_at falls back to 0 and the token map to empty,
// but network and whitelist are required. Error texts are compared whole, so a change of wording
// fails here.
TEST(Payloads, Readers) {
  using nlohmann::json;
  auto row = zazu_json::read_value<AddressBookRow>(json::parse(R"({"id":3,"name":"a","address":"b","network":"solana","memo":null})"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->created_at, 0);
  EXPECT_EQ(zazu_json::read_value<AddressBookRow>(json::parse(R"({"id":3,"name":"a","address":"b"})")).error().message,
            "missing field `network`");
  EXPECT_EQ(zazu_json::read_value<SlkConstraints>(json::object()).error().message, "missing field `whitelist`");
  auto c = zazu_json::read_value<SlkConstraints>(json::parse(R"({"whitelist":[]})"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->token_constraints.empty());
  // Absent and null differ: without token_constraints the map is empty, with null it is refused.
  EXPECT_EQ(zazu_json::read_value<SlkConstraints>(json::parse(R"({"whitelist":[],"token_constraints":null})")).error().message,
            "invalid type: null, expected a map");
  // The slippage has to fit 16 unsigned bits: 65535 is the last value taken, and 65536 and -1 are
  // refused rather than wrapped.
  EXPECT_TRUE(zazu_json::read_value<SlkConstraints>(json::parse(R"({"whitelist":[],"max_slippage_bps":65535})")));
  EXPECT_EQ(zazu_json::read_value<SlkConstraints>(json::parse(R"({"whitelist":[],"max_slippage_bps":65536})")).error().message,
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(zazu_json::read_value<SlkConstraints>(json::parse(R"({"whitelist":[],"max_slippage_bps":-1})")).error().message,
            "invalid value: integer `-1`, expected u16");
  auto tc = zazu_json::read_value<TokenConstraints>(json::object());
  ASSERT_TRUE(tc);
  EXPECT_EQ(*tc, TokenConstraints{});
  EXPECT_EQ(zazu_json::read_value<RequestStatus>(json("Pending")).error().message,
            "unknown variant `Pending`, expected one of `pending`, `approved`, `denied`");
  EXPECT_EQ(zazu_json::read_value<RequestStatus>(json("pending")), RequestStatus::Pending);
  EXPECT_EQ(zazu_json::read_value<Network>(json("sol")).error().message,
            "unknown variant `sol`, expected one of `solana`, `bitcoin`, `ethereum`");
  // A variant also reads from an object with its name as the one key and null as the value, as a
  // response's status does.
  EXPECT_EQ(zazu_json::read_value<ProtectionLevel>(json::parse(R"({"keyfile":null})")), ProtectionLevel::KeyFile);
  EXPECT_EQ(zazu_json::read_value<ProtectionLevel>(json(1)).error().message,
            "invalid type: integer `1`, expected string or map");
  // Records of this kind also read from an array of their members' values.
  auto arr = zazu_json::read_value<AddressBookRow>(json::parse(R"([3,"a","b","solana",null])"));
  // The five values stop at the memo, so created_at takes its default of 0.
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->created_at, 0);
  // A usage record whose ids or time do not read fails.
  auto bad_id = json::parse(R"({"id":"nope","slk_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c","timestamp":"2025-03-02T12:00:00Z","operation":"o","wallet_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4d","network":"n","success":true})");
  EXPECT_FALSE(zazu_json::read_value<SlkUsage>(bad_id));
  auto bad_time = bad_id;
  // With the id made readable, the next failure comes from the time. Upper case without dashes is
  // accepted and normalised: the last checks expect lower case with dashes.
  bad_time["id"] = "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B";
  bad_time["timestamp"] = "2025-03-02";
  EXPECT_EQ(zazu_json::read_value<SlkUsage>(bad_time).error().message, "premature end of input");
  // 14:00 at +02:00 is 12:00 UTC, so the offset must be subtracted to reach 1740916800.
  bad_time["timestamp"] = "2025-03-02T14:00:00+02:00";
  auto ok = zazu_json::read_value<SlkUsage>(bad_time);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->id, "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(ok->timestamp.seconds, 1740916800);
}

// One bad entry must not cost the whole history. The second lacks success and is skipped without
// an error, while s1 and s3 keep their order. A memo may be missing, as in s1, or null, as in s3.
TEST(Payloads, HistoryDropsUnreadableEntries) {
  auto arr = nlohmann::json::parse(
      R"([{"signature":"s1","timestamp":1,"direction":"in","amount":"1","success":true},)"
      R"({"signature":"s2","timestamp":2,"direction":"out","amount":"2"},)"
      R"({"signature":"s3","timestamp":3,"direction":"out","amount":"3","success":false,"memo":null}])");
  auto txs = read_each_lenient<TxRecord>(arr);
  ASSERT_EQ(txs.size(), 2u);
  EXPECT_EQ(txs[0].signature, "s1");
  EXPECT_EQ(txs[1].signature, "s3");
}

// Initialised with the status first, but written alphabetically, with the pid as a number.
TEST(Payloads, DaemonStatus) {
  EXPECT_EQ(zazu_json::dump(payload(DaemonStatusResponse{"running", 4242, "brave-otter"})),
            R"({"device_name":"brave-otter","pid":4242,"status":"running"})");
}

}  // namespace
