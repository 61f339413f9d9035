// The schema steps on files written by older builds (fixtures/: the daemon
// and terminal UI of 82515b2 wrote one, as make_older_file.py says; the
// daemon of 38e5b40 with a dapp paired the other, make_older_wc_file.py):
// what that build stored is kept and read as what it knew, and a step cut
// off at any point, or a copy an older run left behind, is completed by the
// next start without losing a row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "core/slk.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "fixture.hpp"

using namespace zazu_db;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

namespace {

namespace fs = std::filesystem;

const fs::path kOlderFile = fs::path(ZAZU_SOURCE_DIR) / "tests/db/fixtures/older-82515b2.db";
// Written by the daemon of 38e5b40 with a dapp paired (make_older_wc_file.py).
const fs::path kOlderWcFile = fs::path(ZAZU_SOURCE_DIR) / "tests/db/fixtures/older-wc-38e5b40.db";
// Written by the daemon of b9a91e4 with a dapp paired, killed between the
// writes of its dapp decisions (make_older_dapp_file.py).
const fs::path kOlderDappFile = fs::path(ZAZU_SOURCE_DIR) / "tests/db/fixtures/older-dapp-b9a91e4.db";

// A copy of the older file to work on.
fs::path older_copy(const TempDir& dir) {
  const fs::path file = dir / "zazu.db";
  fs::copy_file(kOlderFile, file);
  return file;
}

std::expected<void, DbError> run_steps(const fs::path& file, const StepObserver& observe = {}) {
  auto db = RequestDb::open(file, {}, observe);
  if (!db) return std::unexpected(db.error());
  return run_all_migrations(db->pool(), observe);
}

// What the older build stored, as the shell reads it: each table's rows in
// a fixed order, over the columns it had.
constexpr const char* kStored =
    "SELECT id, name, public_address, balance FROM wallets ORDER BY name;"
    "SELECT count(*) FROM wallet_secrets;"
    "SELECT name, amount_used, total_amount FROM slks;"
    "SELECT operation, amount, success, tx_id FROM slk_usage ORDER BY timestamp;"
    "SELECT name, address, memo FROM address_book;"
    "SELECT signature, wallet_address, slot, direction, amount FROM transaction_history "
    "ORDER BY wallet_address, signature;"
    "SELECT id, action, description, status, received_at, decided_at FROM requests ORDER BY received_at;"
    "SELECT count(*) FROM request_ids;";

// The request rows' statuses and outcomes, oldest first.
std::string outcomes(const fs::path& file) {
  return shell(file, "SELECT status, quote(outcome), quote(outcome_reason) FROM requests ORDER BY received_at;");
}

// The whole file as text, for comparing two files that should hold the same.
std::string dump(const fs::path& file) { return shell(file, ".dump"); }

}  // namespace

