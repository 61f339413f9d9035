/*
 * Exercises log export both by calling the library and by running the built program through a
 * shell. The fixture writes a small mixed log into a directory of its own; a test sets options,
 * exports, then compares the counts, the report and the unpacked bytes with the sample lines.
 * Results are read back with gzip, zcat and a Python decryption script rather than with the
 * exporter's own code. Passwords come from scripted sources in library tests and from a
 * pseudo-terminal in program tests. Tests without encryption pass a source that fails the test if
 * it is asked.
 */
#include "../common/files.hpp"
#include "../common/temp_dir.hpp"
#include "logs/export_logs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace zazu_logs;
namespace fs = std::filesystem;

namespace {

using zazu_test::read_file;

const char* kPython = "/usr/bin/python3";
// The real program, with the environment fallbacks of its root options cleared.
const std::string kZazu = std::string("env -u ZAZU_LOG_FILE -u ZAZU_DATA_DIR -u ZAZU_CONFIG_DIR ") + ZAZU_BINARY_DIR + "/zazu";

// The status is -1 when the command could not be started or did not exit normally; out holds
// standard output, plus standard error if the command redirects it there.
struct Proc {
  int status;
  std::string out;
};

// The command goes through the shell, so callers may use redirections, cd and variable settings,
// and must quote paths.
Proc run(const std::string& cmd) {
  Proc r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Closing comes after reading to the end of output, since a command still writing to a closed
  // pipe would be killed by SIGPIPE.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Precondition: the path contains no single quote, which would end the quoting early.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Lets passwords with spaces, control bytes or non-ASCII text pass through the shell as one plain
// word; the two bytes C3 A9 become "c3a9".
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would give a negative index into the
  // digit table.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Replaces the content byte for byte; the stream closes on return, so the file is complete for
// whoever reads it next. The parent directory must already exist.
void spit(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// Passwords handed out in order, in place of the terminal prompt.
PasswordSource typed(std::deque<std::string> answers, std::vector<std::string>* prompts = nullptr) {
  // The queue is shared so that copies of the returned function draw from the same list, and so
  // that the lambda can pop from it without being mutable.
  auto q = std::make_shared<std::deque<std::string>>(std::move(answers));
  return [q, prompts](std::string_view prompt) -> std::expected<zazu_base::SecretString, ExportError> {
    // The prompts vector is borrowed, not owned: it must outlive the returned source.
    if (prompts) prompts->emplace_back(prompt);
    // Running out of answers is an ordinary I/O error, so typed({}) serves as a prompt that fails
    // on its first call.
    if (q->empty()) return std::unexpected(ExportError::make_io(IoError::custom("no more input")));
    zazu_base::SecretString s(q->front());
    q->pop_front();
    return s;
  };
}

// ADD_FAILURE records the failure without stopping the test, so an error still has to be returned
// to the exporter.
PasswordSource never_asked() {
  return [](std::string_view) -> std::expected<zazu_base::SecretString, ExportError> {
    ADD_FAILURE() << "password asked";
    return std::unexpected(ExportError::make_io(IoError::custom("unexpected")));
  };
}

// The check mark is there so that the comparison of exported bytes covers non-ASCII text.
const std::string kWalletInfo =
    R"({"timestamp":"2024-01-01T00:00:00Z","level":"info","category":"wallet","action":"create","message":"Wallet created ✓"})";
const std::string kSystemError =
    R"({"timestamp":"2024-06-01T12:00:00.5Z","level":"error","category":"system","action":"error","message":"boom"})";
// The unusual key order and the extra field would be lost if records were rebuilt from parsed
// fields; the tests expect this line back unchanged. Its time is one second past midnight, just
// outside an until bound of 2024-12-31.
const std::string kSlkOff =
    R"({"message":"quiet","action":"slk_usage","category":"slk","level":"off","timestamp":"2024-12-31T00:00:01Z","extra":[1]})";
// In UTC this is 2024-12-30T22:00:00Z, so it falls before the end of a window that closes at
// midnight on 2024-12-31, although its written date is the 31st.
const std::string kWalletDebug =
    R"({"timestamp":"2024-12-31T00:00:00+02:00","level":"debug","category":"wallet","action":"load","message":"d"})";

class Export : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so tests may overwrite the log freely. The upper-case
  // "INFO" line counts as bad: level names inside the log are matched by case, unlike those given
  // to parse_level.
  void SetUp() override {
    log_ = dir_ / "zazu.log";
    // Valid, malformed and blank lines; one line ends with CRLF; the last has
    // no line end.
    spit(log_, kWalletInfo + "\n\n   \t\n{not json\n" + kSystemError + "\r\n" +
                   R"({"timestamp":"2024-01-01T00:00:00Z","level":"INFO","category":"wallet","action":"create","message":"x"})" +
                   "\n" + kSlkOff + "\n" + kWalletDebug);
  }

  ExportOptions options(const std::string& out = "out.json.gz") {
    ExportOptions o;
    o.log_path = log_;
    o.output = dir_ / out;
    return o;
  }

  // The integrity check comes first because a damaged file could also unpack to an empty string,
  // which some tests expect.
  std::string zcat(const fs::path& p) {
    EXPECT_EQ(run("gzip -t " + quote(p) + " 2>&1").status, 0);
    return run("zcat " + quote(p)).out;
  }

  // tmp_ must stay declared above dir_, which is initialised from it; members are built in order
  // of declaration.
  zazu_test::TempDir tmp_{"zazu-export"};
  fs::path dir_ = tmp_.path, log_;
};

}  // namespace

TEST_F(Export, CountsAndContentWithoutFilters) {
  auto r = export_logs(options(), never_asked());
  ASSERT_TRUE(r) << r.error().text();
  // Six non-blank lines: four records, one malformed line, one bad level.
  EXPECT_EQ(r->entries_read, 6u);
  EXPECT_EQ(r->entries_exported, 4u);
  // Lines that cannot be parsed count as filtered, so exported plus filtered equals read even with
  // no filter set.
  EXPECT_EQ(r->entries_filtered, 2u);
  EXPECT_FALSE(r->encrypted);
  const fs::path out = dir_ / "out.json.gz";
  EXPECT_EQ(r->size_bytes, fs::file_size(out));
  // Blank and bad lines are gone, the CR before the line feed is dropped, and the last record
  // gains the line feed it lacked in the log.
  EXPECT_EQ(zcat(out), kWalletInfo + "\n" + kSystemError + "\n" + kSlkOff + "\n" + kWalletDebug + "\n");
  std::string bytes = read_file(out);
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end after three bytes.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits; the export must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r->text(),
            "Export complete:\n"
            "  Entries read:     6\n"
            "  Entries exported: 4\n"
            "  Entries filtered: 2\n"
            "  Output:           " + out.string() + "\n"
            "  Size:             " + std::to_string(r->size_bytes) + " bytes\n");
}

