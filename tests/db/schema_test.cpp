/*
 * Checks the tables, columns, indexes and constraints that opening a file and running the
 * migrations leave behind. The expected state is kept as the very text the shell prints, so one
 * string comparison covers a whole schema. A test typically lets the shell build an old layout or
 * starts from no file, opens it, runs all steps and reads the result back through the shell.
 * Opening comes first, because it supplies the pool the steps run on and itself prepares the
 * requests table. Further tests cover repeated runs, two runs at once, steps that fail and the
 * rules SQLite enforces on the rows.
 */
#include <gtest/gtest.h>

#include <thread>

#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "fixture.hpp"

using namespace zazu_db;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

namespace {


// Opens the file and runs every step on its pool. It reports with EXPECT because ASSERT needs a
// function that returns void. The caller owns the database; where the result is dropped, it closes
// at the end of that statement, with the migrated file left behind.
RequestDb open_migrated(const std::filesystem::path& file) {
  auto db = RequestDb::open(file);
  EXPECT_TRUE(db) << db.error().text();
  auto r = run_all_migrations(db->pool());
  EXPECT_TRUE(r) << r.error().text();
  return std::move(*db);
}

// What a new file holds, read back by the shell.
const std::pair<const char*, const char*> kTables[] = {
    {"requests",
     "id|TEXT|0||1\naction|TEXT|1||0\ndescription|TEXT|1||0\nstatus|TEXT|1||0\nreceived_at|TEXT|1||0\n"
     "decided_at|TEXT|0||0\ntx_signature|TEXT|0||0\noutcome|TEXT|0||0\noutcome_reason|TEXT|0||0\n"
     "tx_blockhash|TEXT|0||0\ntx_wallet_id|TEXT|0||0\ntx_from_slot|INTEGER|0||0\ntx_last_valid_height|INTEGER|0||0\n"
     "tx_genesis|TEXT|0||0\ntx_endpoint|TEXT|0||0\ngiven_back_at|TEXT|0||0\n"
     "wallet_name|TEXT|0||0\namount|TEXT|0||0\ntoken|TEXT|0||0\nrecipient|TEXT|0||0\nto_token|TEXT|0||0\n"
     "revision|INTEGER|1|1|0\ndapp_answer|TEXT|0||0\noutcome_checked_at|TEXT|0||0\n"},
    {"request_ids", "id|TEXT|1||1\n"},
    {"wallets",
     "id|TEXT|0||1\nname|TEXT|1||0\nnetwork|TEXT|1||0\npublic_address|TEXT|1||0\nprivate_key_hash|TEXT|1||0\n"
     "created_at|TEXT|1||0\nbalance|INTEGER|0|0|0\nprotection_level|TEXT|1|'password'|0\n"
     "unlock_timeout_secs|INTEGER|1|300|0\ncustom_cluster|TEXT|0||0\ncustom_rpc_url|TEXT|0||0\n"
     "auto_refresh_secs|INTEGER|1|0|0\nkey_file_path|TEXT|0||0\npinned|INTEGER|1|0|0\nbalance_read_at|TEXT|0||0\n"
     "balance_network|TEXT|0||0\nmoney_moved_at|TEXT|0||0\n"},
    {"wallet_secrets", "wallet_id|TEXT|0||1\nencrypted_blob|BLOB|1||0\nsalt|BLOB|1||0\nnonce|BLOB|1||0\n"},
    {"slks",
     "id|TEXT|0||1\ntoken|TEXT|1||0\nname|TEXT|1||0\nwallet_ids|TEXT|1||0\ncan_balance|INTEGER|1|0|0\n"
     "can_receive|INTEGER|1|0|0\ncan_send|INTEGER|1|0|0\ncan_sign|INTEGER|1|0|0\ncan_send_tokens|INTEGER|1|0|0\n"
     "allowed_tokens|TEXT|1|'[]'|0\ndenied_tokens|TEXT|1|'[]'|0\nmax_amount_per_tx|TEXT|0||0\n"
     "total_amount|TEXT|0||0\namount_used|TEXT|1|'0'|0\nwhitelist|TEXT|1|'[]'|0\n"
     "token_constraints|TEXT|1|'{}'|0\nvalid_from|TEXT|1||0\nvalid_until|TEXT|1||0\n"
     "fallback_to_approval|INTEGER|1|0|0\nrevoked|INTEGER|1|0|0\nrevoked_at|TEXT|0||0\ncreated_at|TEXT|1||0\n"
     "all_wallets|INTEGER|1|0|0\nvisible_address_ids|TEXT|1|'[]'|0\nall_addresses|INTEGER|1|0|0\n"
     "can_swap|INTEGER|1|0|0\nmax_slippage_bps|INTEGER|0||0\n"},
    {"slk_usage",
     "id|TEXT|0||1\nslk_id|TEXT|1||0\ntimestamp|TEXT|1||0\noperation|TEXT|1||0\nwallet_id|TEXT|1||0\n"
     "network|TEXT|1||0\namount|TEXT|0||0\nrecipient|TEXT|0||0\ntx_id|TEXT|0||0\nsuccess|INTEGER|1||0\n"
     "error|TEXT|0||0\nstate|TEXT|0||0\ncharged_mint|TEXT|0||0\ncharged_amount|TEXT|0||0\ncharged_cost|TEXT|0||0\n"
     "blockhash|TEXT|0||0\nfrom_slot|INTEGER|0||0\nlast_valid_height|INTEGER|0||0\ncost_measured|INTEGER|1|0|0\n"
     "checked_at|TEXT|0||0\ntx_genesis|TEXT|0||0\ntx_endpoint|TEXT|0||0\ngiven_back_at|TEXT|0||0\n"
     "request_id|TEXT|0||0\n"},
    {"transaction_owners", "signature|TEXT|1||1\nkind|TEXT|1||0\nowner_id|TEXT|1||0\n"},
    {"device_info", "id|INTEGER|0||1\ndevice_seed|INTEGER|1||0\ndevice_id|TEXT|1||0\n"},
    {"app_config",
     "id|INTEGER|0||1\nsettings_json|TEXT|1|'{}'|0\nkeybindings_json|TEXT|1|'{}'|0\n"
     "wallet_config_json|TEXT|1|'{}'|0\n"},
    {"transaction_history",
     "signature|TEXT|1||1\nwallet_address|TEXT|1||2\nslot|INTEGER|1||0\ntimestamp|INTEGER|0||0\n"
     "success|INTEGER|1|1|0\ndirection|TEXT|1||0\namount|INTEGER|0||0\ncounterparty|TEXT|0||0\n"
     "token_mint|TEXT|0||0\ntoken_symbol|TEXT|0||0\nmemo|TEXT|0||0\nfetched_at|INTEGER|1||0\n"
     "input_mint|TEXT|0||0\noutput_mint|TEXT|0||0\ninput_amount|INTEGER|0||0\noutput_amount|INTEGER|0||0\n"
     "swap_platform|TEXT|0||0\nprice_impact|TEXT|0||0\ndecimals|INTEGER|0||0\nnetwork|TEXT|1|''|3\n"},
    {"address_book",
     "id|INTEGER|0||1\nname|TEXT|1||0\naddress|TEXT|1||0\nnetwork|TEXT|1|'solana'|0\nmemo|TEXT|0||0\n"
     "created_at|INTEGER|1||0\n"},
    {"wc_sessions",
     "topic|TEXT|0||1\npairing_topic|TEXT|1||0\nsym_key|BLOB|1||0\npeer_name|TEXT|1||0\n"
     "peer_url|TEXT|1|''|0\npeer_description|TEXT|1|''|0\npeer_icons|TEXT|1|'[]'|0\n"
     "namespaces|TEXT|1|'{}'|0\nself_public_key|TEXT|1||0\npeer_public_key|TEXT|1||0\nwallet_id|TEXT|1||0\n"
     "wallet_address|TEXT|1||0\nexpiry|INTEGER|1||0\ncreated_at|INTEGER|1||0\n"},
    {"wc_seen_requests",
     "topic|TEXT|1||1\nrequest_id|INTEGER|1||2\nseen_at|INTEGER|1||0\nawaiting|INTEGER|1|0|0\nlisted_as|TEXT|0||0\n"
     "answer|TEXT|0||0\n"},
};

// Every table's columns in one run of the shell.
std::string all_columns(const std::filesystem::path& file) {
  // One query per table, in the order of kTables, so the output can be compared with the expected
  // strings joined in that order. A table that does not exist gives no rows and shows as a gap in
  // the text.
  std::string sql;
  for (const auto& [table, want] : kTables) {
    // Each line reads name|type|notnull|default|pk. For example "revision|INTEGER|1|1|0" is a NOT
    // NULL column with default 1 outside the key, and pk counts places in the key from 1. The
    // quotes around notnull are needed, since NOTNULL is an operator in SQLite.
    sql += "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + std::string(table) + "');";
  }
  return shell(file, sql);
}

// What kObjectsQuery must print for a migrated file, indexes before tables and each group by name.
// SQLite stores the text of a CREATE INDEX, so a change of spacing in a migration shows here too.
// Automatic indexes have no text and end in a bare bar. The tables request_ids and
// transaction_owners have a key but no automatic index, as WITHOUT ROWID tables do. SQLite adds
// sqlite_sequence itself for the AUTOINCREMENT of address_book. A new table or index needs a line
// here, a new table also its columns in kTables if they are to be checked.
constexpr const char* kObjects =
    "index|idx_ab_address_network|address_book|CREATE UNIQUE INDEX idx_ab_address_network ON "
    "address_book(address, network)\n"
    "index|idx_requests_given_back|requests|CREATE INDEX idx_requests_given_back ON requests(outcome_checked_at, "
    "decided_at) WHERE given_back_at IS NOT NULL\n"
    "index|idx_requests_received_at|requests|CREATE INDEX idx_requests_received_at ON requests(received_at DESC)\n"
    "index|idx_requests_settle_again|requests|CREATE INDEX idx_requests_settle_again ON requests(outcome_checked_at, "
    "decided_at) WHERE outcome = 'unknown'\n"
    "index|idx_requests_status|requests|CREATE INDEX idx_requests_status ON requests(status)\n"
    "index|idx_slk_usage_given_back|slk_usage|CREATE INDEX idx_slk_usage_given_back ON slk_usage(checked_at, "
    "timestamp) WHERE given_back_at IS NOT NULL\n"
    "index|idx_slk_usage_in_flight|slk_usage|CREATE INDEX idx_slk_usage_in_flight ON slk_usage(state) WHERE state = "
    "'in_flight'\n"
    "index|idx_slk_usage_request|slk_usage|CREATE INDEX idx_slk_usage_request ON slk_usage(request_id) WHERE "
    "request_id IS NOT NULL\n"
    "index|idx_slk_usage_settle_again|slk_usage|CREATE INDEX idx_slk_usage_settle_again ON slk_usage(checked_at, "
    "timestamp) WHERE state = 'unknown' OR cost_measured = 1\n"
    "index|idx_slk_usage_slk_id|slk_usage|CREATE INDEX idx_slk_usage_slk_id ON slk_usage(slk_id)\n"
    "index|idx_slk_usage_timestamp|slk_usage|CREATE INDEX idx_slk_usage_timestamp ON slk_usage(timestamp)\n"
    "index|idx_slks_token|slks|CREATE INDEX idx_slks_token ON slks(token)\n"
    "index|idx_txh_network_slot|transaction_history|CREATE INDEX idx_txh_network_slot ON "
    "transaction_history(wallet_address, network, slot DESC, signature DESC)\n"
    "index|idx_txh_unassigned|transaction_history|CREATE INDEX idx_txh_unassigned ON "
    "transaction_history(wallet_address) WHERE network = ''\n"
    "index|idx_wallets_address|wallets|CREATE INDEX idx_wallets_address ON wallets(public_address)\n"
    "index|idx_wallets_created_at|wallets|CREATE INDEX idx_wallets_created_at ON wallets(created_at DESC)\n"
    "index|idx_wallets_name|wallets|CREATE INDEX idx_wallets_name ON wallets(name)\n"
    "index|idx_wallets_name_nocase|wallets|CREATE INDEX idx_wallets_name_nocase ON wallets(name COLLATE NOCASE)\n"
    "index|idx_wallets_network|wallets|CREATE INDEX idx_wallets_network ON wallets(network)\n"
    "index|sqlite_autoindex_history_gaps_1|history_gaps|\n"
    "index|sqlite_autoindex_requests_1|requests|\n"
    "index|sqlite_autoindex_slk_usage_1|slk_usage|\n"
    "index|sqlite_autoindex_slks_1|slks|\n"
    "index|sqlite_autoindex_slks_2|slks|\n"
    "index|sqlite_autoindex_transaction_history_1|transaction_history|\n"
    "index|sqlite_autoindex_wallet_secrets_1|wallet_secrets|\n"
    "index|sqlite_autoindex_wallets_1|wallets|\n"
    "index|sqlite_autoindex_wallets_2|wallets|\n"
    "index|sqlite_autoindex_wc_seen_requests_1|wc_seen_requests|\n"
    "index|sqlite_autoindex_wc_sessions_1|wc_sessions|\n"
    "table|address_book|address_book|\n"
    "table|app_config|app_config|\n"
    "table|device_info|device_info|\n"
    "table|history_gaps|history_gaps|\n"
    "table|request_ids|request_ids|\n"
    "table|requests|requests|\n"
    "table|slk_usage|slk_usage|\n"
    "table|slks|slks|\n"
    "table|sqlite_sequence|sqlite_sequence|\n"
    "table|transaction_history|transaction_history|\n"
    "table|transaction_owners|transaction_owners|\n"
    "table|wallet_secrets|wallet_secrets|\n"
    "table|wallets|wallets|\n"
    "table|wc_relay_identity|wc_relay_identity|\n"
    "table|wc_seen_requests|wc_seen_requests|\n"
    "table|wc_sessions|wc_sessions|\n";

// The CASE has no ELSE, so a table gets NULL, printed as nothing; its columns are compared through
// all_columns() instead. The sort makes the output independent of the order of creation.
constexpr const char* kObjectsQuery =
    "SELECT type, name, tbl_name, CASE WHEN type = 'index' THEN sql END FROM sqlite_master ORDER BY type, name;";

}  // namespace

