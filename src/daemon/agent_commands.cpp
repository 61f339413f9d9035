// The client-socket commands of keys, agent requests and contacts.
#include "daemon/agent_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "daemon/agent_dispatch.hpp"
#include "daemon/blocking.hpp"
#include "db/convert.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/slk.hpp"
#include "service/slk_ops.hpp"

namespace vevad::agent_commands {

namespace asio = boost::asio;
namespace cmd = zazu_proto::cmd;
namespace core = zazu_core::slk;
namespace ops = zazu_service::slk_ops;
using json = nlohmann::json;
using zazu_proto::DaemonResponse;
using zazu_service::ServiceState;

namespace {

DaemonResponse ok(const std::string& id, const json& data) {
  return DaemonResponse::ok(id, zazu_json::RawJson{data.dump()});
}
DaemonResponse fail(const std::string& id, std::string text) { return DaemonResponse::failure(id, std::move(text)); }

zazu_db::SlkDb slk_db(const ServiceState& s) { return zazu_db::SlkDb(s.request_db.pool()); }

std::string time_text(core::UtcTime t) { return zazu_base::format_rfc3339_offset(t); }
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json permissions_json(const core::SlkPermissions& p) {
  return {{"can_balance", p.can_balance},       {"can_receive", p.can_receive},   {"can_send", p.can_send},
          {"can_sign", p.can_sign},             {"can_send_tokens", p.can_send_tokens},
          {"allowed_tokens", p.allowed_tokens}, {"denied_tokens", p.denied_tokens}, {"can_swap", p.can_swap}};
}

json constraints_json(const core::SlkConstraints& c) {
  json tokens = json::object();
  for (const auto& [mint, tc] : c.token_constraints) {
    tokens[mint] = {{"max_amount_per_tx", opt(tc.max_amount_per_tx)},
                    {"total_budget", opt(tc.total_budget)},
                    {"amount_used", tc.amount_used},
                    {"recipient_whitelist", tc.recipient_whitelist}};
  }
  return {{"max_amount_per_tx", opt(c.max_amount_per_tx)},
          {"total_amount", opt(c.total_amount)},
          {"whitelist", c.whitelist},
          {"token_constraints", tokens},
          {"max_slippage_bps", c.max_slippage_bps ? json(*c.max_slippage_bps) : json(nullptr)}};
}

json key_json(const core::Slk& k) {
  return {{"id", k.id},
          {"name", k.name},
          {"token", k.token},
          {"status", core::status_text(k.status())},
          {"wallet_ids", k.wallet_ids},
          {"permissions", permissions_json(k.permissions)},
          {"constraints", constraints_json(k.constraints)},
          {"amount_used", k.amount_used},
          {"valid_from", time_text(k.valid_from)},
          {"valid_until", time_text(k.valid_until)},
          {"created_at", time_text(k.created_at)},
          {"revoked", k.revoked}};
}

json details_json(const core::Slk& k) {
  const auto& p = k.permissions;
  return {{"id", k.id},
          {"name", k.name},
          {"status", core::status_text(k.status())},
          {"valid_from", time_text(k.valid_from)},
          {"valid_until", time_text(k.valid_until)},
          {"wallet_ids", k.wallet_ids},
          {"permissions",
           {{"can_balance", p.can_balance},
            {"can_receive", p.can_receive},
            {"can_send", p.can_send},
            {"can_sign", p.can_sign},
            {"can_send_tokens", p.can_send_tokens},
            {"can_swap", p.can_swap}}}};
}

json usage_json(const core::SlkUsage& u) {
  return {{"id", u.id},         {"slk_id", u.slk_id},   {"timestamp", zazu_base::format_rfc3339_z(u.timestamp)},
          {"operation", u.operation}, {"wallet_id", u.wallet_id}, {"network", u.network},
          {"amount", opt(u.amount)},  {"recipient", opt(u.recipient)}, {"tx_id", opt(u.tx_id)},
          {"success", u.success},     {"error", opt(u.error)}};
}

ops::CreateSlkParams params_of(const cmd::SlkCreate& c) {
  ops::CreateSlkParams p;
  p.name = c.name;
  for (const auto& w : c.wallet_ids)
    if (auto id = zazu_db::detail::parse_uuid(w)) p.wallet_ids.push_back(*id);
  p.all_wallets = c.all_wallets;
  p.duration_secs = c.duration_secs;
  p.can_balance = c.can_balance;
  p.can_receive = c.can_receive;
  p.can_send = c.can_send;
  p.can_send_tokens = c.can_send_tokens;
  p.can_swap = c.can_swap;
  p.can_sign = c.can_sign;
  p.max_amount_per_tx = c.max_amount_per_tx;
  p.total_amount = c.total_amount;
  p.whitelist = c.whitelist;
  p.allowed_tokens = c.allowed_tokens;
  p.denied_tokens = c.denied_tokens;
  for (const auto& [mint, in] : c.token_constraints)
    p.token_constraints.emplace(mint, core::TokenConstraints{in.max_amount_per_tx, in.total_budget, "0", in.recipient_whitelist});
  p.max_slippage_bps = c.max_slippage_bps;
  p.fallback_to_approval = c.fallback_to_approval;
  p.all_addresses = c.all_addresses;
  return p;
}

const char* status_name(zazu_db::RequestStatus s) {
  switch (s) {
    case zazu_db::RequestStatus::Pending: return "Pending";
    case zazu_db::RequestStatus::Approved: return "Approved";
    case zazu_db::RequestStatus::Denied: return "Denied";
  }
  return "Pending";
}

struct Handle {
  std::shared_ptr<DaemonContext> ctx;
  std::string id;

