#pragma once
// The three messages of the client socket, one JSON object per line:
// DaemonCommand (front end to daemon), DaemonResponse and DaemonEvent (daemon
// to front end, sharing the stream; its records are in proto/events.hpp).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"
#include "proto/action.hpp"
#include "proto/events.hpp"

namespace zazu_proto {

using zazu_json::Error;

enum class DaemonResponseStatus { Ok, Error, PasswordRequired };
constexpr auto json_enum(DaemonResponseStatus) {
  return zazu_json::enum_table<DaemonResponseStatus>({"ok", "error", "password_required"});
}

struct DaemonCommand {
  std::string id;
  DaemonAction action;
  static constexpr auto json_table() {
    using T = DaemonCommand;
    return zazu_json::table<T>("DaemonCommand", zazu_json::field("id", &T::id), zazu_json::field("action", &T::action));
  }
  friend bool operator==(const DaemonCommand&, const DaemonCommand&) = default;
};

// `data` is kept as its JSON text (the typed answers of proto/answers.hpp are
// written into it and read back from it). `data` present but holding null is
// written as "data":null and reads back as absent; an absent `data` or `error`
// is left out.
struct DaemonResponse {
  std::string id;
  DaemonResponseStatus status = DaemonResponseStatus::Ok;
  std::optional<zazu_json::RawJson> data;
  std::optional<std::string> error;
  // An error after a transaction was sent whose fate is not known: it may
  // still land (true, or left out).
  std::optional<bool> outcome_unknown;
  // An error because the daemon is still upgrading its database at start
  // and serves nothing yet (true, or left out): the command was not carried
  // out; `error` says how far the upgrade has come.
  std::optional<bool> upgrading;
  static constexpr auto json_table() {
    using T = DaemonResponse;
    return zazu_json::table<T>("DaemonResponse", zazu_json::field("id", &T::id), zazu_json::field("status", &T::status),
                               zazu_json::field("data", &T::data), zazu_json::field("error", &T::error),
                               zazu_json::field("outcome_unknown", &T::outcome_unknown, zazu_json::kDefault),
                               zazu_json::field("upgrading", &T::upgrading, zazu_json::kDefault))
        .omit_absent();
  }
  friend bool operator==(const DaemonResponse&, const DaemonResponse&) = default;

  static DaemonResponse ok(std::string id, std::optional<zazu_json::RawJson> data = std::nullopt);
  static DaemonResponse failure(std::string id, std::string error);
  // Status "error" with `upgrading` set: `text` says what the upgrade does.
  static DaemonResponse upgrading_answer(std::string id, std::string text);
  // Status "password_required" with data {"wallet_id": wallet_id}.
  static DaemonResponse password_required(std::string id, std::string wallet_id);
  // The answer to a line that does not read as a command: status "error",
  // "Invalid command: " and the reader's message, under the line's id
  // (command_line_id).
  static DaemonResponse invalid_command(const Error& e, std::string_view line = {});
};

// Compact JSON text of a message, without the line feed.
std::string write_command(const DaemonCommand& c);
std::string write_response(const DaemonResponse& r);
std::string write_event(const DaemonEvent& e);
// The same followed by one line feed: the whole line, ready to be written in one piece.
std::string command_line(const DaemonCommand& c);
std::string response_line(const DaemonResponse& r);
std::string event_line(const DaemonEvent& e);
// response_line(r) in three pieces, in order, without copying the data text of
// an answer (the middle piece is a view into `r`, valid while `r` lives).
struct ResponsePieces {
  std::string head;
  std::string_view data;
  std::string_view tail;
};
ResponsePieces response_pieces(const DaemonResponse& r);

// The id of a command line, whether or not the rest of it reads as a
// command: the text `id` of a line that is a JSON object, else empty. A
// command of a type this daemon does not know, or with parameters it cannot
// read, is answered under it to the front end that waits for it.
std::string command_line_id(std::string_view line);

// Readers of one line (white space around the object, a carriage return
// included, is ignored; anything else after it is "trailing characters").
std::expected<DaemonCommand, Error> read_command(std::string_view line);
std::expected<DaemonResponse, Error> read_response(std::string_view line);
std::expected<DaemonEvent, Error> read_event(std::string_view line);

// A line from the daemon: read first as a response, then as an event; none when
// it is neither.
using DaemonMessage = std::variant<DaemonResponse, DaemonEvent>;
std::optional<DaemonMessage> read_daemon_line(std::string_view line);

// The words of an answer given while the daemon upgrades its database at
// start, for what the upgrade does now (texts::kUpgradingPrefix, `doing`,
// texts::kUpgradingSuffix); and what it does, read back from such words
// (other words as they are).
std::string upgrading_words(std::string_view doing);
std::string_view upgrade_doing(std::string_view words);

// What a client makes of a response.
struct ResponseOk {
  zazu_json::RawJson data;  // "null" when absent
};
struct ResponseFailed {
  std::string error;  // "Unknown error" when absent
  bool outcome_unknown = false;  // sent, and it may still land
  bool upgrading = false;        // not carried out: the daemon upgrades its database
};
struct ResponsePasswordRequired {
  std::string wallet_id;  // empty when data carries none
};
using ResponseOutcome = std::variant<ResponseOk, ResponseFailed, ResponsePasswordRequired>;
ResponseOutcome outcome(const DaemonResponse& r);

}  // namespace zazu_proto