// Both ends of a window are inclusive: in "window by instants" the since bound equals the time of
// kSystemError and the until bound equals that of kWalletDebug, and both records are kept.
TEST_F(Export, Filters) {
  struct Case {
    const char* name;
    std::optional<LogCategory> category;
    std::optional<LogLevel> level;
    // A null bound leaves that side of the window open.
    const char* since;
    const char* until;
    std::string want;
  } cases[] = {
      {"category", LogCategory::Wallet, {}, nullptr, nullptr, kWalletInfo + "\n" + kWalletDebug + "\n"},
      // Level off passes every minimum.
      {"min level", {}, LogLevel::Error, nullptr, nullptr, kSystemError + "\n" + kSlkOff + "\n"},
      // Midnight of the since day is inside; a second after midnight of the
      // until day is outside; +02:00 is converted before comparing.
      {"window", {}, {}, "2024-01-01", "2024-12-31", kWalletInfo + "\n" + kSystemError + "\n" + kWalletDebug + "\n"},
      {"window by instants", {}, {}, "2024-06-01T12:00:00.5Z", "2024-12-30T22:00:00Z",
       kSystemError + "\n" + kWalletDebug + "\n"},
      {"all filters", LogCategory::Slk, LogLevel::Debug, "2024-01-01", "2025-01-01", kSlkOff + "\n"},
  };
  for (const auto& c : cases) {
    ExportOptions o = options();
    o.category = c.category;
    o.min_level = c.level;
    // The result is dereferenced unchecked, so a new case needs a time text that parses.
    if (c.since) o.since = *parse_time(c.since);
    if (c.until) o.until = *parse_time(c.until);
    auto r = export_logs(o, never_asked());
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->entries_read, 6u) << c.name;
    EXPECT_EQ(r->entries_exported + r->entries_filtered, 6u) << c.name;
    EXPECT_EQ(zcat(o.output), c.want) << c.name;
  }
}

