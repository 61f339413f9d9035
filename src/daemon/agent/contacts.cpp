#include "daemon/agent/contacts.hpp"

#include "daemon/agent/prelude.hpp"

namespace vevad::agent {

namespace resp = zazu_proto::mcp_response;

McpResponse Handler<req::AddressBookList>::run(const ServiceState& s, const std::string& rid,
                                               const req::AddressBookList&) {
  auto rows = s.list_contacts();
  if (!rows) return error(rid, std::move(rows.error().text));
  resp::AddressBookEntries answer{rid, {}};
  for (auto& c : *rows) answer.contacts.push_back({c.id, c.name, c.address, c.network, c.memo});
  return McpResponse{std::move(answer)};
}

McpResponse Handler<req::AddressBookAdd>::run(const ServiceState& s, const std::string& rid,
                                              const req::AddressBookAdd& r) {
  auto id = s.add_contact(r.name, r.address, r.network, r.memo);
  if (!id) return error(rid, std::move(id.error().text));
  return McpResponse{resp::AddressBookEntry{rid, *id, r.name, r.address, r.network, r.memo}};
}

}  // namespace vevad::agent