// The older file: three approved sends that landed (0.25, 0.03 and 4.5 SOL,
// no outcome stored), one denied, one pending; two wallets, a key and its
// uses, a contact, history rows. After the steps every row is there; the
// approved requests read "outcome not recorded", never as interrupted, and
// nothing of that file is left to settle as interrupted. A request this
// build leaves approved without an outcome still is.
TEST(OlderFile, StepsKeepWhatItStoredAndReadItsRequestsAsThatBuildKnewThem) {
  TempDir dir;
  const fs::path file = older_copy(dir);
  const std::string before = shell(file, kStored);
  ASSERT_NE(before.find("Send 4.5 SOL from 'main'"), std::string::npos) << before;
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(shell(file, kStored), before);
  EXPECT_EQ(outcomes(file),
            "approved|'not_recorded'|NULL\napproved|'not_recorded'|NULL\napproved|'not_recorded'|NULL\n"
            "denied|NULL|NULL\npending|NULL|NULL\n");

  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  auto interrupted = db->interrupted_requests();
  ASSERT_TRUE(interrupted);
  EXPECT_TRUE(interrupted->empty()) << interrupted->size() << " of the older build's requests read as interrupted";
  auto listed = db->list_requests();
  ASSERT_TRUE(listed);
  int not_recorded = 0;
  for (const auto& r : listed->items)
    if (r.status == zazu_wallet::RequestStatus::Approved) {
      EXPECT_EQ(r.outcome, RequestOutcome::NotRecorded) << r.id;
      EXPECT_NE(write_stored_request(r).find(R"("outcome":"not_recorded")"), std::string::npos);
      ++not_recorded;
    }
  EXPECT_EQ(not_recorded, 3);
  // Its rows carry none of what a request now carries (wallet, amount,
  // token, recipient): they read without it, and front ends draw no more of
  // them than the name their text quotes.
  EXPECT_EQ(shell(file, "SELECT count(*) FROM requests WHERE wallet_name IS NOT NULL OR amount IS NOT NULL OR token IS "
                        "NOT NULL OR recipient IS NOT NULL OR to_token IS NOT NULL;"),
            "0\n");
  for (const auto& r : listed->items) EXPECT_TRUE(r.facts.empty()) << r.id;
  // Each reads as its first text (what an approval naming no revision
  // stands for).
  for (const auto& r : listed->items) EXPECT_EQ(r.revision, 1u) << r.id;

  // One this build approved and left without an outcome (it stopped while
  // the request ran) is the only one settled as interrupted.
  shell(file,
        "INSERT INTO requests (id, action, description, status, received_at, decided_at) VALUES "
        "('ours', 'wallet_send', 'Send 1 SOL', 'approved', '2030-01-01T00:00:00+00:00', "
        "'2030-01-01T00:00:01+00:00');");
  interrupted = db->interrupted_requests();
  ASSERT_TRUE(interrupted);
  ASSERT_EQ(interrupted->size(), 1u);
  EXPECT_EQ(interrupted->front().id, "ours");
  // The network of a send was not recorded by that build: every row keeps
  // none (its outcome is then settled only by what the chain shows of it,
  // never judged never landed), and none is watched as given back.
  EXPECT_EQ(interrupted->front().genesis, std::nullopt);
  EXPECT_EQ(shell(file,
                  "SELECT count(*) FROM slk_usage WHERE tx_genesis IS NOT NULL OR tx_endpoint IS NOT NULL "
                  "OR given_back_at IS NOT NULL;"
                  "SELECT count(*) FROM requests WHERE tx_genesis IS NOT NULL OR tx_endpoint IS NOT NULL "
                  "OR given_back_at IS NOT NULL;"),
            "0\n0\n");
  // Asked again, a request reads its next revision.
  auto asked = db->ask_again("ours", "Send 1 SOL; also leaves the wallet: rent");
  ASSERT_TRUE(asked && *asked);
  auto ours = db->find_request("ours");
  ASSERT_TRUE(ours && *ours);
  EXPECT_EQ((*ours)->status, zazu_wallet::RequestStatus::Pending);
  EXPECT_EQ((*ours)->revision, 2u);

  // A later start changes nothing.
  const std::string done = dump(file);
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(dump(file), done);
}

// A file may hold two rows with one signature: two equal transfers built
// over one blockhash, which the chain ran once, recorded by a build before
// each transaction had one owner. The step that makes the table of owners
// does not fail on it: each signature belongs to the oldest row that holds
// it (here the key use, older than the two requests given its signature),
// and a later start changes nothing.
TEST(OlderFile, TwoRowsWithOneSignatureGiveItToTheOldest) {
  TempDir dir;
  const fs::path file = older_copy(dir);
  shell(file,
        "UPDATE requests SET tx_signature = (SELECT tx_id FROM slk_usage) "
        "WHERE id IN ('859e753d-63a1-440d-bb61-6e0b971b923f', 'cdcb317b-ec9d-4737-800d-addca4a80491');"
        "UPDATE requests SET tx_signature = 'SigLast' WHERE id = '9edf55e5-eb97-46f1-b8fe-83a08134eb61';");
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(shell(file, "SELECT signature, kind, owner_id FROM transaction_owners ORDER BY signature;"),
            "NaRs989zancKHutysiNyY9s6BhV3Uf7KHmY1eNSHx16oYnGAmUwxpg2qabWBSLpjXkdSq7nX1Joa2yKRv8r78wr|use|"
            "ccbcb23e-6b12-4998-9267-0c31b0e759be\n"
            "SigLast|request|9edf55e5-eb97-46f1-b8fe-83a08134eb61\n");
  const std::string done = dump(file);
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(dump(file), done);
}

