/*
 * Builds the user log's record of one browser action and appends it to the log file. `entry_for`
 * works from the request body and the outcome alone, with no I/O. `write` asks the daemon for its
 * settings for each record, so switching file logging takes effect at the next one. A record that
 * cannot be written is dropped, with a warning at most.
 */
#include "web/user_log.hpp"

#include <nlohmann/json.hpp>

#include "config/dirs.hpp"
#include "telemetry/telemetry.hpp"
#include "web/daemon_link.hpp"

namespace zazu_web::user_log {

namespace {

using zazu_logs::LogEntry;
using zazu_logs::LogLevel;

// Gives nothing for a value that is no object, a missing member or one that is not a string, so an
// amount sent as a number stays out of the record.
std::optional<std::string> text_member(const nlohmann::json& j, const char* name) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<LogEntry> entry_for(const Kind& k, std::string_view body, Ended ended, std::string_view answer) {
  if (k.what.empty()) return std::nullopt;
  const Kind* kind = &k;
  const bool ok = ended == Ended::Done;
  std::string message;
  LogLevel level = LogLevel::Info;
  switch (ended) {
    case Ended::Done: message = std::string(kind->what) + " in the browser"; break;
    case Ended::Failed:
      message = std::string(kind->attempt) + " failed in the browser: " + std::string(answer);
      level = LogLevel::Error;
      break;
    // It may have run: not a failure.
    case Ended::NotConfirmed:
      message = std::string(kind->attempt) + " not confirmed in the browser: " + std::string(answer) +
                " - check the history";
      level = LogLevel::Warn;
      break;
  }
  LogEntry e = LogEntry::create(level, kind->category, ok ? kind->done : kind->failed, std::move(message));
  // With exceptions off, malformed JSON gives a discarded value in which `text_member` finds
  // nothing; the record is still made.
  const auto in = nlohmann::json::parse(body, nullptr, false);
  nlohmann::json named = nlohmann::json::object();
  // Only the names listed here reach the metadata; adding the name of a member that holds a secret
  // would put that secret in the log.
  for (const char* key :
       {"wallet_id", "name", "new_name", "slk_id", "mint", "input_mint", "output_mint", "address", "topic"})
    if (auto v = text_member(in, key)) named[key] = *v;
  if (!named.empty()) e.metadata = std::move(named);
  if (auto v = text_member(in, "request_id")) e.with_request(*v);
  if (auto v = text_member(in, "amount")) e.with_amount(*v);
  if (auto v = text_member(in, "recipient")) e.with_recipient(*v);
  if (!ok) e.with_error(std::string(answer));
  // Only a finished transaction's answer is parsed, for its signature; otherwise the answer is
  // error text.
  if (ok && kind->category == LogCategory::Transaction) {
    const auto out = nlohmann::json::parse(answer, nullptr, false);
    if (auto sig = text_member(out, "signature")) e.with_transaction(*sig);
  }
  return e;
}

// g++ 12 reports the coroutine frame's own sized delete as mismatched here
// (a false positive of its inliner); the frame comes from Asio's allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<void> write(std::shared_ptr<const WebState> state, LogEntry entry) {
  // `state` and `entry` are taken by value, so the coroutine frame keeps them alive while this
  // waits.
  auto settings = co_await api::exchange(*state, zazu_proto::DaemonAction(zazu_proto::cmd::GetSettings{}));
  if (!settings) co_return;
  const auto s = nlohmann::json::parse(*settings, nullptr, false);
  // A missing setting counts as off.
  if (!s.is_object() || s.value("log_to_file", false) != true) co_return;
  std::optional<std::filesystem::path> configured;
  if (auto p = text_member(s, "log_file_path")) configured = *p;
  const auto file = zazu_config::dirs::user_log_file(configured, std::nullopt);
  if (!file) {
    zazu_telemetry::warn("zazu_web", "No private directory for the user log");
    co_return;
  }
  if (!zazu_logs::append_to_file(*file, entry))
    zazu_telemetry::warn("zazu_web", "Failed to write to the user log", {{"path", file->string()}});
}
#pragma GCC diagnostic pop

}  // namespace zazu_web::user_log
