// Requests, configuration, device, wallet, contact, history and session
// handles against real files, with the sqlite3 shell as the other side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/config.hpp"
#include "db/device.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/wallet.hpp"
#include "migrated_db.hpp"

using namespace zazu_db;
using zazu_wallet::RequestStatus;
using zazu_db_test::MigratedDb;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

namespace {

// Dereferences the parse result without checking it, so the text must be a complete RFC 3339 time
// with an offset. Cases that expect a parse to fail call parse_rfc3339 directly and look at its
// error.
UtcTime at(const char* text) { return *parse_rfc3339(text); }

}  // namespace

// ---------------------------------------------------------------- times

TEST(Time, StoredFormAndReading) {
  // Input on the left, stored form on the right. The offset is subtracted, so 12:00:00+02:00
  // becomes 10:00:00+00:00. The fraction is written with three, six or nine digits, or left out
  // when it is zero: .5 becomes .500, and the tenth digit of .1234567891 is dropped, not rounded.
  const std::pair<const char*, const char*> rows[] = {
      {"2025-03-01T12:00:00Z", "2025-03-01T12:00:00+00:00"},
      {"2025-03-01T12:00:00.5Z", "2025-03-01T12:00:00.500+00:00"},
      {"2025-03-01T12:00:00.000001+00:00", "2025-03-01T12:00:00.000001+00:00"},
      {"2025-03-01T12:00:00.123456789Z", "2025-03-01T12:00:00.123456789+00:00"},
      {"2025-03-01T12:00:00.1234567891Z", "2025-03-01T12:00:00.123456789+00:00"},
      {"2025-03-01T12:00:00.000+00:00", "2025-03-01T12:00:00+00:00"},
      {"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00+00:00"},
      {"2025-03-01T00:30:00-01:00", "2025-03-01T01:30:00+00:00"},
      {"2025-03-01t12:00:00z", "2025-03-01T12:00:00+00:00"},
  };
  for (const auto& [in, out] : rows) {
    auto t = parse_rfc3339(in);
    ASSERT_TRUE(t) << in << ": " << t.error();
    EXPECT_EQ(format_rfc3339(*t), out) << in;
  }
  // The offset is required: a date alone and a time without an offset both end too early. "Zx"
  // holds a complete time, so there the complaint is about what follows it.
  const std::pair<const char*, const char*> bad[] = {
      {"", "premature end of input"},
      {"2025-03-01", "premature end of input"},
      {"2025-03-01T12:00:00", "premature end of input"},
      {"2025-03-01T12:00:00Zx", "trailing input"},
  };
  for (const auto& [in, why] : bad) {
    auto t = parse_rfc3339(in);
    ASSERT_FALSE(t) << in;
    EXPECT_EQ(t.error(), why) << in;
  }
}

// ---------------------------------------------------------------- requests

TEST(Requests, ListOrderConversionAndUpdates) {
  MigratedDb d;
  auto empty = d.db.list_requests();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());

  // The rows go in through the shell because insert_request takes no time or decision. Only this
  // way can a test choose the exact stored text, such as a fraction, another offset or an approved
  // row with no decision time.
  d.sql(
      "INSERT INTO requests (id, action, description, status, received_at, decided_at) VALUES "
      "('a', 'wallet_send', 'send 1 SOL', 'pending', '2025-01-01T10:00:00+00:00', NULL),"
      "('b', 'wallet_swap', 'swap', 'approved', '2025-01-01T10:00:00.500+00:00', NULL),"
      "('c', 'wallet_list', 'list', 'denied', '2025-01-01T09:59:59+00:00', '2025-01-01T10:01:00+00:00'),"
      "('d', 'wallet_list', 'list', 'pending', '2025-01-01T08:30:00+02:00', NULL);");
  auto rows = d.db.list_requests();
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->items.size(), 4u);
  // Ordered by the stored text; the +02:00 row converts to UTC but sorts by its text.
  EXPECT_EQ(rows->items[0].id, "b");
  // a and b share the second and differ in the next byte: '.' (0x2E) is above '+' (0x2B), so
  // "10:00:00.500+00:00" comes before "10:00:00+00:00" in a descending text order.
  EXPECT_EQ(rows->items[1].id, "a");
  EXPECT_EQ(rows->items[2].id, "c");
  EXPECT_EQ(rows->items[3].id, "d");
  // 08:30 at +02:00 is 06:30 UTC. The offset is applied when the row is converted, while the
  // stored text stays as it was.
  EXPECT_EQ(rows->items[3].received_at, at("2025-01-01T06:30:00Z"));
  EXPECT_EQ(rows->items[0].status, RequestStatus::Approved);
  EXPECT_FALSE(rows->items[0].decided_at);  // approved without a decision time converts
  EXPECT_EQ(rows->items[2].decided_at, at("2025-01-01T10:01:00Z"));

  // Back to pending: a new decision time in the stored form.
  ASSERT_TRUE(d.db.update_status("b", RequestStatus::Pending));
  const std::string stored = d.sql("SELECT status, decided_at FROM requests WHERE id = 'b';");
  EXPECT_TRUE(stored.starts_with("pending|20")) << stored;
  EXPECT_TRUE(stored.ends_with("+00:00\n")) << stored;
  // Cuts the time out of "pending|<time>" and its newline: the prefix takes 8 characters and the
  // newline 1, which leaves size - 9 characters from position 8.
  auto decided = parse_rfc3339(stored.substr(8, stored.size() - 9));
  ASSERT_TRUE(decided);
  // The decision time comes from the clock, so the test allows a few seconds instead of comparing
  // for equality.
  EXPECT_LT(utc_now().seconds - decided->seconds, 5);
  // A missing row is no error.
  EXPECT_TRUE(d.db.update_status("nope", RequestStatus::Denied));
  // The two are c, which came with a decision time, and b, which was just given one. The update of
  // the missing id has added no row.
  EXPECT_EQ(d.sql("SELECT count(*) FROM requests WHERE decided_at IS NOT NULL;"), "2\n");
}

// A second insert under a known id succeeds as a call but changes nothing, so neither the
// description nor the decision already made can be overwritten by a repeated request.
TEST(Requests, InsertKeepsAnExistingRow) {
  MigratedDb d;
  ASSERT_TRUE(d.db.insert_request("r1", "wallet_send", "first"));
  ASSERT_TRUE(d.db.update_status("r1", RequestStatus::Approved));
  // ASSERT_TRUE on the result only says that no database error occurred. Whether a row was stored
  // is the bool inside it, which is not looked at here; the row itself is compared below.
  ASSERT_TRUE(d.db.insert_request("r1", "wallet_send", "second"));
  EXPECT_EQ(d.sql("SELECT description, status, tx_signature IS NULL FROM requests;"), "first|approved|1\n");
  auto rows = d.db.list_requests();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->items.size(), 1u);
  EXPECT_LT(utc_now().seconds - rows->items[0].received_at.seconds, 5);
}

// What a request carries is stored with it, on both paths that store one,
// and read back; a request that carries nothing has nothing.
TEST(Requests, WhatARequestCarriesIsKeptWithIt) {
  MigratedDb d;
  // The fields stand in the order wallet name, amount, token, recipient, target token, as the
  // select below reads them. A send has a recipient and no target token, a swap the reverse.
  const RequestFacts send{"main", "2.5", "USDC", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", std::nullopt};
  const RequestFacts swap{"main", "0.1", "SOL", std::nullopt, "USDC"};
  ASSERT_TRUE(d.db.insert_request("send", "wallet_token_send", "Send 2.5 of token … to …; also leaves …", send));
  // insert_claimed_request is the path for an id its caller already holds; insert_request would
  // refuse this one, since a held id counts as used. The hold lives to the end of the test and so
  // covers the insert.
  auto hold = d.db.hold_request_id("swap");
  ASSERT_TRUE(hold && *hold);
  ASSERT_TRUE(d.db.insert_claimed_request("swap", "wallet_swap", "Swap 0.1 SOL → USDC in 'main' (…)", swap));
  ASSERT_TRUE(d.db.insert_request("list", "wallet_list", "List wallets"));
  // quote() prints NULL for a missing value and '' for an empty text. In plain list mode both
  // would print as nothing and could not be told apart.
  EXPECT_EQ(d.sql("SELECT id, quote(wallet_name), quote(amount), quote(token), quote(recipient), quote(to_token) "
                  "FROM requests ORDER BY id;"),
            "list|NULL|NULL|NULL|NULL|NULL\n"
            "send|'main'|'2.5'|'USDC'|'9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM'|NULL\n"
            "swap|'main'|'0.1'|'SOL'|NULL|'USDC'\n");
  auto rows = d.db.list_requests();
  ASSERT_TRUE(rows);
  for (const auto& r : rows->items) {
    const RequestFacts want = r.id == "send" ? send : r.id == "swap" ? swap : RequestFacts{};
    EXPECT_EQ(r.facts, want) << r.id;
    // Two checks in one: the outer value says the lookup did not fail, the inner one that a row
    // with this id was found.
    auto one = d.db.find_request(r.id);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->facts, want) << r.id;
  }
}