TEST(Schema, FreshFileMatchesTheSchemaExactly) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  {
    // The block closes the database before the final reads, so they see what stays in the file
    // once no pool is open.
    auto db = RequestDb::open(file);
    ASSERT_TRUE(db) << db.error().text();
    // Right after open: the requests table and its two indexes.
    EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE tbl_name = 'requests' ORDER BY name;"),
              "idx_requests_received_at\nidx_requests_status\nrequests\nsqlite_autoindex_requests_1\n");
    // The steps add the other tables and also the later columns and indexes of requests, which
    // open() did not make.
    ASSERT_TRUE(run_all_migrations(db->pool()));
  }
  std::string want_columns;
  for (const auto& [table, want] : kTables) want_columns += want;
  EXPECT_EQ(all_columns(file), want_columns);
  EXPECT_EQ(shell(file, kObjectsQuery), kObjects);
  // Foreign keys do not appear in the column lists, so they are read separately. The names table,
  // from and to are SQL keywords and need their quotes.
  EXPECT_EQ(shell(file,
                  "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('wallet_secrets');"
                  "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('slk_usage');"),
            "wallets|wallet_id|id|CASCADE\nslks|slk_id|id|CASCADE\n");
  // The stored text also shows the CHECK and AUTOINCREMENT clauses, which the column list leaves
  // out. SQLite appends a column added by ALTER TABLE just before the closing bracket, which is
  // why ", outcome TEXT" follows the line break after tx_signature. The order of the added columns
  // is the order of the steps.
  EXPECT_EQ(shell(file, "SELECT sql FROM sqlite_master WHERE name IN ('requests', 'address_book') ORDER BY name;"),
            "CREATE TABLE address_book (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    name TEXT NOT NULL,\n"
            "    address TEXT NOT NULL,\n    network TEXT NOT NULL DEFAULT 'solana',\n    memo TEXT,\n"
            "    created_at INTEGER NOT NULL\n)\n"
            "CREATE TABLE requests (\n    id TEXT PRIMARY KEY,\n    action TEXT NOT NULL,\n"
            "    description TEXT NOT NULL,\n"
            "    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'denied')),\n"
            "    received_at TEXT NOT NULL,\n    decided_at TEXT,\n    tx_signature TEXT\n, outcome TEXT, outcome_reason TEXT, tx_blockhash TEXT, tx_wallet_id TEXT, "
            "tx_from_slot INTEGER, tx_last_valid_height INTEGER, tx_genesis TEXT, tx_endpoint TEXT, given_back_at TEXT, "
            "wallet_name TEXT, amount TEXT, token TEXT, recipient TEXT, to_token TEXT, revision INTEGER NOT NULL DEFAULT 1, "
            "dapp_answer TEXT, "
            "outcome_checked_at TEXT)\n");
}

