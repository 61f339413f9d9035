#pragma once
// Developer logging: diagnostic events with a level, a target (the module
// that emits them, such as "vevad::client_listener"), a message, named
// fields, and the spans they happen in. Distinct from the user-facing log
// records of the terminal UI.
//
// Emitting (any component, any thread):
//
//   #include "telemetry/telemetry.hpp"
//   namespace tel = zazu_telemetry;
//   tel::info("vevad::client_listener", "Client connected", {{"peer_uid", uid}, {"path", path}});
//   tel::warn("zazu_db", "Slow query", {{"ms", 250}});
//   {
//     tel::Span span("request", {{"request_id", id}});   // events below carry this span
//     tel::debug("vevad::agent_listener", "Waiting for approval");
//   }
//   if (tel::enabled(tel::Level::Debug, "zazu_wallet")) { ...expensive field... }
//
// Field values may be texts, whole numbers, floating-point numbers or
// booleans. Never pass secret material (seed phrases, keys, passwords,
// key tokens) as a message or field.
//
// Before a subscriber is installed, events are discarded. The daemon and
// the web UI install one with `init`; the agent link with `init_link`.
// Libraries that log through spdlog are routed into the same subscriber,
// with the spdlog logger's name as target.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zazu_telemetry {

enum class Level { Trace, Debug, Info, Warn, Error };

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string_view name;
  FieldValue value;

  template <class T>
  Field(std::string_view n, T&& v) : name(n), value(convert(std::forward<T>(v))) {}

 private:
  template <class T>
  static FieldValue convert(T&& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      return FieldValue(std::in_place_type<bool>, v);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      return FieldValue(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<D>) {
      return FieldValue(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<D>) {
      return FieldValue(std::in_place_type<double>, static_cast<double>(v));
    } else if constexpr (std::is_same_v<D, std::filesystem::path>) {
      return FieldValue(std::in_place_type<std::string>, v.string());
    } else {
      return FieldValue(std::in_place_type<std::string>, std::string(std::string_view(v)));
    }
  }
};

using Fields = std::initializer_list<Field>;

// True when an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Emits one event. Cheap when filtered out.
void event(Level level, std::string_view target, std::string_view message, Fields fields = {},
           std::source_location loc = std::source_location::current());

inline void trace(std::string_view target, std::string_view message, Fields fields = {},
                  std::source_location loc = std::source_location::current()) {
  event(Level::Trace, target, message, fields, loc);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {},
                  std::source_location loc = std::source_location::current()) {
  event(Level::Debug, target, message, fields, loc);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {},
                 std::source_location loc = std::source_location::current()) {
  event(Level::Info, target, message, fields, loc);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {},
                 std::source_location loc = std::source_location::current()) {
  event(Level::Warn, target, message, fields, loc);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {},
                  std::source_location loc = std::source_location::current()) {
  event(Level::Error, target, message, fields, loc);
}

// A named span with fields; events emitted on this thread while it lives
// are inside it. Spans nest; destroy them in reverse order of creation.
struct SpanData;
class Span {
 public:
  Span(std::string_view name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  SpanData* data_;
};

// ---- Filter -----------------------------------------------------------

enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

// One directive: a target prefix (empty: every target), optionally a span
// name the event must be inside, and the most verbose level let through.
struct Directive {
  std::string target;
  std::optional<std::string> span;
  LevelFilter level = LevelFilter::Trace;
  bool operator==(const Directive&) const = default;
};

struct Filter {
  std::vector<Directive> directives;  // most specific first
  // Events that no directive covers are dropped.
  bool enabled(Level level, std::string_view target, const std::vector<std::string_view>& spans = {}) const;
  LevelFilter max_level() const;
};

// Comma-separated directives: "level", "target", "target=level",
// "target[span]=level". Levels: trace, debug, info, warn, error, off (any
// case) or 0-5. Strict: nullopt when any directive is invalid.
std::optional<Filter> parse_filter(std::string_view text);
// Lenient: invalid directives are dropped.
Filter parse_filter_lenient(std::string_view text);

// ---- Installation -----------------------------------------------------

// The environment variable that holds the directive filter.
inline constexpr const char* kFilterEnv = "SPDLOG_LEVEL";
// Lines that wait for the log file writer; when the queue is full, new
// lines are dropped and the emitting thread never waits.
inline constexpr std::size_t kFileQueueLines = 128000;

enum class BinaryKind { Vevad, ZazuWeb, Zazu, ZazuLink };
std::string_view binary_name(BinaryKind kind);     // "vevad", "zazu-web", "zazu", "zazu-link"
std::string_view default_filter(BinaryKind kind);  // e.g. "vevad=info,zazu_service=info,zazu_db=warn"

struct TelemetryConfig {
  std::optional<std::filesystem::path> log_file;  // used for Vevad only
  BinaryKind binary = BinaryKind::Zazu;
};

// Installs the process-wide subscriber for one kind of program: the filter
// from SPDLOG_LEVEL when every directive in it is valid, else the kind's
// default; JSON lines on standard error for Vevad (and to the log file when
// given), plain text for the others (coloured when standard error is a
// terminal). Called at most once per process: a second call stops the
// process with "failed to set global default subscriber".
void init(TelemetryConfig config);

// The agent link's subscriber: plain text on standard error (never standard
// output), SPDLOG_LEVEL read leniently (errors only when nothing valid is
// left) plus `extra_directive`; coloured unless NO_COLOR is set non-empty.
void init_link(std::string_view extra_directive);

// Where a log file's directory and name come from (exposed for tests).
std::filesystem::path log_file_dir(const std::filesystem::path& log_file);
std::string log_file_name(const std::filesystem::path& log_file);

// The current time as RFC 3339 UTC text with six fractional digits and "Z".
std::string timestamp_now();

}  // namespace zazu_telemetry
