/*
 * Filters log events and writes them to standard error as plain text or JSON, and in the JSON
 * setup optionally to a file as well. init or init_link fills one Subscriber and publishes it
 * through an atomic pointer that can be set only once; events before that are dropped. An event
 * goes from event() or the spdlog sink through the filter to dispatch, which formats it together
 * with the calling thread's open spans. File lines pass through a bounded queue to a background
 * thread, so a slow disk does not hold up the caller. The published subscriber is never freed, so
 * readers use it without a lock.
 */
#include "telemetry/telemetry.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "base/json_escape.hpp"

namespace zazu_telemetry {

namespace fs = std::filesystem;

// ---- Spans --------------------------------------------------------------

struct SpanData {
  std::string name;
  std::vector<std::pair<std::string, FieldValue>> fields;
};

namespace {
// Open spans of the current thread in the order they were opened. The Span objects own the data;
// this list only points to it.
thread_local std::vector<SpanData*> t_spans;
}

Span::Span(std::string_view name, Fields fields) : data_(new SpanData{std::string(name), {}}) {
  for (const Field& f : fields) data_->fields.emplace_back(std::string(f.name), f.value);
  t_spans.push_back(data_);
}

Span::~Span() {
  // Looked up by pointer instead of popped, since spans need not end in reverse order of opening.
  auto it = std::find(t_spans.begin(), t_spans.end(), data_);
  if (it != t_spans.end()) t_spans.erase(it);
  delete data_;
}

// ---- Filter -------------------------------------------------------------

namespace {

// Case does not matter, and the digits 0 to 5 stand for Off to Trace. The empty result lets
// parse_directive tell a level from a target.
std::optional<LevelFilter> parse_level(std::string_view s) {
  std::string l = zazu_base::ascii_lower(s);
  if (l == "off" || l == "0") return LevelFilter::Off;
  if (l == "error" || l == "1") return LevelFilter::Error;
  if (l == "warn" || l == "2") return LevelFilter::Warn;
  if (l == "info" || l == "3") return LevelFilter::Info;
  if (l == "debug" || l == "4") return LevelFilter::Debug;
  if (l == "trace" || l == "5") return LevelFilter::Trace;
  return std::nullopt;
}

// The cast is needed because isalnum is undefined for negative char values. Bytes from 0x80 up
// pass, so non-ASCII names are accepted.
bool target_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Takes a level alone, a target alone, or a target with an optional [span] and an optional level.
// "zazu_db=warn" gives target zazu_db at Warn; "debug" gives an empty target, which is a prefix of
// every target. Without a level, Directive's initial one stays.
std::optional<Directive> parse_directive(std::string_view d) {
  Directive out;
  std::string_view body = d;
  auto eq = d.rfind('=');
  // A '=' inside a span's field list belongs to the span, not the level.
  auto close = d.rfind(']');
  // In "a[b{c=d}]" the last '=' comes before the ']', so no level is read and the whole text goes
  // on as body.
  if (eq != std::string_view::npos && (close == std::string_view::npos || eq > close)) {
    auto lvl = parse_level(d.substr(eq + 1));
    if (!lvl) return std::nullopt;
    out.level = *lvl;
    body = d.substr(0, eq);
  } else if (d.find('[') == std::string_view::npos) {
    // A bare word is tried as a level first, so a target named "info" has to be written with a
    // level, as in "info=debug".
    if (auto lvl = parse_level(d)) {
      out.level = *lvl;
      return out;
    }
  }
  auto open = body.find('[');
  std::string_view target = body.substr(0, open);
  if (open != std::string_view::npos) {
    if (body.back() != ']') return std::nullopt;
    // The 2 accounts for both brackets: in "a[b]" open is 1 and the size 4, so one character is
    // taken from index 2.
    std::string_view span = body.substr(open + 1, body.size() - open - 2);
    auto brace = span.find('{');
    std::string_view name = span.substr(0, brace);
    if (brace != std::string_view::npos && span.back() != '}') return std::nullopt;
    if (!name.empty()) {
      if (!std::all_of(name.begin(), name.end(), target_char)) return std::nullopt;
      out.span = std::string(name);
    }
  }
  // Text such as "=info" names neither target nor span and is refused; a level for everything is
  // written alone.
  if (target.empty() && !out.span) return std::nullopt;
  if (!std::all_of(target.begin(), target.end(), target_char)) return std::nullopt;
  out.target = std::string(target);
  return out;
}

// Filter::enabled stops at the first match, so the narrowest directives must come first: those
// with a span, then those with longer targets. The stable sort keeps equals in their written
// order, so the earlier one decides.
void order_by_specificity(std::vector<Directive>& ds) {
  std::stable_sort(ds.begin(), ds.end(), [](const Directive& a, const Directive& b) {
    if (a.span.has_value() != b.span.has_value()) return a.span.has_value();
    return a.target.size() > b.target.size();
  });
}

}  // namespace

// The first directive that matches decides, even when it refuses. With "zazu=info,zazu_db=warn" an
// Info event from zazu_db meets the longer target first and is refused. Without a match the event
// is refused too.
bool Filter::enabled(Level level, std::string_view target, const std::vector<std::string_view>& spans) const {
  for (const Directive& d : directives) {
    // A plain text prefix, not a module boundary: "zazu" also matches zazu_web.
    if (!target.starts_with(d.target)) continue;
    if (d.span && std::find(spans.begin(), spans.end(), std::string_view(*d.span)) == spans.end()) continue;
    if (d.level == LevelFilter::Off) return false;
    // Level and LevelFilter both run from least to most verbose after Off.
    int verbosity = 5 - static_cast<int>(level);  // Error=1 ... Trace=5
    // Warn has verbosity 2, so it passes a directive at Info (3) and fails one at Error (1).
    return verbosity <= static_cast<int>(d.level);
  }
  return false;
}

// The widest level of the directives, whatever their target or span, and Off when there are none.
// install uses it as spdlog's threshold, so it must not be lower than what enabled could admit.
LevelFilter Filter::max_level() const {
  LevelFilter m = LevelFilter::Off;
  for (const Directive& d : directives) m = std::max(m, d.level);
  return m;
}

// Strict: one bad directive rejects the whole text, and init then takes the default. Empty pieces
// are skipped, so empty text succeeds with no directives and admits nothing.
std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  std::size_t start = 0;
  // The bound includes size() because a trailing comma leaves start there; find and substr still
  // accept that position and yield an empty piece.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (!d) return std::nullopt;
      f.directives.push_back(*d);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  order_by_specificity(f.directives);
  return f;
}