TEST(Schema, SecondRunChangesNothing) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  auto db = open_migrated(file);
  // The dump holds the stored text of the whole schema, so a column added twice or a table built
  // anew in another form would show.
  const std::string before = shell(file, ".schema");
  ASSERT_TRUE(run_all_migrations(db.pool()));
  // The first database is still open here, so the later start works on a file that another pool
  // has in use.
  auto again = RequestDb::open(file);  // a later start: open and run everything again
  ASSERT_TRUE(again);
  ASSERT_TRUE(run_all_migrations(again->pool()));
  EXPECT_EQ(shell(file, ".schema"), before);
}

TEST(Schema, OldFilesGainTheirMissingColumns) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  // Three tables in an older form: requests lacks tx_signature, wallets lacks unlock_timeout_secs
  // and pinned, and slks lacks the token, swap and visibility columns, among others. Each holds
  // one row, so the values that added columns give to existing rows can be checked.
  shell(file,
        "CREATE TABLE requests (id TEXT PRIMARY KEY, action TEXT NOT NULL, description TEXT NOT NULL, "
        "status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'denied')), received_at TEXT NOT NULL, "
        "decided_at TEXT);"
        "INSERT INTO requests VALUES ('r1', 'wallet_send', 'd', 'pending', '2025-01-01T00:00:00+00:00', NULL);"
        "CREATE TABLE wallets (id TEXT PRIMARY KEY, name TEXT NOT NULL, network TEXT NOT NULL, "
        "public_address TEXT NOT NULL UNIQUE, private_key_hash TEXT NOT NULL, created_at TEXT NOT NULL, "
        "balance INTEGER DEFAULT 0, protection_level TEXT NOT NULL DEFAULT 'password', custom_cluster TEXT, "
        "custom_rpc_url TEXT, auto_refresh_secs INTEGER NOT NULL DEFAULT 0, key_file_path TEXT);"
        "INSERT INTO wallets (id, name, network, public_address, private_key_hash, created_at) "
        "VALUES ('w1', 'main', 'solana', 'addr', 'hash', '2025-01-01T00:00:00+00:00');"
        "CREATE TABLE slks (id TEXT PRIMARY KEY, token TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
        "wallet_ids TEXT NOT NULL, can_balance INTEGER NOT NULL DEFAULT 0, can_receive INTEGER NOT NULL DEFAULT 0, "
        "can_send INTEGER NOT NULL DEFAULT 0, can_sign INTEGER NOT NULL DEFAULT 0, max_amount_per_tx TEXT, "
        "total_amount TEXT, amount_used TEXT NOT NULL DEFAULT '0', whitelist TEXT NOT NULL DEFAULT '[]', "
        "valid_from TEXT NOT NULL, valid_until TEXT NOT NULL, fallback_to_approval INTEGER NOT NULL DEFAULT 0, "
        "revoked INTEGER NOT NULL DEFAULT 0, revoked_at TEXT, created_at TEXT NOT NULL);"
        "INSERT INTO slks (id, token, name, wallet_ids, valid_from, valid_until, created_at) "
        "VALUES ('k1', 'slk_a', 'n', '[]', 'a', 'b', 'c');");
  open_migrated(file);
  // quote() prints the word NULL, where the shell would otherwise print nothing and a NULL would
  // look like an empty text.
  EXPECT_EQ(shell(file, "SELECT id, quote(tx_signature) FROM requests;"), "r1|NULL\n");
  // An old row takes the defaults of the added columns: 300 seconds and not pinned.
  EXPECT_EQ(shell(file, "SELECT id, unlock_timeout_secs, pinned FROM wallets;"), "w1|300|0\n");
  // Added columns stand at the end, in the order of their steps.
  EXPECT_EQ(shell(file, "SELECT group_concat(name, ',') FROM pragma_table_info('wallets');"),
            "id,name,network,public_address,private_key_hash,created_at,balance,protection_level,custom_cluster,"
            "custom_rpc_url,auto_refresh_secs,key_file_path,unlock_timeout_secs,pinned,balance_read_at,"
            "balance_network,money_moved_at\n");
  // A key from an old file gains no new right: token sends, swaps and access to all wallets start
  // at 0 and the lists start empty. Only max_slippage_bps may be NULL, which stands for no stored
  // value.
  EXPECT_EQ(shell(file,
                  "SELECT can_send_tokens, allowed_tokens, denied_tokens, token_constraints, all_wallets, "
                  "visible_address_ids, all_addresses, can_swap, quote(max_slippage_bps) FROM slks;"),
            "0|[]|[]|{}|0|[]|0|0|NULL\n");
}