  asio::awaitable<DaemonResponse> unreachable() { co_return fail(id, "not a key, request or contact command"); }

  asio::awaitable<DaemonResponse> operator()(const cmd::SlkCreate& c) {
    auto create = [p = params_of(c)](const ServiceState& s) { return ops::create_slk(slk_db(s), p); };
    auto k = co_await read_state(*ctx, std::move(create));
    if (!k) co_return fail(id, k.error());
    co_return ok(id, {{"id", k->id}, {"name", k->name}, {"token", k->token}, {"valid_until", time_text(k->valid_until)}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::SlkList&) {
    auto list = [](const ServiceState& s) { return ops::list_slks(slk_db(s)); };
    auto keys = co_await read_state(*ctx, std::move(list));
    if (!keys) co_return fail(id, keys.error());
    json arr = json::array();
    for (const auto& k : *keys) arr.push_back(key_json(k));
    co_return ok(id, arr);
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::SlkDetails& c) {
    auto list = [](const ServiceState& s) { return ops::list_slks(slk_db(s)); };
    auto keys = co_await read_state(*ctx, std::move(list));
    if (!keys) co_return fail(id, keys.error());
    const core::Slk* k = ops::find_by_id_prefix(*keys, c.slk_id);
    if (!k) co_return fail(id, "SLK '" + c.slk_id + "' not found");
    co_return ok(id, details_json(*k));
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::SlkRevoke& c) {
    auto uuid = zazu_db::detail::parse_uuid(c.slk_id);
    if (!uuid) co_return fail(id, "Invalid SLK ID: " + uuid.error());
    auto revoke = [key = *uuid](ServiceState& s) { return ops::revoke_slk(slk_db(s), key); };
    auto r = co_await write_state(*ctx, std::move(revoke));
    if (!r) co_return fail(id, r.error());
    co_return ok(id, {{"revoked", true}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::SlkDelete& c) {
    auto uuid = zazu_db::detail::parse_uuid(c.slk_id);
    if (!uuid) co_return fail(id, "Invalid SLK ID: " + uuid.error());
    auto remove = [key = *uuid](ServiceState& s) { return ops::delete_slk(slk_db(s), key); };
    auto r = co_await write_state(*ctx, std::move(remove));
    if (!r) co_return fail(id, r.error());
    co_return ok(id, {{"deleted", true}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::SlkUsageHistory& c) {
    auto history = [slk = c.slk_id](const ServiceState& s) -> std::expected<std::vector<core::SlkUsage>, std::string> {
      std::string key;
      if (auto uuid = zazu_db::detail::parse_uuid(slk)) {
        key = *uuid;
      } else {
        auto keys = ops::list_slks(slk_db(s));
        const core::Slk* k = keys ? ops::find_by_id_prefix(*keys, slk) : nullptr;
        if (!k) return std::unexpected("SLK '" + slk + "' not found");
        key = k->id;
      }
      return ops::get_slk_usage_history(slk_db(s), key);
    };
    auto uses = co_await read_state(*ctx, std::move(history));
    if (!uses) co_return fail(id, uses.error());
    json arr = json::array();
    for (const auto& u : *uses) arr.push_back(usage_json(u));
    co_return ok(id, arr);
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::ApproveRequest& c) {
    auto r = co_await agent_listener::decide(c.request_id, true, ctx);
    if (!r) co_return fail(id, r.error());
    co_return ok(id, {{"approved", true}, {"request_id", c.request_id}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::DenyRequest& c) {
    auto r = co_await agent_listener::decide(c.request_id, false, ctx);
    if (!r) co_return fail(id, r.error());
    co_return ok(id, {{"denied", true}, {"request_id", c.request_id}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::DeleteRequest& c) {
    auto remove = [rid = c.request_id](const ServiceState& s) { return s.request_db.delete_request(rid); };
    auto r = co_await read_state(*ctx, std::move(remove));
    if (!r) co_return fail(id, "Failed to delete request: " + r.error().text());
    co_return ok(id, {{"deleted", true}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::ListRequests&) {
    auto list = [](const ServiceState& s) { return s.request_db.list_requests(); };
    auto rows = co_await read_state(*ctx, std::move(list));
    if (!rows) co_return fail(id, "Failed to list requests: " + rows.error().text());
    json arr = json::array();
    for (const auto& r : *rows) {
      arr.push_back({{"id", r.id},
                     {"action", r.action},
                     {"description", r.description},
                     {"status", status_name(r.status)},
                     {"received_at", zazu_base::format_rfc3339_offset(r.received_at)},
                     {"decided_at", r.decided_at ? json(zazu_base::format_rfc3339_offset(*r.decided_at)) : json(nullptr)},
                     {"tx_signature", opt(r.tx_signature)}});
    }
    co_return ok(id, arr);
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::AddressBookList&) {
    auto list = [](const ServiceState& s) { return s.address_book_db.list_all(); };
    auto rows = co_await read_state(*ctx, std::move(list));
    if (!rows) co_return fail(id, "Failed to list address book: " + rows.error().text());
    json arr = json::array();
    for (const auto& c : *rows)
      arr.push_back({{"id", c.id}, {"name", c.name}, {"address", c.address}, {"network", c.network}, {"memo", opt(c.memo)}});
    co_return ok(id, arr);
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::AddressBookAdd& c) {
    auto add = [c](const ServiceState& s) {
      return s.address_book_db.add(c.name, c.address, c.network.value_or("solana"), c.memo, zazu_base::utc_now().seconds);
    };
    auto r = co_await read_state(*ctx, std::move(add));
    if (!r) co_return fail(id, "Failed to add contact: " + r.error().text());
    co_return ok(id, {{"id", *r}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::AddressBookUpdate& c) {
    auto update = [c](const ServiceState& s) {
      return s.address_book_db.update(c.id, c.name, c.address, c.network.value_or("solana"), c.memo);
    };
    auto r = co_await read_state(*ctx, std::move(update));
    if (!r) co_return fail(id, "Failed to update contact: " + r.error().text());
    co_return ok(id, {{"updated", true}});
  }
  asio::awaitable<DaemonResponse> operator()(const cmd::AddressBookDelete& c) {
    auto remove = [cid = c.id](const ServiceState& s) { return s.address_book_db.remove(cid); };
    auto r = co_await read_state(*ctx, std::move(remove));
    if (!r) co_return fail(id, "Failed to delete contact: " + r.error().text());
    co_return ok(id, {{"deleted", true}});
  }
};

template <class T>
concept Mine = requires(Handle h, const T& c) { h(c); };

}  // namespace

bool handles(const zazu_proto::DaemonAction& action) {
  auto mine = [](const auto& a) { return Mine<std::decay_t<decltype(a)>>; };
  return std::visit(mine, action);
}

asio::awaitable<DaemonResponse> run(zazu_proto::DaemonCommand command, std::shared_ptr<DaemonContext> ctx) {
  Handle h{std::move(ctx), command.id};
  auto go = [&h](const auto& a) -> asio::awaitable<DaemonResponse> {
    if constexpr (Mine<std::decay_t<decltype(a)>>) return h(a);
    else return h.unreachable();
  };
  co_return co_await std::visit(go, command.action);
}

}  // namespace vevad::agent_commands
