#pragma once
// A temporary directory per test and the sqlite3 shell as an independent
// reader and writer of the files the code under test works on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../common/temp_dir.hpp"

namespace zazu_db_test {

using zazu_test::TempDir;

// Runs `sql` with the sqlite3 shell on `file` and returns what it printed
// (list mode, "|" between columns, one line per row). Errors go to the output too.
inline std::string shell(const std::filesystem::path& file, const std::string& sql) {
  const auto script = file.parent_path() / ".shell.sql";
  { std::ofstream(script) << sql << "\n"; }
  const std::string cmd = "sqlite3 -batch '" + file.string() + "' < '" + script.string() + "' 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  std::filesystem::remove(script);
  return out;
}

// Adds `rows` generated history rows of its two wallets ('main' and
// 'savings') to the file an older build wrote (fixtures/), in that file's own
// schema: one transaction, the rows made by a recursive query. What the
// shell printed, "delete\nwal\n" when it went well.
inline std::string grow_older_history(const std::filesystem::path& file, int rows) {
  return shell(file,
               "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(rows) +
                   ") INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, direction, "
                   "amount, counterparty, fetched_at) SELECT printf('generated%08d', i), CASE i % 2 WHEN 0 THEN "
                   "(SELECT public_address FROM wallets WHERE name = 'main') ELSE (SELECT public_address FROM "
                   "wallets WHERE name = 'savings') END, 2000 + i, 1700000000 + i, 'received', i, "
                   "'9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin', 1700000000 FROM n;"
                   "COMMIT; PRAGMA journal_mode = WAL;");
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zazu_db_test