TEST_F(Export, EmptyAndBlankLogsGiveAnEmptyValidStream) {
  // The second text has lines made of a space and of a tab with CR, which must count as blank
  // rather than as malformed.
  for (const char* content : {"", "\n \n\t\r\n"}) {
    spit(log_, content);
    auto r = export_logs(options(), never_asked());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entries_read, 0u);
    EXPECT_EQ(r->entries_exported, 0u);
    EXPECT_EQ(r->entries_filtered, 0u);
    EXPECT_EQ(zcat(dir_ / "out.json.gz"), "");
  }
}

TEST_F(Export, FailuresLeaveNoFile) {
  const fs::path out = dir_ / "out.json.gz";
  // A line that is not UTF-8.
  spit(log_, kWalletInfo + "\n\xff\xfe\n");
  // The good first line has already been read when the bad one is met, so this checks that a
  // partial export does not remain.
  auto r = export_logs(options(), never_asked());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
  EXPECT_FALSE(fs::exists(out));

  // A missing log file.
  ExportOptions o = options();
  o.log_path = dir_ / "missing.log";
  r = export_logs(o, never_asked());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "LogFileNotFound(\"" + (dir_ / "missing.log").string() + "\")");
  EXPECT_EQ(r.error().text(), "Log file not found: " + (dir_ / "missing.log").string());

  // An output that cannot be created.
  spit(log_, kWalletInfo + "\n");
  // Missing parent directories are not created. The log was made valid again first, so the error
  // can only come from the output side.
  o = options("no/such/dir/out.gz");
  r = export_logs(o, never_asked());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
  EXPECT_EQ(r.error().text(), "IO error: No such file or directory (os error 2)");
}

