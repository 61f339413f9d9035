#include "daemon/agent/dapps.hpp"

#include "daemon/agent/prelude.hpp"
#include "daemon/agent/requests.hpp"

namespace vevad::agent {

namespace {

McpResponse not_via_relay(const Call& call, const McpRequest& r) {
  return error(call.rid, agent_texts::kNotViaRelayPrefix + request_action_name(r) + agent_texts::kNotViaRelaySuffix);
}

}  // namespace

McpResponse Handler<req::WcConnect>::run(const Call& call, const req::WcConnect& r) {
  return not_via_relay(call, McpRequest{r});
}
McpResponse Handler<req::WcSessions>::run(const Call& call, const req::WcSessions& r) {
  return not_via_relay(call, McpRequest{r});
}
McpResponse Handler<req::WcDisconnect>::run(const Call& call, const req::WcDisconnect& r) {
  return not_via_relay(call, McpRequest{r});
}

}  // namespace vevad::agent
