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

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zazu_db_test
