/*
 * Turns parsed JSON-RPC messages into answers for one MCP session and runs its tool calls as
 * cancellable coroutines. A transport splits received text with parse_messages and hands each
 * message to Session::handle, which posts it to the session's strand, where dispatch sorts it by
 * kind and method. Simple requests are answered there at once, while tools/call is registered in
 * calls_ and ids_ and answered when its coroutine completes. Those maps, version_ and closed_ are
 * touched only on the strand after construction, so they need no lock; in_flight_ is atomic
 * because handle and in_flight() use it from outside.
 */
#include "link/mcp.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "json/json.hpp"
#include "link/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_link::mcp {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// `result` is pasted in verbatim, so it must already be valid JSON text, such as the "{}" used for
// ping.
std::string answer(const json& id, std::string_view result) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  zazu_json::dump_to(out, id);
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string initialize_result(std::string_view version) {
  std::string out = R"({"protocolVersion":)";
  zazu_json::write_string(out, version);
  out += R"(,"capabilities":{"tools":{}},"serverInfo":{"name":)";
  zazu_json::write_string(out, texts::kServerName);
  out += R"(,"version":)";
  zazu_json::write_string(out, texts::kServerVersion);
  out += R"(},"instructions":)";
  zazu_json::write_string(out, texts::kInstructions);
  out += '}';
  return out;
}

std::string tool_result(std::string_view text, bool is_error) {
  std::string out = R"({"content":[{"type":"text","text":)";
  zazu_json::write_string(out, text);
  // The first brace and bracket close the text item and the content array, the last brace closes
  // the result.
  out += is_error ? R"(}],"isError":true})" : R"(}],"isError":false})";
  return out;
}

// Null, fractional and boolean ids are refused, so a message with "id":null is neither a request
// nor a notification and gets an Invalid Request answer.
bool valid_id(const json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

bool has_version(const json& m) {
  auto v = m.find("jsonrpc");
  return v != m.end() && v->is_string() && v->get_ref<const std::string&>() == "2.0";
}

bool is_notification(const json& m) {
  return m.is_object() && has_version(m) && m.contains("method") && m["method"].is_string() && !m.contains("id");
}

bool is_response(const json& m) {
  return m.is_object() && has_version(m) && !m.contains("method") && m.contains("id") &&
         (m.contains("result") || m.contains("error"));
}

// Keys are the id's JSON text, so the number 1 and the string "1" stay distinct requests.
std::string id_key(const json& id) { return zazu_json::dump(id); }

}  // namespace

std::string tool_answer(const json& id, std::string_view text, bool is_error) {
  return answer(id, tool_result(text, is_error));
}

std::string error_answer(const json& id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  zazu_json::dump_to(out, id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  zazu_json::write_string(out, message);
  // Closes both the error object and the message around it.
  out += "}}";
  return out;
}

std::expected<std::vector<json>, std::string> parse_messages(std::string_view text) {
  auto v = zazu_json::parse_value(text);
  if (!v) return std::unexpected(error_answer(nullptr, kParseError, "Parse error: " + v.error().message));
  std::vector<json> out;
  // An empty array is kept as one message; not being an object, it is later answered with Invalid
  // Request instead of vanishing silently.
  if (v->is_array() && !v->empty()) {
    for (auto& m : *v) out.push_back(std::move(m));
  } else {
    out.push_back(std::move(*v));
  }
  return out;
}

bool is_request(const json& m) {
  return m.is_object() && has_version(m) && m.contains("method") && m["method"].is_string() && m.contains("id") &&
         valid_id(m["id"]);
}

bool is_initialize(const json& m) { return is_request(m) && m["method"] == "initialize"; }

bool wants_answer(const json& m) { return !is_notification(m) && !is_response(m); }

// The returned view points into the constant texts, never into `requested`, so it may outlive the
// argument.
std::string_view negotiate_version(std::string_view requested) {
  for (std::string_view v : texts::kSpokenVersions) {
    if (v == requested) return v;
  }
  return texts::kProtocolVersion;
}

std::shared_ptr<Session> Session::create(asio::any_io_executor ex) { return std::make_shared<Session>(std::move(ex)); }

Session::Session(asio::any_io_executor ex) : strand_(asio::make_strand(std::move(ex))), version_(texts::kProtocolVersion) {}

bool Session::handle(json message, Deliver deliver) {
  const bool answered = wants_answer(message);
  // Counted before posting, so in_flight() already includes messages still queued on the strand.
  // Each path that delivers must take the count down once.
  if (answered) ++in_flight_;
  // The handler holds a shared pointer to keep the session alive while queued, which requires the
  // session to be owned by a shared_ptr, as create() arranges.
  asio::post(strand_, [self = shared_from_this(), m = std::move(message), d = std::move(deliver)]() mutable {
    self->dispatch(std::move(m), std::move(d));
  });
  return answered;
}

std::size_t Session::in_flight() const { return in_flight_.load(); }

// Only marks and signals the calls; each entry stays in calls_ until its own completion removes
// it. Answers that come due after this are delivered as nothing.
void Session::close() {
  asio::post(strand_, [self = shared_from_this()] {
    self->closed_ = true;
    for (auto& [n, call] : self->calls_) {
      call.cancelled = true;
      call.signal->emit(asio::cancellation_type::terminal);
    }
  });
}

void Session::dispatch(json m, Deliver deliver) {
  // Usable only while `deliver` has not been moved away, hence the tools/call branch passes it on
  // and never calls this.
  auto reply = [&](std::optional<std::string> text) {
    --in_flight_;
    deliver(closed_ ? std::nullopt : std::move(text));
  };
  if (is_notification(m)) {
    if (m["method"] == "notifications/cancelled") {
      auto p = m.find("params");
      if (p != m.end() && p->is_object() && p->contains("requestId")) cancel((*p)["requestId"]);
    }
    // Notifications were not counted by handle, so returning without a reply leaves in_flight_
    // balanced.
    return;
  }
  if (is_response(m)) return;  // this server sends no requests
  if (!is_request(m)) {
    // Echoes a usable id so the client can match the error: {"id":5} is answered with id 5, while
    // an id of 1.5 becomes null.
    json id = m.is_object() && m.contains("id") && valid_id(m["id"]) ? m["id"] : json(nullptr);
    reply(error_answer(id, kInvalidRequest, "Invalid Request"));
    return;
  }
  const json& id = m["id"];
  const std::string& method = m["method"].get_ref<const std::string&>();
  // Missing params and an explicit null are treated alike; an array is refused below.
  const json params = m.contains("params") ? m["params"] : json(nullptr);
  if (!params.is_null() && !params.is_object()) {
    reply(error_answer(id, kInvalidParams, "Invalid params: params must be an object"));
    return;
  }
  if (method == "initialize") {
    std::string_view asked;
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
      asked = params["protocolVersion"].get_ref<const std::string&>();
    }
    version_ = std::string(negotiate_version(asked));
    reply(answer(id, initialize_result(version_)));
  } else if (method == "ping") {
    reply(answer(id, "{}"));
  } else if (method == "tools/list") {
    reply(answer(id, tools_.list_result()));
  } else if (method == "tools/call") {
    call_tool(id, params, std::move(deliver));
  } else {
    reply(error_answer(id, kMethodNotFound, "Method not found"));
  }
}

