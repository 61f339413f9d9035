#pragma once
// The file an older build wrote (tests/db/fixtures: the daemon and terminal
// UI of 82515b2 made it), placed where a daemon or terminal UI of a test
// finds it, optionally grown with generated history rows in that file's own
// schema.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "../common/line_client.hpp"
#include "../common/temp_dir.hpp"
#include "../db/fixture.hpp"

namespace zazu_e2e {

namespace fs = std::filesystem;
using zazu_db_test::shell;

inline const fs::path kOlderFile = fs::path(ZAZU_SOURCE_DIR) / "tests/db/fixtures/older-82515b2.db";
// The file the daemon of b9a91e4 wrote with a dapp paired, killed between
// the writes of its dapp decisions (tests/db/fixtures/make_older_dapp_file.py).
inline const fs::path kOlderDappFile = fs::path(ZAZU_SOURCE_DIR) / "tests/db/fixtures/older-dapp-b9a91e4.db";

// The older file grown by `rows` generated history rows of its two wallets
// (zazu_db_test::grow_older_history): grown once per test program, kept in
// a directory of its own until the program ends and copied for each test.
inline const fs::path& grown_older_file(int rows) {
  static zazu_test::TempDir dir("zazu-grown");
  static std::map<int, fs::path> grown;
  if (auto it = grown.find(rows); it != grown.end()) return it->second;
  const fs::path file = dir.path / ("older-" + std::to_string(rows) + ".db");
  fs::copy_file(kOlderFile, file);
  const std::string out = zazu_db_test::grow_older_history(file, rows);
  if (out != "delete\nwal\n") throw std::runtime_error("could not grow the older file: " + out);
  return grown.emplace(rows, file).first->second;
}

// The older file (or `older`) as the database of a daemon whose
// XDG_DATA_HOME is `data_home` (in place of the one there), with `rows` more
// history rows of its two wallets written in that file's own schema; its
// path.
inline fs::path place_older_file(const fs::path& data_home, int rows, const fs::path& older = kOlderFile) {
  const fs::path file = data_home / "zazu" / "zazu.db";
  fs::create_directories(file.parent_path());
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
  fs::copy_file(rows > 0 ? grown_older_file(rows) : older, file);
  ::chmod(file.c_str(), 0600);
  return file;
}

// A DaemonStatus asked on a connection of its own to `socket`: the answer,
// or null when no daemon answers, or it closed the connection first (the
// daemon closes the connections it answered while upgrading once it serves).
inline nlohmann::json daemon_status(const fs::path& socket) {
  using namespace std::chrono_literals;
  zazu_test::LineClient c(socket, 120s);
  if (!c.connected()) return nullptr;
  if (!c.try_send(R"({"id":"s","action":{"type":"DaemonStatus"}})"
                  "\n"))
    return nullptr;
  auto line = c.read_line();
  return line ? nlohmann::json::parse(*line) : nlohmann::json(nullptr);
}

}  // namespace zazu_e2e
