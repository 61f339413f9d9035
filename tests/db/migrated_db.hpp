#pragma once
// A fresh database file with every migration run, its handles, and the sqlite3
// shell on the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"
#include "fixture.hpp"

namespace zazu_db_test {

struct MigratedDb {
  TempDir dir;
  std::filesystem::path file = dir / "zazu.db";
  zazu_db::RequestDb db = [this] {
    auto d = zazu_db::RequestDb::open(file);
    EXPECT_TRUE(d);
    EXPECT_TRUE(zazu_db::run_all_migrations(d->pool()));
    return std::move(*d);
  }();
  zazu_db::SlkDb slks{db.pool()};
  std::string sql(const std::string& s) { return shell(file, s); }
};

}  // namespace zazu_db_test
