// The daemon's event broadcast.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/broadcast.hpp"

namespace asio = boost::asio;

namespace {

// std::get throws if the event holds another alternative, so this is for RequestResolved events
// only.
std::string id_of(const zazu_proto::DaemonEvent& e) { return std::get<zazu_proto::event::RequestResolved>(e).request_id; }

TEST(EventBroadcast, ALaggingReceiverSkipsTheLostEvents) {
  asio::io_context io;
  auto b = std::make_shared<vevad::EventBroadcast>(vevad::kEventCapacity);
  b->send(zazu_proto::event::RequestResolved{"before"});  // before: never seen
  auto r = b->subscribe(io.get_executor());
  // Nothing is taken during the loop, so the receiver overflows: of 300 events it keeps the newest
  // 256, and the oldest 44 (ids 0 to 43) are lost.
  for (int i = 0; i < 300; ++i) b->send(zazu_proto::event::RequestResolved{std::to_string(i)});
  std::uint64_t lagged = 0;
  auto got = r->take(&lagged);
  EXPECT_EQ(lagged, 44u);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(id_of(got.front()), "44");
  EXPECT_EQ(id_of(got.back()), "299");
  // Caught up: the next event alone.
  b->send(zazu_proto::event::RequestResolved{"300"});
  got = r->take(&lagged);
  // The count covers only losses since the previous take: it goes from 44 back to 0.
  EXPECT_EQ(lagged, 0u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(id_of(got[0]), "300");
  // A dropped receiver is forgotten.
  r.reset();
  // The broadcast had no other receiver, hence the zero.
  EXPECT_EQ(b->send(zazu_proto::event::AddressBookChanged{}), 0u);
}

}  // namespace