// The second of two key uses that shared a signature never had a
// transaction of its own: the step gives the signature to the first. Such a
// use given back as never landed (as a build between those two wrote one,
// before each transaction had one owner) holds nothing back: it is not
// watched, and nothing of the first's transaction is counted twice. A use
// given back with a transaction of its own is held back (the control).
TEST(OlderFile, AUseWithoutATransactionOfItsOwnHoldsNothingBack) {
  TempDir dir;
  const fs::path file = older_copy(dir);
  shell(file,
        "INSERT INTO slk_usage (id, slk_id, timestamp, operation, wallet_id, network, amount, recipient, tx_id, "
        "success, error) SELECT 'second-use', slk_id, '2026-12-16T06:41:00.000000000+00:00', operation, wallet_id, "
        "network, amount, recipient, tx_id, 0, 'the chain ran it once' FROM slk_usage;");
  ASSERT_TRUE(run_steps(file));
  ASSERT_EQ(shell(file, "SELECT kind, owner_id FROM transaction_owners WHERE signature = (SELECT tx_id FROM slk_usage "
                        "WHERE id = 'second-use');"),
            "use|ccbcb23e-6b12-4998-9267-0c31b0e759be\n");
  shell(file,
        "UPDATE slk_usage SET state = 'failed', given_back_at = timestamp, charged_amount = '0.01', "
        "charged_cost = '0.000005' WHERE id = 'second-use';");
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  const std::string key = "dd641010-d876-4ac7-b7cb-03fb8f92bac9";
  const auto now = *zazu_base::parse_rfc3339("2026-12-16T07:00:00Z");
  auto held = db->keys().held_back(now);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_TRUE(held->empty()) << "held back: " << zazu_core::slk::amount_text(held->begin()->second.sol);
  auto of_key = db->keys().held_back(now, key);
  ASSERT_TRUE(of_key);
  EXPECT_TRUE(of_key->empty());
  auto watched = db->keys().uses_given_back(zazu_base::UtcTime{}, now, 32);
  ASSERT_TRUE(watched);
  EXPECT_TRUE(watched->empty());

  // The control: given back with a transaction of its own, it is held back.
  shell(file,
        "UPDATE slk_usage SET tx_id = 'SigOfItsOwn' WHERE id = 'second-use';"
        "INSERT INTO transaction_owners (signature, kind, owner_id) VALUES ('SigOfItsOwn', 'use', 'second-use');");
  held = db->keys().held_back(now, key);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->count(key), 1u);
  EXPECT_EQ(held->at(key).sol, zazu_core::slk::parse_amount("0.010005"));
}

// The key uses of a build before kept no request: they stay without one, and
// a request id asked again finds no use of theirs; a use kept with its
// request is found by it (through its index), as it stands.
TEST(OlderFile, ItsKeyUsesKeepNoRequestAndANewOneIsFoundByItsOwn) {
  TempDir dir;
  const fs::path file = older_copy(dir);
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(shell(file, "SELECT count(*) FROM slk_usage WHERE request_id IS NOT NULL;"), "0\n");
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  auto none = db->keys().use_of_request("ccbcb23e-6b12-4998-9267-0c31b0e759be");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);
  shell(file,
        "INSERT INTO slk_usage (id, slk_id, timestamp, operation, wallet_id, network, amount, recipient, tx_id, "
        "success, error, state, given_back_at, request_id) SELECT 'new-use', slk_id, "
        "'2026-12-16T06:41:00.000000000+00:00', operation, wallet_id, network, amount, recipient, 'SigOfItsOwn', 0, "
        "'found nowhere', 'failed', '2026-12-16T06:42:00.000000000+00:00', 'the-request' FROM slk_usage LIMIT 1;");
  auto found = db->keys().use_of_request("the-request");
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->state, "failed");
  EXPECT_FALSE((*found)->success);
  EXPECT_EQ((*found)->tx_id, "SigOfItsOwn");
  EXPECT_EQ((*found)->error, "found nowhere");
  EXPECT_TRUE((*found)->given_back);
  // A later start changes nothing.
  const std::string done = dump(file);
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(dump(file), done);
}