// Drops a bad piece and keeps the rest: "zazu=info,x=loud" leaves only the directive for zazu.
Filter parse_filter_lenient(std::string_view text) {
  Filter f;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (auto d = piece.empty() ? std::nullopt : parse_directive(piece)) f.directives.push_back(*d);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  order_by_specificity(f.directives);
  return f;
}

// ---- Output -------------------------------------------------------------

std::string_view binary_name(BinaryKind kind) {
  switch (kind) {
    case BinaryKind::Vevad: return "vevad";
    case BinaryKind::ZazuWeb: return "zazu-web";
    case BinaryKind::Zazu: return "zazu";
    case BinaryKind::ZazuLink: return "zazu-link";
  }
  return "zazu";
}

// Each text must be accepted by parse_filter, because init dereferences the result without a
// check.
std::string_view default_filter(BinaryKind kind) {
  switch (kind) {
    case BinaryKind::Vevad: return "vevad=info,zazu_service=info,zazu_db=warn";
    case BinaryKind::ZazuWeb: return "zazu_web=info,zazu_client=warn";
    case BinaryKind::Zazu: return "zazu=info,zazu_service=info";
    case BinaryKind::ZazuLink: return "zazu_link=info";
  }
  return "";
}

std::string timestamp_now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // What is left after cutting to whole seconds; the format pads it to six digits, so 42
  // microseconds print as .000042.
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

// A bare name such as "a.log" gives an empty path, which open_log_file turns into the current
// directory.
fs::path log_file_dir(const fs::path& log_file) {
  if (log_file.empty() || log_file == log_file.root_path()) return ".";
  return log_file.parent_path();
}

std::string log_file_name(const fs::path& log_file) {
  std::string s = log_file.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // These paths name a directory, not a file, so the default file name is used.
  if (s.empty() || s == "/" || s == ".." || s.ends_with("/..")) return "zazu.log";
  auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == "." || name.empty()) return "zazu.log";
  // Bytes that are not UTF-8 are shown as the replacement character.
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    // The lead byte tells the sequence length: 0xE2 >> 4 is 0xE, so 3. A continuation byte such as
    // 0x80 gives 0 and counts as bad.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= name.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(name, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the next one is tried as a new start and valid text after a
      // bad byte survives.
      ++i;
    }
  }
  return out;
}

namespace {

void json_value(std::string& out, const FieldValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // Strings, bools and doubles need their own branches; the numeric fallback would print a
          // bool as 1 or 0.
          zazu_base::append_json_string(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(x)) {
            char buf[32];
            // 17 significant digits read back as the same double, at the price of 0.1 printing as
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", x);
            out += buf;
          } else {
            // JSON has no literal for these values, so they are written as strings.
            zazu_base::append_json_string(out, std::isnan(x) ? "NaN" : (x > 0 ? "inf" : "-inf"));
          }
        } else {
          out += std::to_string(x);
        }
      },
      v);
}