// What a decided request ended in is kept on its row and read back; Expired
// is a denial too; a row that says what no reader knows is reported, not
// guessed.
TEST(Requests, OutcomesAreKeptOnTheRow) {
  MigratedDb d;
  for (const char* id : {"s", "f", "u", "e", "n"}) ASSERT_TRUE(d.db.insert_request(id, "wallet_send", "d"));
  // "e" is left pending on purpose: its Expired outcome has to turn the row into a denied one by
  // itself, while the other four are approved before their outcome arrives.
  for (const char* id : {"s", "f", "u", "n"}) ASSERT_TRUE(d.db.update_status(id, RequestStatus::Approved));
  struct Case {
    const char* id;
    RequestOutcome outcome;
    std::optional<std::string> reason, signature;
    const char* stored;
  };
  // The last member is the shell's line for status, outcome, reason and signature. NULL prints as
  // nothing, so a success without a reason reads "approved|success||5igS".
  const Case cases[] = {
      {"s", RequestOutcome::Success, std::nullopt, "5igS", "approved|success||5igS\n"},
      {"f", RequestOutcome::Failed, "insufficient funds", std::nullopt, "approved|failed|insufficient funds|\n"},
      {"u", RequestOutcome::Unknown, std::string(kNotConfirmedReason), std::nullopt,
       "approved|unknown|not confirmed: check the history|\n"},
      {"e", RequestOutcome::Expired, std::nullopt, std::nullopt, "denied|expired||\n"},
      {"n", RequestOutcome::NotDelivered, "relay gone", std::nullopt, "approved|not_delivered|relay gone|\n"},
  };
  for (const auto& c : cases) {
    auto r = d.db.record_outcome(c.id, c.outcome, c.reason, c.signature);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(*r) << c.id;
    EXPECT_EQ(d.sql(std::string("SELECT status, outcome, outcome_reason, tx_signature FROM requests WHERE id = '") +
                    c.id + "';"),
              c.stored);
  }
  // No update_status call was made for "e", so its decision time can only have come from
  // record_outcome.
  EXPECT_EQ(d.sql("SELECT decided_at IS NOT NULL FROM requests WHERE id = 'e';"), "1\n");
  // An outcome is written once, on the one guarded path: a later one, with
  // or without a signature, changes nothing.
  for (const auto& [id, outcome] : {std::pair{"s", RequestOutcome::Success}, std::pair{"f", RequestOutcome::Success}}) {
    // Covers both forms of a late outcome: "s" without a signature and "f" with one. The id is a
    // const char*, so comparing it with a std::string compares the text and not two pointers.
    auto again = d.db.record_outcome(id, outcome, std::nullopt, id == std::string("f") ? std::optional<std::string>("5igF")
                                                                                      : std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << id;
  }
  // The repeated call passed no signature; the stored one must not be replaced by NULL.
  EXPECT_EQ(d.sql("SELECT tx_signature FROM requests WHERE id = 's';"), "5igS\n");
  EXPECT_EQ(d.sql("SELECT status, outcome, outcome_reason, tx_signature FROM requests WHERE id = 'f';"),
            "approved|failed|insufficient funds|\n");
  // Settled from where it stands only.
  auto from_failed = d.db.settle_outcome("f", RequestOutcome::Unknown, RequestOutcome::Success, std::nullopt, "5igF");
  // settle_outcome names the outcome it expects to find before the one to write. "f" stands at
  // Failed, not Unknown, so nothing matches and the answer is false without an error.
  ASSERT_TRUE(from_failed);
  EXPECT_FALSE(*from_failed);
  auto missing = d.db.record_outcome("nope", RequestOutcome::Failed, "x");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto rows = d.db.list_requests();
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->items.size(), 5u);
  for (const auto& row : rows->items) {
    const auto it = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return row.id == c.id; });
    // Stops the test here when a listed id is not among the cases, because the lines below
    // dereference the iterator.
    ASSERT_NE(it, std::end(cases));
    EXPECT_EQ(row.outcome, it->outcome) << row.id;
    EXPECT_EQ(row.outcome_reason, it->reason) << row.id;
    // The JSON form carries both and reads back the same.
    auto back = read_stored_request(write_stored_request(row));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, row);
  }
  // A request without an outcome writes none.
  ASSERT_TRUE(d.db.insert_request("p", "wallet_list", "List wallets"));
  // An unset outcome leaves its key out of the JSON altogether. decided_at and tx_signature behave
  // differently: they are written as null when unset, as the RequestJson test shows.
  auto listed = d.db.list_requests();
  ASSERT_TRUE(listed);
  for (const auto& row : listed->items)
    if (row.id == "p") { EXPECT_EQ(write_stored_request(row).find("outcome"), std::string::npos); }

  // Written through the shell, since the typed calls can only store outcomes of the enum. The row
  // must then move from the readable to the unreadable rows: six rows are stored, so five remain
  // readable.
  d.sql("UPDATE requests SET outcome = 'landed' WHERE id = 'f';");
  auto bad = d.db.list_requests();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->items.size(), 5u);
  ASSERT_EQ(bad->unreadable.size(), 1u);
}

// A file from before outcomes were kept gains the two columns, once; an
// approved request there reads as that build knew it (outcome not
// recorded), a denied one without an outcome.
TEST(Requests, TheOutcomeColumnsAreAddedOnce) {
  // The file is made by the shell before RequestDb sees it, in a schema without the outcome
  // columns. Only RequestDb::open is called afterwards, so it is open that has to bring the table
  // up to date.
  TempDir dir;
  const auto file = dir / "old.db";
  shell(file,
        "CREATE TABLE requests (id TEXT PRIMARY KEY, action TEXT NOT NULL, description TEXT NOT NULL, "
        "status TEXT NOT NULL, received_at TEXT NOT NULL, decided_at TEXT, tx_signature TEXT);"
        "INSERT INTO requests VALUES ('old', 'wallet_send', 'd', 'approved', '2025-01-01T00:00:00+00:00', NULL, NULL),"
        "('no', 'wallet_send', 'd', 'denied', '2024-01-01T00:00:00+00:00', NULL, NULL);");
  // The second run opens a file that already has the columns. SQLite refuses to add a column that
  // exists, so open must notice them; the row checks also show that a second open leaves the data
  // as it was.
  for (int run = 0; run < 2; ++run) {
    auto db = RequestDb::open(file);
    ASSERT_TRUE(db) << db.error().text();
    auto rows = db->list_requests();
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->items.size(), 2u);
    // The list is newest first, so index 0 is the approved row of 2025 and index 1 the denied row
    // of 2024.
    EXPECT_EQ(rows->items[0].outcome, RequestOutcome::NotRecorded);
    EXPECT_FALSE(rows->items[1].outcome);
  }
  EXPECT_EQ(shell(file, "SELECT count(*) FROM pragma_table_info('requests') WHERE name IN ('outcome', 'outcome_reason');"),
            "2\n");
}