// The steps killed (as kill -9 would) at every point where one of them
// reports its work, inside its transaction: the next start completes them,
// and the file is then exactly what an uninterrupted run makes of it.
TEST(OlderFile, AStepKilledAnywhereIsCompletedByTheNextStart) {
  TempDir clean_dir;
  const fs::path clean = older_copy(clean_dir);
  std::vector<std::string> reports;
  ASSERT_TRUE(run_steps(clean, [&](const StepProgress& p) { reports.push_back(step_text(p)); }));
  ASSERT_GE(reports.size(), 5u);
  const std::string want = dump(clean);
  for (std::size_t kill_at = 0; kill_at < reports.size(); ++kill_at) {
    SCOPED_TRACE("killed at \"" + reports[kill_at] + "\"");
    TempDir dir;
    const fs::path file = older_copy(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::size_t seen = 0;
      (void)run_steps(file, [&](const StepProgress&) {
        if (seen++ == kill_at) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto again = run_steps(file);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(dump(file), want);
    std::printf("killed at \"%s\", then completed\n", reports[kill_at].c_str());
  }
}

// A pool told to stop (a stop asked while the daemon upgrades at start)
// ends the step under way: the copy of the history rows, stopped after its
// first batch, is rolled back and the steps fail without going on to their
// end; the next start completes them, and the file is then what an
// uninterrupted run makes of it.
TEST(OlderFile, AStepStoppedMidwayIsRolledBackAndCompletedByTheNextStart) {
  constexpr int kRows = 50'000;  // three batches of the copy
  TempDir clean_dir, dir;
  const fs::path clean = older_copy(clean_dir), file = older_copy(dir);
  ASSERT_EQ(zazu_db_test::grow_older_history(clean, kRows), "delete\nwal\n");
  ASSERT_EQ(zazu_db_test::grow_older_history(file, kRows), "delete\nwal\n");
  ASSERT_TRUE(run_steps(clean));
  const std::string want = dump(clean);
  const std::string rows = shell(file, "SELECT count(*) FROM transaction_history;");

  const auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> told;
  const StepObserver observe = [&](const StepProgress& p) {
    told.push_back(step_text(p));
    if (p.what.starts_with("copying the history rows") && p.done > 0) stop->store(true);
  };
  {
    auto db = RequestDb::open(file, PoolOptions{.interrupt = stop}, observe);
    ASSERT_TRUE(db) << db.error().text();
    auto r = run_all_migrations(db->pool(), observe);
    ASSERT_FALSE(r) << "the steps went on to their end: " << told.back();
    std::printf("stopped at \"%s\": %s\n", told.back().c_str(), r.error().text().c_str());
  }
  // The copy's first batch was its last.
  ASSERT_TRUE(told.back().starts_with("copying the history rows")) << told.back();
  EXPECT_TRUE(told.back().ends_with(" (20000 of " + std::to_string(kRows + 8) + " rows)")) << told.back();
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
  EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history;"), rows);
  auto again = run_steps(file);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(dump(file), want);
}

// Copies of the history table an older run left behind (made outside a
// transaction, or whose transaction was never rolled back): one cut short
// beside the table it copies is dropped and the copy made again; a whole
// one whose source was already dropped takes its place. The start goes on
// and no row is lost.
TEST(OlderFile, CopiesOfTheHistoryTableLeftBehindStopNothing) {
  struct Case {
    const char* name;
    std::string left;
  };
  const std::string networked =
      "CREATE TABLE transaction_history_networked (signature TEXT NOT NULL, wallet_address TEXT NOT NULL, "
      "slot INTEGER NOT NULL, timestamp INTEGER, success INTEGER NOT NULL DEFAULT 1, direction TEXT NOT NULL, "
      "amount INTEGER, counterparty TEXT, token_mint TEXT, token_symbol TEXT, memo TEXT, fetched_at INTEGER "
      "NOT NULL, input_mint TEXT, output_mint TEXT, input_amount INTEGER, output_amount INTEGER, swap_platform "
      "TEXT, price_impact TEXT, decimals INTEGER, network TEXT NOT NULL DEFAULT '', PRIMARY KEY (signature, "
      "wallet_address, network));";
  const std::string copy_rows =
      "INSERT INTO transaction_history_networked SELECT signature, wallet_address, slot, timestamp, success, "
      "direction, amount, counterparty, token_mint, token_symbol, memo, fetched_at, input_mint, output_mint, "
      "input_amount, output_amount, swap_platform, price_impact, NULL, '' FROM transaction_history";
  const Case cases[] = {
      {"a half-built copy kept per network", networked + copy_rows + " LIMIT 2;"},
      {"a half-built copy under the newer key", "CREATE TABLE transaction_history_rekeyed (signature TEXT);"},
      {"a whole copy whose source was dropped", networked + copy_rows + "; DROP TABLE transaction_history;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = older_copy(dir);
    const std::string rows = shell(file, "SELECT signature, wallet_address, slot, direction, amount FROM "
                                         "transaction_history ORDER BY wallet_address, signature;");
    ASSERT_EQ(std::count(rows.begin(), rows.end(), '\n'), 8) << rows;
    ASSERT_EQ(shell(file, c.left), "");
    auto r = run_steps(file);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(shell(file, "SELECT signature, wallet_address, slot, direction, amount FROM transaction_history "
                          "ORDER BY wallet_address, signature;"),
              rows);
    EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
    EXPECT_EQ(shell(file, "SELECT count(*) FROM pragma_table_info('transaction_history') WHERE name = 'network';"),
              "1\n");
  }
}

// The dapp requests a build before kept as seen (it answered what it could
// and kept nothing a later run could tell them by) read as answered after
// the steps: no start tells their dapps again. One seen from then on awaits
// its answer, naming the request row it is listed as, until the relay took
// one.
TEST(OlderFile, TheDappRequestsABuildBeforeSawReadAsAnswered) {
  TempDir dir;
  const fs::path file = older_copy(dir);
  shell(file,
        "CREATE TABLE wc_seen_requests (topic TEXT NOT NULL, request_id INTEGER NOT NULL, seen_at INTEGER NOT NULL, "
        "PRIMARY KEY (topic, request_id));"
        "INSERT INTO wc_sessions (topic, pairing_topic, sym_key, peer_name, self_public_key, peer_public_key, wallet_id, "
        "wallet_address, expiry, created_at) VALUES ('t1', 'p1', zeroblob(32), 'dapp', 'a', 'b', 'w1', 'addr', "
        "4102444800, 1700000000);"
        "INSERT INTO wc_seen_requests VALUES ('t1', 1700000000000001, 1700000000), ('t1', 1700000000000002, 1700000001);");
  ASSERT_TRUE(run_steps(file));
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  const WcSessionDb wc(db->pool());
  auto awaiting = wc.awaiting_answers();
  ASSERT_TRUE(awaiting) << awaiting.error().text();
  EXPECT_TRUE(awaiting->empty()) << awaiting->size() << " of the older build's dapp requests await an answer";

  ASSERT_EQ(wc.mark_seen("t1", 1700000000000003, 1700000002), true);
  ASSERT_EQ(wc.mark_seen("t1", 1700000000000001, 1700000002), false);
  EXPECT_EQ(wc.awaiting_answers(), std::vector<WcAwaitedAnswer>({{"t1", 1700000000000003, std::nullopt}}));
  ASSERT_TRUE(wc.link_seen("t1", 1700000000000003, "row-3"));
  EXPECT_EQ(wc.awaiting_answers(), std::vector<WcAwaitedAnswer>({{"t1", 1700000000000003, "row-3"}}));
  ASSERT_TRUE(wc.mark_answered("t1", 1700000000000003));
  EXPECT_EQ(wc.awaiting_answers(), std::vector<WcAwaitedAnswer>{});

  const std::string done = dump(file);
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(dump(file), done);
}

// The file of a build before answers to dapps were kept (38e5b40, as
// make_older_wc_file.py says): a dapp's session, a request it signed and one
// it denied (both answered), and one left waiting when it was killed. After
// the steps every row reads as that build left it: the one left waiting
// still awaits its answer, named by its request row, with no answer kept (it
// is answered as its row says). An answer kept from then on is the one that
// request keeps, another never takes its place, and none is kept for a
// request answered already; a later start changes nothing.
TEST(OlderFile, TheDappRequestsOfABuildBeforeKeptAnswersReadAsItLeftThem) {
  TempDir dir;
  const fs::path file = dir / "zazu.db";
  fs::copy_file(kOlderWcFile, file);
  const std::string stored =
      "SELECT topic, request_id, seen_at, awaiting, listed_as FROM wc_seen_requests ORDER BY request_id;"
      "SELECT topic, peer_name, wallet_address, expiry FROM wc_sessions;"
      "SELECT id, action, status, outcome FROM requests ORDER BY received_at;";
  const std::string before = shell(file, stored);
  ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 8) << before;
  const std::string waiting = shell(file, "SELECT id FROM requests WHERE status = 'pending';");
  ASSERT_EQ(std::count(waiting.begin(), waiting.end(), '\n'), 1) << waiting;
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(shell(file, stored), before);

  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  const WcSessionDb wc(db->pool());
  auto awaiting = wc.awaiting_answers();
  ASSERT_TRUE(awaiting) << awaiting.error().text();
  ASSERT_EQ(awaiting->size(), 1u);
  const WcAwaitedAnswer left = awaiting->front();
  EXPECT_EQ(left.request_id, waiting.substr(0, waiting.size() - 1));
  EXPECT_EQ(left.answer, std::nullopt);

  const std::string answer = R"({"error":{"code":5000,"message":"closed"},"id":)" + std::to_string(left.id) +
                             R"(,"jsonrpc":"2.0"})";
  const auto kept = [&](std::uint64_t id, const std::string& text) {
    auto r = wc.keep_answer(left.topic, id, text);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  };
  EXPECT_EQ(kept(left.id, answer), answer);
  EXPECT_EQ(kept(left.id, "another"), answer);
  awaiting = wc.awaiting_answers();
  ASSERT_TRUE(awaiting);
  EXPECT_EQ(*awaiting, std::vector<WcAwaitedAnswer>({{left.topic, left.id, left.request_id, answer}}));
  const std::string answered =
      shell(file, "SELECT request_id FROM wc_seen_requests WHERE awaiting = 0 ORDER BY request_id LIMIT 1;");
  EXPECT_EQ(kept(std::stoull(answered), answer), std::nullopt);
  EXPECT_EQ(shell(file, "SELECT count(*) FROM wc_seen_requests WHERE answer IS NOT NULL;"), "1\n");
  ASSERT_TRUE(wc.mark_answered(left.topic, left.id));
  EXPECT_EQ(wc.awaiting_answers(), std::vector<WcAwaitedAnswer>{});

  const std::string done = dump(file);
  ASSERT_TRUE(run_steps(file));
  EXPECT_EQ(dump(file), done);
}

// The dapp requests of that build read as it left them, with no word of
// whether their dapp was told (it kept none): its approved signing a
// success whose reason says the relay took the answer, its denial a plain
// denial. This build's word on one is kept apart from its outcome (told is
// final), and a word the build does not know is reported, the other rows
// still read.
TEST(OlderFile, ItsDappRequestsReadWithoutWordOfTheirDappAndTakeThisBuildsWord) {
  TempDir dir;
  const fs::path file = dir / "zazu.db";
  fs::copy_file(kOlderWcFile, file);
  ASSERT_TRUE(run_steps(file));
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  auto listed = db->list_requests();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->items.size(), 4u);
  std::string waiting, denied;
  for (const auto& r : listed->items) {
    EXPECT_EQ(r.dapp_answer, std::nullopt) << r.id;
    if (r.action == "wc_sign_message" && r.status == zazu_wallet::RequestStatus::Approved) {
      EXPECT_EQ(r.outcome, RequestOutcome::Success);
      EXPECT_EQ(r.outcome_reason, "the answer was handed to the relay for the dapp");
    }
    if (r.status == zazu_wallet::RequestStatus::Pending) waiting = r.id;
    if (r.status == zazu_wallet::RequestStatus::Denied) denied = r.id;
  }
  ASSERT_FALSE(waiting.empty());
  ASSERT_FALSE(denied.empty());

  const auto word = [&](const std::string& id) {
    auto r = db->find_request(id);
    EXPECT_TRUE(r && *r);
    return r && *r ? (*r)->dapp_answer : std::nullopt;
  };
  struct Step {
    DappAnswer answer;
    bool kept;
    DappAnswer reads;
  };
  const Step steps[] = {
      {DappAnswer::Waiting, true, DappAnswer::Waiting},
      {DappAnswer::NotTold, true, DappAnswer::NotTold},
      {DappAnswer::Told, true, DappAnswer::Told},
      {DappAnswer::Waiting, false, DappAnswer::Told},
      {DappAnswer::NotTold, false, DappAnswer::Told},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(to_string(step.answer)));
    EXPECT_EQ(db->record_dapp_answer(waiting, step.answer), step.kept);
    EXPECT_EQ(word(waiting), step.reads);
  }
  EXPECT_EQ(db->record_dapp_answer("no such request", DappAnswer::Told), false);
  EXPECT_EQ(shell(file, "SELECT quote(dapp_answer) FROM requests WHERE id = '" + waiting + "';"), "'told'\n");

  shell(file, "UPDATE requests SET dapp_answer = 'heard' WHERE id = '" + denied + "';");
  listed = db->list_requests();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->items.size(), 3u);
  ASSERT_EQ(listed->unreadable.size(), 1u);
  EXPECT_EQ(listed->unreadable.front().id, denied);
  EXPECT_NE(listed->unreadable.front().error.text().find("invalid dapp_answer: heard"), std::string::npos)
      << listed->unreadable.front().error.text();
}

