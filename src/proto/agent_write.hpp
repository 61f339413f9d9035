/*
 * Declares one emit overload per record type, all taking the caller's JsonOut by reference, so the
 * writer of a larger record can nest others by passing the same emitter on, as emit_list does for
 * a vector.
 */
#pragma once
// Record writers on the agent protocol's emitter (shared by the request,
// response, envelope and relay writers).
#include "core/slk_error.hpp"
#include "proto/agent_json_out.hpp"
#include "proto/agent_records.hpp"

namespace zazu_proto {

void emit(JsonOut& j, const TxFilter& f);
void emit(JsonOut& j, const TokenConstraintInput& c);
void emit(JsonOut& j, const TokenConstraintMap& m);
void emit(JsonOut& j, const TxRecord& r);
void emit(JsonOut& j, const TokenInfo& r);
void emit(JsonOut& j, const WalletInfo& r);
void emit(JsonOut& j, const SlkWalletInfo& r);
void emit(JsonOut& j, const SlkInfoData& r);
void emit(JsonOut& j, const WcSessionData& r);
void emit(JsonOut& j, const AddressBookContact& r);
void emit(JsonOut& j, const zazu_core::slk::SlkValidationError& e);

// Overload resolution on T picks the element writer. Keep overloads for types of other namespaces,
// such as SlkValidationError, declared above: lookup through such a type does not search
// zazu_proto. An empty vector still opens and closes its array.
template <class T>
void emit_list(JsonOut& j, const std::vector<T>& v) {
  j.begin_array();
  for (const auto& x : v) emit(j, x);
  j.end_array();
}

}  // namespace zazu_proto

namespace zazu_proto {
// Declarations suffice here, since the writers below take these types only by reference.
struct McpRequest;
struct McpResponse;
void emit(JsonOut& j, const McpRequest& r);
void emit(JsonOut& j, const McpResponse& r);
std::string_view mcp_request_tag(std::size_t index);
}  // namespace zazu_proto

namespace zazu_proto {
std::string_view mcp_response_tag(std::size_t index);
std::string_view mcp_response_name(std::size_t index);
}  // namespace zazu_proto

namespace zazu_proto {
struct McpRequestEnvelope;
void emit(JsonOut& j, const McpRequestEnvelope& e);
}  // namespace zazu_proto