// An id names one request for good: while it waits, after it was decided and
// after its row was deleted, a second request with that id is not stored.
TEST(Requests, AnIdIsNeverUsedTwice) {
  MigratedDb d;
  auto first = d.db.insert_request("r1", "wallet_send", "Send 0.003 SOL from 'main' to A");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(*first);
  // Same id, other amount and recipient. If this replaced the waiting row, a user could approve
  // something other than what was shown under the id, so the call reports false and stores
  // nothing.
  auto waiting = d.db.insert_request("r1", "wallet_send", "Send 0.7 SOL from 'main' to B");
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(*waiting);
  ASSERT_TRUE(d.db.delete_request("r1"));
  EXPECT_EQ(d.sql("SELECT count(*) FROM requests;"), "0\n");
  auto after_delete = d.db.insert_request("r1", "wallet_send", "Send 0.7 SOL from 'main' to B");
  ASSERT_TRUE(after_delete);
  // The row is gone by now, so the refusal cannot come from the primary key of requests. The id
  // must be remembered apart from the row, in request_ids.
  EXPECT_FALSE(*after_delete);
  EXPECT_EQ(d.sql("SELECT count(*) FROM requests;"), "0\n");
  // Another id is stored as usual.
  auto other = d.db.insert_request("r2", "wallet_list", "List wallets");
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
  EXPECT_EQ(d.sql("SELECT id, description, status FROM requests;"), "r2|List wallets|pending\n");
}

// A request under a key holds its id while it runs: meanwhile no other
// request gets it, on either path; of concurrent holds of one id exactly one
// is given. Once the hold goes the id is stored, in a moment, and stays used
// (across a restart too); what is still to be stored when the database
// closes is stored before.
TEST(Requests, AHeldIdIsUsedWhileItIsHeldAndStoredAfter) {
  MigratedDb d;
  {
    // The hold belongs to the returned object and lasts until the end of this block. Everything
    // that must see the id as held has to happen inside it.
    auto held = d.db.hold_request_id("k1");
    ASSERT_TRUE(held) << held.error().text();
    ASSERT_TRUE(*held);
    auto again = d.db.hold_request_id("k1");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto waiting = d.db.insert_request("k1", "wallet_list", "List wallets");
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(*waiting);
    // Stored only once the request is over.
    EXPECT_EQ(d.sql("SELECT count(*) FROM request_ids WHERE id = 'k1';"), "0\n");
  }
  // Polls because the id is written some time after the hold is released, not by the release
  // itself. 2000 rounds with 5 ms of sleep give it at least 10 seconds before the helper returns
  // false. Output other than "1\n" counts as not yet stored.
  const auto stored = [&](const char* id) {
    for (int i = 0; i < 2000; ++i) {
      if (d.sql(std::string("SELECT count(*) FROM request_ids WHERE id = '") + id + "';") == "1\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  EXPECT_TRUE(stored("k1"));
  // With the id stored and no hold left, the refusal now rests on request_ids alone. Both paths
  // are asked again, since either could bring the id back into use.
  auto after = d.db.hold_request_id("k1");
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  auto row = d.db.insert_request("k1", "wallet_list", "List wallets");
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);
  // An id the approval path stored is never held.
  ASSERT_TRUE(d.db.insert_request("a1", "wallet_list", "List wallets"));
  auto stored_one = d.db.hold_request_id("a1");
  ASSERT_TRUE(stored_one);
  EXPECT_FALSE(*stored_one);

  // Sixteen threads hold one id at once: one gets it.
  std::atomic<int> given{0};
  // The counter is atomic because several threads may reach the increment together.
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      auto h = d.db.hold_request_id("k2");
      if (h && *h) ++given;
      // Keeps a hold that was given alive for a moment, so that the other threads meet it while it
      // is in force. A thread that starts later is refused as well, because the id stays used
      // after the release.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
  // Joining comes first: the count is final only when all sixteen threads have ended, and
  // destroying a thread that is still joinable ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(given, 1);
  EXPECT_TRUE(stored("k2"));

  // Let go just before the database closes: stored all the same.
  TempDir dir;
  const auto file = dir / "zazu.db";
  {
    auto db = RequestDb::open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(run_all_migrations(db->pool()));
    // h is declared after db and so is destroyed before it: the hold is released first and the
    // database closes right after. That leaves the shortest possible time for the id to be
    // written.
    auto h = db->hold_request_id("last");
    ASSERT_TRUE(h && *h);
  }
  // Read once, without polling. The database is closed at this point, so an id that is not in the
  // file now will not arrive later.
  EXPECT_EQ(shell(file, "SELECT id FROM request_ids;"), "last\n");
}

// A file written before the table of used ids: its stored requests' ids count
// as used once it is opened, and only the first start copies them.
TEST(Requests, OldFilesKeepTheIdsOfTheirRequests) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  // This schema has no request_ids table and one request already in it. Its id has to be taken
  // over from the requests table when the file is opened and migrated.
  shell(file,
        "CREATE TABLE requests (id TEXT PRIMARY KEY, action TEXT NOT NULL, description TEXT NOT NULL, "
        "status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'denied')), received_at TEXT NOT NULL, "
        "decided_at TEXT, tx_signature TEXT);"
        "INSERT INTO requests VALUES ('old', 'wallet_send', 'd', 'approved', '2025-01-01T00:00:00+00:00', NULL, NULL);");
  {
    auto db = RequestDb::open(file);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(run_all_migrations(db->pool()));
    // The row is deleted so that the primary key can no longer refuse the id. The insert that
    // follows is turned down only if the id was copied before the delete.
    ASSERT_TRUE(db->delete_request("old"));
    auto again = db->insert_request("old", "wallet_send", "other");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
  EXPECT_EQ(shell(file, "SELECT id FROM request_ids;"), "old\n");
  // A later start copies nothing again and forgets nothing.
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(run_all_migrations(db->pool()));
  // The copied id is still there, and the deleted request has not come back.
  EXPECT_EQ(shell(file, "SELECT id FROM request_ids; SELECT count(*) FROM requests;"), "old\n0\n");
}

// At start, requests of an earlier run that still wait are denied, decided
// now, with the reason; decided ones keep their decision.
TEST(Requests, DenyAllPendingMarksOnlyWaitingRows) {
  MigratedDb d;
  // Two waiting rows and one that was decided long before the test runs. The old decision time of
  // "a" makes it visible if the denial touches more than the pending rows.
  d.sql(
      "INSERT INTO requests (id, action, description, status, received_at, decided_at) VALUES "
      "('p1', 'wallet_send', 'send', 'pending', '2025-01-01T10:00:00+00:00', NULL),"
      "('p2', 'wallet_list', 'list', 'pending', '2025-01-01T10:00:01+00:00', NULL),"
      "('a', 'wallet_send', 'send', 'approved', '2025-01-01T09:00:00+00:00', '2025-01-01T09:00:05+00:00');");
  auto denied = d.db.deny_all_pending("closed when the daemon stopped");
  ASSERT_TRUE(denied) << denied.error().text();
  // The ids are sorted first, so the test does not depend on the order in which they are returned.
  std::sort(denied->begin(), denied->end());
  EXPECT_EQ(*denied, (std::vector<std::string>{"p1", "p2"}));
  auto rows = d.db.list_requests();
  ASSERT_TRUE(rows);
  for (const auto& r : rows->items) {
    ASSERT_TRUE(r.decided_at) << r.id;
    if (r.id == "a") {
      EXPECT_EQ(r.status, RequestStatus::Approved);
      EXPECT_EQ(*r.decided_at, at("2025-01-01T09:00:05Z"));
    } else {
      EXPECT_EQ(r.status, RequestStatus::Denied) << r.id;
      EXPECT_LT(utc_now().seconds - r.decided_at->seconds, 5) << r.id;
      // Closed tells such a request apart from one the user denied: both have the status denied,
      // and only the outcome and its reason say why.
      EXPECT_EQ(r.outcome, RequestOutcome::Closed) << r.id;
      EXPECT_EQ(r.outcome_reason, "closed when the daemon stopped") << r.id;
    }
  }
  // The first call left nothing pending, so the second returns an empty list and not an error. The
  // reason "again" is written nowhere.
  auto none = d.db.deny_all_pending("again");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A row that cannot be read is left out and reported; the others are listed.
TEST(Requests, BadRowsAreLeftOutOfTheList) {
  // Each entry is the SQL for one damaged row and the exact error expected for it. One breaks
  // received_at and the other decided_at, so the message must name the column that could not be
  // read.
  const std::pair<const char*, const char*> rows[] = {
      {"('x', 'a', 'd', 'pending', 'yesterday', NULL)",
       "database error: error occurred while decoding: invalid received_at: input contains invalid characters"},
      {"('x', 'a', 'd', 'pending', '2025-01-01T00:00:00Z', '2025-01-01')",
       "database error: error occurred while decoding: invalid decided_at: premature end of input"},
  };
  for (const auto& [values, text] : rows) {
    // A fresh database for each case, because both damaged rows use the id "x".
    MigratedDb d;
    d.sql(std::string("INSERT INTO requests (id, action, description, status, received_at, decided_at) VALUES "
                      "('ok', 'a', 'd', 'pending', '2025-01-02T00:00:00Z', NULL), ") +
          values + ";");
    auto r = d.db.list_requests();
    ASSERT_TRUE(r) << values;
    ASSERT_EQ(r->items.size(), 1u) << values;
    EXPECT_EQ(r->items[0].id, "ok");
    ASSERT_EQ(r->unreadable.size(), 1u) << values;
    EXPECT_EQ(r->unreadable[0].id, "x");
    EXPECT_EQ(r->unreadable[0].error.text(), text);
  }
  // A status outside the three texts can only come from a file without the CHECK.
  auto conv = to_stored_request(RequestRow{"x", "a", "d", "Approved", "2025-01-01T00:00:00Z", {}, {}, {}, {}});
  // The status texts are matched by case: "Approved" is refused although "approved" would be read.
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().text(), "database error: error occurred while decoding: invalid status: Approved");
}

// ---------------------------------------------------------------- configuration and device

TEST(Config, RowLifecycle) {
  MigratedDb d;
  ConfigDb cfg(d.db.pool());
  // The result has two layers: the outer value says that the query worked, the inner one whether
  // there is a row. An empty table is a success without a row.
  auto none = cfg.get_all();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(cfg.save_settings("{\"x\":1}"));  // no row: nothing stored, still success
  EXPECT_FALSE(*cfg.get_all());

  // The arguments are settings, key bindings and wallet configuration, in that order. The second
  // call replaces all three in the same row, which is why the count stays at 1.
  ASSERT_TRUE(cfg.save_all("{\"a\":1}", "{}", "{\"w\":\"\xC3\xA9\"}"));
  ASSERT_TRUE(cfg.save_all("{\"a\":2}", "{\"k\":[]}", "{}"));
  EXPECT_EQ(d.sql("SELECT count(*) FROM app_config;"), "1\n");
  auto row = cfg.get_all();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, (ConfigRow{"{\"a\":2}", "{\"k\":[]}", "{}"}));

  // Each of the two single saves writes its own column. The key bindings, saved by neither, must
  // still hold what save_all stored.
  ASSERT_TRUE(cfg.save_settings("{\"s\":true}"));
  ASSERT_TRUE(cfg.save_wallet_config("{\"cluster\":\"devnet\"}"));
  EXPECT_EQ(d.sql("SELECT settings_json, keybindings_json, wallet_config_json FROM app_config;"),
            "{\"s\":true}|{\"k\":[]}|{\"cluster\":\"devnet\"}\n");

  // A blob literal. SQLite does not convert a blob to text when it is stored in a text column, so
  // the reader meets a value of the wrong type and must report it instead of returning its bytes
  // as settings.
  d.sql("UPDATE app_config SET settings_json = x'7b7d';");
  auto bad = cfg.get_all();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DbError::Kind::Database);
}

