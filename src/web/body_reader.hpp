#pragma once
// Reads a POST body into its record, or gives the refusal: 415 without a
// JSON content type, 400 for text that is not JSON, 422 for JSON that is not
// the record (the reader's message after the path of the offending member).
#include <expected>

#include "http/server.hpp"
#include "json/json.hpp"
#include "web/api.hpp"

namespace zazu_web::api {

// The refusal of a body the reader could not read.
zazu_http::server::Response body_rejection(const zazu_json::Doc& doc, const zazu_json::Error& error);
// Where in the document the refused value sits: "name", "wallet_ids[0]",
// "token_constraints.M.total_budget", "[1]", or "" for the whole body.
std::string offending_path(const zazu_json::Doc& doc, std::string_view message);

template <class T>
std::expected<T, zazu_http::server::Response> read_body(const zazu_http::server::Request& request) {
  if (auto refused = require_json(request)) return std::unexpected(std::move(*refused));
  const zazu_json::Doc doc = zazu_json::parse(request.body);
  auto value = zazu_json::read_doc<T>(doc);
  if (!value) return std::unexpected(body_rejection(doc, value.error()));
  return std::move(*value);
}

}  // namespace zazu_web::api
