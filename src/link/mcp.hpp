#pragma once
// The MCP protocol layer of the agent link: JSON-RPC 2.0 messages, the
// handshake with the server information, tool listing and tool calls. The
// transports (standard input/output, streamable HTTP) feed it messages and
// carry its answers.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/tools.hpp"

namespace zazu_link::mcp {

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The compact text of an error answer (`id` null when unknown).
std::string error_answer(const nlohmann::json& id, int code, std::string_view message);
// The compact text of a tool call's answer: one text item, and whether it
// tells of a refusal or a failure (`isError`, tools::ToolText).
std::string tool_answer(const nlohmann::json& id, std::string_view text, bool is_error);

// The messages of one received text: one message, or each element of a batch.
// A text that is not JSON yields the parse-error answer instead.
std::expected<std::vector<nlohmann::json>, std::string> parse_messages(std::string_view text);

// True for a message that expects an answer (it has a method and an id).
bool is_request(const nlohmann::json& message);
// True for the "initialize" request.
bool is_initialize(const nlohmann::json& message);
// True for a message that the session answers: a request, or anything that
// is not a well-formed notification or response (answered with an error).
bool wants_answer(const nlohmann::json& message);

// The protocol version answered to a client that asks for `requested`.
std::string_view negotiate_version(std::string_view requested);

// One MCP session: its tool set, the protocol version settled at the
// handshake, and the calls in flight. Answers are produced on the session's
// strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Receives the answer of one message, or nothing when its call was
  // cancelled or the session closed. Called once per answered message, on
  // the session's strand.
  using Deliver = std::function<void(std::optional<std::string>)>;

  static std::shared_ptr<Session> create(boost::asio::any_io_executor ex);
  explicit Session(boost::asio::any_io_executor ex);

  // Handles one message (never a batch). Returns wants_answer(message): then
  // `deliver` is called exactly once.
  bool handle(nlohmann::json message, Deliver deliver);

  // Cancels every call in flight; their answers are dropped.
  void close();
  // Calls in flight.
  std::size_t in_flight() const;

 private:
  void dispatch(nlohmann::json message, Deliver deliver);
  void call_tool(const nlohmann::json& id, const nlohmann::json& params, Deliver deliver);
  void cancel(const nlohmann::json& request_id);

  struct Call {
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    bool cancelled = false;
  };

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  tools::ZazuTools tools_;
  std::string version_;
  std::uint64_t next_call_ = 0;
  std::map<std::uint64_t, Call> calls_;       // by call number
  std::map<std::string, std::uint64_t> ids_;  // request id text -> call number
  bool closed_ = false;
  std::atomic<std::size_t> in_flight_{0};
};

}  // namespace zazu_link::mcp