// The file of a build that wrote a dapp decision's parts in commits of
// their own (b9a91e4), killed between them (make_older_dapp_file.py). A
// start settles it from the dapp requests' own record: the denial whose row
// says its dapp waits, although the relay took its answer, reads told; the
// signing that build's next start marked answered without telling its dapp
// (no answer was kept) awaits its answer again; the one left so by a kill
// still awaits it; the one signed and answered is left as it was. Settled
// again, nothing changes; nor does the file of a build before the row's word
// (38e5b40). Once the relay takes an answer, its request is kept as answered
// and its row reads told in one transaction.
TEST(OlderFile, AStartSettlesTheDappAnswersOfABuildThatWroteThemApart) {
  TempDir dir;
  const fs::path file = dir / "zazu.db";
  fs::copy_file(kOlderDappFile, file);
  ASSERT_TRUE(run_steps(file));
  const std::string state =
      "SELECT substr(r.description, instr(r.description, 'message: ')), r.status, quote(r.outcome), quote(r.dapp_answer), "
      "s.awaiting, s.answer IS NOT NULL FROM requests r JOIN wc_seen_requests s ON s.listed_as = r.id "
      "ORDER BY r.received_at;";
  EXPECT_EQ(shell(file, state),
            "message: \"signed and answered\"|approved|'success'|'told'|0|1\n"
            "message: \"signed, its answer lost\"|approved|'success'|'waiting'|0|0\n"
            "message: \"denied, its row left waiting\"|denied|NULL|'waiting'|0|1\n"
            "message: \"signed, left at a kill\"|approved|'success'|'waiting'|1|0\n");
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  const WcSessionDb wc(db->pool());
  const auto settled = wc.settle_answers();
  ASSERT_TRUE(settled) << settled.error().text();
  EXPECT_EQ(settled->told, 1u);
  EXPECT_EQ(settled->awaited_again, 1u);
  EXPECT_EQ(shell(file, state),
            "message: \"signed and answered\"|approved|'success'|'told'|0|1\n"
            "message: \"signed, its answer lost\"|approved|'success'|'waiting'|1|0\n"
            "message: \"denied, its row left waiting\"|denied|NULL|'told'|0|1\n"
            "message: \"signed, left at a kill\"|approved|'success'|'waiting'|1|0\n");
  auto awaiting = wc.awaiting_answers();
  ASSERT_TRUE(awaiting);
  ASSERT_EQ(awaiting->size(), 2u);
  for (const auto& left : *awaiting) EXPECT_EQ(left.answer, std::nullopt);
  const std::string done = dump(file);
  const auto again = wc.settle_answers();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->told + again->awaited_again, 0u);
  EXPECT_EQ(dump(file), done);

  // Answered: kept so, and its row told, together.
  const WcAwaitedAnswer lost = awaiting->front();
  ASSERT_TRUE(wc.keep_answer(lost.topic, lost.id, R"({"error":{"code":5000,"message":"lost"},"id":1,"jsonrpc":"2.0"})"));
  ASSERT_TRUE(wc.mark_answered(lost.topic, lost.id));
  EXPECT_EQ(shell(file, "SELECT quote(r.dapp_answer), s.awaiting FROM requests r JOIN wc_seen_requests s ON "
                        "s.listed_as = r.id WHERE r.id = '" + *lost.request_id + "';"),
            "'told'|0\n");

  const fs::path before_word = dir / "older-wc.db";
  fs::copy_file(kOlderWcFile, before_word);
  ASSERT_TRUE(run_steps(before_word));
  const std::string as_left = dump(before_word);
  auto older = RequestDb::open(before_word);
  ASSERT_TRUE(older);
  const auto none = WcSessionDb(older->pool()).settle_answers();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->told + none->awaited_again, 0u);
  EXPECT_EQ(dump(before_word), as_left);
}

