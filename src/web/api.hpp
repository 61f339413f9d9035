#pragma once
// The JSON API: the route table, the answer envelope, the refusals of
// input, and the Host and Origin checks.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/server.hpp"
#include "web/web.hpp"

namespace zazu_web::api {

// The 45 routes of the API, every handler bound to `state`.
zazu_http::server::Router routes(std::shared_ptr<const WebState> state);

// Opens the web server on `state`'s address: the routes, the Host and
// Origin checks and the body limit. Sets `state->port` to the port bound.
std::expected<std::shared_ptr<zazu_http::server::Server>, zazu_http::server::ServerError> open_server(
    boost::asio::io_context& io, std::shared_ptr<WebState> state);

// Refuses a request whose Host is not the address served, and a
// state-changing request from a page of another origin.
std::optional<zazu_http::server::Response> guard(const WebState& state, const zazu_http::server::Request& request);

// The answer envelope, written with its members in ascending order:
// {"data":...,"ok":true}, {"error":"...","ok":false} and
// {"ok":false,"password_required":true,"wallet_id":"..."}. `data_json` is
// compact JSON text whose objects are already in ascending order.
std::string ok(std::string_view data_json);
std::string err(std::string_view message);
// {"error","ok":false,"outcome_unknown":true}: a command whose answer was
// lost after it reached the daemon (it may have run).
std::string outcome_unknown(std::string_view message);
// {"error","ok":false,"upgrading":true}: the daemon is upgrading its
// database at start and carried nothing out; the text says how far it is.
std::string upgrading(std::string_view message);
std::string password_required(std::string_view wallet_id);

// True for "application/json" and any "application/...+json", with
// parameters, in any case.
bool is_json_content_type(std::string_view content_type);
// The 415 answer when a request carries no JSON content type.
std::optional<zazu_http::server::Response> require_json(const zazu_http::server::Request& request);

// The `limit` of the log query: digits with an optional leading "+",
// within 32 bits; anything else is no limit.
std::optional<std::uint32_t> read_limit(std::string_view text);

}  // namespace zazu_web::api
