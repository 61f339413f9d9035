// The developer log: directive filters, output per program kind, the log
// file and its lossy queue. Each installation runs in a forked child,
// because a subscriber is installed once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "../common/child_stderr.hpp"
#include "../common/temp_dir.hpp"
#include "telemetry/telemetry.hpp"

namespace tel = zazu_telemetry;
namespace fs = std::filesystem;

namespace {

// A final newline adds no extra entry, but an empty line in the middle does, so the line counts
// checked below also catch stray blank lines.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Five events chosen around the daemon's default filter: the first and the fourth pass, two are
// below the level set for their target, and the last has a target that no directive names, so even
// an error is dropped.
void emit_sample() {
  tel::info("vevad::client_listener", "Client connected", {{"uid", 1000}});
  tel::debug("vevad::client_listener", "hidden at info");
  tel::info("zazu_db", "hidden below warn");
  tel::warn("zazu_db::pool", "Slow query", {{"ms", 250}});
  tel::error("other", "no directive covers this target");
}

// The writer thread is not flushed at exit: a child waits until its line is in the file.
void wait_for_text(const fs::path& file, const std::string& text) {
  // Polls for up to 500 * 10 ms, or five seconds. A timeout is not reported here; the caller's own
  // checks on the file then fail. The file is reopened on each round because it may not exist at
  // first.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find(text) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

using zazu_test::in_child;
using zazu_test::read_all;
using zazu_test::TempDir;

}  // namespace

TEST(Filter, Parsing) {
  using LF = tel::LevelFilter;
  // An absent want means that strict parsing must refuse the whole text. A bare level applies to
  // every target, while a bare name such as my-crate enables that target at Trace. Levels may be
  // digits from 0 (Off) to 5 (Trace), so a=6 is refused. Longer targets sort first, as with
  // zazu_service, zazu_db and vevad.
  struct Row {
    const char* text;
    std::optional<std::vector<tel::Directive>> want;  // most specific first
  } rows[] = {
      {"info", std::vector<tel::Directive>{{"", std::nullopt, LF::Info}}},
      {"vevad=info,zazu_service=info,zazu_db=warn",
       std::vector<tel::Directive>{
           {"zazu_service", std::nullopt, LF::Info}, {"zazu_db", std::nullopt, LF::Warn}, {"vevad", std::nullopt, LF::Info}}},
      {"WARN,a::b=TRACE", std::vector<tel::Directive>{{"a::b", std::nullopt, LF::Trace}, {"", std::nullopt, LF::Warn}}},
      {"my-crate", std::vector<tel::Directive>{{"my-crate", std::nullopt, LF::Trace}}},
      {"x=0,y=5", std::vector<tel::Directive>{{"x", std::nullopt, LF::Off}, {"y", std::nullopt, LF::Trace}}},
      {" a = info , ,b=off", std::nullopt},  // spaces inside a directive
      {"a=info, ,b=off", std::vector<tel::Directive>{{"a", std::nullopt, LF::Info}, {"b", std::nullopt, LF::Off}}},
      {"a[req{id=1}]=debug", std::vector<tel::Directive>{{"a", "req", LF::Debug}}},
      {"", std::vector<tel::Directive>{}},
      {"info,foo=bogus", std::nullopt},
      {"=info", std::nullopt},
      {"a b=info", std::nullopt},
      {"a=6", std::nullopt},
      {"a[unclosed=info", std::nullopt},
  };
  for (const auto& r : rows) {
    auto f = tel::parse_filter(r.text);
    // Comparing has_value first, and fatally, is what makes it valid to dereference want below.
    ASSERT_EQ(f.has_value(), r.want.has_value()) << r.text;
    if (f) {
      EXPECT_EQ(f->directives, *r.want) << r.text;
    }
  }
  // Leniently, the invalid directives are dropped and the rest kept.
  auto lenient = tel::parse_filter_lenient("foo=bogus,bar=debug,=x");
  // The level bogus is unknown and =x has no target, so bar=debug alone is left.
  EXPECT_EQ(lenient.directives, (std::vector<tel::Directive>{{"bar", std::nullopt, LF::Debug}}));
}

TEST(Filter, Matching) {
  // The directives overlap on purpose: vevad::agent_listener is more specific than vevad and must
  // win for its target, whatever the order in the text.
  auto f = *tel::parse_filter("vevad=info,vevad::agent_listener=debug,zazu_db=warn,noisy=off,s[span]=trace");
  using L = tel::Level;
  // A directive covers its target and the modules below it, so zazu_db=warn also decides for
  // zazu_db::pool. A target without a matching directive is off even for errors. The s[span]
  // directive applies when a span of that name is among the active ones, at whatever depth.
  struct Row {
    L level;
    const char* target;
    std::vector<std::string_view> spans;
    bool on;
  } rows[] = {
      {L::Info, "vevad", {}, true},
      {L::Info, "vevad::client_listener", {}, true},
      {L::Debug, "vevad::client_listener", {}, false},
      {L::Debug, "vevad::agent_listener", {}, true},
      {L::Trace, "vevad::agent_listener", {}, false},
      {L::Info, "zazu_db", {}, false},
      {L::Warn, "zazu_db::pool", {}, true},
      {L::Error, "noisy", {}, false},
      {L::Error, "zazu_service", {}, false},
      {L::Trace, "s", {}, false},
      {L::Trace, "s::x", {"outer", "span"}, true},
  };
  for (const auto& r : rows) EXPECT_EQ(f.enabled(r.level, r.target, r.spans), r.on) << r.target;
  // The maximum also counts the directive that depends on a span, since an event under that span
  // may need Trace.
  EXPECT_EQ(f.max_level(), tel::LevelFilter::Trace);
}

TEST(LogFile, DirectoryAndName) {
  // A path without a usable file name, such as "/" or one ending in "..", falls back to zazu.log.
  // A byte that is not valid UTF-8 becomes the replacement character, EF BF BD.
  struct Row {
    const char* path;
    const char* dir;
    const char* name;
  } rows[] = {
      {"/var/log/zazu/d.log", "/var/log/zazu", "d.log"}, {"d.log", "", "d.log"},     {"", ".", "zazu.log"},
      {"/", ".", "zazu.log"},                            {"a/..", "a", "zazu.log"}, {"a/b\xff.log", "a", "b\xEF\xBF\xBD.log"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(tel::log_file_dir(r.path).string(), r.dir) << r.path;
    EXPECT_EQ(tel::log_file_name(r.path), r.name) << r.path;
  }
}

TEST(Init, DaemonDefaultsToJsonWithoutStartEvent) {
  // The filter variable is not set here, so the built-in directives for the daemon apply.
  auto out = lines_of(in_child({}, [] {
    tel::init({std::nullopt, tel::BinaryKind::Vevad});
    emit_sample();
  }));
  ASSERT_EQ(out.size(), 2u) << out.size();
  EXPECT_TRUE(out[0].starts_with("{\"timestamp\":\"")) << out[0];
  // Matching one long piece of text also pins the order of the JSON keys, and shows that uid stays
  // a number.
  EXPECT_NE(out[0].find("\",\"level\":\"INFO\",\"fields\":{\"message\":\"Client connected\",\"uid\":1000},"
                        "\"target\":\"vevad::client_listener\",\"threadId\":\"ThreadId("),
            std::string::npos)
      << out[0];
  EXPECT_NE(out[1].find("\"level\":\"WARN\",\"fields\":{\"message\":\"Slow query\",\"ms\":250},\"target\":\"zazu_db::pool\""),
            std::string::npos);
  EXPECT_EQ(out[0].find("filename"), std::string::npos);
  // RFC 3339 UTC with six fractional digits.
  std::string ts = out[0].substr(14, 27);
  // The text {"timestamp":" is 14 characters long, so the value starts at index 14. Date, T, time,
  // dot, six digits and Z make 10 + 1 + 8 + 1 + 6 + 1 = 27 characters.
  EXPECT_EQ(ts.size(), 27u);
  EXPECT_EQ(ts[10], 'T');
  EXPECT_EQ(ts[19], '.');
  EXPECT_EQ(ts.back(), 'Z');
}

TEST(Init, VariableEnablesTheStartEvent) {
  // Setting the variable is what brings out the start event. It is logged at info under
  // zazu_telemetry, so the filter must let that target through as well.
  auto out = lines_of(in_child({{"SPDLOG_LEVEL", "info"}}, [] { tel::init({std::nullopt, tel::BinaryKind::Vevad}); }));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("\"fields\":{\"message\":\"Logging initialized\",\"binary\":\"vevad\"},\"target\":\"zazu_telemetry\""),
            std::string::npos)
      << out[0];
}

TEST(Init, OneInvalidDirectiveDiscardsTheVariable) {
  // The level loud does not exist. Had the valid trace part been kept, all five sample events
  // would have been written.
  auto out = lines_of(in_child({{"SPDLOG_LEVEL", "trace,vevad=loud"}}, [] {
    tel::init({std::nullopt, tel::BinaryKind::Vevad});
    emit_sample();
  }));
  EXPECT_EQ(out.size(), 2u);  // the default filter, no start event
  // A valid variable replaces the default directives instead of adding to them. With other=error
  // the vevad and zazu_db events disappear, and so does the start event.
  auto strict = lines_of(in_child({{"SPDLOG_LEVEL", "other=error"}}, [] {
    tel::init({std::nullopt, tel::BinaryKind::Vevad});
    emit_sample();
  }));
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_NE(strict[0].find("no directive covers this target"), std::string::npos);
}

TEST(Init, SpansInJsonAndPlainText) {
  // Shared by both children, so the JSON and the plain form are compared for the same event.
  auto body = [] {
    // A span is open for as long as its variable lives, so both need names; a temporary would
    // close before the event is logged.
    tel::Span outer("request", {{"id", "r1"}});
    tel::Span inner("send", {{"amount", "1.5"}});
    tel::info("vevad::agent_listener", "Waiting", {{"ok", true}});
  };
  auto json = in_child({}, [&] {
    tel::init({std::nullopt, tel::BinaryKind::Vevad});
    body();
  });
  // The span key holds the innermost span, while spans lists all open ones from the outermost
  // inward, so send appears in both.
  EXPECT_NE(json.find(",\"span\":{\"amount\":\"1.5\",\"name\":\"send\"},\"spans\":[{\"id\":\"r1\",\"name\":\"request\"},"
                      "{\"amount\":\"1.5\",\"name\":\"send\"}],\"threadId\""),
            std::string::npos)
      << json;
  auto plain = in_child({{"SPDLOG_LEVEL", "info"}}, [&] {
    tel::init({std::nullopt, tel::BinaryKind::ZazuWeb});
    body();
  });
  auto lines = lines_of(plain);
  ASSERT_EQ(lines.size(), 2u) << plain;
  // Spans are joined from the outside in with colons. Text values are quoted, and the boolean is
  // written bare.
  EXPECT_NE(lines[1].find("  INFO request{id=\"r1\"}:send{amount=\"1.5\"}: Waiting ok=true"), std::string::npos) << lines[1];
}

TEST(Init, WebIsPlainWithoutColourOffATerminal) {
  auto out = in_child({{"NO_COLOR", ""}}, [] {
    // The web program is given a log path but does not use it: its output still arrives on
    // standard error, and the last check confirms that no directory was created.
    tel::init({fs::path("/nonexistent-dir/web.log"), tel::BinaryKind::ZazuWeb});
    tel::info("zazu_web::api", "Listening", {{"addr", "127.0.0.1:8080"}});
    tel::info("zazu_client", "hidden below warn");
  });
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  // The first 27 characters are the timestamp, which changes on each run, so the comparison starts
  // after it.
  EXPECT_EQ(lines[0].substr(27), "  INFO Listening addr=\"127.0.0.1:8080\"");
  EXPECT_FALSE(fs::exists("/nonexistent-dir"));
}

TEST(Init, LinkSubscriber) {
  // Unset variable: errors only, plus the link's own info events; coloured off a terminal.
  auto out = in_child({}, [] {
    // The argument adds a directive for the link's own target on top of the errors-only default.
    // That lets the info event and the vevad error through but not the vevad warning.
    tel::init_link("zazu_link=info");
    tel::info("zazu_link", "MCP server started");
    tel::warn("vevad", "hidden");
    tel::error("vevad", "shown");
  });
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_NE(lines[0].find("MCP server started"), std::string::npos);
  // The level is wrapped in the escape codes for green and reset, although the output is captured
  // and not shown on a terminal.
  EXPECT_NE(lines[0].find("\x1b[32m INFO\x1b[0m"), std::string::npos);
  // Invalid directives are dropped, valid ones kept; NO_COLOR set non-empty turns colour off.
  out = in_child({{"SPDLOG_LEVEL", "zazu_link::socket=debug,bogus=loud"}, {"NO_COLOR", "1"}}, [] {
    tel::init_link("zazu_link=info");
    // This passes because of the socket directive. The same level under zazu_link::tools stays
    // hidden, which shows that the more specific directive does not widen its siblings.
    tel::debug("zazu_link::socket", "exchange");
    tel::debug("zazu_link::tools", "hidden");
    tel::warn("vevad", "hidden");
  });
  lines = lines_of(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_NE(lines[0].find("DEBUG exchange"), std::string::npos);
}

TEST(Init, SpdlogRecordsAreRouted) {
  // Records logged directly through spdlog carry the target spdlog, so the same directive syntax
  // controls them. The argument 7 is already formatted into the message and does not become a
  // separate field.
  auto out = in_child({{"SPDLOG_LEVEL", "spdlog=warn"}}, [] {
    tel::init({std::nullopt, tel::BinaryKind::Vevad});
    spdlog::info("hidden");
    spdlog::warn("from a library {}", 7);
  });
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_NE(lines[0].find("\"fields\":{\"message\":\"from a library 7\"},\"target\":\"spdlog\""), std::string::npos);
}

TEST(Init, SecondInstallationStops) {
  // The death test runs the statement in a child process, so the parent is left without an
  // installed subscriber and later tests are unaffected.
  EXPECT_DEATH(
      {
        tel::init({std::nullopt, tel::BinaryKind::Vevad});
        tel::init({std::nullopt, tel::BinaryKind::Vevad});
      },
      "failed to set global default subscriber");
}

TEST(Init, DaemonLogFileCreatedAndAppended) {
  TempDir t;
  // Neither new nor dir exists yet, so initialization has to create both.
  const fs::path file = t.path / "new" / "dir" / "daemon.log";
  // Each round is a new process that opens the same file. The second must append, or the line from
  // run 0 would be lost.
  for (int run = 0; run < 2; ++run) {
    auto err = lines_of(in_child({}, [&] {
      tel::init({file, tel::BinaryKind::Vevad});
      tel::info("vevad", "started", {{"run", run}});
      // The closing brace ends the fields object, so the text matches only the complete run
      // number.
      wait_for_text(file, "\"run\":" + std::to_string(run) + "}");
    }));
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].find("threadId"), std::string::npos);  // not on standard error when a file is given
    EXPECT_EQ(err[0].find("filename"), std::string::npos);
  }
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  auto lines = lines_of(ss.str());
  ASSERT_EQ(lines.size(), 2u);
  // The file carries the source file name, line number and thread id, all of which standard error
  // leaves out in this setup.
  EXPECT_NE(lines[0].find("\"run\":0},\"target\":\"vevad\",\"filename\":\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("telemetry_test.cpp\",\"line_number\":"), std::string::npos);
  EXPECT_NE(lines[0].find(",\"threadId\":\"ThreadId("), std::string::npos);
  EXPECT_NE(lines[1].find("\"run\":1}"), std::string::npos);
  // The file must be readable and writable by its owner and closed to everyone else, mode 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Init, BareFileNameGoesToTheCurrentDirectory) {
  TempDir t;
  in_child({}, [&] {
    // The directory changes in the child alone, so the test process keeps its own. If chdir fails,
    // the child exits before creating a file, and the check in the parent reports it.
    if (::chdir(t.path.c_str()) != 0) ::_exit(3);
    tel::init({fs::path("bare.log"), tel::BinaryKind::Vevad});
    tel::info("vevad", "x");
    wait_for_text("bare.log", "\"x\"");
  });
  EXPECT_TRUE(fs::exists(t.path / "bare.log"));
}

