// The terminal UI's daemon link against a scripted daemon on a temporary
// socket: a connection the loop no longer trusts is dropped, another is
// opened in its place and the loop hears that the link is back.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "../common/temp_dir.hpp"
#include "tui/app/daemon_link.hpp"

namespace zazu_tui::testing {
namespace {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

// Accepts `expected` connections; on each, answers every command line with
// an "ok" whose data reads as no command's answer, until the client closes
// it (noted in `closed`, by the order the connections came in).
struct GarbageDaemon {
  static constexpr int kConnections = 3;
  zazu_test::TempDir dir{"zazu-tui-link"};
  std::filesystem::path path = dir / "s.sock";
  asio::io_context io;
  stream::acceptor acceptor{io};
  std::atomic<int> accepted{0};
  std::array<std::atomic<bool>, kConnections> closed{};
  std::thread accepting;
  std::vector<std::thread> serving;
  std::mutex mutex;

  GarbageDaemon() {
    acceptor.open(stream());
    acceptor.bind(stream::endpoint(path.string()));
    acceptor.listen();
    accepting = std::thread([this] {
      for (int i = 0; i < kConnections; ++i) {
        auto s = std::make_shared<stream::socket>(io);
        boost::system::error_code ec;
        acceptor.accept(*s, ec);
        if (ec) return;
        ++accepted;
        std::lock_guard lock(mutex);
        serving.emplace_back([this, s, i] { serve(*s, i); });
      }
    });
  }
  void serve(stream::socket& s, int index) {
    std::string buf;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = asio::read_until(s, asio::dynamic_buffer(buf), '\n', ec);
      if (ec) break;
      const auto id = nlohmann::json::parse(buf.substr(0, n - 1))["id"].get<std::string>();
      buf.erase(0, n);
      const std::string line = nlohmann::json{{"id", id}, {"status", "ok"}, {"data", "garbage"}}.dump() + "\n";
      asio::write(s, asio::buffer(line), ec);
      if (ec) break;
    }
    closed[index] = true;
  }
  ~GarbageDaemon() {
    // Connections that never came are made now, so the accepting thread ends.
    while (accepted < kConnections) {
      stream::socket s(io);
      boost::system::error_code ec;
      s.connect(stream::endpoint(path.string()), ec);
      if (ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    accepting.join();
    std::lock_guard lock(mutex);
    for (auto& t : serving) t.join();
  }
};

struct LinkSeen {
  std::optional<app::CommandDone> first;
  std::optional<app::LinkChanged> changed;
  std::optional<app::CommandDone> second;
};

TEST(DaemonLink, ADistrustedConnectionIsDroppedAndAnotherOpened) {
  GarbageDaemon daemon;
  LinkSeen seen;
  {
    asio::io_context io;
    auto results = std::make_shared<app::ResultChannel>(io, app::kResultCapacity);
    auto events = std::make_shared<zazu_client::connection::EventChannel>(io, 64);
    std::shared_ptr<app::DaemonLink> link;
    auto body = [&]() -> asio::awaitable<void> {
      auto commands = co_await app::DaemonClient::connect(daemon.path);
      auto listening = co_await app::DaemonClient::connect(daemon.path);
      if (!commands || !listening) co_return;
      app::LinkOptions options{daemon.path, daemon.dir.path, std::chrono::milliseconds(10), std::chrono::milliseconds(50)};
      link = app::start_daemon_link(co_await asio::this_coro::executor, std::move(options), std::move(*commands),
                                    std::move(*listening), events, results);
      auto port = app::port_of(link);
      port.start(app::CommandRequest{7, zazu_proto::cmd::ListRequests{}});
      app::RpcResult r = co_await results->async_receive(asio::use_awaitable);
      if (auto* d = std::get_if<app::CommandDone>(&r)) seen.first = std::move(*d);
      if (!seen.first) co_return;
      port.distrust(seen.first->connection);
      r = co_await results->async_receive(asio::use_awaitable);
      if (auto* c = std::get_if<app::LinkChanged>(&r)) seen.changed = std::move(*c);
      port.start(app::CommandRequest{8, zazu_proto::cmd::ListRequests{}});
      r = co_await results->async_receive(asio::use_awaitable);
      if (auto* d = std::get_if<app::CommandDone>(&r)) seen.second = std::move(*d);
    };
    auto done = asio::co_spawn(io, body(), asio::use_future);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready && std::chrono::steady_clock::now() < until)
      io.run_one_for(std::chrono::milliseconds(50));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the link never answered";
    done.get();
    // The dropped connection is closed while the link still runs.
    for (int i = 0; i < 200 && !daemon.closed[0]; ++i) io.run_one_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(daemon.closed[0]);
    EXPECT_FALSE(daemon.closed[1]) << "the event connection stays";
    if (link) app::stop_daemon_link(*link);
  }
  // The answer came whole on the first command connection; the loop's reader
  // is what finds it unreadable.
  ASSERT_TRUE(seen.first);
  EXPECT_EQ(seen.first->id, 7u);
  ASSERT_TRUE(seen.first->result);
  EXPECT_EQ(seen.first->result->text, "\"garbage\"");
  EXPECT_EQ(seen.first->connection, 1u);
  ASSERT_TRUE(seen.changed);
  EXPECT_EQ(seen.changed->state, app::LinkState::Connected);
  EXPECT_FALSE(seen.changed->resumed);
  // The next command runs on the connection opened in its place.
  ASSERT_TRUE(seen.second);
  EXPECT_EQ(seen.second->id, 8u);
  EXPECT_TRUE(seen.second->result);
  EXPECT_EQ(seen.second->connection, 2u);
  EXPECT_EQ(daemon.accepted, 3);
}

}  // namespace
}  // namespace zazu_tui::testing
