// Registration with the relay service, against its local stand-in.
#include <gtest/gtest.h>

#include "peers.hpp"
#include "ws_relay.hpp"
#include "service/relay_ops.hpp"

using namespace zazu_service::relay_ops;
using json = nlohmann::json;

// Follows a relay registration from the service's reply, through the saved settings, to the
// WebSocket address built from them. The address, settings, redaction and reply functions are
// checked on plain values first, and the last case then runs the whole exchange against a local
// relay. Reading a reply gives either a registration or an error text. Applying a registration
// records a base address and a secret, from which the WebSocket address is built again when
// needed. Without its peers installed the last case fails rather than skips.
TEST(RelayRegistration, Addresses) {
  EXPECT_EQ(to_ws_scheme("https://r.example/ws"), "wss://r.example/ws");
  EXPECT_EQ(to_ws_scheme("http://r.example/ws"), "ws://r.example/ws");
  EXPECT_EQ(to_ws_scheme("wss://r.example/ws"), "wss://r.example/ws");
  // The secret is percent-encoded because it sits in a query, where a bare & would end the value
  // early: "a+b/c=&d" becomes a%2Bb%2Fc%3D%26d.
  EXPECT_EQ(default_ws_url("https://r.example", "a+b/c=&d"), "wss://r.example/v1/ws?secret=a%2Bb%2Fc%3D%26d");
  // The base's trailing slash is dropped, so the path does not start with two, and the port is
  // kept.
  EXPECT_EQ(default_ws_url("http://127.0.0.1:9/", "s"), "ws://127.0.0.1:9/v1/ws?secret=s");
}

TEST(RelayRegistration, SettingsKeptInStep) {
  zazu_config::Settings s;
  EXPECT_EQ(base_address(s), kDefaultBaseUrl);
  EXPECT_EQ(saved_ws_url(s), std::nullopt);
  apply_registration(s, Registration{"C1", "a+b", "wss://elsewhere/ws"});
  EXPECT_TRUE(s.relay_enabled);
  EXPECT_EQ(s.relay_code, "C1");
  EXPECT_EQ(s.relay_secret, "a+b");
  EXPECT_EQ(s.relay_url, std::string(kDefaultBaseUrl));  // the default base recorded, not the WebSocket address
  EXPECT_EQ(saved_ws_url(s), "wss://relay.zazu.invalid/v1/ws?secret=a%2Bb");
  s.relay_url = "http://127.0.0.1:7";
  apply_registration(s, Registration{"C2", "s", ""});
  EXPECT_EQ(s.relay_url, "http://127.0.0.1:7");  // a set base stays
  EXPECT_EQ(saved_ws_url(s), "ws://127.0.0.1:7/v1/ws?secret=s");
  // Code, secret and flag go together, but the base address outlives the registration.
  apply_unregistration(s);
  EXPECT_FALSE(s.relay_enabled);
  EXPECT_EQ(s.relay_code, std::nullopt);
  EXPECT_EQ(s.relay_secret, std::nullopt);
  EXPECT_EQ(s.relay_url, "http://127.0.0.1:7");
  EXPECT_EQ(saved_ws_url(s), std::nullopt);
  s.relay_enabled = true;  // wanted, but no secret saved
  EXPECT_EQ(saved_ws_url(s), std::nullopt);
}

TEST(RelayRegistration, TheSecretNeverShowsInLogs) {
  EXPECT_EQ(redacted_url("wss://r.example/v1/ws?secret=abc%2Bd"), "wss://r.example/v1/ws?secret=REDACTED");
  // A value ends at the next & or #, so the parameters around it and the fragment stay readable.
  EXPECT_EQ(redacted_url("ws://h/v1/ws?a=1&secret=x&b=2#f"), "ws://h/v1/ws?a=1&secret=REDACTED&b=2#f");
  // An empty value is masked too, and so is each repeat of the parameter.
  EXPECT_EQ(redacted_url("ws://h/v1/ws?secret=&secret=y"), "ws://h/v1/ws?secret=REDACTED&secret=REDACTED");
  EXPECT_EQ(redacted_url("ws://h/v1/ws"), "ws://h/v1/ws");
  // The parameter's whole name has to match; ending in "secret" is not enough.
  EXPECT_EQ(redacted_url("ws://h/v1/ws?notsecret=1"), "ws://h/v1/ws?notsecret=1");
  // A relay that puts the secret elsewhere in its address.
  EXPECT_EQ(redacted_url("wss://h/ws/a+b/x?k=a%2Bb", "a+b"), "wss://h/ws/REDACTED/x?k=REDACTED");
}