void plain_value(std::string& out, const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    zazu_base::append_json_string(out, *s);  // quoted, so that spaces and line breaks stay on one line
  } else {
    json_value(out, v);
  }
}

const char* level_upper(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

const char* level_color(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

// A small number given out when a thread first asks and fixed from then on; it is not the
// operating system's thread id.
std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t id = next++;
  return id;
}

// Borrows everything it shows, so it must not outlive the dispatch call that fills it.
struct EventView {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<std::pair<std::string, FieldValue>>& fields;
  std::string_view file;
  std::uint32_t line;
  const std::vector<SpanData*>& spans;
  const std::string& time;
};

// A line reads like: TIME  INFO load{id="7"}: started n=3. Several spans follow each other
// outermost first, each closed by a colon, with one space before the message.
std::string format_plain(const EventView& e, bool color) {
  std::string out;
  if (color) out += "\x1b[2m";
  out += e.time;
  if (color) out += "\x1b[0m";
  out += ' ';
  std::string lvl = level_upper(e.level);
  // Right-aligns the level in five columns, so INFO gets one space. A name longer than five
  // letters would wrap the unsigned subtraction.
  std::string padded = std::string(5 - lvl.size(), ' ') + lvl;
  if (color) out += level_color(e.level);
  out += padded;
  if (color) out += "\x1b[0m";
  out += ' ';
  for (const SpanData* s : e.spans) {
    if (color) out += "\x1b[1m";
    out += s->name;
    if (color) out += "\x1b[0m";
    if (!s->fields.empty()) {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : s->fields) {
        if (!first) out += ' ';
        first = false;
        out += k + "=";
        plain_value(out, v);
      }
      out += '}';
    }
    out += ':';
  }
  if (!e.spans.empty()) out += ' ';
  out += e.message;
  for (const auto& [k, v] : e.fields) {
    out += ' ';
    if (color) out += "\x1b[3m";
    out += k;
    if (color) out += "\x1b[0m";
    out += '=';
    plain_value(out, v);
  }
  out += '\n';
  return out;
}

void json_span(std::string& out, const SpanData& s) {
  out += '{';
  for (const auto& [k, v] : s.fields) {
    zazu_base::append_json_string(out, k);
    out += ':';
    json_value(out, v);
    out += ',';
  }
  // The name comes last so that every field can end with a comma, even when it is the only one.
  out += "\"name\":";
  zazu_base::append_json_string(out, s.name);
  out += '}';
}

std::string format_json(const EventView& e, bool with_location, bool with_thread) {
  std::string out = "{\"timestamp\":";
  zazu_base::append_json_string(out, e.time);
  out += ",\"level\":\"";
  out += level_upper(e.level);
  out += "\",\"fields\":{\"message\":";
  zazu_base::append_json_string(out, e.message);
  for (const auto& [k, v] : e.fields) {
    out += ',';
    zazu_base::append_json_string(out, k);
    out += ':';
    json_value(out, v);
  }
  out += "},\"target\":";
  zazu_base::append_json_string(out, e.target);
  if (with_location) {
    out += ",\"filename\":";
    zazu_base::append_json_string(out, e.file);
    out += ",\"line_number\":" + std::to_string(e.line);
  }
  if (!e.spans.empty()) {
    out += ",\"span\":";
    // The innermost span stands on its own here and again as the last entry of the full chain
    // below.
    json_span(out, *e.spans.back());
    out += ",\"spans\":[";
    for (std::size_t i = 0; i < e.spans.size(); ++i) {
      if (i) out += ',';
      json_span(out, *e.spans[i]);
    }
    out += ']';
  }
  // The number belongs to the thread running this code, so formatting has to happen in the logging
  // thread and not in the file writer.
  if (with_thread) out += ",\"threadId\":\"ThreadId(" + std::to_string(thread_number()) + ")\"";
  out += "}\n";
  return out;
}

// One background thread drains a bounded queue into the log file.
struct FileWriter {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  // Set before the writer thread starts and then used by run alone, so the mutex guards only the
  // queue.
  std::FILE* file = nullptr;

  // Drops the line when the queue is full; never waits for the writer.
  void push(std::string line) {
    {
      std::lock_guard lock(mu);
      // The newest line is lost and the older ones stay. The bound counts lines, not bytes, and
      // leaves out the batch that run has already taken.
      if (queue.size() >= kFileQueueLines) return;
      queue.push_back(std::move(line));
    }
    cv.notify_one();
  }