void Session::call_tool(const json& id, const json& params, Deliver deliver) {
  // For refusals before the call is registered, so there are no map entries to undo, only the
  // count.
  auto fail = [&](std::string_view msg) {
    --in_flight_;
    deliver(closed_ ? std::nullopt : std::optional<std::string>(error_answer(id, kInvalidParams, msg)));
  };
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    fail("Invalid params: missing field `name`");
    return;
  }
  const std::string& name = params["name"].get_ref<const std::string&>();
  if (!tools_.get_tool(name)) {
    fail(texts::kToolNotFound);
    return;
  }
  if (params.contains("task") && !params["task"].is_null()) {
    fail(texts::kNoTaskSupport);
    return;
  }
  const json args = params.contains("arguments") ? params["arguments"] : json(nullptr);
  if (!args.is_null() && !args.is_object()) {
    fail(std::string(texts::kBadParameters) + "invalid type: arguments must be an object");
    return;
  }
  auto body = tools_.prepare(name, args);
  if (!body) {
    fail(std::string(texts::kBadParameters) + body.error());
    return;
  }
  // Calls are keyed by a number of their own because a client may reuse an id. If calls 0 and 1
  // both carry id 7, ids_ points to 1, and a cancellation of 7 reaches only call 1.
  const std::uint64_t n = next_call_++;
  auto signal = std::make_shared<asio::cancellation_signal>();
  calls_[n] = Call{signal, false};
  ids_[id_key(id)] = n;
  auto done = [self = shared_from_this(), n, id, deliver = std::move(deliver)](std::exception_ptr e,
                                                                                tools::ToolText text) mutable {
    // Completion touches the maps, so it is brought onto the strand first.
    asio::dispatch(self->strand_, [self, n, id = std::move(id), deliver = std::move(deliver), e,
                                   text = std::move(text)]() mutable {
      auto it = self->calls_.find(n);
      // Read before the erase below, which destroys the flag together with the entry.
      const bool cancelled = it == self->calls_.end() || it->second.cancelled || self->closed_;
      if (it != self->calls_.end()) self->calls_.erase(it);
      // Removes the id only if it still refers to this call; when call 0 ends after call 1 took
      // over its id, the newer mapping must survive.
      if (auto k = self->ids_.find(id_key(id)); k != self->ids_.end() && k->second == n) self->ids_.erase(k);
      --self->in_flight_;
      if (cancelled) {
        deliver(std::nullopt);
        return;
      }
      if (e) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          what = ex.what();
        } catch (...) {
        }
        // The exception's text goes to telemetry only; the client sees a generic internal error.
        zazu_telemetry::error(texts::kToolsTarget, "Tool call ended with an exception: " + what);
        deliver(error_answer(id, kInternalError, "Internal error"));
        return;
      }
      deliver(tool_answer(id, text.text, text.is_error));
    });
  };
  // The call is registered before it starts, since calls_ holds the signal whose slot the
  // coroutine is bound to and must keep it alive until completion.
  asio::co_spawn(strand_, std::move(*body), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
}

// Unknown or already finished ids are ignored. The flag is set besides the signal, so the answer
// is dropped even if the tool still finishes normally.
void Session::cancel(const json& request_id) {
  auto k = ids_.find(id_key(request_id));
  if (k == ids_.end()) return;
  auto it = calls_.find(k->second);
  if (it == calls_.end()) return;
  it->second.cancelled = true;
  it->second.signal->emit(asio::cancellation_type::terminal);
}

}  // namespace zazu_link::mcp
