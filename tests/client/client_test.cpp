// The client library against a scripted server on a temporary socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "../common/temp_dir.hpp"
#include "client/connection.hpp"

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using namespace zazu_client::connection;
using Kind = DaemonClientError::Kind;

namespace {

// Serves one connection: reads one command line, then writes `lines` with
// "{ID}" replaced by the command's id, then closes.
struct ScriptedServer {
  // Members are destroyed in reverse order, so the directory goes last, after the acceptor bound
  // inside it.
  zazu_test::TempDir dir{"zazu-client-test"};
  std::filesystem::path path = dir / "s.sock";
  asio::io_context io;
  stream::acceptor acceptor{io};
  std::thread thread;
  // Without read_first the id stays empty, and "{ID}" is replaced by nothing.
  explicit ScriptedServer(std::vector<std::string> lines, bool read_first = true) {
    acceptor.open(stream());
    acceptor.bind(stream::endpoint(path.string()));
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns, even if accept has not been reached yet.
    acceptor.listen();
    thread = std::thread([this, read_first, lines = std::move(lines)] {
      stream::socket s(io);
      acceptor.accept(s);
      std::string buf, id;
      if (read_first) {
        asio::read_until(s, asio::dynamic_buffer(buf), '\n');
        // read_until may leave bytes past the newline in buf, so only the part before it is
        // parsed.
        id = nlohmann::json::parse(buf.substr(0, buf.find('\n')))["id"].get<std::string>();
      }
      for (auto l : lines) {
        // Each search starts again from the front, so the loop ends only because an id does not
        // itself contain "{ID}".
        for (auto p = l.find("{ID}"); p != std::string::npos; p = l.find("{ID}")) l.replace(p, 4, id);
        asio::write(s, asio::buffer(l));
      }
    });
  }
  // The thread blocks in accept until someone connects, so a test that makes a server must also
  // connect to it, or this join never returns.
  ~ScriptedServer() { thread.join(); }
};

// Drives one coroutine to its end on the calling thread. io.run() returns only when io has no work
// left, so nothing else may stay pending on it. The restart lets the same io be run again, and
// get() rethrows what the coroutine threw.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  io.restart();
  return f.get();
}

struct Outcome {
  DaemonClient::Result result;
  std::vector<zazu_proto::DaemonEvent> events;
};

// Sends one status command to a fresh scripted server and gathers the result together with the
// events the client passed on. A failed connect comes back as the result too. Without a channel
// set on the client, events stays empty.
Outcome exchange(std::vector<std::string> lines, bool with_channel) {
  ScriptedServer server(std::move(lines));
  asio::io_context io;
  auto channel = std::make_shared<EventChannel>(io, 1024);
  auto body = [&]() -> asio::awaitable<DaemonClient::Result> {
    auto c = co_await DaemonClient::connect(server.path);
    if (!c) co_return std::unexpected(c.error());
    if (with_channel) c->set_event_channel(channel);
    co_return co_await c->request(zazu_proto::cmd::DaemonStatus{});
  };
  // The events are read only after the request has ended, so the channel must hold them all
  // meanwhile; 1024 is far more than a script here sends.
  Outcome o{run(io, body()), {}};
  for (;;) {
    bool got = false;
    // try_receive calls the handler before it returns, and not at all when the channel is empty,
    // so got staying false ends the loop.
    channel->try_receive([&](boost::system::error_code, zazu_proto::DaemonEvent e) {
      o.events.push_back(std::move(e));
      got = true;
    });
    if (!got) break;
  }
  return o;
}

const std::string kEvent = R"({"event":"request_received","data":{"request_id":"r1","action":"a","description":"d"}})"
                           "\n";

