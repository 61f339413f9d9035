// The agent socket's request dispatch: one visit over the request, each
// request served by its handler (daemon/agent/) under the lock mode it
// declares.
#include "daemon/agent/dispatch.hpp"

#include <type_traits>
#include <variant>

#include "base/utf8.hpp"
#include "base/uuid.hpp"

#include "daemon/agent/all.hpp"
#include "daemon/agent/prelude.hpp"
#include "daemon/approvals.hpp"
#include "proto/wc_methods.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace t = agent_texts;
namespace resp = zazu_proto::mcp_response;

namespace {

template <class Req>
concept Served = requires { Handler<Req>::lock; };

// Runs the request's handler as its lock mode says.
template <class Req>
asio::awaitable<McpResponse> serve(const Call& call, const Req& r) {
  static_assert(Served<Req>, "every agent request has a handler (agent/all.hpp)");
  using H = Handler<Req>;
  if constexpr (H::lock == Lock::Inline) {
    co_return H::run(call, r);
  } else if constexpr (H::lock == Lock::Own) {
    co_return co_await H::run(call, r);
  } else {
    static_assert(H::lock == Lock::Read);
    auto job = [&rid = call.rid, &r](const ServiceState& s) { return H::run(s, rid, r); };
    co_return co_await under_read(*call.ctx, std::move(job));
  }
}

// Whether the handler of one of `Req...` named `action` sends.
template <class... Req>
constexpr bool handler_sends(std::string_view action, std::type_identity<std::variant<Req...>>) {
  return ((Handler<Req>::action == action && Handler<Req>::sends) || ...);
}

}  // namespace

bool sends(std::string_view action) {
  return handler_sends(action, std::type_identity<McpRequest::Variant>{}) || zazu_proto::wc_methods::sends(action);
}

asio::awaitable<McpResponse> dispatch(zazu_proto::McpRequestEnvelope envelope, std::shared_ptr<DaemonContext> ctx,
                                      agent_listener::Waiting waiting) {
  // An id names one request for good (it is stored, shown and decided on):
  // only a UUID is taken, and a refused one is echoed safe to show.
  if (const std::string rid = extract_request_id(envelope.request); !zazu_base::is_uuid_text(rid))
    co_return error(zazu_base::outside_text(rid, zazu_base::kMaxFieldChars), t::kRequestIdNotUuid);
  auto request = std::make_shared<const McpRequest>(std::move(envelope.request));
  if (envelope.slk)
    co_return co_await dispatch_with_slk(std::move(request), std::move(*envelope.slk), std::move(ctx), std::move(waiting));
  co_return co_await approvals::dispatch_pending(std::move(request), std::move(ctx), false, std::move(waiting));
}

asio::awaitable<McpResponse> dispatch_with_slk(Request request, std::string token, std::shared_ptr<DaemonContext> ctx,
                                               agent_listener::Waiting waiting) {
  const std::string rid = extract_request_id(*request);
  auto find = [token = std::move(token)](const ServiceState& s) { return s.grant_by_token(token); };
  auto grant = co_await under_read(*ctx, std::move(find));
  if (!grant) co_return error(rid, std::move(grant.error().text));
  if (!*grant) co_return error(rid, t::kSlkNotFound);
  if (const auto status = (*grant)->key.status(); status != core::SlkStatus::Active)
    co_return error(rid, t::kSlkIsPrefix + std::string(core::status_text(status)) + t::kSlkIsSuffix);
  // A request id runs once, as on the approval path: held here while the
  // request runs (of concurrent requests with one id only one gets it), and
  // stored when it ends, with no disk flush and no wait for the writer (a
  // request that moves nothing needs no durable claim). One that moves money
  // also takes its id in the synced transaction that charges its key, before
  // anything is signed (key_spend).
  auto hold = [rid](const ServiceState& s) { return s.hold_request_id(rid); };
  auto held = co_await under_read(*ctx, std::move(hold));
  if (!held) co_return error(rid, std::move(held.error().text));
  if (!*held) {
    auto first = [rid](const ServiceState& s) { return duplicate_id_text(s, rid); };
    std::string text = co_await under_read(*ctx, std::move(first));
    co_return error(rid, std::move(text));
  }
  const bool fallback = (*grant)->key.fallback_to_approval;
  Key key = std::move(*grant);
  co_await approvals::unlock_cleartext(*ctx, *request);
  auto answer = co_await dispatch_approved(request, ctx, std::move(key), std::nullopt, waiting);
  // A key that refuses lets the human decide when it was made to.
  if (fallback && is_refusal(answer))
    co_return co_await approvals::dispatch_pending(std::move(request), std::move(ctx), /*id_claimed=*/true,
                                                   std::move(waiting));
  co_return answer;
}

asio::awaitable<McpResponse> dispatch_approved(Request request, std::shared_ptr<DaemonContext> ctx, Key key,
                                               std::optional<Approval> approval, agent_listener::Waiting waiting) {
  const Call call{std::move(ctx), extract_request_id(*request), std::move(key), std::move(approval), std::move(waiting)};
  auto visit = [&call](const auto& r) { return serve(call, r); };
  auto answer = co_await std::visit(visit, request->v);
  // The front ends follow a contact added (a key's use is announced where it
  // is recorded: run_key_spend).
  if (std::holds_alternative<req::AddressBookAdd>(request->v) && std::holds_alternative<resp::AddressBookEntry>(answer.v))
    call.ctx->events->send(zazu_proto::event::AddressBookChanged{});
  co_return answer;
}

}  // namespace vevad::agent