// History rows were once keyed by the signature alone: one transaction
// between two of the user's wallets could be kept for one of them only. An
// old file keeps its rows under the (signature, wallet address) key.
TEST(Schema, OldHistoryRowsMoveToTheSignatureAndAddressKey) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  // Here the signature alone is the primary key. SQLite cannot change the key of an existing table
  // with ALTER TABLE, so the rows have to be carried over into a new one. One amount is NULL, to
  // show that the copy keeps it so.
  shell(file,
        "CREATE TABLE transaction_history (signature TEXT PRIMARY KEY, wallet_address TEXT NOT NULL, "
        "slot INTEGER NOT NULL, timestamp INTEGER, success INTEGER NOT NULL DEFAULT 1, direction TEXT NOT NULL, "
        "amount INTEGER, counterparty TEXT, token_mint TEXT, token_symbol TEXT, memo TEXT, "
        "fetched_at INTEGER NOT NULL);"
        "INSERT INTO transaction_history (signature, wallet_address, slot, direction, amount, fetched_at) "
        "VALUES ('s1', 'addrA', 5, 'sent', 7, 1), ('s2', 'addrA', 6, 'received', NULL, 2);");
  open_migrated(file);
  // The number after each name is its place in the key. Besides signature and wallet_address the
  // key has network as its third part, although that column stands last in the table.
  EXPECT_EQ(shell(file, "SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('transaction_history');"),
            "signature:1,wallet_address:2,slot:0,timestamp:0,success:0,direction:0,amount:0,counterparty:0,"
            "token_mint:0,token_symbol:0,memo:0,fetched_at:0,input_mint:0,output_mint:0,input_amount:0,"
            "output_amount:0,swap_platform:0,price_impact:0,decimals:0,network:3\n");
  // Both rows must come through with their values: 7 stays 7, and the missing amount stays NULL
  // and does not become 0.
  EXPECT_EQ(shell(file, "SELECT signature, wallet_address, slot, direction, quote(amount) FROM transaction_history "
                        "ORDER BY signature;"),
            "s1|addrA|5|sent|7\ns2|addrA|6|received|NULL\n");
  // The same transaction is kept for both wallets; the indexes are back (but
  // those the network index covers).
  shell(file,
        "INSERT INTO transaction_history (signature, wallet_address, slot, direction, fetched_at) "
        "VALUES ('s1', 'addrB', 5, 'received', 3);");
  // The second row for s1 differs only in its address as far as the key goes; under the old key
  // the insert would have been refused and the count would be 1.
  EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history WHERE signature = 's1';"), "2\n");
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_txh%' ORDER BY name;"),
            "idx_txh_network_slot\nidx_txh_unassigned\n");
  // A later start changes nothing.
  const std::string before = shell(file, ".schema transaction_history");
  // The step has to see that the table already has the new key and leave it alone.
  open_migrated(file);
  EXPECT_EQ(shell(file, ".schema transaction_history"), before);
}