// A dapp decision is stored whole: what ran and that its dapp waits (the
// request row's part) are written with the answer kept for its dapp, in one
// transaction. A part that fails leaves none of it; a request kept as
// answered marks the row of its own request told, and no other: a row
// without the word (an older build's) keeps none.
TEST(OlderFile, ADappDecisionIsStoredWholeOrNotAtAll) {
  TempDir dir;
  const fs::path file = dir / "zazu.db";
  fs::copy_file(kOlderWcFile, file);
  ASSERT_TRUE(run_steps(file));
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db);
  const WcSessionDb wc(db->pool());
  std::string topic = shell(file, "SELECT topic FROM wc_sessions;");
  topic.pop_back();
  ASSERT_TRUE(db->insert_request("decided", "wc_sign_message", "DApp request: sign"));
  ASSERT_TRUE(db->update_status("decided", zazu_wallet::RequestStatus::Approved));
  ASSERT_EQ(wc.mark_seen(topic, 77, 1700000000), true);
  ASSERT_TRUE(wc.link_seen(topic, 77, "decided"));
  const std::string answer = R"({"id":77,"jsonrpc":"2.0","result":{"signature":"sig"}})";
  const auto row_part = [](bool fails) -> WriteIn {
    return [fails](Connection& c) -> std::expected<void, DbError> {
      if (auto r = write_outcome(c, "decided", std::nullopt, RequestOutcome::Success, std::nullopt); !r || !*r)
        return std::unexpected(DbError::decode("not recorded"));
      if (auto r = write_dapp_answer(c, "decided", DappAnswer::Waiting); !r || !*r)
        return std::unexpected(DbError::decode("not kept"));
      if (fails) return std::unexpected(DbError::decode("a part that fails"));
      return {};
    };
  };
  const std::string state =
      "SELECT quote(r.outcome), quote(r.dapp_answer), s.awaiting, quote(s.answer) FROM requests r "
      "JOIN wc_seen_requests s ON s.listed_as = r.id WHERE r.id = 'decided';";
  EXPECT_FALSE(wc.keep_answer(topic, 77, answer, row_part(true)));
  EXPECT_EQ(shell(file, state), "NULL|NULL|1|NULL\n");
  const auto kept = wc.keep_answer(topic, 77, answer, row_part(false));
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, answer);
  EXPECT_EQ(shell(file, state), "'success'|'waiting'|1|'" + answer + "'\n");
  ASSERT_TRUE(wc.mark_answered(topic, 77));
  EXPECT_EQ(shell(file, state), "'success'|'told'|0|'" + answer + "'\n");

  // An older build's row, answered: it keeps no word.
  ASSERT_TRUE(db->insert_request("older", "wc_sign_message", "DApp request: sign"));
  ASSERT_EQ(wc.mark_seen(topic, 78, 1700000000), true);
  ASSERT_TRUE(wc.link_seen(topic, 78, "older"));
  ASSERT_TRUE(wc.mark_answered(topic, 78));
  EXPECT_EQ(shell(file, "SELECT quote(dapp_answer) FROM requests WHERE id = 'older';"), "NULL\n");
}

// Only work on rows is told (the daemon answers its clients with it, and
// serves nothing meanwhile): a new file is made, and an up-to-date one
// checked, without a word.
TEST(OlderFile, NothingIsToldWhenThereIsNoWork) {
  TempDir dir;
  std::vector<std::string> told;
  const StepObserver observe = [&](const StepProgress& p) { told.push_back(step_text(p)); };
  ASSERT_TRUE(run_steps(dir / "new.db", observe));
  EXPECT_EQ(told, std::vector<std::string>{});
  ASSERT_TRUE(run_steps(dir / "new.db", observe));
  const fs::path file = older_copy(dir);
  ASSERT_TRUE(run_steps(file, observe));
  EXPECT_FALSE(told.empty());
  told.clear();
  ASSERT_TRUE(run_steps(file, observe));
  EXPECT_EQ(told, std::vector<std::string>{});
}