TEST(DaemonClient, AnswersBecomeResults) {
  struct Case {
    std::vector<std::string> lines;
    DaemonClient::Result want;
  };
  // An ok answer without data gives null, and an error without a text gets "Unknown error". In
  // DaemonClientError the third value marks a command sent but not answered, the fourth a daemon
  // that could not tell the outcome.
  const std::vector<Case> cases = {
      {{R"({"id":"{ID}","status":"ok","data":{"a":1}})"
        "\n"},
       nlohmann::json{{"a", 1}}},
      {{R"({"id":"{ID}","status":"ok"})"
        "\n"},
       nlohmann::json(nullptr)},
      {{R"({"id":"{ID}","status":"error"})"
        "\n"},
       std::unexpected(DaemonClientError{Kind::DaemonError, "Unknown error"})},
      {{R"({"id":"{ID}","status":"error","error":"Wallet not found"})"
        "\n"},
       std::unexpected(DaemonClientError{Kind::DaemonError, "Wallet not found"})},
      {{R"({"id":"{ID}","status":"password_required"})"
        "\n"},
       std::unexpected(DaemonClientError{Kind::PasswordRequired, ""})},
      {{R"({"id":"{ID}","status":"password_required","data":{"wallet_id":"w-1"}})"
        "\n"},
       std::unexpected(DaemonClientError{Kind::PasswordRequired, "w-1"})},
      // Another id first, then an unreadable line, then the answer.
      {{R"({"id":"other","status":"ok","data":1})"
        "\n",
        "garbage\n",
        R"({"id":"{ID}","status":"ok","data":2})"
        "\n"},
       nlohmann::json(2)},
      // The daemon sent the transaction and does not know whether it landed.
      {{R"({"id":"{ID}","status":"error","error":"not confirmed","outcome_unknown":true})"
        "\n"},
       std::unexpected(DaemonClientError{Kind::DaemonError, "not confirmed", false, true})},
      // The daemon closes before answering: the command was sent, so what it
      // asked for may have happened (a flag, not a text).
      {{}, std::unexpected(DaemonClientError{Kind::Closed, "", true})},
  };
  for (const auto& c : cases) {
    auto o = exchange(c.lines, false);
    EXPECT_EQ(o.result, c.want) << (c.lines.empty() ? "" : c.lines.back());
    // Only a lost answer or a send the daemon cannot confirm is unknown.
    const bool unknown = c.lines.empty() || c.lines.back().find("outcome_unknown") != std::string::npos;
    if (!o.result) { EXPECT_EQ(o.result.error().outcome_unknown(), unknown) << o.result.error().debug_string(); }
  }
}

TEST(DaemonClient, EventsBeforeTheAnswerReachTheChannelInOrder) {
  // The request returns at the line carrying its own id, so both events have to be handled before
  // that.
  std::vector<std::string> lines = {kEvent, R"({"event":"address_book_changed"})"
                                            "\n",
                                    R"({"id":"{ID}","status":"ok","data":true})"
                                    "\n"};
  auto with = exchange(lines, true);
  EXPECT_EQ(with.result, nlohmann::json(true));
  ASSERT_EQ(with.events.size(), 2u);
  EXPECT_EQ(with.events[0], zazu_proto::DaemonEvent(zazu_proto::event::RequestReceived{"r1", "a", "d"}));
  EXPECT_TRUE(std::holds_alternative<zazu_proto::event::AddressBookChanged>(with.events[1]));
  // The same lines with no channel set: the events must not keep the answer from being found.
  auto without = exchange(lines, false);
  EXPECT_EQ(without.result, nlohmann::json(true));
}

TEST(DaemonClient, TypedAnswers) {
  // Like exchange, but through call, which turns the data into the command's own answer type.
  auto call = [](std::vector<std::string> lines) {
    ScriptedServer server(std::move(lines));
    asio::io_context io;
    auto body = [&]() -> asio::awaitable<Answer<zazu_proto::cmd::DaemonStatus>> {
      auto c = co_await DaemonClient::connect(server.path);
      if (!c) co_return std::unexpected(c.error());
      co_return co_await c->call(zazu_proto::cmd::DaemonStatus{});
    };
    return run(io, body());
  };
  auto ok = call({R"({"id":"{ID}","status":"ok","data":{"device_name":"d","pid":7,"status":"running"}})"
                  "\n"});
  ASSERT_TRUE(ok) << ok.error().text();
  // The JSON keys come in another order than the struct's fields, so they are matched by name.
  EXPECT_EQ(*ok, (zazu_proto::DaemonStatusResponse{"running", 7, "d"}));
  // Data of another shape, or none, is a serialization failure; daemon
  // failures stay what they are.
  auto wrong = call({R"({"id":"{ID}","status":"ok","data":{"pid":"x"}})"
                     "\n"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::Serialization);
  // The column counts within the data value alone, not the whole line: in {"pid":"x"} the closing
  // quote of "x" is the 10th character.
  EXPECT_EQ(wrong.error().text(), "Serialization error: invalid type: string \"x\", expected u32 at line 1 column 10");
  // The untyped request takes this same answer as null; a typed one has no fields to fill from it
  // and fails.
  auto none = call({R"({"id":"{ID}","status":"ok"})"
                    "\n"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Kind::Serialization);
  auto locked = call({R"({"id":"{ID}","status":"password_required","data":{"wallet_id":"w-9"}})"
                      "\n"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), (DaemonClientError{Kind::PasswordRequired, "w-9"}));
}

TEST(DaemonClient, ErrorTexts) {
  asio::io_context io;
  auto body = []() -> asio::awaitable<std::optional<DaemonClientError>> {
    // The directory does not exist either, so connecting fails with the system's "No such file or
    // directory".
    auto c = co_await DaemonClient::connect("/nonexistent-zazu/zazu.sock");
    if (c) co_return std::nullopt;
    co_return c.error();
  };
  auto e = run(io, body());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, Kind::Connect);
  EXPECT_EQ(e->text(), "Connection failed: No such file or directory");
  // An empty wallet id leaves the trailing space in the text.
  EXPECT_EQ((DaemonClientError{Kind::PasswordRequired, ""}).text(), "Password required for wallet ");
  EXPECT_EQ((DaemonClientError{Kind::Closed, ""}).text(), "Connection closed");
  EXPECT_EQ((DaemonClientError{Kind::DaemonError, "x"}).debug_string(), "DaemonError(\"x\")");
  EXPECT_EQ((DaemonClientError{Kind::Closed, ""}).debug_string(), "Closed");
}

// What a front end shows of a refusal is the daemon's own words ("Wrong
// password"), never "Daemon error: " before them; the web API's answers
// still carry the client error's text.
TEST(DaemonClient, ARefusalIsTheDaemonsOwnWords) {
  using zazu_client::connection::CommandFailure;
  const CommandFailure refused = zazu_client::connection::failure_of(DaemonClientError{Kind::DaemonError, "Wrong password"});
  EXPECT_EQ(refused.kind, CommandFailure::Kind::Daemon);
  EXPECT_EQ(refused.text(), "Wrong password");
  // Only client_text() adds the prefix; for a closed connection, below, both texts are the same.
  EXPECT_EQ(refused.client_text(), "Daemon error: Wrong password");
  const CommandFailure closed = zazu_client::connection::failure_of(DaemonClientError{Kind::Closed, ""});
  EXPECT_EQ(closed.text(), "Connection closed");
  EXPECT_EQ(closed.client_text(), "Connection closed");
}

}  // namespace