// Rows stored before the decimals of their amounts were kept: SOL rows and
// rows of mints whose decimals are known get them; any other stays unknown,
// and a row stored with its decimals is left as it is.
TEST(Schema, OldHistoryRowsGainTheDecimalsThatCanBeKnown) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  // This table already has the two-part key but no decimals column. The five rows cover the cases
  // the step tells apart: no mint with an amount, two known mints, an unknown mint, and neither
  // mint nor amount.
  shell(file,
        "CREATE TABLE transaction_history (signature TEXT NOT NULL, wallet_address TEXT NOT NULL, "
        "slot INTEGER NOT NULL, timestamp INTEGER, success INTEGER NOT NULL DEFAULT 1, direction TEXT NOT NULL, "
        "amount INTEGER, counterparty TEXT, token_mint TEXT, token_symbol TEXT, memo TEXT, "
        "fetched_at INTEGER NOT NULL, input_mint TEXT, output_mint TEXT, input_amount INTEGER, output_amount INTEGER, "
        "swap_platform TEXT, price_impact TEXT, PRIMARY KEY (signature, wallet_address));"
        "INSERT INTO transaction_history (signature, wallet_address, slot, direction, amount, token_mint, fetched_at) "
        "VALUES ('sol', 'A', 1, 'sent', 5, NULL, 1), ('usdc', 'A', 2, 'sent', 2500000, "
        "'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v', 1), ('bonk', 'A', 3, 'received', 7, "
        "'DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263', 1), ('other', 'A', 4, 'sent', 9, "
        "'Mint1111111111111111111111111111111111111111', 1), ('none', 'A', 5, 'unknown', NULL, NULL, 1);");
  open_migrated(file);
  const std::string all = "SELECT signature, quote(decimals) FROM transaction_history ORDER BY slot;";
  // A row without a mint but with an amount counts as SOL and gets 9, and the two known mints get
  // 6 and 5. The unknown mint stays NULL. So does the last row: it has no mint either, but no
  // amount for decimals to apply to.
  EXPECT_EQ(shell(file, all), "sol|9\nusdc|6\nbonk|5\nother|NULL\nnone|NULL\n");
  // 2 is a value the step would not choose for this mint, so the second run would show itself by
  // turning it back into 6.
  shell(file, "UPDATE transaction_history SET decimals = 2 WHERE signature = 'usdc';");
  open_migrated(file);
  EXPECT_EQ(shell(file, all), "sol|9\nusdc|2\nbonk|5\nother|NULL\nnone|NULL\n");
  // Stored and read back with the row.
  auto db = open_migrated(file);
  zazu_db::TransactionDb history(db.pool());
  zazu_db::TransactionRow row;
  row.signature = "tok";
  row.wallet_address = "A";
  row.slot = 6;
  row.direction = "received";
  row.amount = 2'500'000;
  row.token_mint = "Mint1111111111111111111111111111111111111111";
  row.decimals = 6;
  // The address and network are passed beside the rows. The network of the row is left at its
  // default, and the read below asks for the empty network.
  ASSERT_TRUE(history.store_read(row.wallet_address, row.network, zazu_db::HistoryRead{.rows = {row}}));
  // Address A already has rows in slots 1 to 5, so the single row that comes back must be the one
  // just stored in slot 6.
  auto back = history.get_by_address("A", "", 1, 0);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  // The whole row is compared, so a field lost in storing or reading fails the test, the decimals
  // included.
  EXPECT_EQ(back->front(), row);
}