// The first identity stays for good: a second init_device succeeds but changes neither value. The
// seed uses all 64 unsigned bits, while SQLite integers are signed, so UINT64_MAX is stored as -1
// and must come back as UINT64_MAX.
TEST(Device, IdentityIsStoredOnce) {
  MigratedDb d;
  DeviceDb dev(d.db.pool());
  EXPECT_FALSE(*dev.get_device_seed());
  EXPECT_FALSE(*dev.get_device_id());
  ASSERT_TRUE(dev.init_device(UINT64_MAX, "3f2a1c9e-1111-4222-8333-444455556666"));
  ASSERT_TRUE(dev.init_device(7, "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(d.sql("SELECT device_seed, device_id FROM device_info;"), "-1|3f2a1c9e-1111-4222-8333-444455556666\n");
  EXPECT_EQ(*dev.get_device_seed(), UINT64_MAX);
  EXPECT_EQ(*dev.get_device_id(), "3f2a1c9e-1111-4222-8333-444455556666");

  // Damages both values in different ways. The id is still a text but no UUID, which is a Parse
  // error. The seed is a text where a number belongs, which is a Database error.
  d.sql("UPDATE device_info SET device_id = 'not-a-uuid', device_seed = 'x';");
  auto id = dev.get_device_id();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, DbError::Kind::Parse);
  EXPECT_TRUE(id.error().text().starts_with("parse error: invalid device_id uuid: ")) << id.error().text();
  auto seed = dev.get_device_seed();
  ASSERT_FALSE(seed);
  EXPECT_EQ(seed.error().kind, DbError::Kind::Database);
}

// ---------------------------------------------------------------- wallets

namespace {
// Gives every field a value that would show a loss on the way through the file: a time with
// microseconds and a balance of UINT64_MAX - 1, which does not fit a signed integer and is stored
// as -2. Tests that store two wallets must pass another name, because a taken name is refused.
zazu_wallet::Wallet sample_wallet(const char* id, const char* address, const char* name = "main") {
  zazu_wallet::Wallet w;
  w.id = id;
  w.name = name;
  w.network = zazu_wallet::Network::Solana;
  w.public_address = address;
  w.private_key_hash = std::string(64, 'a');
  w.created_at = at("2025-05-06T07:08:09.123456Z");
  w.balance = UINT64_MAX - 1;
  w.protection_level = zazu_wallet::ProtectionLevel::Password;
  w.unlock_timeout_secs = 300;
  w.auto_refresh_secs = 60;
  w.pinned = true;
  return w;
}
// The ciphertext contains 0 and 255, so the comparison fails if the blob is handled as a
// zero-terminated string. The salt has 16 bytes and the nonce 12, the lengths the shell reads
// back.
zazu_wallet::EncryptedWallet sample_secrets(const char* id) {
  return {id, {1, 2, 3, 0, 255}, std::vector<std::uint8_t>(16, 7), std::vector<std::uint8_t>(12, 9)};
}
// Both are well-formed UUIDs, since the row conversion refuses anything else. They differ from the
// first character on, so the prefix "1111" can only mean the first.
constexpr const char* kW1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kW2 = "22222222-2222-4222-8222-222222222222";

// Stores a wallet as the daemon does, its name free.
std::expected<void, DbError> store_wallet(const WalletDb& wdb, const zazu_wallet::Wallet& w,
                                          const zazu_wallet::EncryptedWallet& secrets) {
  // Three results are possible: an error, an empty optional when the wallet was stored, or a value
  // when the name is taken. The last is not an error of the call, so it is checked separately and
  // fails the test.
  auto r = wdb.insert_wallet_if_name_free(w, secrets);
  if (!r) return std::unexpected(std::move(r.error()));
  EXPECT_EQ(*r, std::nullopt) << "the name " << w.name << " is taken";
  return {};
}
}  // namespace

// Checks a new wallet from both sides: the shell shows what is really in the two tables, and
// reading back through the handle and the row conversion must give the records that went in.
TEST(Wallets, InsertStoresBothRowsAsTheShellSeesThem) {
  MigratedDb d;
  WalletDb wdb(d.db.pool());
  ASSERT_TRUE(store_wallet(wdb, sample_wallet(kW1, "Addr1"), sample_secrets(kW1)));
  EXPECT_EQ(d.sql("SELECT id, network, created_at, balance, protection_level, quote(custom_cluster), "
                  "quote(custom_rpc_url), quote(key_file_path), pinned FROM wallets;"),
            std::string(kW1) + "|solana|2025-05-06T07:08:09.123456+00:00|-2|password|NULL|NULL|NULL|1\n");
  EXPECT_EQ(d.sql("SELECT wallet_id, hex(encrypted_blob), length(salt), length(nonce) FROM wallet_secrets;"),
            std::string(kW1) + "|01020300FF|16|12\n");

  auto back = wdb.get_encrypted_secrets(kW1);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, sample_secrets(kW1));
  // A wallet without secrets is an empty optional inside a successful result, not an error.
  EXPECT_FALSE(*wdb.get_encrypted_secrets(kW2));

  // Reading the row back through the conversion gives the same record.
  auto w = d.db.pool().with([](Connection& c) -> std::expected<zazu_wallet::Wallet, DbError> {
    // kWalletColumns goes with read_wallet_row, so the select must use that list. The statement
    // has to be stepped onto the row before any column can be read.
    auto st = c.prepare("SELECT " + std::string(kWalletColumns) + " FROM wallets");
    if (!st) return std::unexpected(st.error());
    (void)st->step();
    auto row = read_wallet_row(*st);
    if (!row) return std::unexpected(row.error());
    return to_wallet(std::move(*row));
  });
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(*w, sample_wallet(kW1, "Addr1"));
}