// A daemon that takes the command and never answers: the request ends after
// its time limit with a Timeout, the connection closed; an answer in time is
// taken as usual.
TEST(DaemonClient, ARequestGivenALimitGivesUpAfterIt) {
  zazu_test::TempDir dir{"zazu-client-test"};
  const auto path = dir / "s.sock";
  asio::io_context server_io;
  stream::acceptor acceptor(server_io);
  acceptor.open(stream());
  acceptor.bind(stream::endpoint(path.string()));
  acceptor.listen();
  // Keeps the server's socket open until the client has its result. If the thread ended sooner,
  // the socket would close and the client would see a closed connection, not a timeout.
  std::promise<void> done;
  std::thread server([&] {
    stream::socket s(server_io);
    acceptor.accept(s);
    std::string buf;
    asio::read_until(s, asio::dynamic_buffer(buf), '\n');
    done.get_future().wait();
  });
  asio::io_context io;
  using Raw = std::expected<zazu_json::RawJson, DaemonClientError>;
  // is_open() has to be read in here, since the connection ends with the coroutine. A failed
  // connect reports true, so it cannot pass for a connection closed by the timeout.
  auto body = [&]() -> asio::awaitable<std::pair<Raw, bool>> {
    auto c = co_await DaemonClient::connect(path);
    if (!c) co_return std::pair{Raw(std::unexpected(c.error())), true};
    auto r = co_await c->request_raw_within(zazu_proto::cmd::DaemonStatus{}, std::chrono::milliseconds(150));
    co_return std::pair{std::move(r), c->is_open()};
  };
  const auto start = std::chrono::steady_clock::now();
  auto [r, open] = run(io, body());
  const auto took = std::chrono::steady_clock::now() - start;
  // Must come before the join: the server thread waits for this promise.
  done.set_value();
  server.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Timeout);
  EXPECT_EQ(r.error().text(), "No answer from the daemon within 150 ms");
  EXPECT_FALSE(open);
  // The lower bound shows that the limit was really waited for; the upper one is wide so that a
  // slow machine still passes.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ((DaemonClientError{Kind::Timeout, "10 s"}).text(), "No answer from the daemon within 10 s");

  ScriptedServer quick({R"({"id":"{ID}","status":"ok","data":3})"
                        "\n"});
  auto in_time = [&]() -> asio::awaitable<Raw> {
    auto c = co_await DaemonClient::connect(quick.path);
    if (!c) co_return std::unexpected(c.error());
    co_return co_await c->request_raw_within(zazu_proto::cmd::DaemonStatus{}, std::chrono::seconds(5));
  };
  // Uses the same io a second time, which works because run restarted it.
  auto answered = run(io, in_time());
  ASSERT_TRUE(answered) << answered.error().text();
  // The raw answer is the data's JSON text, so the number 3 arrives as the string "3".
  EXPECT_EQ(answered->text, "3");
}
