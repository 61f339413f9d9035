#pragma once
// Printing the outcome of a one-shot `link` command: the answer as JSON, a
// failed exchange, and an answer the command did not expect.
#include <cstdio>

#include "link/socket.hpp"
#include "proto/agent_response.hpp"

namespace zazu_link::cli {

// The answer as indented JSON and a line feed on standard output.
void print_json(const zazu_proto::McpResponse& response);
// "ERROR: Could not reach ZAZU TUI: " and the cause on standard error; returns 1.
int print_conn_error(const socket::SocketError& error);
// With `json`, the answer as JSON on standard output; else on standard
// error "ERROR: " and an error answer's message, "SLK ERROR: " and a key
// refusal's text, or "ERROR: Unexpected response type". Returns 1.
int print_error_response(const zazu_proto::McpResponse& response, bool json);

}  // namespace zazu_link::cli