TEST(Schema, AddColumnChecksIdentifiersAndExistingColumns) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  auto db = open_migrated(file);
  const std::string before = shell(file, ".schema wallets");
  // Present under another definition: nothing changes.
  ASSERT_TRUE(add_column_if_not_exists(db.pool(), "wallets", "pinned", "TEXT"));
  // Only the name decides whether a column is present: pinned is an INTEGER, the call asked for
  // TEXT, and it still succeeds without a change. A step can therefore not be used to alter the
  // type of an existing column.
  EXPECT_EQ(shell(file, ".schema wallets"), before);

  // Table and column pairs that must be refused. SQLite cannot bind an identifier as a parameter,
  // so names end up in the SQL text itself and have to be checked before that. Either name being
  // wrong is enough, and so is an empty one or a letter outside ASCII.
  struct Bad {
    const char* table;
    const char* column;
  };
  const Bad bad[] = {
      {"wallets;", "x"}, {"wallets", ""}, {"wallets", "a-b"}, {"", "x"}, {"wallets", "caf\xC3\xA9"},
      {"wallets; DROP TABLE requests; --", "x"},
  };
  for (const auto& b : bad) {
    auto r = add_column_if_not_exists(db.pool(), b.table, b.column, "TEXT");
    ASSERT_FALSE(r) << b.table << "/" << b.column;
    // The Parse kind and the migration's own message show that the name check refused the call,
    // not SQLite; an SQL failure would have the Database kind.
    EXPECT_EQ(r.error().kind, DbError::Kind::Parse);
    EXPECT_EQ(r.error().text(), std::string("parse error: invalid identifier in migration: table=") + b.table +
                                    ", column=" + b.column);
  }
  // The last pair carries a DROP TABLE for requests, so the table still being there shows that no
  // part of that text ran.
  EXPECT_EQ(shell(file, "SELECT count(*) FROM sqlite_master WHERE name = 'requests';"), "1\n");

  // A new column on a table that lacks it.
  ASSERT_TRUE(add_column_if_not_exists(db.pool(), "wallets", "extra_1", "INTEGER NOT NULL DEFAULT 7"));
  // SQLite accepts a new NOT NULL column only with a default that is not NULL, hence the DEFAULT 7
  // in the definition.
  EXPECT_EQ(shell(file, "SELECT type, dflt_value FROM pragma_table_info('wallets') WHERE name = 'extra_1';"),
            "INTEGER|7\n");
}