TEST(Init, FullFileQueueDropsNewLinesWithoutWaiting) {
  TempDir t;
  // A named pipe stands in for a log file on a stalled disk, since writes to it block once its
  // buffer is full.
  const fs::path fifo = t.path / "slow.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that does not read yet: the writer blocks once the pipe is full.
  int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The read end must be open before the child starts, because opening a pipe for writing waits
  // for a reader. The non-blocking flag in turn lets this open return without a writer.
  ASSERT_GE(rd, 0);
  // Carries the measured time from the child to the parent, separate from the log output.
  int sync[2];
  ASSERT_EQ(::pipe(sync), 0);
  // Must be well above what the queue and the pipe buffer hold together; otherwise nothing is
  // dropped and the checks at the end fail.
  constexpr int kEvents = 200000;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard error is discarded so that only the log file can slow the child down.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::unsetenv("SPDLOG_LEVEL");
    tel::init({fifo, tel::BinaryKind::Vevad});
    auto start = std::chrono::steady_clock::now();
    // Numbering the events lets the parent tell from the sequence which ones were kept and which
    // were dropped.
    for (int i = 0; i < kEvents; ++i) tel::info("vevad", "e", {{"seq", i}});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::string msg = std::to_string(ms) + "\n";
    (void)!::write(sync[1], msg.data(), msg.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // time for the writer to drain what it kept
    ::_exit(0);
  }
  ::close(sync[1]);
  char buf[32] = {};
  // Waits until the child has finished emitting. The parent has closed its own write end, so if
  // the child dies early the read returns 0 and the test fails instead of hanging. The spare byte
  // keeps the buffer terminated for stol.
  ASSERT_GT(::read(sync[0], buf, sizeof buf - 1), 0);
  const long emit_ms = std::stol(buf);
  EXPECT_LT(emit_ms, 20000);  // never blocked on the stalled file
  // Now drain everything the writer delivers.
  ::fcntl(rd, F_SETFL, 0);
  // Reads until the child exits and its end closes. This has to come before waitpid, while the
  // child sleeps, because the writer can only deliver its queued lines when someone empties the
  // pipe.
  std::string data = read_all(rd);
  ::close(rd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The process may end while the writer is inside a line: only whole lines count.
  data.resize(data.rfind('\n') + 1);
  // If no newline had arrived, rfind returns npos, adding one wraps to 0 and the data becomes
  // empty, which the next assertion reports.
  auto lines = lines_of(data);
  ASSERT_FALSE(lines.empty());
  // Fewer lines than events proves that some were dropped, so the queue limit was really reached.
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kEvents));
  // Lines are whole, in order, starting with the first event: new lines were dropped, not old ones.
  long prev = -1;
  for (const auto& l : lines) {
    auto p = l.find("\"seq\":");
    ASSERT_NE(p, std::string::npos) << l;
    // The key with its quotes and colon is six characters long, and stol stops at the brace after
    // the number.
    long seq = std::stol(l.substr(p + 6));
    // Gaps are allowed, but repeated or reordered numbers are not. Starting prev at -1 lets event
    // 0 pass.
    EXPECT_GT(seq, prev);
    prev = seq;
  }
  EXPECT_NE(lines.front().find("\"seq\":0}"), std::string::npos);
  // The last event, 199999, must be missing: it arrived while the queue was full and was refused,
  // and no older line was pushed out for it.
  EXPECT_LT(prev, kEvents - 1);
}