// The wallet and its secrets are stored together or not at all. Each insert here breaks one
// uniqueness rule, and the counts at the end show that neither left a row in either table.
TEST(Wallets, FailedSecretsInsertLeavesNoWallet) {
  MigratedDb d;
  WalletDb wdb(d.db.pool());
  ASSERT_TRUE(store_wallet(wdb, sample_wallet(kW1, "Addr1"), sample_secrets(kW1)));
  // The secrets key is taken: the second wallet's row must not stay behind.
  auto dup = wdb.insert_wallet_if_name_free(sample_wallet(kW2, "Addr2", "second"), sample_secrets(kW1));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, DbError::Kind::Database);
  // Same address: refused by its uniqueness.
  auto addr = wdb.insert_wallet_if_name_free(sample_wallet(kW2, "Addr1", "third"), sample_secrets(kW2));
  // This insert brings its own secrets key and a free name, so the address is the only conflict
  // left, and the message must name that column.
  ASSERT_FALSE(addr);
  EXPECT_NE(addr.error().text().find("UNIQUE constraint failed: wallets.public_address"), std::string::npos);
  EXPECT_EQ(d.sql("SELECT count(*) FROM wallets; SELECT count(*) FROM wallet_secrets;"), "1\n1\n");
}

// A balance comes with the time it was read, which stays empty until the first update_balance. For
// an id that is not stored, the updates succeed without effect and stored_balance finds no row.
TEST(Wallets, UpdatesAndMissingRows) {
  MigratedDb d;
  WalletDb wdb(d.db.pool());
  ASSERT_TRUE(store_wallet(wdb, sample_wallet(kW1, "Addr1"), sample_secrets(kW1)));
  // Never read from the chain: no read time.
  auto unread = wdb.stored_balance(kW1);
  ASSERT_TRUE(unread && *unread);
  EXPECT_FALSE((*unread)->read_at);
  // Taken before the update, so the stored time can be checked between two clock readings. This
  // also needs the time to be kept finely enough: one cut down to whole seconds could fall below
  // this value.
  const auto before = zazu_base::utc_now();
  ASSERT_TRUE(wdb.update_balance(kW1, 1'500'000'000));
  ASSERT_TRUE(wdb.update_wallet_pinned(kW1, false));
  EXPECT_EQ(d.sql("SELECT balance, pinned FROM wallets;"), "1500000000|0\n");
  // The balance stored with the time it was read.
  auto read = wdb.stored_balance(kW1);
  ASSERT_TRUE(read && *read && (*read)->read_at);
  EXPECT_GE(*(*read)->read_at, before);
  EXPECT_LE(*(*read)->read_at, zazu_base::utc_now());
  EXPECT_TRUE(wdb.update_balance(kW2, 1));
  EXPECT_TRUE(wdb.update_wallet_pinned(kW2, true));
  auto missing = wdb.stored_balance(kW2);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Walks one wallet through its life while a second one stands beside it. The second has to be left
// alone by every change, and the last counts show that its row and its secrets are still there.
TEST(Wallets, LookupsRenameSettingsProtectionAndDelete) {
  MigratedDb d;
  WalletDb wdb(d.db.pool());
  ASSERT_TRUE(store_wallet(wdb, sample_wallet(kW1, "Addr1"), sample_secrets(kW1)));
  auto second = sample_wallet(kW2, "Addr2");
  // The name is the four characters k, _, % and \. The first two of the special ones are wildcards
  // in SQL LIKE, and the backslash is a usual escape character, so a lookup that built its pattern
  // without escaping would match wrongly.
  second.name = "k_%\\";
  // A day later than the first wallet, so the order of list_wallets, newest first, is certain: kW2
  // comes before kW1.
  second.created_at = at("2025-05-07T00:00:00Z");
  ASSERT_TRUE(store_wallet(wdb, second, sample_secrets(kW2)));
  auto ids = [](const std::expected<WalletRows, DbError>& r) {
    std::vector<std::string> out;
    for (const auto& w : r->items) out.push_back(w.id);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(wdb.list_wallets()), (V{kW2, kW1}));
  EXPECT_EQ(ids(wdb.wallet_by_id(kW1)), V{kW1});
  // wallet_by_id takes the whole id only; the same text finds the wallet through wallets_matching,
  // which accepts a prefix.
  EXPECT_EQ(ids(wdb.wallet_by_id("1111")), V{});
  // Candidates of a reference: id, name, id prefix (pattern characters taken literally).
  EXPECT_EQ(ids(wdb.wallets_matching("1111")), V{kW1});
  EXPECT_EQ(ids(wdb.wallets_matching("main")), V{kW1});
  EXPECT_EQ(ids(wdb.wallets_matching("k_%\\")), V{kW2});
  // As an unescaped pattern this would match every id. Taken literally it is neither a name nor
  // the start of an id, so nothing is found.
  EXPECT_EQ(ids(wdb.wallets_matching("%")), V{});
  EXPECT_EQ(ids(wdb.wallets_matching("_")), V{});
  // "k_" is the beginning of the second wallet's name, yet it finds nothing: ids match by prefix,
  // names only as a whole.
  EXPECT_EQ(ids(wdb.wallets_matching("k_")), V{});

  auto renamed = wdb.rename_wallet_if_name_free(kW1, "renamed");
  ASSERT_TRUE(renamed);
  // An empty optional means that the wallet was renamed; a value would mean that the name is
  // taken, as with the insert.
  EXPECT_EQ(*renamed, std::nullopt);
  ASSERT_TRUE(wdb.update_wallet_settings(kW1, "devnet", std::nullopt, 45));
  auto fresh = sample_secrets(kW1);
  fresh.ciphertext = {9, 9};
  ASSERT_TRUE(wdb.change_protection(kW1, zazu_wallet::ProtectionLevel::KeyFile, "/k", fresh));
  EXPECT_EQ(d.sql("SELECT name, custom_cluster, quote(custom_rpc_url), auto_refresh_secs, protection_level, "
                  "key_file_path FROM wallets WHERE id = '" + std::string(kW1) + "';"),
            "renamed|devnet|NULL|45|keyfile|/k\n");
  EXPECT_EQ(**wdb.get_encrypted_secrets(kW1), fresh);

  // A failing secrets update leaves the protection level as it was.
  d.sql("CREATE TRIGGER no_secrets BEFORE UPDATE ON wallet_secrets BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The trigger makes the write to wallet_secrets fail. The wallet must then still say keyfile and
  // /k: a row that said password beside secrets made for a key file could not be unlocked
  // properly.
  auto refused = wdb.change_protection(kW1, zazu_wallet::ProtectionLevel::Password, std::nullopt, sample_secrets(kW1));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("refused"), std::string::npos) << refused.error().text();
  EXPECT_EQ(d.sql("SELECT protection_level, key_file_path FROM wallets WHERE id = '" + std::string(kW1) + "';"),
            "keyfile|/k\n");

  // Deleting a wallet takes its secrets with it; a missing id is no error.
  ASSERT_TRUE(wdb.delete_wallet(kW1));
  // The second call finds nothing to delete and still succeeds.
  ASSERT_TRUE(wdb.delete_wallet(kW1));
  EXPECT_EQ(d.sql("SELECT count(*) FROM wallets; SELECT count(*) FROM wallet_secrets;"), "1\n1\n");
}

TEST(Wallets, UnreadableRowsAreListedApart) {
  MigratedDb d;
  WalletDb wdb(d.db.pool());
  ASSERT_TRUE(store_wallet(wdb, sample_wallet(kW1, "Addr1"), sample_secrets(kW1)));
  ASSERT_TRUE(store_wallet(wdb, sample_wallet(kW2, "Addr2", "second"), sample_secrets(kW2)));
  // Two wallets of one name, as builds before names were kept once stored them.
  d.sql("UPDATE wallets SET name = 'main', network = 'dogecoin' WHERE id = '" + std::string(kW2) + "';");
  // Each of the three lookups has to report the row it cannot convert, with its id. If one dropped
  // it silently, a wallet would disappear from view without any sign.
  for (const auto& rows : {wdb.list_wallets(), wdb.wallets_matching("main"), wdb.wallet_by_id(kW2)}) {
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->unreadable.size(), 1u);
    EXPECT_EQ(rows->unreadable[0].id, kW2);
    EXPECT_NE(rows->unreadable[0].error.text().find("invalid network"), std::string::npos);
  }
  EXPECT_EQ(wdb.list_wallets()->items.size(), 1u);
}

// A listing reads every row as read_wallet_row + to_wallet read it, whatever
// is stored: the usual form, optional columns set, empty and non-ASCII texts,
// the lenient names, an upper-case id without hyphens, another offset, and
// values that are refused (wrong type, NULL, unknown network).
TEST(Wallets, ListingReadsEveryStoredFormAsTheRowConversionDoes) {
  MigratedDb d;
  WalletDb wdb(d.db.pool());
  // Each entry is an id and the assignments applied to its row after it is stored; an empty text
  // leaves the row as it is. The first six must be readable and the last six refused.
  const std::pair<const char*, const char*> rows[] = {
      {"10000000-0000-4000-8000-000000000001", ""},
      {"10000000-0000-4000-8000-000000000002",
       "custom_cluster = 'devnet', custom_rpc_url = 'http://127.0.0.1:1/\"x\"', key_file_path = '/k \xc3\xa9', "
       "name = ''"},
      {"10000000-0000-4000-8000-000000000003", "network = 'SOL', protection_level = 'pin'"},
      {"10000000-0000-4000-8000-000000000004", "created_at = '2025-01-01T02:00:00+02:00', pinned = 0"},
      {"10000000000040008000000000000005", "protection_level = 'keyfile', network = 'ethereum'"},
      {"AAAAAAAA-0000-4000-8000-000000000006", ""},
      {"10000000-0000-4000-8000-000000000007", "network = 'dogecoin'"},
      {"10000000-0000-4000-8000-000000000008", "balance = 'many'"},
      {"10000000-0000-4000-8000-000000000009", "balance = NULL"},
      {"10000000-0000-4000-8000-00000000000a", "name = x'41'"},
      {"10000000-0000-4000-8000-00000000000b", "custom_cluster = x'41'"},
      {"10000000-0000-4000-8000-00000000000c", "id = 'not an id'"},
  };
  int n = 0;
  for (const auto& [id, change] : rows) {
    // The address also serves as the name. Both are new for each row, so the insert finds the name
    // free and the update changes this row alone.
    const std::string address = "Addr" + std::to_string(++n);
    ASSERT_TRUE(store_wallet(wdb, sample_wallet(id, address.c_str(), address.c_str()), sample_secrets(id)));
    if (*change) d.sql("UPDATE wallets SET " + std::string(change) + " WHERE public_address = '" + address + "';");
  }

  std::vector<zazu_wallet::Wallet> wallets;
  std::vector<std::pair<std::string, std::string>> refused;
  auto walked = d.db.pool().with([&](Connection& c) -> std::expected<void, DbError> {
    // Uses the order that list_wallets promises, newest first, because the two results are
    // compared position by position further down.
    auto st = c.prepare("SELECT " + std::string(kWalletColumns) + " FROM wallets ORDER BY created_at DESC");
    if (!st) return std::unexpected(st.error());
    while (*st->step()) {
      auto row = read_wallet_row(*st);
      // A row that cannot even be read has no id to report, so an empty one is noted. The listing
      // is expected to do the same.
      if (!row) {
        refused.emplace_back("", row.error().text());
        continue;
      }
      // The id is copied before the row is moved into to_wallet. A refusal returns only an error,
      // and the id would be lost with the row.
      const std::string row_id = row->id;
      auto w = to_wallet(std::move(*row));
      if (w) wallets.push_back(std::move(*w));
      else refused.emplace_back(row_id, w.error().text());
    }
    return {};
  });
  ASSERT_TRUE(walked);
  // Six readable and six refused make up the twelve rows. Without these counts, a conversion that
  // accepted too much or too little would go unnoticed as long as the listing did the same.
  ASSERT_EQ(wallets.size(), 6u);
  ASSERT_EQ(refused.size(), 6u);

  auto listed = wdb.list_wallets();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->items, wallets);
  ASSERT_EQ(listed->unreadable.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(listed->unreadable[i].id, refused[i].first);
    EXPECT_EQ(listed->unreadable[i].error.text(), refused[i].second);
  }
}

// Calls the conversions directly, without a database. A stored balance of -1 reads as UINT64_MAX,
// any pinned value other than zero, here 2, is true, and 02:00 at +02:00 becomes midnight UTC.
TEST(Wallets, RowConversionChecks) {
  const WalletRow good{kW1, "n", "solana", "a", "h", "2025-01-01T02:00:00+02:00", -1, "password", 300,
                       {},  {},  0,        {},  2};
  auto w = to_wallet(good);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->pinned);
  EXPECT_EQ(w->balance, UINT64_MAX);
  EXPECT_EQ(w->created_at, at("2025-01-01T00:00:00Z"));
  // Texts are read with the lenient parsers.
  auto sol = good;
  sol.network = "SOL";
  sol.protection_level = "pin";
  EXPECT_TRUE(to_wallet(sol));

  struct Case {
    // A plain function pointer is enough, because the lambdas below capture nothing and convert to
    // it.
    void (*change)(WalletRow&);
    const char* prefix;
  };
  const Case cases[] = {
      {[](WalletRow& r) { r.id = ""; }, "invalid uuid: "},
      {[](WalletRow& r) { r.network = "dogecoin"; }, "invalid network: unknown network: dogecoin"},
      {[](WalletRow& r) { r.created_at = "now"; }, "invalid created_at: "},
      {[](WalletRow& r) { r.protection_level = "key file"; },
       "invalid protection_level: unknown protection level: key file"},
      // The first failing check wins.
      {[](WalletRow& r) { r.network = "x", r.id = "y"; }, "invalid uuid: "},
  };
  for (const auto& c : cases) {
    // Starts from a new copy of the good row each time, so that a case breaks only the fields it
    // names.
    auto row = good;
    c.change(row);
    auto r = to_wallet(row);
    ASSERT_FALSE(r) << c.prefix;
    // Only the beginning is compared, since some of the messages go on with the parser's own
    // words, which are not fixed here.
    EXPECT_TRUE(r.error().text().starts_with(std::string("database error: error occurred while decoding: ") +
                                             c.prefix))
        << r.error().text();
  }
  auto enc = to_encrypted_wallet(EncryptedWalletRow{"nope", {}, {}, {}});
  // The secrets row has its own check of the id, and its message says wallet_id where the wallet
  // row says uuid.
  ASSERT_FALSE(enc);
  EXPECT_TRUE(enc.error().text().starts_with("database error: error occurred while decoding: invalid wallet_id: "));
}