TEST(RelayRegistration, RepliesAndTheirFailures) {
  const std::string base = "https://r.example";
  struct Row {
    long status;
    std::string body;
    std::string want;  // "code|secret|url" or the error text
  };
  // A relay_url that is absent or not a string (7) falls back to the address built from the base,
  // while a code that is not a string counts as missing. The status is judged before the body:
  // "boom" is not JSON, yet the error names the 500. A byte that is not UTF-8 comes out as U+FFFD.
  const Row rows[] = {
      {200, R"({"relay_code":"C1","relay_secret":"s1"})", "C1|s1|wss://r.example/v1/ws?secret=s1"},
      {201, R"({"relay_code":"C1","relay_secret":"s1","relay_url":"https://x/ws?secret=s1","extra":1})",
       "C1|s1|wss://x/ws?secret=s1"},
      {200, R"({"relay_code":"C1","relay_secret":"s1","relay_url":"http://x/ws"})", "C1|s1|ws://x/ws"},
      {200, R"({"relay_code":"C1","relay_secret":"s1","relay_url":7})", "C1|s1|wss://r.example/v1/ws?secret=s1"},
      {200, R"({"relay_code":5,"relay_secret":"s1"})", "Missing relay_code in response"},
      {200, R"({"relay_code":"C1"})", "Missing relay_secret in response"},
      {200, R"([1,2])", "Missing relay_code in response"},
      {500, "boom", "Relay registration failed (500 Internal Server Error): boom"},
      {404, "", "Relay registration failed (404 Not Found): "},
      {503, "bad \xff byte", "Relay registration failed (503 Service Unavailable): bad \uFFFD byte"},
  };
  for (const auto& r : rows) {
    auto got = read_registration(r.status, r.body, base);
    EXPECT_EQ(got ? got->code + "|" + got->secret + "|" + got->ws_url : got.error(), r.want) << r.body;
  }
  auto not_json = read_registration(200, "{nope", base);
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("Invalid relay response: ")) << not_json.error();
  // Nested 300,000 arrays deep: refused by the reader's depth limit.
  auto deep = read_registration(200, std::string(300'000, '[') + std::string(300'000, ']'), base);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("Invalid relay response: recursion limit exceeded")) << deep.error();
}

TEST(RelayRegistration, AgainstTheStandIn) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::WsRelay relay(nullptr, true);
  auto reg = register_at(relay.base_url());
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ(reg->code, "CODE-1");
  EXPECT_EQ(reg->ws_url, default_ws_url(relay.base_url(), reg->secret));
  relay.next_registration(500, "internal trouble", "text/plain");
  EXPECT_EQ(register_at(relay.base_url()).error(), "Relay registration failed (500 Internal Server Error): internal trouble");
  unregister_at(relay.base_url());
  // The registration answered with 500 reached the relay as well, so it counts beside the
  // successful one.
  EXPECT_EQ(relay.entries("register").size(), 2u);
  EXPECT_EQ(relay.entries("unregister").size(), 1u);
  // Nobody listening: the client's own text, after its time-out at most.
  auto down = register_at("http://127.0.0.1:9", std::chrono::milliseconds(2000));
  ASSERT_FALSE(down);
  // The colon straight after "failed" marks a request that got no reply; a refusal by the relay
  // has its status in brackets there.
  EXPECT_TRUE(down.error().starts_with("Relay registration failed: ")) << down.error();
}