TEST_F(Export, ExistingOutputIsReplaced) {
  const fs::path out = dir_ / "out.json.gz";
  // Far longer than the new export, so a tail left over from the old content would show in the
  // size check.
  spit(out, std::string(100000, 'x'));
  auto r = export_logs(options(), never_asked());
  ASSERT_TRUE(r);
  EXPECT_EQ(fs::file_size(out), r->size_bytes);
  // The 4 stands for the line feeds, one for each exported record.
  EXPECT_EQ(zcat(out).size(), kWalletInfo.size() + kSystemError.size() + kSlkOff.size() + kWalletDebug.size() + 4);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);

  // A link stays a link: its target is replaced.
  fs::create_directories(dir_ / "sub");
  spit(dir_ / "sub" / "target.gz", "old");
  // Link and target lie in different directories, so the export has to follow the link to find the
  // file it replaces.
  fs::create_symlink(dir_ / "sub" / "target.gz", dir_ / "link.gz");
  ASSERT_TRUE(export_logs(options("link.gz"), never_asked()));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.gz"));
  EXPECT_EQ(zcat(dir_ / "sub" / "target.gz"), zcat(out));

  // Something that is not a regular file is written in place.
  ExportOptions o = options();
  o.output = "/dev/null";
  auto dev = export_logs(o, never_asked());
  ASSERT_TRUE(dev) << dev.error().text();
  // Replacing the path by a renamed temporary file would have turned the device into a regular
  // file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Export, EncryptedFileReadsBackWithIndependentPeers) {
  auto plain = export_logs(options("plain.gz"), never_asked());
  ASSERT_TRUE(plain);
  std::vector<std::string> prompts;
  ExportOptions o = options("secret.gz");
  o.encrypt = true;
  const std::string password = "correct horse ✓";
  // The password is given twice because the exporter asks for it and then for a confirmation.
  auto r = export_logs(o, typed({password, password}, &prompts));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(prompts, (std::vector<std::string>{"Enter encryption password: ", "Confirm password: "}));
  EXPECT_TRUE(r->encrypted);
  // Encryption adds a fixed 44 bytes, whatever the log's length; the comparison relies on the same
  // log compressing to the same size both times.
  EXPECT_EQ(r->size_bytes, plain->size_bytes + 44);
  EXPECT_EQ(r->entries_exported, plain->entries_exported);
  std::string text = r->text();
  EXPECT_TRUE(text.ends_with("bytes\n  Encrypted:        yes (AES-256-GCM)\n")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(o.output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Proc dec = run(std::string(kPython) + " " + ZAZU_SOURCE_DIR "/tests/logs/decrypt_export.py " + quote(o.output) + " " +
                hex(password));
  ASSERT_EQ(dec.status, 0);
  // The script both decrypts and unpacks, so its output is compared with the unpacked plain
  // export.
  EXPECT_EQ(dec.out, zcat(dir_ / "plain.gz"));
  // The wrong password does not open it.
  EXPECT_NE(run(std::string(kPython) + " " + ZAZU_SOURCE_DIR "/tests/logs/decrypt_export.py " + quote(o.output) +
                " " + hex("wrong password") + " 2>/dev/null")
                .status,
            0);
}

TEST_F(Export, PasswordRefusalsWriteNothing) {
  // The first pair is too short as well as different, yet the mismatch is what gets reported: the
  // two entries are compared before the length is checked. "seven77" has 7 characters, one below
  // the minimum.
  struct Case {
    std::string first, second, text;
  } cases[] = {
      {"short", "other", "Encryption error: Passwords do not match"},
      {"long enough 1", "long enough 2", "Encryption error: Passwords do not match"},
      {"seven77", "seven77", "Encryption error: Password must be at least 8 characters"},
  };
  const fs::path out = dir_ / "out.json.gz";
  // An earlier export is put in place so that each refusal can be shown to leave it untouched.
  spit(out, "previous");
  for (const auto& c : cases) {
    ExportOptions o = options();
    o.encrypt = true;
    auto r = export_logs(o, typed({c.first, c.second}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(read_file(out), "previous");
  }
  // A failing prompt is handed back as it is.
  ExportOptions o = options();
  o.encrypt = true;
  auto r = export_logs(o, typed({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Io(Custom { message: \"no more input\" })");
  EXPECT_EQ(read_file(out), "previous");
}

TEST(ExportFilters, ParseTime) {
  // parse_time reads the clock itself a little later, so the relative results are compared with a
  // tolerance of 5 seconds.
  const UtcTime now = utc_now();
  struct Rel {
    const char* text;
    // Positive values lie in the past. "-1h" therefore means an hour ahead, and "+1w" equals "7d"
    // at 604800 seconds. Blanks around a relative span are accepted.
    std::int64_t secs_ago;
  } rel[] = {{"30m", 1800}, {"  2h \t", 7200}, {"+1w", 604800}, {"0d", 0}, {"-1h", -3600}, {"7d", 604800}};
  for (const auto& c : rel) {
    auto t = parse_time(c.text);
    ASSERT_TRUE(t) << c.text;
    std::int64_t ago = now.seconds - t->seconds;
    EXPECT_LE(std::abs(ago - c.secs_ago), 5) << c.text;
  }
  // Offsets are converted to UTC, so 10:00 at +02:00 becomes 08:00 and 10:00 at -00:30 becomes
  // 10:30; fractions are kept. A bare date means midnight UTC.
  struct Abs {
    const char* text;
    const char* want;
  } abs[] = {
      {"2024-01-01T10:00:00+02:00", "2024-01-01T08:00:00Z"},
      {"2024-01-01T10:00:00.250-00:30", "2024-01-01T10:30:00.250Z"},
      {"2024-01-01", "2024-01-01T00:00:00Z"},
      {"2024-12-31", "2024-12-31T00:00:00Z"},
  };
  for (const auto& c : abs) {
    auto t = parse_time(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(zazu_base::format_rfc3339_z(*t), c.want) << c.text;
  }
  // Units are lower-case m, h, d and w with whole numbers, and a date may not have a leading
  // blank. The last three are out of range: a span of some 292 million years, a number too large
  // for 64 bits, and the smallest 64-bit value, which fits but overflows once minutes become
  // seconds.
  for (const char* bad : {"1H", "10s", "1.5h", "h", "", " 2024-01-01", "2024-02-30", "yesterday",
                          "15250284452w", "99999999999999999999d", "-9223372036854775808m"}) {
    auto t = parse_time(bad);
    ASSERT_FALSE(t) << bad;
    // The message repeats the input exactly as given, leading blank included.
    EXPECT_EQ(t.error().text(),
              "Invalid time format: '" + std::string(bad) + "' (expected: 1h, 7d, 30m, or ISO 8601 date/datetime)");
  }
}

TEST(ExportFilters, ParseLevelAndCategory) {
  EXPECT_EQ(parse_level("WARNING"), LogLevel::Warn);
  EXPECT_EQ(parse_level("Warn"), LogLevel::Warn);
  EXPECT_EQ(parse_level("DEBUG"), LogLevel::Debug);
  EXPECT_EQ(parse_level("error"), LogLevel::Error);
  // "off" is a valid level inside a log but not a valid minimum, and blanks are not trimmed.
  for (const char* bad : {"off", " info", "Off", "critical"}) {
    auto l = parse_level(bad);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().debug(), "InvalidLevel(\"'" + std::string(bad) + "' (valid: debug, info, warn, error)\")");
  }
  EXPECT_EQ(parse_category("System"), LogCategory::System);
  EXPECT_EQ(parse_category("TRANSACTION"), LogCategory::Transaction);
  EXPECT_EQ(parse_category("SL\u212A"), LogCategory::Slk);  // Kelvin sign lower-cases to k
  auto c = parse_category("wallets");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "Invalid category: 'wallets' (valid: wallet, slk, request, transaction, system)");
  // The debug form escapes the quote, the backslash and the line feed, so the message stays on one
  // line.
  EXPECT_EQ(ExportError::make(ExportError::Kind::InvalidCategory, "a\"b\\c\n").debug(),
            "InvalidCategory(\"a\\\"b\\\\c\\n\")");
}

TEST(ExportCommand, LogFileChoiceAndDefaultName) {
  // An explicitly given log file wins over the data directory.
  EXPECT_EQ(export_log_path(fs::path("/x/my.log"), fs::path("/d")), fs::path("/x/my.log"));
  EXPECT_EQ(export_log_path(std::nullopt, fs::path("/d")), fs::path("/d/zazu.log"));
  std::string name = default_export_filename();
  // The name depends on the clock, so its length and fixed parts are checked rather than its full
  // text.
  ASSERT_EQ(name.size(), std::string("zazu-logs-20240101-000000.json.gz").size());
  EXPECT_EQ(name.rfind("zazu-logs-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 8), ".json.gz");
  // "zazu-logs-" fills positions 0 to 9 and the eight date digits 10 to 17, which puts the dash
  // before the time at 18.
  EXPECT_EQ(name[18], '-');
}

TEST(ExportCommand, BadFilterIsReportedBeforeTheMissingLog) {
  ExportArgs args;
  // Both filters are wrong, and the category is the one reported, so it is checked before the
  // level.
  args.category = "bogus";
  args.level = "bogus";
  auto r = run_log_export(args, fs::path("/nonexistent/zazu.log"), std::nullopt, never_asked());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::InvalidCategory);
  // Cleared so that the earlier bad category does not hide the time error.
  args = {};
  args.since = "soon";
  r = run_log_export(args, fs::path("/nonexistent/zazu.log"), std::nullopt, never_asked());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::InvalidTime);
}

TEST_F(Export, CommandPrintsTheReportWithABlankLine) {
  const fs::path out = dir_ / "cmd.gz";
  // A minimum of info keeps the info, error and off records; the debug record joins the two bad
  // lines, giving 3 filtered.
  Proc r = run(kZazu + " --log-file " + quote(log_) + " logs export -o " + quote(out) + " --level info");
  ASSERT_EQ(r.status, 0);
  // The report ends with its own line feed and the command prints one more, hence the blank line.
  EXPECT_EQ(r.out, "Export complete:\n  Entries read:     6\n  Entries exported: 3\n  Entries filtered: 3\n"
                   "  Output:           " + out.string() + "\n  Size:             " +
                       std::to_string(fs::file_size(out)) + " bytes\n\n");
  // The named log does not exist, which shows that the program, like the library call, checks
  // filters before opening it.
  r = run(kZazu + " --log-file " + quote(dir_ / "none") + " logs export --category nope 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: InvalidCategory(\"'nope' (valid: wallet, slk, request, transaction, system)\")\n");
}

// The real prompt on a pseudo-terminal: nothing echoed, Ctrl-C ignored,
// backspace removes one character, bytes of 0x80 and above become the
// characters of the same code before the key is derived.
TEST_F(Export, PromptOnPseudoTerminal) {
  const fs::path out = dir_ / "tty.gz";
  // Trace: "sec", Ctrl-C ignored, "ret" gives "secret"; two deletes leave "secr"; "et-" gives
  // "secret-"; C3 is typed and deleted, then C3 A9 stays. The literal is split because the "e"
  // after \x7f would be read as another hex digit.
  const std::string typed_bytes = std::string("sec\x03ret\x7f\x7f") + "et-\xc3\x7f\xc3\xa9";
  const std::string password_utf8 = "secret-\xc3\x83\xc2\xa9";  // "secret-" U+00C3 U+00A9
  const std::string script = std::string(kPython) + " " + ZAZU_SOURCE_DIR "/tests/logs/prompt_pty.py ";
  // The script takes the two entries in hex, followed by the command to run on the terminal.
  Proc r = run(script + hex(typed_bytes) + " " + hex(typed_bytes) + " " + kZazu + " --log-file " + quote(log_) +
              " logs export -o " + quote(out) + " --encrypt");
  // The first line of the script's output is the program's exit status; the terminal text follows.
  ASSERT_EQ(r.out.substr(0, 2), "0\n") << r.out;
  // Each prompt is directly followed by the line end, so no typed character was echoed. The
  // terminal turns each line feed into CR LF.
  EXPECT_NE(r.out.find("Enter encryption password: \r\nConfirm password: \r\nExport complete:"), std::string::npos)
      << r.out;
  // The report prints the output path, so that path must not contain "sec" either.
  EXPECT_EQ(r.out.find("sec"), std::string::npos);
  EXPECT_NE(r.out.find("  Encrypted:        yes (AES-256-GCM)"), std::string::npos);
  // Decrypting takes the converted password, not the bytes as typed.
  Proc dec = run(std::string(kPython) + " " + ZAZU_SOURCE_DIR "/tests/logs/decrypt_export.py " + quote(out) + " " +
                hex(password_utf8));
  ASSERT_EQ(dec.status, 0);
  EXPECT_EQ(dec.out, kWalletInfo + "\n" + kSystemError + "\n" + kSlkOff + "\n" + kWalletDebug + "\n");

  // Two typed characters of two bytes each pass the length test.
  const fs::path out2 = dir_ / "tty2.gz";
  // These 4 typed bytes become 4 characters, which take 8 bytes in UTF-8 and just meet the minimum
  // of 8; the length test therefore counts encoded bytes.
  const std::string two = "\xc3\xa9\xc3\xa9";
  r = run(script + hex(two) + " " + hex(two) + " " + kZazu + " --log-file " + quote(log_) + " logs export -o " +
          quote(out2) + " --encrypt");
  ASSERT_EQ(r.out.substr(0, 2), "0\n") << r.out;
  dec = run(std::string(kPython) + " " + ZAZU_SOURCE_DIR "/tests/logs/decrypt_export.py " + quote(out2) + " " +
            hex("\xc3\x83\xc2\xa9\xc3\x83\xc2\xa9"));
  EXPECT_EQ(dec.status, 0);

  // Different passwords: status 1, the debug form on the terminal, no file.
  const fs::path out3 = dir_ / "tty3.gz";
  r = run(script + hex("password-one") + " " + hex("password-two") + " " + kZazu + " --log-file " + quote(log_) +
          " logs export -o " + quote(out3) + " --encrypt");
  ASSERT_EQ(r.out.substr(0, 2), "1\n") << r.out;
  EXPECT_NE(r.out.find("Error: Encryption(\"Passwords do not match\")"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out3));
}

TEST_F(Export, CommandFindsTheLogBesideTheDatabase) {
  // The platform data directory's "zazu" folder.
  fs::create_directories(dir_ / "xdg" / "zazu");
  // One record here against six lines in the fixture's log, so the count in the report tells which
  // file was read.
  spit(dir_ / "xdg" / "zazu" / "zazu.log", kWalletInfo + "\n");
  // The cd matters because no -o is given and the export is written to the current directory.
  Proc r = run("cd " + quote(dir_) + " && XDG_DATA_HOME=" + quote(dir_ / "xdg") + " " + kZazu + " logs export");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  Entries read:     1\n"), std::string::npos) << r.out;
  // The default name lands in the current directory.
  int exports = 0;
  for (const auto& f : fs::directory_iterator(dir_)) {
    exports += f.path().filename().string().starts_with("zazu-logs-");
  }
  EXPECT_EQ(exports, 1);
  // --data-dir D reads D/zazu.log.
  r = run(kZazu + " --data-dir " + quote(dir_) + " logs export -o " + quote(dir_ / "d.gz"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  Entries read:     6\n"), std::string::npos) << r.out;
}