  // Never returns, so the thread running it is detached and never joined.
  void run() {
    for (;;) {
      std::deque<std::string> batch;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !queue.empty(); });
        // Empties the queue in one swap and writes after the lock is released, so push never waits
        // for the disk.
        batch.swap(queue);
      }
      for (const auto& l : batch) std::fwrite(l.data(), 1, l.size(), file);
      // One flush per batch keeps bursts cheap while lines still reach the file soon after they
      // are queued.
      std::fflush(file);
    }
  }
};

enum class Output { Plain, Json };

// Filled in before install publishes it and read by many threads without a lock afterwards, so the
// settings must not change from then on.
struct Subscriber {
  Filter filter;
  Output output = Output::Plain;
  bool color = false;
  bool stderr_thread_id = false;
  FileWriter* file = nullptr;  // lives until the process ends
  std::mutex stderr_mu;
};

std::atomic<Subscriber*> g_subscriber{nullptr};

// The lock keeps lines of different threads from mixing. A partial write continues where it
// stopped and an interrupted one is retried; on another error the rest of the line is dropped, as
// there is nowhere to report it.
void write_stderr(Subscriber& s, const std::string& line) {
  std::lock_guard lock(s.stderr_mu);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void dispatch(Subscriber& s, Level level, std::string_view target, std::string_view message,
              const std::vector<std::pair<std::string, FieldValue>>& fields, std::string_view file, std::uint32_t line) {
  // Read once, so that the copies on standard error and in the file carry the same time.
  const std::string time = timestamp_now();
  EventView e{level, target, message, fields, file, line, t_spans, time};
  if (s.output == Output::Plain) {
    write_stderr(s, format_plain(e, s.color));
    return;
  }
  write_stderr(s, format_json(e, false, s.stderr_thread_id));
  // Formatted a second time because the file line adds the source location and thread id. Plain
  // output has returned already, so only JSON reaches the file.
  if (s.file) s.file->push(format_json(e, true, true));
}

// The views point into the open spans' own names, so the result is for immediate use only.
std::vector<std::string_view> span_names() {
  std::vector<std::string_view> out;
  for (const SpanData* d : t_spans) out.push_back(d->name);
  return out;
}

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    // Takes err and also critical, which has no level of its own here.
    default: return Level::Error;
  }
}

// Routes records of code that logs through spdlog into the subscriber.
class ForwardSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink holds its mutex during this call, so nothing reached from here may log through the
  // same spdlog logger: it would lock again.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level == spdlog::level::off) return;
    Subscriber* s = g_subscriber.load();
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    // install gives the default logger an empty name, so its records are filtered and shown under
    // "spdlog".
    if (target.empty()) target = "spdlog";
    Level level = from_spdlog(msg.level);
    if (s == nullptr || !s->filter.enabled(level, target, span_names())) return;
    std::vector<std::pair<std::string, FieldValue>> none;
    dispatch(*s, level, target, std::string_view(msg.payload.data(), msg.payload.size()), none,
             msg.source.filename ? msg.source.filename : "", static_cast<std::uint32_t>(std::max(0, msg.source.line)));
  }
  void flush_() override {}
};

spdlog::level::level_enum to_spdlog(LevelFilter f) {
  switch (f) {
    case LevelFilter::Off: return spdlog::level::off;
    case LevelFilter::Error: return spdlog::level::err;
    case LevelFilter::Warn: return spdlog::level::warn;
    case LevelFilter::Info: return spdlog::level::info;
    case LevelFilter::Debug: return spdlog::level::debug;
    case LevelFilter::Trace: return spdlog::level::trace;
  }
  return spdlog::level::off;
}