TEST(Schema, SafeIdentifiers) {
  // ASCII letters in both cases, digits and the underscore pass, and a digit may come first, as in
  // "1abc".
  for (const char* ok : {"a", "A_1", "1abc", "_", "wallets", "TX_SIGNATURE"}) EXPECT_TRUE(is_safe_identifier(ok)) << ok;
  // Empty names, spaces, punctuation, quotes and bytes above ASCII are refused; a name that is
  // already quoted does not pass either.
  for (const char* bad : {"", " a", "a b", "a;", "a-b", "a.b", "\"a\"", "\xC3\xA9"}) {
    EXPECT_FALSE(is_safe_identifier(bad)) << bad;
  }
}

TEST(Schema, ColumnInAnotherLetterCaseFails) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  // The file has the column in capitals. The presence check does not find tx_signature under that
  // spelling, so the step tries to add it, while SQLite compares column names without regard to
  // case and refuses.
  shell(file,
        "CREATE TABLE requests (id TEXT PRIMARY KEY, action TEXT NOT NULL, description TEXT NOT NULL, "
        "status TEXT NOT NULL, received_at TEXT NOT NULL, decided_at TEXT, TX_SIGNATURE TEXT);");
  auto db = RequestDb::open(file);
  // The failure already comes from open(), which adds tx_signature itself. SQLite's message is the
  // one a lost race gives, yet here it must reach the caller, as the expected spelling is still
  // missing.
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, DbError::Kind::Database);
  EXPECT_NE(db.error().text().find("duplicate column name"), std::string::npos) << db.error().text();
}

TEST(Schema, DuplicateContactsStopTheUniqueIndexStep) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  // Both contacts have address X and take the default network solana, so a unique index over
  // address and network cannot be built on them.
  shell(file,
        "CREATE TABLE address_book (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, address TEXT NOT NULL,"
        " network TEXT NOT NULL DEFAULT 'solana', memo TEXT, created_at INTEGER NOT NULL);"
        "INSERT INTO address_book (name, address, created_at) VALUES ('a', 'X', 1), ('b', 'X', 2);");
  auto db = RequestDb::open(file);
  // Opening does not touch the contacts, so it succeeds; the clash appears only when the steps
  // run.
  ASSERT_TRUE(db);
  auto r = run_all_migrations(db->pool());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("UNIQUE constraint failed"), std::string::npos) << r.error().text();
  // The steps before it took effect; the session step after it did not run.
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name IN ('transaction_history', 'wc_sessions');"),
            "transaction_history\n");
}

