#include "daemon/handlers/contacts.hpp"

#include "base/time.hpp"
#include "db/history.hpp"
#include "service/service.hpp"

namespace vevad::handlers {

namespace proto = zazu_proto;

namespace {
constexpr const char* kDefaultNetwork = "solana";
}

Reply<cmd::AddressBookList> Handler<cmd::AddressBookList>::run(const ServiceState& s, const cmd::AddressBookList&) {
  auto rows = s.address_book_db.list_all();
  if (!rows) return zazu_service::storage("Failed to list address book: " + rows.error().text());
  std::vector<proto::AddressBookResponse> out;
  out.reserve(rows->size());
  for (const auto& c : *rows) out.push_back({c.id, c.name, c.address, c.network, c.memo});
  return out;
}

Reply<cmd::AddressBookAdd> Handler<cmd::AddressBookAdd>::run(const ServiceState& s, const cmd::AddressBookAdd& c) {
  auto id = s.address_book_db.add(c.name, c.address, c.network.value_or(kDefaultNetwork), c.memo,
                                  zazu_base::utc_now().seconds);
  if (!id) return zazu_service::storage("Failed to add contact: " + id.error().text());
  return proto::ContactAdded{*id};
}

Reply<cmd::AddressBookUpdate> Handler<cmd::AddressBookUpdate>::run(const ServiceState& s,
                                                                   const cmd::AddressBookUpdate& c) {
  if (auto r = s.address_book_db.update(c.id, c.name, c.address, c.network.value_or(kDefaultNetwork), c.memo); !r)
    return zazu_service::storage("Failed to update contact: " + r.error().text());
  return proto::Updated{};
}

Reply<cmd::AddressBookDelete> Handler<cmd::AddressBookDelete>::run(const ServiceState& s,
                                                                   const cmd::AddressBookDelete& c) {
  if (auto r = s.address_book_db.remove(c.id); !r)
    return zazu_service::storage("Failed to delete contact: " + r.error().text());
  return proto::Deleted{};
}

}  // namespace vevad::handlers
