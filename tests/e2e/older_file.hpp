#pragma once
// The file an older build wrote (tests/db/fixtures: the daemon and terminal
// UI of 82515b2 made it), placed where a daemon or terminal UI of a test
// finds it, optionally grown with generated history rows in that file's own
// schema.
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "../db/fixture.hpp"

namespace zazu_e2e {

namespace fs = std::filesystem;
using zazu_db_test::shell;

inline const fs::path kOlderFile = fs::path(ZAZU_SOURCE_DIR) / "tests/db/fixtures/older-82515b2.db";

// The older file as the database of a daemon whose XDG_DATA_HOME is
// `data_home`, with `rows` more history rows of its two wallets written in
// that file's own schema; its path.
inline fs::path place_older_file(const fs::path& data_home, int rows) {
  const fs::path file = data_home / "zazu" / "zazu.db";
  fs::create_directories(file.parent_path());
  fs::copy_file(kOlderFile, file);
  if (rows > 0) {
    const std::string out = shell(
        file, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(rows) +
                  ") INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, direction, "
                  "amount, counterparty, fetched_at) SELECT printf('generated%08d', i), CASE i % 2 WHEN 0 THEN "
                  "(SELECT public_address FROM wallets WHERE name = 'main') ELSE (SELECT public_address FROM "
                  "wallets WHERE name = 'savings') END, 2000 + i, 1700000000 + i, 'received', i, "
                  "'9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin', 1700000000 FROM n;"
                  "COMMIT; PRAGMA journal_mode = WAL;");
    if (out != "delete\nwal\n") throw std::runtime_error("could not grow the older file: " + out);
  }
  ::chmod(file.c_str(), 0600);
  return file;
}

}  // namespace zazu_e2e