TEST(Schema, ConstraintsAndCascades) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  auto db = open_migrated(file);
  // Statements go through the pool because SQLite enforces foreign keys per connection and the
  // pool turns them on. The shell is used only to read the results.
  auto exec = [&](const char* sql) { return db.pool().with([&](Connection& c) { return c.execute_batch(sql); }); };

  // One wallet with a secret and one key with two usage rows, so that each delete below has
  // something to cascade to.
  ASSERT_TRUE(exec(
      "INSERT INTO wallets (id, name, network, public_address, private_key_hash, created_at) "
      "VALUES ('w1', 'n', 'solana', 'addr1', 'h', 't');"
      "INSERT INTO wallet_secrets VALUES ('w1', x'01', x'02', x'03');"
      "INSERT INTO slks (id, token, name, wallet_ids, valid_from, valid_until, created_at) "
      "VALUES ('k1', 'slk_1', 'n', '[]', 'a', 'b', 'c');"
      "INSERT INTO slk_usage (id, slk_id, timestamp, operation, wallet_id, network, success) "
      "VALUES ('u1', 'k1', 't', 'send', 'w1', 'devnet', 1), ('u2', 'k1', 't', 'send', 'w1', 'devnet', 0);"));
  ASSERT_TRUE(exec("DELETE FROM wallets WHERE id = 'w1'; DELETE FROM slks WHERE id = 'k1';"));
  // The secret goes with the wallet, and both usage rows go with the key. The usage rows name the
  // wallet too, but only slk_id is a foreign key there.
  EXPECT_EQ(shell(file, "SELECT count(*) FROM wallet_secrets; SELECT count(*) FROM slk_usage;"), "0\n0\n");

  // Each statement breaks one rule: the first two give a row id other than the 1 these tables are
  // limited to, the third spells the status with a capital, which the CHECK does not accept, and
  // the last names a wallet that does not exist.
  const char* refused[] = {
      "INSERT INTO device_info (id, device_seed, device_id) VALUES (2, 1, 'x')",
      "INSERT INTO app_config (id) VALUES (2)",
      "INSERT INTO requests (id, action, description, status, received_at) VALUES ('r', 'a', 'd', 'Pending', 't')",
      "INSERT INTO wallet_secrets VALUES ('nowallet', x'01', x'02', x'03')",
  };
  for (const char* sql : refused) {
    auto r = exec(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().kind, DbError::Kind::Database);
  }
  // A refused insert leaves nothing behind, so the statement can be run again for its text and
  // fails the same way.
  EXPECT_NE(exec(refused[0]).error().text().find("CHECK constraint failed"), std::string::npos);

  // The index spans address and network together: the same address is accepted again under another
  // network, even with the same name.
  ASSERT_TRUE(exec("INSERT INTO address_book (name, address, network, created_at) VALUES ('a', 'X', 'solana', 1)"));
  ASSERT_TRUE(exec("INSERT INTO address_book (name, address, network, created_at) VALUES ('a', 'X', 'other', 1)"));
  // Without a network the row takes the default solana and collides with the first contact,
  // although its name differs.
  auto dup = exec("INSERT INTO address_book (name, address, created_at) VALUES ('b', 'X', 2)");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().text().find("UNIQUE constraint failed: address_book.address, address_book.network"),
            std::string::npos)
      << dup.error().text();
}

// The daemon and the terminal UI start together on one file: both runs of the
// steps succeed, whichever adds a column first.
TEST(Schema, TwoPoolsRunTheStepsAtTheSameTime) {
  std::string kAllColumns;
  for (const auto& [table, want] : kTables) kAllColumns += want;
  // Each round starts from an empty directory, so both threads have to create everything. The
  // timing differs from run to run, and five rounds give a clash more chances to appear.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const auto file = dir / "zazu.db";
    // Each thread writes only its own element, so no lock is needed. The elements are read after
    // the block, where the jthread destructors have joined both threads.
    std::expected<void, DbError> results[2];
    {
      // Every thread opens its own database and so its own connection, which makes SQLite's locks
      // work between them as they would between two programs. The results are checked outside,
      // where ASSERT can end the test.
      std::jthread a([&] {
        auto db = RequestDb::open(file);
        results[0] = db ? run_all_migrations(db->pool()) : std::unexpected(db.error());
      });
      std::jthread b([&] {
        auto db = RequestDb::open(file);
        results[1] = db ? run_all_migrations(db->pool()) : std::unexpected(db.error());
      });
    }
    for (const auto& r : results) ASSERT_TRUE(r) << "round " << round << ": " << r.error().text();
    // Column order is part of the comparison: however the two runs interleave, the file must end
    // up the same as one migrated by a single run.
    ASSERT_EQ(all_columns(file), kAllColumns);
  }
}

// The column step recognises a lost race by SQLite's duplicate-column text.
TEST(Schema, DuplicateColumnErrorTextIsRecognised) {
  TempDir dir;
  auto db = open_migrated(dir / "zazu.db");
  // A plain ALTER TABLE skips the presence check of add_column_if_not_exists(). It meets the
  // existing pinned column just as the slower of two runs would.
  auto alter = db.pool().with([](Connection& c) { return c.execute_batch("ALTER TABLE wallets ADD COLUMN pinned TEXT"); });
  ASSERT_FALSE(alter);
  // The raw SQLite message is compared, since text() puts its own prefix in front and would not
  // start with these words. Should an SQLite release change the wording, this test fails and
  // points to the cause.
  EXPECT_TRUE(alter.error().access.message.starts_with("duplicate column name")) << alter.error().text();
}