// ---------------------------------------------------------------- contacts, history, sessions

TEST(Contacts, ListedByNameInByteOrder) {
  MigratedDb d;
  AddressBookDb ab(d.db.pool());
  EXPECT_TRUE(ab.list_all()->empty());
  // Inserted out of order, so a listing by row id would fail. The network is not given, and
  // Alice's row below shows that it is then "solana".
  d.sql("INSERT INTO address_book (name, address, memo, created_at) VALUES ('bob', 'A1', NULL, 10), "
        "('Alice', 'A2', 'friend', 20), ('carol', 'A3', NULL, 30), ('Bob', 'A4', NULL, 40);");
  auto rows = ab.list_all();
  ASSERT_TRUE(rows);
  std::vector<std::string> names;
  for (const auto& r : *rows) names.push_back(r.name);
  // Bytes are compared, not letters: 'A' is 65, 'B' 66, 'b' 98 and 'c' 99. "Bob" therefore comes
  // before "bob", and both come between "Alice" and "carol".
  EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Bob", "bob", "carol"}));
  EXPECT_EQ((*rows)[0], (AddressBookRow{2, "Alice", "A2", "solana", "friend", 20}));
  EXPECT_FALSE((*rows)[2].memo);
}

namespace {
// Stores one row as a read of the chain stores it.
std::expected<void, DbError> store_row(const TransactionDb& tx, const TransactionRow& row) {
  // Wraps the row in a read that neither fills a gap nor leaves one. The address and the network
  // are passed separately, because store_read takes them from its arguments.
  return tx.store_read(row.wallet_address, row.network, HistoryRead{.rows = {row}});
}
}  // namespace

