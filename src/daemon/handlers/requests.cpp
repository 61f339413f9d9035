#include "daemon/handlers/requests.hpp"

#include <unordered_map>

#include "base/time.hpp"
#include "config/wallet.hpp"
#include "daemon/approvals.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/outcomes.hpp"
#include "daemon/texts.hpp"
#include "db/requests.hpp"
#include "proto/request_actions.hpp"
#include "service/service.hpp"

namespace vevad::handlers {

namespace proto = zazu_proto;

// A request's transaction is linked on the network it was sent on; one sent
// before that was recorded, on the network of the wallet that signed it; one
// whose wallet is not known either (not recorded, or deleted since) on the
// configured network, as a wallet without a cluster of its own.
Reply<cmd::ListRequests> Handler<cmd::ListRequests>::run(const ServiceState& s, const cmd::ListRequests&) {
  auto rows = s.list_requests();
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::unordered_map<std::string, std::string> explorer_of;  // by wallet id: its template
  std::optional<std::string> configured;
  bool listed = false;
  auto explorer_template = [&](const std::optional<std::string>& wallet_id) -> const std::string& {
    if (!listed && wallet_id) {
      listed = true;
      if (auto wallets = s.list_wallets())
        for (const auto& w : *wallets) explorer_of.emplace(w.id, s.wallet_network(w).explorer_tx_url);
    }
    if (wallet_id)
      if (auto it = explorer_of.find(*wallet_id); it != explorer_of.end()) return it->second;
    if (!configured) configured = s.wallet_network(zazu_wallet::Wallet{}).explorer_tx_url;
    return *configured;
  };
  std::vector<proto::RequestResponse> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    std::optional<std::string> decided;
    if (r.decided_at) decided = zazu_base::format_rfc3339_offset(*r.decided_at);
    std::optional<std::string> outcome;
    if (r.outcome) outcome = std::string(zazu_db::to_string(*r.outcome));
    std::optional<std::string> explorer;
    if (r.tx_signature && r.tx_genesis)
      explorer = zazu_config::wallet::fill_explorer_template(
          s.explorer_tx_template_of_send(*r.tx_genesis, r.tx_endpoint.value_or("")), *r.tx_signature);
    else if (r.tx_signature)
      explorer = zazu_config::wallet::fill_explorer_template(explorer_template(r.tx_wallet_id), *r.tx_signature);
    // A dapp's success kept without a reason (by an older build) is read
    // as what that build knew: the relay took the answer.
    std::optional<std::string> reason = r.outcome_reason;
    if (!reason && !r.tx_signature && r.outcome == zazu_db::RequestOutcome::Success && !r.dapp_answer &&
        r.action.starts_with(zazu_proto::actions::kDappPrefix))
      reason = texts::kHandedToRelay;
    std::optional<std::string> dapp_answer;
    if (r.dapp_answer) dapp_answer = std::string(zazu_db::to_string(*r.dapp_answer));
    out.push_back({r.id, r.action, r.description, {r.status}, zazu_base::format_rfc3339_offset(r.received_at),
                   std::move(decided), r.tx_signature, std::move(outcome), std::move(reason), std::move(explorer),
                   r.facts.wallet, r.facts.amount, r.facts.token, r.facts.recipient, r.facts.to_token, r.revision,
                   std::move(dapp_answer)});
  }
  return out;
}

// A request still waiting is denied first, whoever asked it: its agent gets
// its answer (a dapp its rejection, kept and given apart), and nothing can
// approve it once its record is gone. Taken by another decision meanwhile:
// refused as a denial is. A proposal's rejection the relay could not carry
// is recorded on the row (not delivered), which goes all the same. Every
// front end is told once, when the row is gone (a list read then drops
// it), not of the denial before: a list read between the two would keep
// the row.
namespace {

boost::asio::awaitable<Reply<cmd::DeleteRequest>> delete_request(const std::shared_ptr<DaemonContext>& ctx,
                                                                 const std::string& id) {
  if (const auto holder = approvals::holder_of(*ctx, id); holder != approvals::Holder::None) {
    auto r = co_await approvals::deny(id, ctx);
    if (!r && (holder == approvals::Holder::Agent || r.error().kind == zazu_service::ErrorKind::NotFound))
      co_return std::unexpected(std::move(r.error()));
  }
  auto remove = [id](const ServiceState& s) { return s.delete_request(id); };
  if (auto r = co_await under_shared(*ctx, std::move(remove)); !r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Deleted{};
}

}  // namespace

boost::asio::awaitable<Reply<cmd::DeleteRequest>> Handler<cmd::DeleteRequest>::run(std::shared_ptr<DaemonContext> ctx,
                                                                                   cmd::DeleteRequest c) {
  outcomes::Deleting deleting(*ctx, c.request_id);
  auto deleted = co_await delete_request(ctx, c.request_id);
  deleting.done();
  co_return deleted;
}

// The decisions, whoever asked the request (routed by the table that holds
// it): a dapp's session proposal is approved with its wallet only
// (WcApproveProposal).
boost::asio::awaitable<Reply<cmd::ApproveRequest>> Handler<cmd::ApproveRequest>::run(std::shared_ptr<DaemonContext> ctx,
                                                                                     cmd::ApproveRequest c) {
  auto r = co_await approvals::approve(c.request_id, std::move(ctx), {std::nullopt, std::nullopt, c.revision});
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Approved{true, c.request_id, std::move(*r)};
}

boost::asio::awaitable<Reply<cmd::DenyRequest>> Handler<cmd::DenyRequest>::run(std::shared_ptr<DaemonContext> ctx,
                                                                               cmd::DenyRequest c) {
  auto r = co_await approvals::deny(c.request_id, std::move(ctx));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Denied{true, c.request_id, std::move(r->warning)};
}

}  // namespace vevad::handlers
