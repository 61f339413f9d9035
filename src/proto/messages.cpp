/*
 * Builds the daemon's answers and turns commands, answers and events into JSON text and back. The
 * `_line` writers add the line feed that ends a message on the socket, while the `write_` ones
 * return the bare JSON. On the receiving side `read_daemon_line` tells an answer from an event,
 * and `outcome` turns an answer into one case to act on, filling in members that are absent. The
 * functions keep no state of their own, but `read_daemon_line` parses into the thread's shared
 * document.
 */
#include "proto/messages.hpp"

#include "proto/answers.hpp"
#include "proto/texts.hpp"

namespace zazu_proto {

DaemonResponse DaemonResponse::ok(std::string id, std::optional<zazu_json::RawJson> data) {
  return {std::move(id), DaemonResponseStatus::Ok, std::move(data), std::nullopt, std::nullopt, std::nullopt};
}

DaemonResponse DaemonResponse::failure(std::string id, std::string error) {
  return {std::move(id), DaemonResponseStatus::Error, std::nullopt, std::move(error), std::nullopt, std::nullopt};
}

DaemonResponse DaemonResponse::upgrading_answer(std::string id, std::string text) {
  DaemonResponse r = failure(std::move(id), std::move(text));
  r.upgrading = true;
  return r;
}

std::string upgrading_words(std::string_view doing) {
  std::string out(texts::kUpgradingPrefix);
  out += doing;
  out += texts::kUpgradingSuffix;
  return out;
}

// Undoes `upgrading_words`; other text comes back whole. The length test keeps prefix and suffix
// from overlapping: with 10 and 5 characters, a 12-character text could match both, yet 15 would
// be cut from it. The result is a view into `words`.
std::string_view upgrade_doing(std::string_view words) {
  if (words.size() < texts::kUpgradingPrefix.size() + texts::kUpgradingSuffix.size() ||
      !words.starts_with(texts::kUpgradingPrefix) || !words.ends_with(texts::kUpgradingSuffix))
    return words;
  words.remove_prefix(texts::kUpgradingPrefix.size());
  words.remove_suffix(texts::kUpgradingSuffix.size());
  return words;
}

DaemonResponse DaemonResponse::password_required(std::string id, std::string wallet_id) {
  return {std::move(id), DaemonResponseStatus::PasswordRequired, answer_json(PasswordNeeded{std::move(wallet_id)}),
          std::nullopt, std::nullopt, std::nullopt};
}

DaemonResponse DaemonResponse::invalid_command(const Error& e, std::string_view line) {
  return failure(command_line_id(line), std::string(texts::kInvalidCommand) + e.message);
}

// Empty when the line does not parse, is no object, or has no text `id`: a number such as 7 is not
// converted.
std::string command_line_id(std::string_view line) {
  if (auto v = zazu_json::parse_value(line); v && v->is_object())
    if (auto it = v->find("id"); it != v->end() && it->is_string()) return it->get<std::string>();
  return {};
}

std::string write_command(const DaemonCommand& c) { return zazu_json::write(c); }
std::string write_response(const DaemonResponse& r) { return zazu_json::write(r); }
std::string write_event(const DaemonEvent& e) { return zazu_json::write(e); }

std::string command_line(const DaemonCommand& c) {
  std::string s;
  zazu_json::write_to(s, c);
  s.push_back('\n');
  return s;
}
std::string response_line(const DaemonResponse& r) {
  std::string s;
  // One allocation for the common case (a large answer is copied once).
  s.reserve(r.id.size() + (r.data ? r.data->text.size() : 0) + (r.error ? r.error->size() : 0) + 64);
  zazu_json::write_to(s, r);
  s.push_back('\n');
  return s;
}
// Gives the same line in three pieces so that a large answer's data is not copied. The middle
// piece views `r.data`, so `r` must outlive the pieces and stay unchanged.
ResponsePieces response_pieces(const DaemonResponse& r) {
  // The split form writes only id, status and data, so an answer with any other member goes out
  // whole in the first piece.
  if (!r.data || r.error || r.outcome_unknown || r.upgrading) return {response_line(r), {}, {}};
  // The members before the data (id, status), then the data, then the end.
  std::string head;
  head.reserve(r.id.size() + 48);
  zazu_json::write_to(head, DaemonResponse{r.id, r.status, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // Overwrites the closing brace, which the last piece puts back: `{"id":"7",...}` becomes
  // `{"id":"7",...,"data":`.
  head.back() = ',';
  head += R"("data":)";
  const std::string_view data = r.data->text.empty() ? std::string_view("null") : std::string_view(r.data->text);
  return {std::move(head), data, "}\n"};
}
std::string event_line(const DaemonEvent& e) {
  std::string s;
  zazu_json::write_to(s, e);
  s.push_back('\n');
  return s;
}

std::expected<DaemonCommand, Error> read_command(std::string_view line) { return zazu_json::read<DaemonCommand>(line); }
std::expected<DaemonResponse, Error> read_response(std::string_view line) {
  return zazu_json::read<DaemonResponse>(line);
}
std::expected<DaemonEvent, Error> read_event(std::string_view line) { return zazu_json::read<DaemonEvent>(line); }

std::optional<DaemonMessage> read_daemon_line(std::string_view line) {
  zazu_json::Doc& doc = zazu_json::thread_doc();
  zazu_json::parse_into(doc, line);
  // One parse serves both attempts; an answer is tried first, so a line readable as both counts as
  // an answer.
  if (auto r = zazu_json::read_doc<DaemonResponse>(doc)) return DaemonMessage(std::move(*r));
  if (auto e = zazu_json::read_doc<DaemonEvent>(doc)) return DaemonMessage(std::move(*e));
  return std::nullopt;
}

ResponseOutcome outcome(const DaemonResponse& r) {
  switch (r.status) {
    case DaemonResponseStatus::Ok:
      return ResponseOk{r.data ? *r.data : zazu_json::RawJson{"null"}};
    case DaemonResponseStatus::Error:
      return ResponseFailed{r.error ? *r.error : std::string(texts::kUnknownError), r.outcome_unknown.value_or(false),
                            r.upgrading.value_or(false)};
    case DaemonResponseStatus::PasswordRequired: {
      // Stays empty when the data is absent, unreadable or lacks a text `wallet_id`; the caller
      // still learns that a password is needed.
      std::string w;
      if (r.data) {
        if (auto v = zazu_json::parse_value(r.data->text); v && v->is_object()) {
          auto it = v->find("wallet_id");
          if (it != v->end() && it->is_string()) w = it->get<std::string>();
        }
      }
      return ResponsePasswordRequired{std::move(w)};
    }
  }
  return ResponseFailed{std::string(texts::kUnknownError)};
}

}  // namespace zazu_proto
