/*
 * Serves the address book commands: each handler passes the command's fields to the service state
 * and turns the outcome into the typed answer. A service error is moved into the reply as it is,
 * and no answer is built after one.
 */
#include "daemon/handlers/contacts.hpp"

#include "service/service.hpp"

namespace vevad::handlers {

namespace proto = zazu_proto;

namespace {
// Used when an add or an update names no network.
constexpr const char* kDefaultNetwork = "solana";
}

Reply<cmd::AddressBookList> Handler<cmd::AddressBookList>::run(const ServiceState& s, const cmd::AddressBookList&) {
  auto rows = s.list_contacts();
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<proto::AddressBookResponse> out;
  out.reserve(rows->size());
  for (const auto& c : *rows) out.push_back({c.id, c.name, c.address, c.network, c.memo});
  return out;
}

Reply<cmd::AddressBookAdd> Handler<cmd::AddressBookAdd>::run(const ServiceState& s, const cmd::AddressBookAdd& c) {
  auto added = s.add_contact(c.name, c.address, c.network.value_or(kDefaultNetwork), c.memo);
  if (!added) return std::unexpected(std::move(added.error()));
  return proto::ContactAdded{added->id};
}

Reply<cmd::AddressBookUpdate> Handler<cmd::AddressBookUpdate>::run(const ServiceState& s,
                                                                   const cmd::AddressBookUpdate& c) {
  // A network left out is passed as the default here too, not as a wish to keep the stored one, so
  // a caller editing a contact on another network has to send that network again.
  if (auto r = s.update_contact(c.id, c.name, c.address, c.network.value_or(kDefaultNetwork), c.memo); !r)
    return std::unexpected(std::move(r.error()));
  return proto::Updated{};
}

Reply<cmd::AddressBookDelete> Handler<cmd::AddressBookDelete>::run(const ServiceState& s,
                                                                   const cmd::AddressBookDelete& c) {
  if (auto r = s.delete_contact(c.id); !r) return std::unexpected(std::move(r.error()));
  return proto::Deleted{};
}

}  // namespace vevad::handlers
