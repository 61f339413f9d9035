// The daemon's event broadcast.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/broadcast.hpp"

namespace asio = boost::asio;

namespace {

TEST(EventBroadcast, ALaggingReceiverSkipsTheLostEvents) {
  asio::io_context io;
  auto b = std::make_shared<vevad::EventBroadcast>(vevad::kEventCapacity);
  b->send(zazu_proto::DaemonEvent{zazu_proto::DaemonEventType::Shutdown, 0});  // before: never seen
  auto r = b->subscribe(io.get_executor());
  for (int i = 0; i < 300; ++i) b->send(zazu_proto::DaemonEvent{zazu_proto::DaemonEventType::RequestReceived, i});
  std::uint64_t lagged = 0;
  auto got = r->take(&lagged);
  EXPECT_EQ(lagged, 44u);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.front().data, 44);
  EXPECT_EQ(got.back().data, 299);
  // Caught up: the next event alone.
  b->send(zazu_proto::DaemonEvent{zazu_proto::DaemonEventType::RequestReceived, 300});
  got = r->take(&lagged);
  EXPECT_EQ(lagged, 0u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, 300);
  // A dropped receiver is forgotten.
  r.reset();
  EXPECT_EQ(b->send(zazu_proto::DaemonEvent{}), 0u);
}

}  // namespace
