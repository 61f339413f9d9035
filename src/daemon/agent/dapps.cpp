/*
 * Serves agents' WalletConnect requests: each handler turns down a call made under a key, and
 * otherwise awaits the matching wc_bridge function and returns its answer. The describe methods
 * supply the approval text separately, without touching the bridge.
 */
#include "daemon/agent/dapps.hpp"

#include "daemon/agent/prelude.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/wc_bridge.hpp"
#include "wc/pairing.hpp"

namespace vevad::agent {

namespace {

McpResponse not_via_relay(const Call& call, const McpRequest& r) {
  return error(call.rid, agent_texts::kNotViaRelayPrefix + request_action_name(r) + agent_texts::kNotViaRelaySuffix);
}

}  // namespace

boost::asio::awaitable<McpResponse> Handler<req::WcConnect>::run(const Call& call, const req::WcConnect& r) {
  // Tested before the bridge is called, so a refused request starts no pairing. The request is
  // wrapped in McpRequest because the refusal looks up the action name from the general request
  // type.
  if (call.key) co_return not_via_relay(call, McpRequest{r});
  co_return co_await wc_bridge::agent_connect(call.ctx, call.rid, r.uri);
}
boost::asio::awaitable<McpResponse> Handler<req::WcSessions>::run(const Call& call, const req::WcSessions& r) {
  if (call.key) co_return not_via_relay(call, McpRequest{r});
  co_return co_await wc_bridge::agent_sessions(call.ctx, call.rid);
}
boost::asio::awaitable<McpResponse> Handler<req::WcDisconnect>::run(const Call& call, const req::WcDisconnect& r) {
  if (call.key) co_return not_via_relay(call, McpRequest{r});
  co_return co_await wc_bridge::agent_disconnect(call.ctx, call.rid, r.session);
}

// What the human approves.
// The pairing's secret (its symKey) never reaches the text: it is stored
// and broadcast.
std::string Handler<req::WcConnect>::describe(const req::WcConnect& r) {
  // The key is removed first, so shown only ever receives a URI without it.
  return "Connect DApp: " + shown(zazu_wc::pairing::without_sym_key(r.uri));
}
std::string Handler<req::WcSessions>::describe(const req::WcSessions&) { return "List WC sessions"; }
std::string Handler<req::WcDisconnect>::describe(const req::WcDisconnect& r) { return "Disconnect WC: " + shown(r.session); }

}  // namespace vevad::agent
