// The newest records of the user log, read from the end of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../common/temp_dir.hpp"
#include "daemon/log_tail.hpp"

using json = nlohmann::json;
using vevad::log_tail::newest;
using vevad::log_tail::newest_in;

namespace {

struct TempFile {
  zazu_test::TempDir tmp{"zazu-logtail"};
  std::filesystem::path dir = tmp.path;
  std::filesystem::path path = dir / "zazu.log";
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
};

std::string record(int n, const char* level) {
  return json{{"level", level}, {"message", "m" + std::to_string(n)}}.dump();
}

std::vector<std::string> messages(const vevad::log_tail::Tail& t) {
  std::vector<std::string> out;
  for (const auto& r : t.records) out.push_back(r.is_object() && r.contains("message") ? r["message"].get<std::string>() : r.dump());
  return out;
}

}  // namespace

TEST(LogTail, NewestFirstUpToTheLimit) {
  TempFile f;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += record(i, i % 3 == 0 ? "warn" : "info") + "\n";
  f.write(text);
  auto all = newest(f.path, 200, std::nullopt);
  ASSERT_EQ(all.records.size(), 200u);
  EXPECT_EQ(all.records.front()["message"], "m999");
  EXPECT_EQ(all.records.back()["message"], "m800");
  EXPECT_EQ(all.unreadable, 0u);
  EXPECT_TRUE(newest(f.path, 0, std::nullopt).records.empty());
  auto warn = newest(f.path, 3, std::string("WARN"));
  EXPECT_EQ(messages(warn), (std::vector<std::string>{"m999", "m996", "m993"}));
  EXPECT_TRUE(newest(f.dir / "missing.log", 10, std::nullopt).records.empty());
  EXPECT_TRUE(newest(f.dir, 10, std::nullopt).records.empty());  // a directory
}

TEST(LogTail, LinesThatDoNotReadArePassedOverAndCounted) {
  const std::string over(vevad::log_tail::kMaxLine + 10, 'x');
  const std::string text = record(1, "error") + "\r\n" +  // CR LF reads like LF
                           "5\n" +                        // a document, but no record
                           "\n   \n" +                    // blank lines: passed over, not counted
                           R"({"level":"error","message":"torn)" + "\n" + record(2, "Error") + " x\n" +  // trailing text
                           R"({"level":"error","message":"bad )" + "\xff\"}\n" +                       // not UTF-8
                           over + "\n" + record(3, "ERROR") + "\n" + R"({"level":5,"message":"m4"})" +
                           "\n" + record(5, "warning");  // no line feed after the last line
  auto all = newest_in(text, 100, std::nullopt);
  EXPECT_EQ(messages(all), (std::vector<std::string>{"m5", "m4", "m3", "5", "m1"}));
  EXPECT_EQ(all.unreadable, 4u);
  auto errors = newest_in(text, 100, std::string("error"));
  EXPECT_EQ(messages(errors), (std::vector<std::string>{"m3", "m1"}));  // a level that is no text, or none: not kept

  TempFile f;
  f.write(text);
  auto from_file = newest(f.path, 100, std::nullopt);
  EXPECT_EQ(from_file.records, all.records);
  EXPECT_EQ(from_file.unreadable, all.unreadable);
}

TEST(LogTail, LinesAcrossReadBlocks) {
  // Lines of many lengths, some longer than a read block, compared with a
  // plain split of the whole text.
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 120; ++i) {
    const std::string pad((i * 7919) % 150000 + (i % 5 == 0 ? 70000 : 0), 'p');
    json r{{"level", "info"}, {"message", "m" + std::to_string(i)}, {"pad", pad}};
    text += r.dump() + (i % 2 ? "\r\n" : "\n");
    want.insert(want.begin(), "m" + std::to_string(i));
  }
  TempFile f;
  f.write(text);
  auto t = newest(f.path, 1000, std::nullopt);
  EXPECT_EQ(messages(t), want);
  EXPECT_EQ(t.unreadable, 0u);
  auto few = newest(f.path, 7, std::nullopt);
  EXPECT_EQ(messages(few), std::vector<std::string>(want.begin(), want.begin() + 7));
}