void install(Subscriber* s) {
  Subscriber* expected = nullptr;
  // Only the first caller finds null. A second init or init_link ends the process instead of
  // swapping the settings under running threads.
  if (!g_subscriber.compare_exchange_strong(expected, s)) {
    std::fputs("failed to set global default subscriber: a global default subscriber has already been set\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  auto logger = std::make_shared<spdlog::logger>("", std::make_shared<ForwardSink>());
  // spdlog checks this level before the sink sees a record; left at its default of info, Debug and
  // Trace would be lost whatever the filter says.
  logger->set_level(to_spdlog(s->filter.max_level()));
  spdlog::set_default_logger(logger);
}

// An unset variable and one that is not UTF-8 look the same to callers, while one set to nothing
// gives an empty string.
std::optional<std::string> env_unicode(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  // Valid UTF-8 only.
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    i += n;
  }
  return s;
}

FileWriter* open_log_file(const fs::path& path) {
  fs::path dir = log_file_dir(path);
  fs::path full = (dir.empty() ? fs::path(".") : dir) / log_file_name(path);
  std::error_code ec;
  // A failure is not reported here; fopen below then fails and prints the reason.
  if (!dir.empty()) fs::create_directories(dir, ec);
  // Append mode keeps the lines of earlier runs.
  std::FILE* f = std::fopen(full.c_str(), "ae");  // close-on-exec
  if (f == nullptr) {
    std::fprintf(stderr, "cannot open log file %s: %s\n", full.c_str(), std::strerror(errno));
    return nullptr;
  }
  ::fchmod(::fileno(f), 0600);
  auto* w = new FileWriter;  // lives until the process ends
  w->file = f;
  try {
    std::thread([w] { w->run(); }).detach();
  } catch (const std::system_error& e) {
    // No thread to write it (a limit on threads): the log goes to standard
    // error alone.
    std::fprintf(stderr, "cannot write log file %s: %s\n", full.c_str(), e.code().message().c_str());
    std::fclose(f);
    // The thread constructor threw, so no thread uses w and it can be freed here.
    delete w;
    return nullptr;
  }
  return w;
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  // Acquire pairs with the exchange in install: a thread that sees the pointer also sees the
  // filled-in settings.
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  return s != nullptr && s->filter.enabled(level, target, span_names());
}

void event(Level level, std::string_view target, std::string_view message, Fields fields, std::source_location loc) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  // Checked before the fields are copied, so a refused event does not pay for the copies.
  if (s == nullptr || !s->filter.enabled(level, target, span_names())) return;
  std::vector<std::pair<std::string, FieldValue>> fs;
  fs.reserve(fields.size());
  for (const Field& f : fields) fs.emplace_back(std::string(f.name), f.value);
  dispatch(*s, level, target, message, fs, loc.file_name(), loc.line());
}

void init(TelemetryConfig config) {
  auto* s = new Subscriber;  // lives until the process ends
  std::optional<Filter> f;
  if (auto v = env_unicode(kFilterEnv)) f = parse_filter(*v);
  // The default serves an unset or malformed variable. One set to nothing parses to a filter
  // without directives and silences everything.
  s->filter = f ? *f : *parse_filter(default_filter(config.binary));
  if (config.binary == BinaryKind::Vevad) {
    s->output = Output::Json;
    if (config.log_file) s->file = open_log_file(*config.log_file);
    // With a log file the thread id is recorded there, so standard error carries it only when none
    // is configured.
    s->stderr_thread_id = !config.log_file.has_value();
  } else {
    s->output = Output::Plain;
    // Colour only on a terminal, so that redirected output has no escape codes.
    s->color = ::isatty(2) == 1;
  }
  install(s);
  // Has to follow install, or it would be dropped. It passes the filter like other events; the
  // default for Zazu admits it through the prefix "zazu".
  info("zazu_telemetry", "Logging initialized", {{"binary", binary_name(config.binary)}});
}

void init_link(std::string_view extra_directive) {
  auto* s = new Subscriber;
  Filter f;
  if (auto v = env_unicode(kFilterEnv)) f = parse_filter_lenient(*v);
  // The empty target lets errors from everywhere through. The test comes before the extra
  // directive is added, which would otherwise hide that the environment gave nothing usable.
  if (f.directives.empty()) f.directives.push_back(Directive{"", std::nullopt, LevelFilter::Error});
  if (auto d = parse_filter(extra_directive)) {
    f.directives.insert(f.directives.end(), d->directives.begin(), d->directives.end());
  }
  // Re-sort so that the added directive takes its place by specificity.
  auto sorted = parse_filter("");
  // Empty text always parses, so the result can be dereferenced.
  sorted->directives = std::move(f.directives);
  // Must keep the same order as order_by_specificity. An extra "zazu_link=info" thus moves ahead
  // of the catch-all Error directive, which would otherwise match first and refuse Info.
  std::stable_sort(sorted->directives.begin(), sorted->directives.end(), [](const Directive& a, const Directive& b) {
    if (a.span.has_value() != b.span.has_value()) return a.span.has_value();
    return a.target.size() > b.target.size();
  });
  s->filter = std::move(*sorted);
  s->output = Output::Plain;
  const char* no_color = std::getenv("NO_COLOR");
  // Unlike init, this does not ask whether standard error is a terminal; only a non-empty NO_COLOR
  // turns colour off.
  s->color = no_color == nullptr || *no_color == '\0';
  install(s);
}

}  // namespace zazu_telemetry