// Rows are found by the exact address, so "W" and "w" are two histories. The inserts name no
// network, which is why they are asked for under the empty one.
TEST(History, PagesNewestSlotFirst) {
  MigratedDb d;
  TransactionDb tx(d.db.pool());
  d.sql("INSERT INTO transaction_history (signature, wallet_address, slot, success, direction, fetched_at) VALUES "
        "('s1', 'W', 100, 1, 'sent', 5), ('s2', 'W', 200, 2, 'received', 5), ('s3', 'w', 300, 0, 'sent', 5);"
        "UPDATE transaction_history SET amount = 42, swap_platform = 'jupiter', input_amount = -1 "
        "WHERE signature = 's1';");
  auto page = tx.get_by_address("W", "", 200, 0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].signature, "s2");
  EXPECT_TRUE((*page)[0].success);  // stored 2
  EXPECT_EQ((*page)[1].amount, 42);
  EXPECT_EQ((*page)[1].swap_platform, "jupiter");
  EXPECT_EQ((*page)[1].input_amount, -1);
  EXPECT_FALSE((*page)[1].timestamp);
  // The last two arguments are the limit and the offset. A limit of 0 and an offset past the two
  // rows both give an empty page, not an error; limit 1 with offset 1 gives the second newest row.
  EXPECT_TRUE(tx.get_by_address("W", "", 0, 0)->empty());
  EXPECT_TRUE(tx.get_by_address("W", "", 10, 2)->empty());
  EXPECT_EQ(tx.get_by_address("W", "", 1, 1)->at(0).signature, "s1");
  EXPECT_FALSE((*tx.get_by_address("w", "", 10, 0))[0].success);
  EXPECT_EQ(*tx.newest("W", ""), (HistoryMark{"s2", 200}));
  EXPECT_FALSE(*tx.newest("nobody", ""));

  d.sql("UPDATE transaction_history SET direction = NULL WHERE signature = 's1';");  // NOT NULL blocks this
  d.sql("UPDATE transaction_history SET slot = 'high' WHERE signature = 's1';");
  // One unreadable row fails the whole page. Requests and wallets are listed differently: there
  // the bad row is set aside and the others are returned.
  auto bad = tx.get_by_address("W", "", 10, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "database error: error occurred while decoding column \"slot\": expected INTEGER, found TEXT");
}

// One transaction between two of the user's wallets is kept for each; a row
// stored again replaces its own wallet's row only.
TEST(History, StoredPerWalletAddress) {
  MigratedDb d;
  TransactionDb tx(d.db.pool());
  TransactionRow r;
  r.signature = "sig";
  r.wallet_address = "A";
  r.slot = 9;
  r.direction = "sent";
  r.amount = 400;
  r.timestamp = 1700000000;
  r.fetched_at = 1;
  r.network = "devnet";
  ASSERT_TRUE(store_row(tx, r));
  auto to_b = r;
  to_b.wallet_address = "B";
  to_b.direction = "received";
  ASSERT_TRUE(store_row(tx, to_b));
  // The changed fetch time shows which version is kept. The row for A must hold 2 afterwards and
  // still be the only one, while the row for B keeps 1.
  r.fetched_at = 2;
  ASSERT_TRUE(store_row(tx, r));
  auto a = tx.get_by_address("A", "devnet", 10, 0);
  auto b = tx.get_by_address("B", "devnet", 10, 0);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 1u);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*a)[0], r);
  EXPECT_EQ((*b)[0], to_b);
}

