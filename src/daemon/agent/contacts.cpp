#include "daemon/agent/contacts.hpp"

#include "base/utf8.hpp"
#include "daemon/agent/prelude.hpp"
#include "daemon/agent/requests.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace resp = zazu_proto::mcp_response;

namespace {

// The wallet of a key use that acts on none: the nil UUID.
constexpr const char* kNoWallet = "00000000-0000-0000-0000-000000000000";

// Runs `work` under the read lock: on the blocking pool when it `writes`,
// else where the request runs (a read of a reader connection). Under a key, the key must grant `use`
// first (its refusal is the answer, so a key that falls back to approval
// lets the human decide), and the use is recorded in the key's usage with
// its outcome, as a transfer's is.
template <class Work>
asio::awaitable<McpResponse> contacts_under_key(const Call& call, bool writes, core::KeyUse use, std::string network,
                                                std::optional<std::string> address, Work work) {
  auto run = [&call, writes](Work job) -> asio::awaitable<McpResponse> {
    if (writes) co_return co_await under_shared(*call.ctx, std::move(job));
    co_return co_await under_read(*call.ctx, std::move(job));
  };
  if (!call.key) co_return co_await run(std::move(work));
  core::SlkUsage usage;
  usage.id = zazu_base::uuid_v4();
  usage.slk_id = call.key->key.id;
  usage.timestamp = zazu_base::utc_now();
  usage.operation = use.operation;
  usage.wallet_id = kNoWallet;  // the address book belongs to no wallet
  usage.network = std::move(network);
  usage.recipient = std::move(address);
  auto charge = [slk_id = call.key->key.id, use, usage](const ServiceState& s) {
    return s.charge_key(slk_id, use, usage);
  };
  auto charged = co_await under_shared(*call.ctx, std::move(charge));
  if (!charged) co_return error(call.rid, std::move(charged.error().text));
  if (*charged) co_return refusal(call.rid, std::move(**charged));

  McpResponse answer = co_await run(std::move(work));
  zazu_db::SlkDb::Settlement settled;
  if (const auto* e = std::get_if<resp::Error>(&answer.v))
    settled.error = e->message;
  else
    settled.success = true;
  auto settle = [slk_id = call.key->key.id, usage_id = usage.id, settled](const ServiceState& s) {
    return s.settle_key_use(slk_id, usage_id, std::nullopt, settled);
  };
  if (auto r = co_await under_shared(*call.ctx, std::move(settle)); !r)
    zazu_telemetry::error(agent_texts::kLogTarget, "Failed to record the outcome of a key use",
                          {{"error", r.error().text}});
  // The front ends follow the key's recorded use.
  call.ctx->events->send(key_changed(call.key->key));
  co_return answer;
}

constexpr const char* kContactsNetwork = "solana";

}  // namespace

asio::awaitable<McpResponse> Handler<req::AddressBookList>::run(const Call& call, const req::AddressBookList& r) {
  auto list = [rid = call.rid](const ServiceState& s) -> McpResponse {
    auto rows = s.list_contacts();
    if (!rows) return error(rid, std::move(rows.error().text));
    resp::AddressBookEntries answer{rid, {}};
    for (auto& c : *rows) answer.contacts.push_back({c.id, c.name, c.address, c.network, c.memo});
    return McpResponse{std::move(answer)};
  };
  // Named, not built inside the co_await: g++ 12 may destroy such temporaries twice.
  core::KeyUse use = use_of(r, nullptr);
  std::string network = kContactsNetwork;
  std::optional<std::string> address;
  co_return co_await contacts_under_key(call, false, std::move(use), std::move(network), std::move(address),
                                        std::move(list));
}

// The answer carries the contact as stored (its texts made safe to show). A
// name that reads as an address is refused.
asio::awaitable<McpResponse> Handler<req::AddressBookAdd>::run(const Call& call, const req::AddressBookAdd& r) {
  // Refused before a key is charged for it.
  if (auto why = zazu_service::contact_name_refusal(r.name)) co_return error(call.rid, std::move(*why));
  auto add = [rid = call.rid, r](const ServiceState& s) -> McpResponse {
    auto c = s.add_contact(r.name, r.address, r.network, r.memo);
    if (!c) return error(rid, std::move(c.error().text));
    return McpResponse{resp::AddressBookEntry{rid, c->id, c->name, c->address, c->network, c->memo}};
  };
  core::KeyUse use = use_of(r, nullptr);
  use.also_needs = core::Permission::Send;
  std::string network = zazu_base::outside_text(r.network, zazu_base::kMaxFieldChars);
  std::optional<std::string> address = zazu_base::outside_text(r.address, zazu_base::kMaxFieldChars);
  co_return co_await contacts_under_key(call, true, std::move(use), std::move(network), std::move(address),
                                        std::move(add));
}

// What the human approves: the address the name will stand for, and the
// memo.
std::string Handler<req::AddressBookList>::describe(const req::AddressBookList&) { return "List address book"; }
std::string Handler<req::AddressBookAdd>::describe(const req::AddressBookAdd& r) {
  std::string d = "Add contact '" + agent_name(r.name) + "' with address " + shown(r.address) + " on " + shown(r.network);
  if (r.memo) d += " (memo: " + zazu_base::outside_text(*r.memo, zazu_base::kMaxMemoChars) + ")";
  return d;
}

}  // namespace vevad::agent