// A history is kept per network: the same signature on two networks is
// two rows, each network answers its own. Rows stored before networks were
// kept are given one network (the wallet's at the daemon's start), with a gap
// below the oldest of them; a read's rows and gaps are stored together.
TEST(History, KeptPerNetworkWithItsGaps) {
  MigratedDb d;
  TransactionDb tx(d.db.pool());
  d.sql("INSERT INTO transaction_history (signature, wallet_address, slot, direction, fetched_at) VALUES "
        "('old1', 'W', 10, 'sent', 1), ('old2', 'W', 20, 'received', 1), ('dup', 'W', 30, 'sent', 1);");
  TransactionRow dup;
  dup.signature = "dup";
  dup.wallet_address = "W";
  dup.slot = 30;
  // Spelled unlike the 'sent' of the row that has no network yet, so that it can be seen below
  // which copy of "dup" survives the move.
  dup.direction = "Received";
  dup.network = "devnet";
  ASSERT_TRUE(store_row(tx, dup));
  dup.network = "mainnet";
  ASSERT_TRUE(store_row(tx, dup));
  EXPECT_EQ(tx.get_by_address("W", "mainnet", 10, 0)->size(), 1u);
  EXPECT_EQ(tx.get_by_address("W", "devnet", 10, 0)->size(), 1u);

  auto moved = tx.assign_network("W", "devnet");
  ASSERT_TRUE(moved);
  // Three rows had no network. old1 and old2 are moved; "dup" already has a devnet row, which
  // stays as it is, and the copy without a network goes away, so it is not counted.
  EXPECT_EQ(*moved, 2u);  // the devnet copy of "dup" is kept once
  auto dev = tx.get_by_address("W", "devnet", 10, 0);
  ASSERT_TRUE(dev);
  std::vector<std::string> sigs;
  for (const auto& r : *dev) sigs.push_back(r.signature);
  EXPECT_EQ(sigs, (std::vector<std::string>{"dup", "old2", "old1"}));
  EXPECT_EQ((*dev)[0].direction, "Received");
  EXPECT_TRUE(tx.get_by_address("W", "", 10, 0)->empty());
  // old1 at slot 10 is the oldest row that was moved, and nothing is known below it. The gap
  // therefore starts there and has no lower end. Mainnet was not assigned anything and has no gap.
  EXPECT_EQ(*tx.gaps("W", "devnet"), (std::vector<HistoryGap>{{HistoryMark{"old1", 10}, std::nullopt}}));
  EXPECT_TRUE(tx.gaps("W", "mainnet")->empty());
  EXPECT_EQ(*tx.assign_network("W", "devnet"), 0u);
  EXPECT_EQ(*tx.newest("W", "devnet"), (HistoryMark{"dup", 30}));
  // The row of the mark is counted too: old2 is the middle one of the three rows, so the answer is
  // 2.
  EXPECT_EQ(*tx.rows_through("W", "devnet", HistoryMark{"old2", 20}), 2u);

  // A read into the gap: its rows, the gap it filled gone and the one left kept.
  HistoryRead read;
  // The address and the network are left unset here. The checks after the store find the row under
  // "W" and "devnet", so store_read has filled them in.
  TransactionRow row;
  row.signature = "older";
  row.slot = 5;
  row.direction = "Sent";
  read.rows.push_back(row);
  // A gap is named by the signature at its upper end. The read went down from old1 and stopped at
  // slot 5, so the old gap goes and one below "older" takes its place.
  read.filled = "old1";
  read.left = HistoryGap{HistoryMark{"older", 5}, std::nullopt};
  ASSERT_TRUE(tx.store_read("W", "devnet", read));
  EXPECT_EQ(tx.get_by_address("W", "devnet", 10, 0)->back().signature, "older");
  EXPECT_EQ(tx.get_by_address("W", "devnet", 10, 0)->back().network, "devnet");
  EXPECT_EQ(*tx.gaps("W", "devnet"), (std::vector<HistoryGap>{{HistoryMark{"older", 5}, std::nullopt}}));
  // A read that fails stores nothing.
  read.rows[0].signature = "never";
  d.sql("CREATE TRIGGER refuse BEFORE INSERT ON transaction_history WHEN NEW.signature = 'never' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Set up so that a success would remove the last gap and leave none. The gap that is still there
  // after the refused insert shows that rows and gaps change in one transaction.
  read.filled = "older";
  read.left.reset();
  EXPECT_FALSE(tx.store_read("W", "devnet", read));
  EXPECT_EQ(tx.gaps("W", "devnet")->size(), 1u);
}

// A session is stored under its topic, and saving the same topic again replaces the row. The three
// sessions differ in expiry and creation time, which decide what is listed, in which order, and
// what is pruned.
TEST(Sessions, StoredExactlyAndPruned) {
  MigratedDb d;
  WcSessionDb wc(d.db.pool());
  WcSessionRow s{"topic1", "pair1", {0, 1, 2, 255, 0}, "Dapp", "https://dapp.example", "desc",
                 "[\"https://dapp.example/i.png\"]", "{\"solana\":{\"chains\":[]}}", "selfpk", "peerpk", kW1, "Addr",
                 1000, 10};
  ASSERT_TRUE(wc.save_session(s));
  auto old = s;
  old.topic = "topic0";
  // Exactly the time passed to list_active and prune_expired below, to fix the boundary: a session
  // that expires at 500 is no longer active at 500 and is already pruned then.
  old.expiry = 500;
  old.created_at = 5;
  ASSERT_TRUE(wc.save_session(old));
  auto newer = s;
  newer.topic = "topic2";
  newer.created_at = 20;
  ASSERT_TRUE(wc.save_session(newer));
  EXPECT_EQ(d.sql("SELECT hex(sym_key), peer_icons, namespaces FROM wc_sessions WHERE topic = 'topic1';"),
            "000102FF00|[\"https://dapp.example/i.png\"]|{\"solana\":{\"chains\":[]}}\n");

  auto active = wc.list_active(500);
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 2u);
  // The most recently created session comes first: topic2 was created at 20, topic1 at 10.
  EXPECT_EQ((*active)[0].topic, "topic2");
  EXPECT_EQ((*active)[1], s);
  EXPECT_EQ(*wc.prune_expired(500), 1u);
  EXPECT_EQ(*wc.prune_expired(500), 0u);
  ASSERT_TRUE(wc.delete_session("topic2"));
  ASSERT_TRUE(wc.delete_session("missing"));
  s.peer_name = "Renamed";
  ASSERT_TRUE(wc.save_session(s));  // replaces the row of the same topic
  EXPECT_EQ(d.sql("SELECT topic, peer_name FROM wc_sessions;"), "topic1|Renamed\n");
}

// ---------------------------------------------------------------- JSON forms

TEST(RequestJson, ReadAndWrite) {
  const StoredRequest r{"r1", "wallet_send", "Send 1 SOL", RequestStatus::Approved, at("2025-01-01T10:00:00.5Z"),
                        std::nullopt, "sig", std::nullopt, std::nullopt};
  const std::string text = write_stored_request(r);
  // decided_at is written as null, while the unset outcome and its reason do not appear at all.
  // The time has the same form as in the database.
  EXPECT_EQ(text,
            R"({"id":"r1","action":"wallet_send","description":"Send 1 SOL","status":"approved",)"
            R"("received_at":"2025-01-01T10:00:00.500+00:00","decided_at":null,"tx_signature":"sig"})");
  auto back = read_stored_request(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);

  // decided_at and tx_signature may be missing and read as unset, and the unknown key "extra" is
  // skipped. The time is converted to UTC, from 12:00 at +02:00 to 10:00.
  auto no_decided = read_stored_request(
      R"({"id":"a","action":"b","description":"c","status":"denied","received_at":"2025-01-01T12:00:00+02:00","extra":1})");
  ASSERT_TRUE(no_decided) << no_decided.error().text();
  EXPECT_FALSE(no_decided->decided_at);
  EXPECT_FALSE(no_decided->tx_signature);
  EXPECT_EQ(no_decided->received_at, at("2025-01-01T10:00:00Z"));

  // The array form gives the fields by position. Seven elements are enough, because the two
  // outcome fields at the end may be left out; with five, as in the list below, decided_at and
  // tx_signature are missing too and the array is refused.
  auto arr = read_stored_request(R"(["a","b","c","pending","2025-01-01T00:00:00Z",null,null])");
  ASSERT_TRUE(arr) << arr.error().text();

  const std::pair<const char*, const char*> bad[] = {
      {R"({"id":"a","action":"b","description":"c","status":"pending"})", "missing field `received_at`"},
      {R"({"id":"a","action":"b","description":"c","status":"Pending","received_at":"2025-01-01T00:00:00Z"})",
       "unknown variant `Pending`, expected one of `pending`, `approved`, `denied`"},
      {"7", "invalid type: integer `7`, expected struct StoredRequest"},
      {R"(["a","b","c","pending","2025-01-01T00:00:00Z"])", "invalid length 5, expected struct StoredRequest with 9 elements"},
  };
  for (const auto& [json, text] : bad) {
    auto r2 = read_stored_request(json);
    ASSERT_FALSE(r2) << json;
    // Compares the beginning only, because a position in the input can follow the message.
    EXPECT_TRUE(r2.error().text().starts_with(text)) << r2.error().text();
  }
  auto st = zazu_json::read<RequestStatus>("\"approved\"");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, RequestStatus::Approved);
  // The debug name is the enum's own spelling with a capital letter, unlike the "denied" used in
  // JSON and in the database.
  EXPECT_EQ(debug_name(RequestStatus::Denied), "Denied");
}

// Here a missing created_at reads as 0 and a missing memo as unset, while a missing address is an
// error. An unset memo is written as null, not left out.
TEST(ContactJson, ReadAndWrite) {
  const AddressBookRow row{3, "bob", "Addr", "solana", std::nullopt, 1700000000};
  const std::string text = zazu_json::write(row);
  EXPECT_EQ(text, R"({"id":3,"name":"bob","address":"Addr","network":"solana","memo":null,"created_at":1700000000})");
  EXPECT_EQ(*zazu_json::read<AddressBookRow>(text), row);
  auto no_time = zazu_json::read<AddressBookRow>(R"({"id":1,"name":"a","address":"b","network":"solana"})");
  ASSERT_TRUE(no_time);
  EXPECT_EQ(no_time->created_at, 0);
  EXPECT_FALSE(no_time->memo);
  auto missing = zazu_json::read<AddressBookRow>(R"({"id":1,"name":"a","network":"solana"})");
  ASSERT_FALSE(missing);
  // Column 38 is the closing brace of this text: only at the end of the object is it certain that
  // the field will not come.
  EXPECT_EQ(missing.error().text(), "missing field `address` at line 1 column 38");
  auto dup = zazu_json::read<AddressBookRow>(R"({"id":1,"id":2})");
  ASSERT_FALSE(dup);
  // The second "id" is reported as soon as it is met, before the other missing fields could be
  // noticed.
  EXPECT_TRUE(dup.error().text().starts_with("duplicate field `id`"));
  auto kind = zazu_json::read<AddressBookRow>("true");
  EXPECT_TRUE(kind.error().text().starts_with("invalid type: boolean `true`, expected struct AddressBookRow"));
}
