// The API in-process against a scripted daemon socket: what each route
// sends (parameters, defaults), the envelope it answers, every refusal of
// input with its status and text, and the event stream's relaying.
#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../common/temp_dir.hpp"
#include "base/runtime.hpp"
#include "fake_daemon.hpp"
#include "raw_client.hpp"
#include "solana/keys.hpp"
#include "solana/programs.hpp"
#include "web/api.hpp"
#include "web/daemon_link.hpp"
#include "web/user_log.hpp"

using namespace std::chrono_literals;
using json = nlohmann::json;
using http_test::RawClient;
using web_test::FakeDaemon;

namespace {

using zazu_test::TempDir;

// Runs the web API on a loopback port against a FakeDaemon listening in a temporary directory, so
// that a test speaks raw HTTP on one side and scripts or inspects the daemon on the other. A
// request goes through send, get or post to the server, which forwards an action to the daemon;
// last_action then takes that command and moves seen_ on, and expect_nothing_sent checks that no
// further one came. Members are built in order: the socket path needs tmp, and the server needs rt
// and state.
struct Api : ::testing::Test {
  TempDir tmp;
  // Held by pointer so that a test can destroy the daemon half way and see what the API answers
  // without one. After such a reset, last_action and expect_nothing_sent must not be called, since
  // both go through this pointer.
  std::unique_ptr<FakeDaemon> daemon = std::make_unique<FakeDaemon>(tmp.path / "sock");
  zazu_base::Runtime rt{2, 1};
  // Built by a lambda that reads tmp, so tmp has to be declared above it. The same object is
  // shared with the server, which lets a test switch on user_log or count the open streams while
  // the server runs.
  std::shared_ptr<zazu_web::WebState> state = [this] {
    auto s = std::make_shared<zazu_web::WebState>();
    s->socket_dir = tmp.path / "sock";
    s->bind_address = "127.0.0.1";
    return s;
  }();
  std::shared_ptr<zazu_http::server::Server> server;
  std::future<std::expected<void, zazu_http::server::ServerError>> running;

  // The fixture chooses no port itself; host() and the raw clients read state->port, which is why
  // the server must be open before a test body runs. If opening fails, the assertion ends the
  // set-up with the server's own error text.
  void SetUp() override {
    auto s = zazu_web::api::open_server(rt.io, state);
    ASSERT_TRUE(s) << s.error().text;
    server = *s;
    // The accept loop runs on the runtime's threads while the test uses blocking sockets on its
    // own thread. The future is kept so that TearDown can wait for the loop to finish.
    running = boost::asio::co_spawn(rt.io, server->run(), boost::asio::use_future);
  }
  // Asks the server to stop within a second, then gives its run coroutine up to two seconds to
  // return before the members it uses are destroyed. The result of the wait is not checked, so a
  // slow stop does not fail a test.
  void TearDown() override {
    rt.block_on(server->shutdown(1000ms));
    running.wait_for(2s);
  }
  // The Host value the server accepts. The port is part of it: HostAndOriginChecks shows that the
  // bare address is refused.
  std::string host() const { return "127.0.0.1:" + std::to_string(state->port); }

  // Uses a new connection for the request and drops it after the answer, so no state carries over
  // between requests. An empty result means that connecting, sending or reading failed.
  std::optional<http_test::Answer> send(const std::string& raw) {
    RawClient c(state->port);
    if (!c.connected() || !c.send(raw)) return std::nullopt;
    return c.read_answer();
  }
  // Throws when no answer comes, which fails the test at once, so callers can use the answer
  // without checking it. The path goes into the request line as it is: a caller must
  // percent-encode what needs it, as in "/api/wallets/ab%20cd/tokens".
  http_test::Answer get(const std::string& path) {
    auto a = send("GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    if (!a) throw std::runtime_error("no answer for GET " + path);
    return *a;
  }
  // An empty `type` leaves the Content-Type header out altogether, which is how the refusal cases
  // test a missing one. `extra` is raw header text placed before Content-Length, so each line in
  // it must end with \r\n or it would run into the next header.
  http_test::Answer post(const std::string& path, const std::string& body,
                         const std::string& type = "application/json", const std::string& extra = "") {
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    auto a = send(head + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    if (!a) throw std::runtime_error("no answer for POST " + path);
    return *a;
  }
  // The one command the daemon received since the last call.
  json last_action() {
    // commands() gives the full list since the start, so the new ones are those beyond seen_. With
    // seen_ at 3 and 5 commands in the list this throws "got 2". Requiring exactly one catches a
    // route that sends nothing as well as one that sends twice, and it means a test must take each
    // command before asking for the next.
    auto all = daemon->commands();
    if (all.size() != seen_ + 1) throw std::runtime_error("expected one command, got " + std::to_string(all.size() - seen_));
    seen_ = all.size();
    return all.back()["action"];
  }
  // Compares with seen_ and not with zero, so it also works after earlier commands, as long as
  // last_action has taken them.
  void expect_nothing_sent() { EXPECT_EQ(daemon->commands().size(), seen_); }

 private:
  // How many of the daemon's commands the test has already accounted for.
  std::size_t seen_ = 0;
};

}  // namespace

TEST_F(Api, EveryRouteSendsItsActionWithDefaults) {
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    json action;
  };
  // An id in full form. Other cases use "w" or "ab cd" as a wallet id and are forwarded just the
  // same, so the routes leave judging an id to the daemon.
  const std::string id = "4f6c1c8e-0d5e-4b7a-9c55-2d1c3b4a5e6f";
  // Absent optional members follow two rules. Some are sent as null (password, cluster,
  // slippage_bps); others are left out of the action (revision, confirmed_chain_id,
  // confirmed_costs, min_out_amount, the mint of a cost request). A few have defaults: network
  // "solana", also when null is given, and amount_sol 1.0. A body may be an array with its members
  // in order. For logs, a limit that does not fit 32 bits becomes null, %2B decodes to a plus sign
  // that is accepted, and of limit=0&limit=-1 the first does not win.
  const Case cases[] = {
      {"GET", "/api/wallets", "", {{"type", "WalletList"}}},
      {"GET", "/api/slks", "", {{"type", "SlkList"}}},
      {"GET", "/api/requests", "", {{"type", "ListRequests"}}},
      {"POST", "/api/requests/approve", R"({"request_id":"r1"})",
       {{"type", "ApproveRequest"}, {"params", {{"request_id", "r1"}}}}},
      {"POST", "/api/requests/approve", R"({"request_id":"r1","revision":3})",
       {{"type", "ApproveRequest"}, {"params", {{"request_id", "r1"}, {"revision", 3}}}}},
      {"POST", "/api/requests/deny", R"(["r2"])", {{"type", "DenyRequest"}, {"params", {{"request_id", "r2"}}}}},
      {"POST", "/api/requests/delete", R"({"request_id":"","note":{"x":[1]}})",
       {{"type", "DeleteRequest"}, {"params", {{"request_id", ""}}}}},
      {"GET", "/api/wallets/" + id, "", {{"type", "WalletDetails"}, {"params", {{"wallet_id", id}}}}},
      {"GET", "/api/wallets/ab%20cd/tokens", "", {{"type", "WalletTokenList"}, {"params", {{"wallet_id", "ab cd"}}}}},
      {"GET", "/api/wallets/w/transactions?limit=5&offset=20", "",
       {{"type", "WalletTransactions"}, {"params", {{"wallet_id", "w"}, {"limit", 50}, {"offset", nullptr}}}}},
      {"GET", "/api/address-book", "", {{"type", "AddressBookList"}}},
      {"POST", "/api/wallets/create", R"({"name":"n"})",
       {{"type", "WalletCreate"}, {"params", {{"name", "n"}, {"password", nullptr}, {"network", "solana"}}}}},
      {"POST", "/api/wallets/create", R"({"name":"","password":"","network":"ETH"})",
       {{"type", "WalletCreate"}, {"params", {{"name", ""}, {"password", ""}, {"network", "ETH"}}}}},
      {"POST", "/api/wallets/import", R"({"name":"i","seed_phrase":"a b","private_key":"k","network":null})",
       {{"type", "WalletImport"},
        {"params", {{"name", "i"}, {"seed_phrase", "a b"}, {"private_key", "k"}, {"password", nullptr},
                    {"network", "solana"}}}}},
      {"POST", "/api/wallets/delete", R"({"wallet_id":"w"})",
       {{"type", "WalletDelete"}, {"params", {{"wallet_id", "w"}}}}},
      {"POST", "/api/wallets/settings", R"({"wallet_id":"w"})",
       {{"type", "WalletUpdateSettings"},
        {"params", {{"wallet_id", "w"}, {"cluster", nullptr}, {"custom_rpc_url", nullptr}, {"auto_refresh_secs", nullptr}}}}},
      {"POST", "/api/wallets/settings", R"(["w","devnet","http://x",18446744073709551615])",
       {{"type", "WalletUpdateSettings"},
        {"params", {{"wallet_id", "w"}, {"cluster", "devnet"}, {"custom_rpc_url", "http://x"},
                    {"auto_refresh_secs", 18446744073709551615ull}}}}},
      {"POST", "/api/wallets/rename", R"(["w","new"])",
       {{"type", "WalletRename"}, {"params", {{"wallet_id", "w"}, {"new_name", "new"}}}}},
      {"POST", "/api/wallets/export", R"({"password":"p","wallet_id":"w"})",
       {{"type", "WalletExportSeed"}, {"params", {{"wallet_id", "w"}, {"password", "p"}}}}},
      {"POST", "/api/wallets/airdrop", R"({"wallet_id":"w"})",
       {{"type", "WalletAirdrop"}, {"params", {{"wallet_id", "w"}, {"amount_sol", 1.0}}}}},
      {"POST", "/api/wallets/airdrop", R"({"wallet_id":"w","amount_sol":2})",
       {{"type", "WalletAirdrop"}, {"params", {{"wallet_id", "w"}, {"amount_sol", 2.0}}}}},
      {"POST", "/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":"1"})",
       {{"type", "WalletSend"}, {"params", {{"wallet_id", "w"}, {"recipient", "r"}, {"amount", "1"}}}}},
      // The network a confirmation named goes with the send as it was posted
      // (none known: empty).
      {"POST", "/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":"1","confirmed_chain_id":"solana:c"})",
       {{"type", "WalletSend"},
        {"params", {{"wallet_id", "w"}, {"recipient", "r"}, {"amount", "1"}, {"confirmed_chain_id", "solana:c"}}}}},
      {"POST", "/api/wallets/send", R"(["w","r","1",null,""])",
       {{"type", "WalletSend"}, {"params", {{"wallet_id", "w"}, {"recipient", "r"}, {"amount", "1"}, {"confirmed_chain_id", ""}}}}},
      {"POST", "/api/wallets/unlock", R"({"wallet_id":"w","password":""})",
       {{"type", "UnlockWallet"}, {"params", {{"wallet_id", "w"}, {"password", ""}}}}},
      {"POST", "/api/wallets/send-token", R"(["w","m","r","0.5"])",
       {{"type", "WalletTokenSend"},
        {"params", {{"wallet_id", "w"}, {"mint", "m"}, {"recipient", "r"}, {"amount", "0.5"}}}}},
      {"POST", "/api/wallets/send-token", R"({"wallet_id":"w","mint":"m","recipient":"r","amount":"0.5","confirmed_costs":2044280})",
       {{"type", "WalletTokenSend"},
        {"params", {{"wallet_id", "w"}, {"mint", "m"}, {"recipient", "r"}, {"amount", "0.5"}, {"confirmed_costs", 2044280}}}}},
      {"POST", "/api/wallets/send-token", R"({"wallet_id":"w","mint":"m","recipient":"r","amount":"0.5","confirmed_chain_id":"solana:c"})",
       {{"type", "WalletTokenSend"},
        {"params", {{"wallet_id", "w"}, {"mint", "m"}, {"recipient", "r"}, {"amount", "0.5"}, {"confirmed_chain_id", "solana:c"}}}}},
      {"POST", "/api/wallets/send/cost", R"({"wallet_id":"w","recipient":"r","amount":"1"})",
       {{"type", "WalletSendCost"}, {"params", {{"wallet_id", "w"}, {"recipient", "r"}, {"amount", "1"}}}}},
      {"POST", "/api/wallets/send/cost", R"(["w","r","1","m"])",
       {{"type", "WalletSendCost"}, {"params", {{"wallet_id", "w"}, {"recipient", "r"}, {"amount", "1"}, {"mint", "m"}}}}},
      {"POST", "/api/wallets/swap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"3","note":1})",
       {{"type", "WalletSwap"},
        {"params", {{"wallet_id", "w"}, {"input_mint", "a"}, {"output_mint", "b"}, {"amount", "3"},
                    {"slippage_bps", nullptr}, {"platform", nullptr}}}}},
      {"POST", "/api/wallets/swap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"3","min_out_amount":1990})",
       {{"type", "WalletSwap"},
        {"params", {{"wallet_id", "w"}, {"input_mint", "a"}, {"output_mint", "b"}, {"amount", "3"},
                    {"slippage_bps", nullptr}, {"platform", nullptr}, {"min_out_amount", 1990}}}}},
      {"POST", "/api/wallets/swap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"3","confirmed_chain_id":"solana:c"})",
       {{"type", "WalletSwap"},
        {"params", {{"wallet_id", "w"}, {"input_mint", "a"}, {"output_mint", "b"}, {"amount", "3"},
                    {"slippage_bps", nullptr}, {"platform", nullptr}, {"confirmed_chain_id", "solana:c"}}}}},
      {"POST", "/api/wallets/swap/quote", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"3","slippage_bps":75})",
       {{"type", "WalletSwapQuote"},
        {"params", {{"wallet_id", "w"}, {"input_mint", "a"}, {"output_mint", "b"}, {"amount", "3"}, {"slippage_bps", 75}}}}},
      {"GET", "/api/slks/abcd1234", "", {{"type", "SlkDetails"}, {"params", {{"slk_id", "abcd1234"}}}}},
      {"GET", "/api/slks/abcd1234/usage", "", {{"type", "SlkUsageHistory"}, {"params", {{"slk_id", "abcd1234"}}}}},
      {"POST", "/api/slks/revoke", R"({"slk_id":"s"})", {{"type", "SlkRevoke"}, {"params", {{"slk_id", "s"}}}}},
      {"POST", "/api/slks/delete", R"(["s"])", {{"type", "SlkDelete"}, {"params", {{"slk_id", "s"}}}}},
      {"POST", "/api/wallets/w/refresh", "anything at all", {{"type", "WalletBalance"}, {"params", {{"wallet_id", "w"}}}}},
      {"POST", "/api/wc/connect", R"({"uri":"not a uri"})", {{"type", "WcConnect"}, {"params", {{"uri", "not a uri"}}}}},
      {"POST", "/api/wc/disconnect", R"({"topic":"t"})", {{"type", "WcDisconnect"}, {"params", {{"topic", "t"}}}}},
      {"POST", "/api/address-book/add", R"({"name":"A","address":"X"})",
       {{"type", "AddressBookAdd"}, {"params", {{"name", "A"}, {"address", "X"}, {"network", nullptr}, {"memo", nullptr}}}}},
      {"POST", "/api/address-book/delete", R"({"id":7})", {{"type", "AddressBookDelete"}, {"params", {{"id", 7}}}}},
      {"POST", "/api/address-book/update", R"([-3,"B","Y","eth","m"])",
       {{"type", "AddressBookUpdate"},
        {"params", {{"id", -3}, {"name", "B"}, {"address", "Y"}, {"network", "eth"}, {"memo", "m"}}}}},
      {"GET", "/api/logs", "", {{"type", "GetLogs"}, {"params", {{"limit", nullptr}, {"level", nullptr}}}}},
      {"GET", "/api/logs?limit=abc", "", {{"type", "GetLogs"}, {"params", {{"limit", nullptr}, {"level", nullptr}}}}},
      {"GET", "/api/logs?limit=4294967296", "", {{"type", "GetLogs"}, {"params", {{"limit", nullptr}, {"level", nullptr}}}}},
      {"GET", "/api/logs?limit=%2B4294967295&level=", "",
       {{"type", "GetLogs"}, {"params", {{"limit", 4294967295u}, {"level", ""}}}}},
      {"GET", "/api/logs?level=error&limit=0&limit=-1&x=y", "",
       {{"type", "GetLogs"}, {"params", {{"limit", nullptr}, {"level", "error"}}}}},
      {"GET", "/api/settings", "", {{"type", "GetSettings"}}},
      {"POST", "/api/settings/update", R"({"settings_json":"x"})",
       {{"type", "UpdateSettings"}, {"params", {{"settings_json", "x"}}}}},
      {"POST", "/api/settings/rpc", "{}",
       {{"type", "UpdateRpcOverrides"},
        {"params", {{"devnet_rpc_url", nullptr}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}}}}},
      {"GET", "/api/status", "", {{"type", "DaemonStatus"}}},
      {"GET", "/api/relay/status", "", {{"type", "RelayStatus"}}},
      {"GET", "/api/wc/status", "", {{"type", "WcStatus"}}},
      {"POST", "/api/relay/enable", "", {{"type", "RelayEnable"}}},
      {"POST", "/api/relay/disable", "ignored", {{"type", "RelayDisable"}}},
  };
  // Runs the cases over one fixture, so they share the daemon. last_action at the end of each
  // round therefore matters twice: it checks the action and clears the way for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto a = std::string(c.method) == "GET" ? get(c.path) : post(c.path, c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), "application/json");
    // The same envelope is expected for reads and changes: the scripted daemon's default answer
    // carries no data, which shows as null.
    EXPECT_EQ(a.body, R"({"data":null,"ok":true})");
    // Compares the whole action, so an added parameter fails as surely as a missing one. JSON
    // numbers compare by value: an amount sent as 2 or 2.0 would both match.
    EXPECT_EQ(last_action(), c.action);
  }
}

TEST_F(Api, KeyCreationDefaultsAndLimits) {
  // The smallest body accepted: a name and a wallet list, which may be empty. The rest of the
  // action below comes from defaults.
  auto a = post("/api/slks/create", R"({"name":"n","wallet_ids":[]})");
  EXPECT_EQ(a.status, 200);
  // What a key may do unless told otherwise: see balances and receive, but not send, swap or sign,
  // for 14400 seconds, which is four hours. Unset limits go out as null and unset lists as empty
  // ones. Changing a default changes what newly made keys permit, so this list has to change with
  // it.
  const json defaults = {{"name", "n"},
                         {"wallet_ids", json::array()},
                         {"all_wallets", false},
                         {"duration_secs", 14400},
                         {"can_balance", true},
                         {"can_receive", true},
                         {"can_send", false},
                         {"can_send_tokens", false},
                         {"can_swap", false},
                         {"can_sign", false},
                         {"max_amount_per_tx", nullptr},
                         {"total_amount", nullptr},
                         {"whitelist", json::array()},
                         {"allowed_tokens", json::array()},
                         {"denied_tokens", json::array()},
                         {"token_constraints", json::object()},
                         {"max_slippage_bps", nullptr},
                         {"fallback_to_approval", false},
                         {"all_addresses", false}};
  EXPECT_EQ(last_action(), json({{"type", "SlkCreate"}, {"params", defaults}}));
  // null is absent; false stays false.
  post("/api/slks/create", R"({"name":"n","wallet_ids":[],"can_balance":null,"can_receive":false})");
  auto p = last_action()["params"];
  EXPECT_EQ(p["can_balance"], true);
  EXPECT_EQ(p["can_receive"], false);
  // Every member given, amounts as texts, a constraint in both forms.
  post("/api/slks/create",
       R"({"name":"k","wallet_ids":["a","b"],"all_wallets":true,"duration_secs":-60,"can_balance":false,)"
       R"("can_receive":false,"can_send":true,"can_send_tokens":true,"can_swap":true,"can_sign":true,)"
       R"("max_amount_per_tx":"5","total_amount":"10","allowed_tokens":["t"],"denied_tokens":["d"],)"
       R"("token_constraints":{"M":{"max_amount_per_tx":"1"},"N":["2",null],"M":{"total_budget":"9"}},)"
       R"("max_slippage_bps":65535,"whitelist":["w"],"fallback_to_approval":true,"all_addresses":true})");
  // "N" shows the array form of a constraint: ["2",null] gives two of three members and is
  // accepted because the last, the whitelist, has a default. A one-element array is refused in the
  // next test.
  p = last_action()["params"];
  // The API passes a negative duration on as given; it sets no range of its own here.
  EXPECT_EQ(p["duration_secs"], -60);
  EXPECT_EQ(p["max_amount_per_tx"], "5");
  // The largest value that fits 16 bits. 70000 is among the refused slippage values for a swap
  // below.
  EXPECT_EQ(p["max_slippage_bps"], 65535);
  // A repeated mint keeps its later value; an absent whitelist is an empty list.
  EXPECT_EQ(p["token_constraints"], json::parse(R"({"M":{"total_budget":"9","recipient_whitelist":[]},)"
                                                R"("N":{"max_amount_per_tx":"2","recipient_whitelist":[]}})"));
  EXPECT_EQ(p["whitelist"], json::array({"w"}));
  EXPECT_EQ(p["fallback_to_approval"], true);
}

// Three kinds of refusal, told apart by status: 415 for the content type, 400 for text that is not
// JSON, 422 for JSON that does not fit the record. The prefixes declared next keep the expected
// texts short and mirror that split.
TEST_F(Api, RefusedInputNeverReachesTheDaemon) {
  struct Case {
    std::string path;
    std::string body;
    std::string type;
    int status;
    std::string text;  // the whole body, or its beginning when it ends with "…"
  };
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  const std::string want_json = "Expected request with `Content-Type: application/json`";
  // The content type is checked even on routes that do not read their body, such as relay/enable.
  // Messages name the place inside the body: wallet_ids[0], or
  // token_constraints.M.max_amount_per_tx. Arrays differ by length: too few elements is a 422, too
  // many a 400, because the reader stops after the last member and finds more text; in
  // ["w","n","extra"] that is column 10. Columns point at the end of the bad value: in the send
  // body with amount 1, the digit stands at column 43.
  const Case cases[] = {
      // Content type.
      {"/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":"1"})", "", 415, want_json},
      {"/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":"1"})", "text/plain", 415, want_json},
      {"/api/wallets/send", "{}", "application/x-www-form-urlencoded", 415, want_json},
      {"/api/wallets/send", "{}", "application/jsonx", 415, want_json},
      {"/api/wallets/send", "{}", "multipart/form-data; boundary=x", 415, want_json},
      {"/api/relay/enable", "", "", 415, want_json},
      {"/api/relay/disable", "", "text/plain", 415, want_json},
      {"/api/wallets/w/refresh", "", "", 415, want_json},
      // Not JSON.
      {"/api/wallets/send", "", "application/json", 400, syntax + "EOF while parsing a value at line 1 column 0"},
      {"/api/wallets/send", "{", "application/json", 400, syntax + "EOF while parsing an object at line 1 column 1"},
      {"/api/wallets/send", R"({"wallet_id": tru})", "application/json", 400,
       syntax + "wallet_id: expected ident at line 1 column 18"},
      {"/api/wallets/send", R"({"wallet_id":"w" "x":1})", "application/json", 400,
       syntax + "expected `,` or `}` at line 1 column 18"},
      {"/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":"1"} x)", "application/json", 400,
       syntax + "trailing characters at line 1 column 48"},
      {"/api/wallets/rename", R"(["w","n","extra"])", "application/json", 400,
       syntax + "trailing characters at line 1 column 10"},
      // JSON that is not the record.
      {"/api/wallets/send", "null", "application/json", 422,
       data + "invalid type: null, expected struct SendBody at line 1 column 4"},
      {"/api/wallets/send", "{}", "application/json", 422, data + "missing field `wallet_id` at line 1 column 2"},
      {"/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":1})", "application/json; charset=utf-8", 422,
       data + "amount: invalid type: integer `1`, expected a string at line 1 column 43"},
      {"/api/wallets/send", R"({"wallet_id":"w","wallet_id":"v"})", "application/json", 422,
       data + "duplicate field `wallet_id` at line 1 column 28"},
      {"/api/wallets/rename", R"(["w"])", "application/json", 422,
       data + "invalid length 1, expected struct RenameBody with 2 elements at line 1 column 5"},
      {"/api/wallets/rename", R"(["w",5])", "application/json", 422,
       data + "[1]: invalid type: integer `5`, expected a string at line 1 column 6"},
      {"/api/wallets/unlock", R"({"wallet_id":"w","password":null})", "application/json", 422,
       data + "password: invalid type: null, expected a string at line 1 column 32"},
      {"/api/wallets/settings", R"({"wallet_id":"w","auto_refresh_secs":-1})", "application/json", 422,
       data + "auto_refresh_secs: invalid value: integer `-1`, expected u64 at line 1 column 39"},
      {"/api/wallets/settings", R"({"wallet_id":"w","auto_refresh_secs":1.5})", "application/json", 422,
       data + "auto_refresh_secs: invalid type: floating point `1.5`, expected u64 at line 1 column 40"},
      {"/api/wallets/airdrop", R"({"wallet_id":"w","amount_sol":"1"})", "application/json", 422,
       data + "amount_sol: invalid type: string \"1\", expected f64 at line 1 column 33"},
      {"/api/wallets/swap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":70000})",
       "application/json", 422,
       data + "slippage_bps: invalid value: integer `70000`, expected u16 at line 1 column 85"},
      {"/api/requests/approve", R"({"request_id":42})", "application/json", 422,
       data + "request_id: invalid type: integer `42`, expected a string at line 1 column 16"},
      {"/api/requests/approve", "[]", "application/json", 422,
       data + "invalid length 0, expected struct ApproveRequestBody with 2 elements at line 1 column 2"},
      {"/api/requests/approve", R"({"request_id":"r","revision":"1"})", "application/json", 422,
       data + "revision: invalid type: string \"1\", expected u64 at line 1 column 32"},
      {"/api/requests/deny", "[]", "application/json", 422,
       data + "invalid length 0, expected struct RequestIdBody with 1 element at line 1 column 2"},
      {"/api/address-book/delete", R"({"id":"7"})", "application/json", 422,
       data + "id: invalid type: string \"7\", expected i64 at line 1 column 9"},
      {"/api/address-book/add", R"(["A","X"])", "application/json", 422,
       data + "invalid length 2, expected struct AddContactBody with 4 elements at line 1 column 9"},
      {"/api/settings/update", R"({"settings_json":5})", "application/json", 422,
       data + "settings_json: invalid type: integer `5`, expected a string at line 1 column 18"},
      {"/api/slks/create", R"({"wallet_ids":[]})", "application/json", 422,
       data + "missing field `name` at line 1 column 17"},
      {"/api/slks/create", R"({"name":"n"})", "application/json", 422,
       data + "missing field `wallet_ids` at line 1 column 12"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":null})", "application/json", 422,
       data + "wallet_ids: invalid type: null, expected a sequence at line 1 column 29"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[1]})", "application/json", 422,
       data + "wallet_ids[0]: invalid type: integer `1`, expected a string at line 1 column 27"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"max_amount_per_tx":5})", "application/json", 422,
       data + "max_amount_per_tx: invalid type: integer `5`, expected a string at line 1 column 49"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"duration_secs":"60"})", "application/json", 422,
       data + "duration_secs: invalid type: string \"60\", expected i64 at line 1 column 48"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"can_send":1})", "application/json", 422,
       data + "can_send: invalid type: integer `1`, expected a boolean at line 1 column 40"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"token_constraints":{"M":{"max_amount_per_tx":1}}})",
       "application/json", 422,
       data + "token_constraints.M.max_amount_per_tx: invalid type: integer `1`, expected a string at line 1 column 75"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"token_constraints":{"M":["1"]}})", "application/json", 422,
       data + "token_constraints.M: invalid length 1, expected struct TokenConstraintInput with 3 elements at line 1 "
              "column 58"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"token_constraints":{"M":{"recipient_whitelist":null}}})",
       "application/json", 422,
       data + "token_constraints.M.recipient_whitelist: invalid type: null, expected a sequence at line 1 column 80"},
      {"/api/slks/create", R"({"name":"n","wallet_ids":[],"token_constraints":{"M":["1",null,[],5]}})",
       "application/json", 400, syntax + "token_constraints.M: trailing characters at line 1 column 67"},
      {"/api/slks/create", R"(["n",[]])", "application/json", 422,
       data + "invalid length 2, expected struct SlkCreateBody with 20 elements at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    // The type is always given here, so post's default of application/json does not hide a case
    // that is meant to have none.
    auto a = post(c.path, c.body, c.type);
    EXPECT_EQ(a.status, c.status);
    // Refusals are plain text with a real error status, unlike daemon errors, which come as a JSON
    // envelope with status 200.
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, c.text);
  }
  expect_nothing_sent();
  // Stronger than finding no command: the daemon saw no connection at all, so a body is read and
  // checked before the API connects.
  EXPECT_EQ(daemon->connections_seen(), 0u);
}

TEST_F(Api, BodyLimitRouterAnswersAndPathRefusal) {
  // One byte over 2 MiB is refused before anything else is looked at.
  std::string big = R"({"request_id":")" + std::string(2 * 1024 * 1024, 'a') + "\"}";
  auto a = post("/api/requests/approve", big);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
  // The JSON around the value takes 15 bytes in front and 2 behind, 17 together, so this body is
  // exactly 2 MiB, or 2097152 bytes, and is still accepted.
  std::string fits(2 * 1024 * 1024 - 17, 'a');
  a = post("/api/requests/approve", R"({"request_id":")" + fits + "\"}");
  EXPECT_EQ(a.status, 200);
  // Checks that the long value reached the daemon at full length and was not cut on the way.
  EXPECT_EQ(last_action()["params"]["request_id"].get<std::string>().size(), fits.size());

  // An unknown path answers 404 and a known path with the wrong method 405, both with an empty
  // body. The 405 names the methods that would work, and GET routes list HEAD too.
  EXPECT_EQ(get("/api/nothing").status, 404);
  EXPECT_EQ(get("/api/nothing").body, "");
  EXPECT_EQ(get("/nothing").status, 404);  // "/" is the dashboard page
  a = get("/api/wallets/send");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.header("allow"), "POST");
  a = post("/api/wallets", "{}");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.header("allow"), "GET,HEAD");
  // A literal path is never taken as an id.
  post("/api/wallets/create", R"({"name":"x"})");
  // Had "create" been taken as a wallet id, this would not be a WalletCreate action.
  EXPECT_EQ(last_action()["type"], "WalletCreate");
  get("/api/wallets/create/tokens");  // no literal route there: the id route
  EXPECT_EQ(last_action()["params"]["wallet_id"], "create");
  // %FF decodes to a byte that cannot stand alone in UTF-8, so the path is refused before an
  // action is built from it.
  a = get("/api/wallets/%FF/tokens");
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.body.starts_with("Invalid URL: ")) << a.body;
  expect_nothing_sent();
  // HEAD on a GET route answers its head.
  RawClient c(state->port);
  ASSERT_TRUE(c.send("HEAD /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  auto h = c.read_answer(true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  // The head states the length that the GET body would have, although a HEAD answer carries no
  // body.
  EXPECT_EQ(h->header("content-length"), std::to_string(std::string(R"({"data":null,"ok":true})").size()));
  // HEAD runs the same handler as GET: the daemon is asked, and the command has to be taken here
  // like the others.
  EXPECT_EQ(last_action()["type"], "DaemonStatus");
}

TEST_F(Api, HostAndOriginChecks) {
  const std::string ok_body = R"({"data":null,"ok":true})";
  // Sends exactly the lines given, plus the blank line that ends the head. Unlike get(), it adds
  // no Host header, which the cases with a wrong or missing Host depend on.
  auto raw = [&](const std::string& head) {
    auto a = send(head + "\r\n");
    if (!a) throw std::runtime_error("no answer");
    return *a;
  };
  const std::string port = std::to_string(state->port);
  // The address served, by number or as localhost.
  EXPECT_EQ(raw("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n").body, ok_body);
  // Takes the command so that expect_nothing_sent further down counts from here.
  last_action();
  EXPECT_EQ(raw("GET /api/status HTTP/1.1\r\nHost: localhost:" + port + "\r\n").body, ok_body);
  last_action();
  // Anything else, or none, is refused before routing.
  for (const std::string& h : std::vector<std::string>{"Host: evil.example:" + port + "\r\n", "Host: 127.0.0.1:1\r\n",
                                                      "Host: 127.0.0.1\r\n", ""}) {
    SCOPED_TRACE(h);
    auto a = raw("GET /api/status HTTP/1.1\r\n" + h);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Request refused: the Host header does not name this server");
    // This path has no route and would otherwise give 404. Getting 403 shows that the Host check
    // comes first, so a foreign page cannot learn which paths exist.
    a = raw("GET /api/nothing HTTP/1.1\r\n" + h);
    EXPECT_EQ(a.status, 403);
  }
  // A POST from a page of another origin is refused; from this origin, or
  // without an Origin (a program), it goes through.
  const std::string body = R"({"request_id":"r"})";
  // Each origin misses the served one in a different way: another host, another port, https
  // instead of http, and "null", which browsers send for pages without an origin of their own. The
  // whole origin has to match, not just its host.
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.example", "http://127.0.0.1:1", "https://127.0.0.1:" + port, "null"}) {
    SCOPED_TRACE(origin);
    auto a = post("/api/requests/approve", body, "application/json", "Origin: " + origin + "\r\n");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Request refused: the request comes from another site");
  }
  // Holds for the refused Host values and for the refused origins together, since the last command
  // taken came before both.
  expect_nothing_sent();
  // The origin may use either name of the server. post sends the numeric address as Host in both
  // rounds, so Host and Origin need not be spelled alike.
  for (const std::string& origin : std::vector<std::string>{"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    auto a = post("/api/requests/approve", body, "application/json", "Origin: " + origin + "\r\n");
    EXPECT_EQ(a.body, ok_body);
    last_action();
  }
  EXPECT_EQ(post("/api/requests/approve", body).body, ok_body);
  last_action();
  // Reading is not state-changing: a GET carrying another Origin is answered
  // (the browser keeps the answer from that page).
  EXPECT_EQ(raw("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n").body,
            ok_body);
}

// No answer may be framed by another site, pages and refusals included;
// answers that carry secrets are never stored.
TEST_F(Api, FramingRefusedEverywhereAndSecretsNeverStored) {
  // Compared as one exact string, so a change in the server's policy must be repeated here. With
  // script-src 'self', inline scripts do not run, which is why the pages have to load theirs as
  // files. frame-ancestors 'none' and the X-Frame-Options header both forbid framing; the second
  // serves browsers that do not know the first.
  const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
  const std::string port = std::to_string(state->port);
  // The checks after the loop address the page as answers[0] and its script as answers[1], so
  // these two must stay in front. The remaining entries cover answers made at different stages: a
  // route, the router's 404, the Host check, the Origin check and the body reader.
  std::vector<std::pair<std::string, http_test::Answer>> answers{
      {"page", get("/requests")},
      {"page script", get("/assets/pages/requests.js")},
      {"API", get("/api/status")},
      {"not found", get("/nothing")},
      {"foreign host", *send("GET /requests HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n")},
      {"foreign origin", post("/api/requests/approve", R"({"request_id":"r"})", "application/json",
                              "Origin: http://evil.example\r\n")},
      {"refused body", post("/api/requests/approve", "{")},
  };
  for (const auto& [what, a] : answers) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.header("x-frame-options"), "DENY");
    EXPECT_EQ(a.header("content-security-policy"), policy);
  }
  // The scripts of the pages are this server's files.
  EXPECT_EQ(answers[1].second.status, 200);
  EXPECT_EQ(answers[1].second.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/assets/client.js").status, 200);
  // The assets path serves the scripts and not the page sources that lie beside them.
  EXPECT_EQ(get("/assets/pages/requests.html").status, 404);
  EXPECT_EQ(get("/assets/pages/nothing.js").status, 404);
  // An inline script would be blocked by the policy above and leave the page dead, so the page
  // must contain none and refer to its two files instead.
  EXPECT_EQ(answers[0].second.body.find("<script>"), std::string::npos);
  EXPECT_NE(answers[0].second.body.find("<script src=\"/assets/client.js\"></script>"), std::string::npos);
  EXPECT_NE(answers[0].second.body.find("<script src=\"/assets/pages/requests.js\"></script>"), std::string::npos);

  // Seed export and key tokens: no-store; other answers leave caching alone.
  daemon->commands();
  // The header depends on the route and not on the answer's content: the scripted daemon returns
  // no secret here, and no-store is still set.
  EXPECT_EQ(post("/api/wallets/export", R"({"wallet_id":"w","password":"p"})").header("cache-control"), "no-store");
  EXPECT_EQ(post("/api/slks/create", R"({"name":"k","wallet_ids":["w"]})").header("cache-control"), "no-store");
  EXPECT_EQ(get("/api/slks").header("cache-control"), "no-store");
  EXPECT_EQ(get("/api/slks/abcd1234").header("cache-control"), "no-store");
  // A route without secrets sets no such header; an absent header reads as empty text.
  EXPECT_EQ(get("/api/wallets").header("cache-control"), "");
}

// The browser asks whether a recipient is an address that a key controls;
// the daemon is not asked.
TEST_F(Api, AddressCheckTellsAddressesOffTheCurve) {
  // A fixed seed, first byte 7 and the rest zero, gives the same key on each run. The public key
  // of a key pair is a point on the curve, so this is the case that must answer true.
  const auto wallet = zazu_solana::Keypair::from_seed(std::array<std::uint8_t, 32>{7}).pubkey();
  const auto mint = zazu_solana::Keypair::from_seed(std::array<std::uint8_t, 32>{8}).pubkey();
  // An associated token address is a derived address, and those lie off the curve by construction:
  // no private key exists for it. It is still a well-formed address, hence valid true with
  // on_curve false.
  const auto derived = zazu_solana::associated_token_address(wallet, zazu_solana::token_program(), mint);
  struct Case {
    std::string address;
    std::string data;
  };
  // The two flags answer different questions: valid says whether the text is an address, on_curve
  // whether a key can control it. Text that is no address, the empty one included, gets false for
  // both.
  const Case cases[] = {
      {wallet.to_base58(), R"({"on_curve":true,"valid":true})"},
      {derived.to_base58(), R"({"on_curve":false,"valid":true})"},
      {"not-an-address", R"({"on_curve":false,"valid":false})"},
      {"", R"({"on_curve":false,"valid":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto a = get("/api/address-check?address=" + c.address);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"data":)" + c.data + R"(,"ok":true})");
  }
  // The four checks were answered by the web process alone.
  expect_nothing_sent();
}

TEST_F(Api, EnvelopeOfEveryAnswerShape) {
  struct Case {
    std::string path;
    std::string body;
    std::vector<std::string> lines;  // the daemon's lines; "" stands for the answer id
    std::string want;
  };
  // Turns a list of lines into a daemon script. When a command arrives, the first "$ID" in each
  // line is replaced by that command's id, since an answer counts only with the matching id; lines
  // without the mark go out as they are. The list is captured by value, so the script stays valid
  // after the case is over, and each line is copied before it is changed.
  auto answer_with = [](std::vector<std::string> lines) {
    return [lines](const json& c) {
      std::vector<std::string> out;
      for (auto l : lines) {
        auto at = l.find("$ID");
        if (at != std::string::npos) l.replace(at, 3, c["id"].get<std::string>());
        out.push_back(l);
      }
      return out;
    };
  };
  const std::string send = R"({"wallet_id":"w","recipient":"r","amount":"1"})";
  // Daemon failures come with status 200 and ok false; the page must read the envelope, not the
  // status. An error gets the prefix "Daemon error: ", with "Unknown error" when the daemon gave
  // no text, but an upgrading daemon's words pass without it. A password request becomes its own
  // envelope on send, send-token and swap, with an empty wallet_id if the daemon's is missing or
  // not text; on airdrop it turns into an ordinary error.
  const Case cases[] = {
      // Members sorted at every depth, whatever order the daemon used.
      {"/api/status", "",
       {R"({"id":"$ID","status":"ok","data":{"status":"running","pid":7,"device_name":"d","z":{"b":1,"a":[{"y":1,"x":2}]}}})"},
       R"({"data":{"device_name":"d","pid":7,"status":"running","z":{"a":[{"x":2,"y":1}],"b":1}},"ok":true})"},
      {"/api/status", "", {R"({"id":"$ID","status":"ok"})"}, R"({"data":null,"ok":true})"},
      {"/api/status", "", {R"({"id":"$ID","status":"error","error":"bad \"thing\""})"},
       R"({"error":"Daemon error: bad \"thing\"","ok":false})"},
      {"/api/status", "", {R"({"id":"$ID","status":"error"})"}, R"({"error":"Daemon error: Unknown error","ok":false})"},
      // Lines for nobody and events before the answer change nothing.
      {"/api/status", "",
       {R"({"event":"request_received","data":{"request_id":"x"}})", R"({"id":"other","status":"ok","data":1})",
        "not json", R"({"id":"$ID","status":"ok","data":[1,"é",null]})"},
       R"({"data":[1,"é",null],"ok":true})"},
      // Password needed: the envelope only on the transfer routes.
      {"/api/wallets/send", send, {R"({"id":"$ID","status":"password_required","data":{"wallet_id":"full-id"}})"},
       R"({"ok":false,"password_required":true,"wallet_id":"full-id"})"},
      {"/api/wallets/send-token", R"({"wallet_id":"w","mint":"m","recipient":"r","amount":"1"})",
       {R"({"id":"$ID","status":"password_required","data":{}})"},
       R"({"ok":false,"password_required":true,"wallet_id":""})"},
      {"/api/wallets/swap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1"})",
       {R"({"id":"$ID","status":"password_required","data":{"wallet_id":5}})"},
       R"({"ok":false,"password_required":true,"wallet_id":""})"},
      {"/api/wallets/airdrop", R"({"wallet_id":"w"})",
       {R"({"id":"$ID","status":"password_required","data":{"wallet_id":"full-id"}})"},
       R"({"error":"Password required for wallet full-id","ok":false})"},
      // The daemon closes before answering.
      {"/api/status", "", {}, R"({"error":"Connection closed","ok":false})"},
      // A daemon still upgrading its database at start: its words, flagged,
      // on reads and changes alike (nothing was carried out).
      {"/api/status", "",
       {R"({"id":"$ID","status":"error","error":"The daemon is upgrading its database: indexing the history rows; it serves again once that is done","upgrading":true})"},
       R"({"error":"The daemon is upgrading its database: indexing the history rows; it serves again once that is done","ok":false,"upgrading":true})"},
      {"/api/wallets/send", send, {R"({"id":"$ID","status":"error","error":"The daemon is upgrading","upgrading":true})"},
       R"({"error":"The daemon is upgrading","ok":false,"upgrading":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    daemon->set_script(answer_with(c.lines));
    // An empty body marks a GET case, so a POST case must have a body.
    auto a = c.body.empty() ? get(c.path) : post(c.path, c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.want);
    // Requires exactly one command per case: the API does not repeat it, even when the daemon
    // closes without an answer.
    last_action();
  }
  // No daemon at all.
  daemon.reset();
  auto a = get("/api/wallets");
  EXPECT_EQ(a.status, 200);
  auto j = json::parse(a.body);
  EXPECT_EQ(j["ok"], false);
  // Exactly ok and error: there is no "upgrading" or password flag when the daemon cannot be
  // reached.
  EXPECT_EQ(j.size(), 2u);
  // Just the beginning is compared, because the end of the message comes from the system.
  EXPECT_TRUE(j["error"].get<std::string>().starts_with("Failed to connect to daemon: Connection failed: "))
      << a.body;
  a = post("/api/wallets/send", send);
  EXPECT_TRUE(json::parse(a.body)["error"].get<std::string>().starts_with("Failed to connect to daemon: "));
}

TEST_F(Api, EventStreamRelaysInOrderAndEnds) {
  // An event pushed while the status answer is awaited is not lost.
  daemon->set_script([](const json& c) {
    // The event leaves the daemon ahead of the status answer that opens the stream. The API has to
    // hold it until the browser's answer has begun and then send it first.
    return std::vector<std::string>{R"({"event":"slk_changed","data":{"id":"k"}})", FakeDaemon::ok(c, {{"status", "running"}})};
  });
  RawClient c(state->port);
  ASSERT_TRUE(c.send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  // Reads the head alone: the body of an event stream has no end while the stream is open, so
  // read_answer would wait for it.
  auto head = c.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
  EXPECT_EQ(head->header("cache-control"), "no-cache");
  EXPECT_EQ(head->header("x-frame-options"), "DENY");
  auto first = c.read_chunk();
  ASSERT_TRUE(first);
  // The "event:" line carries the type name SlkChanged, while the JSON keeps the daemon's
  // slk_changed. In the JSON, event comes before data, and only the members inside data are
  // sorted. The blank line ends the event for the browser.
  EXPECT_EQ(*first, "event: SlkChanged\ndata: {\"event\":\"slk_changed\",\"data\":{\"id\":\"k\"}}\n\n");
  EXPECT_EQ(last_action()["type"], "DaemonStatus");
  // Pushed events arrive one by one, in order, data members sorted.
  daemon->push(R"({"event":"request_received","data":{"request_id":"r1","action":"wallet_send","description":"d"}})");
  daemon->push(R"({"data":{"wallet_id":"w","balance_sol":"1","balance_lamports":1000000000},"event":"balance_updated"})");
  daemon->push("noise that is no event");
  daemon->push(R"({"id":"x","status":"ok","data":null})");
  daemon->push(R"({"event":"relay_state_changed","data":{"connected":true}})");  // not an event: skipped
  daemon->push(R"({"event":"slk_changed","data":{"id":"k"}})");
  // Six lines were pushed and three chunks are expected: the noise, the stray answer and the relay
  // state are dropped without a trace. Had one been relayed, it would show up here in place of a
  // real event.
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto chunk = c.read_chunk();
    ASSERT_TRUE(chunk);
    got.push_back(*chunk);
  }
  EXPECT_EQ(got[0],
            "event: RequestReceived\ndata: {\"event\":\"request_received\",\"data\":{\"action\":\"wallet_send\","
            "\"description\":\"d\",\"request_id\":\"r1\"}}\n\n");
  // The daemon wrote data before event and left out "stale"; the relayed event has the usual order
  // and an added "stale":false. Events are therefore read and written anew, not copied through.
  EXPECT_EQ(got[1],
            "event: BalanceUpdated\ndata: {\"event\":\"balance_updated\",\"data\":{\"balance_lamports\":1000000000,"
            "\"balance_sol\":\"1\",\"stale\":false,\"wallet_id\":\"w\"}}\n\n");
  EXPECT_EQ(got[2], "event: SlkChanged\ndata: {\"event\":\"slk_changed\",\"data\":{\"id\":\"k\"}}\n\n");
  // The daemon going away ends the answer.
  daemon->close_all();
  // An empty chunk is how a chunked body ends properly. A dropped connection would give no chunk
  // and fail the assertion.
  auto last = c.read_chunk();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "");
}

// The user log records what each change in the browser ended in, by the
// one rule the terminal UI uses: a send whose outcome is not known (the
// daemon's flag, or the connection lost after the command went) is not
// confirmed, never failed. A refusal is the daemon's own words, under the
// name of what was tried ("SOL send failed"), never "Daemon error:".
TEST_F(Api, UserLogSaysWhatASendEndedIn) {
  const std::filesystem::path log = tmp.path / "user.log";
  // Off in the fixture's other tests; without it the API would write no log.
  state->user_log = true;
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // the daemon's answer to the send ("$ID" its id); none: it closes
    std::string level, action, message;
  };
  // The four endings of a send. "failed" and "flagged" are both errors from the daemon and share
  // the action send_failed; outcome_unknown alone turns the level from error to warn and the
  // wording to "not confirmed". "closed" has no lines, so the connection ends after the command
  // arrived, and it is treated like the flagged one.
  const Case cases[] = {
      {"done", {R"({"id":"$ID","status":"ok","data":{"signature":"SiG"}})"}, "info", "send_success",
       "SOL sent in the browser"},
      {"failed", {R"({"id":"$ID","status":"error","error":"not enough SOL"})"}, "error", "send_failed",
       "SOL send failed in the browser: not enough SOL"},
      {"flagged", {R"({"id":"$ID","status":"error","error":"sent, not confirmed","outcome_unknown":true})"}, "warn",
       "send_failed", "SOL send not confirmed in the browser: sent, not confirmed - check the history"},
      {"closed", {}, "warn", "send_failed",
       "SOL send not confirmed in the browser: Connection closed - check the history"},
  };
  // Expected number of lines in the log, which all cases share: each send must add exactly one.
  std::size_t written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The API asks the daemon for its settings to learn whether and where to log, so the script
    // must answer GetSettings apart from the send. It captures the current case by reference and
    // is replaced at the start of each round, before the next command is sent.
    daemon->set_script([&](const json& cmd) -> std::vector<std::string> {
      if (cmd["action"]["type"] == "GetSettings")
        return {FakeDaemon::ok(cmd, {{"log_to_file", true}, {"log_file_path", log.string()}})};
      std::vector<std::string> out;
      // Each line here must contain "$ID": with no match, find returns npos and replace throws.
      for (auto l : c.lines) out.push_back(l.replace(l.find("$ID"), 3, cmd["id"].get<std::string>()));
      return out;
    });
    post("/api/wallets/send", R"({"wallet_id":"w","recipient":"r","amount":"1"})");
    ++written;
    std::vector<json> lines;
    // The line may reach the file after the browser has its answer, so this polls for up to 30
    // seconds. The file is opened anew each time because it may not exist yet at first.
    for (int i = 0; i < 3000; ++i) {
      lines.clear();
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
      if (lines.size() >= written) break;
      std::this_thread::sleep_for(10ms);
    }
    // Equality, not at least: a second line for the same send would fail here.
    ASSERT_EQ(lines.size(), written);
    const json& e = lines.back();
    EXPECT_EQ(e["level"], c.level) << e.dump();
    EXPECT_EQ(e["action"], c.action) << e.dump();
    EXPECT_EQ(e["message"], c.message) << e.dump();
  }
}

// Every POST route has its user-log record (the build holds the API to
// the table), and every decision made in the browser leaves a line: a
// dapp's session approved (which gives it a wallet) or rejected, its
// signing request approved or rejected, a pairing started or ended, as an
// agent's request does. What the body holds beyond names (a pairing URI, a
// password) never reaches the log.
TEST_F(Api, EveryChangeInTheBrowserIsLogged) {
  const std::filesystem::path log = tmp.path / "user.log";
  // Answers GetSettings with the log path and everything else with an empty success, so the cases
  // below end in a logged success.
  daemon->set_script([&](const json& cmd) -> std::vector<std::string> {
    if (cmd["action"]["type"] == "GetSettings")
      return {FakeDaemon::ok(cmd, {{"log_to_file", true}, {"log_file_path", log.string()}})};
    return {FakeDaemon::ok(cmd, json::object())};
  });
  // Each record's route is a POST route of the API.
  for (const auto& k : zazu_web::user_log::kKinds) {
    std::string path(k.path);
    // A path in the table may hold the placeholder {id}; a sample id takes its place so that the
    // router can match it.
    if (auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, "w1");
    const auto a = post(path, "{}");
    // The body "{}" lacks what many routes need and may well be refused. That does not matter: 404
    // and 405 are the answers that would mean the table names a route the API does not have.
    EXPECT_NE(a.status, 404) << path;
    EXPECT_NE(a.status, 405) << path;
  }
  // Switched on after the route probes, because the count of log lines below starts at zero and
  // the probes must not add to it.
  state->user_log = true;
  struct Case {
    std::string path, body;
    std::string action, message;
    std::optional<std::string> request_id;
  };
  // The bodies contain a pairing key and a password, so the cases also test what must stay out of
  // the log. Approvals and rejections carry a request_id into their line; starting and ending a
  // pairing has none, and for those the request_id is not checked.
  const Case cases[] = {
      {"/api/wc/connect", R"({"uri":"wc:abc@2?relay-protocol=irn&symKey=5ecret"})", "config_change",
       "Dapp pairing started in the browser", std::nullopt},
      {"/api/wc/proposals/approve", R"({"request_id":"p1","wallet_id":"Alpha"})", "approve",
       "Dapp session approved in the browser", "p1"},
      {"/api/wc/proposals/reject", R"({"request_id":"p2"})", "deny", "Dapp session rejected in the browser", "p2"},
      {"/api/wc/requests/approve", R"({"request_id":"q1","password":"pa55word"})", "approve",
       "Dapp request approved in the browser", "q1"},
      {"/api/wc/requests/reject", R"({"request_id":"q2"})", "deny", "Dapp request rejected in the browser", "q2"},
      {"/api/wc/disconnect", R"({"topic":"t0p1c"})", "config_change", "Dapp disconnected in the browser", std::nullopt},
  };
  std::size_t written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(post(c.path, c.body).status, 200);
    ++written;
    // Lines are kept as raw text and parsed later, because the search for secrets has to cover the
    // whole line and not just known members.
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
      lines.clear();
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= written) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(lines.size(), written);
    const json e = json::parse(lines.back());
    // The category follows from the action: a configuration change belongs to "system", a decision
    // on a request to "request".
    EXPECT_EQ(e["category"], c.action == "config_change" ? "system" : "request") << e.dump();
    EXPECT_EQ(e["action"], c.action) << e.dump();
    EXPECT_EQ(e["message"], c.message) << e.dump();
    if (c.request_id) {
      EXPECT_EQ(e["request_id"], *c.request_id) << e.dump();
    }
    // Covers the key, the name of its URI parameter, which would betray a logged URI, and the
    // password.
    for (const char* secret : {"5ecret", "symKey", "pa55word"}) EXPECT_EQ(lines.back().find(secret), std::string::npos);
  }
}

TEST_F(Api, EventStreamTooFarBehindIsEndedAndHoldsUpNoOther) {
  // Gives each stream the status answer it waits for before it opens.
  daemon->set_script([](const json& c) { return std::vector<std::string>{FakeDaemon::ok(c, {{"status", "running"}})}; });
  const std::string head = "GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  // Enough streams that the writing is shared between two threads; the
  // one that reads nothing sits among the later ones.
  constexpr std::size_t kStreams = 17, kStalled = 11;
  // Keeps the clients alive for the whole test, since a destroyed client closes its connection and
  // ends its stream.
  std::vector<std::unique_ptr<RawClient>> streams;
  for (std::size_t i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawClient>(state->port));
    ASSERT_TRUE(streams.back()->send(head));
    // Waiting for the head before opening the next stream makes the streams start in index order,
    // which places the stalled one where the test wants it.
    ASSERT_TRUE(streams.back()->read_head());
  }
  ASSERT_EQ(zazu_web::api::open_streams(*state), kStreams);
  // Far more than the connection of the stream that reads nothing holds:
  // every reading one gets every event, at once and in order.
  const std::string padding(24 * 1024, 'p');
  // 700 events of a little over 24 KiB make about 16 MiB for each stream, more than the buffers
  // between server and client are expected to take in for the one that is not read.
  for (int e = 0; e < 700; ++e) {
    // The number in front makes each event different, so a lost, repeated or reordered one shows
    // in the comparison below.
    const std::string wallet = std::to_string(e) + padding;
    daemon->push(R"({"event":"balance_updated","data":{"balance_lamports":1,"balance_sol":"0","wallet_id":")" + wallet +
                 "\"}}");
    for (std::size_t i = 0; i < kStreams; ++i) {
      if (i == kStalled) continue;
      // All readers take an event before the next is pushed, so they do not fall behind
      // themselves. If the stalled stream blocked the writing for others, one of these reads would
      // run into its 30 seconds.
      auto chunk = streams[i]->read_chunk(30s);
      ASSERT_TRUE(chunk) << e << " " << i;
      ASSERT_EQ(*chunk, "event: BalanceUpdated\ndata: {\"event\":\"balance_updated\",\"data\":{\"balance_lamports\":1,"
                        "\"balance_sol\":\"0\",\"stale\":false,\"wallet_id\":\"" +
                            wallet + "\"}}\n\n")
          << e << " " << i;
    }
  }
  // The stalled one was ended; the browser would open it again.
  for (int i = 0; i < 500 && zazu_web::api::open_streams(*state) != kStreams - 1; ++i) std::this_thread::sleep_for(10ms);
  // Exactly one stream fewer: the stalled one is gone and the sixteen that were read are still
  // open.
  EXPECT_EQ(zazu_web::api::open_streams(*state), kStreams - 1);
  // The connection itself must close too, not just leave the count, since that is what tells a
  // browser to reconnect.
  EXPECT_TRUE(streams[kStalled]->closed_within(10s));
  // Being ended has no after-effect: a new stream is accepted and opens normally.
  RawClient again(state->port);
  ASSERT_TRUE(again.send(head));
  auto a = again.read_head();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST_F(Api, EventStreamOpensOnlyOnceTheDaemonHasTakenItsConnection) {
  // The daemon holds back its status answer: the browser sees no stream yet.
  daemon->set_script([](const json&) { return std::vector<std::string>{"not the answer yet"}; });
  RawClient c(state->port);
  ASSERT_TRUE(c.send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  // Waits up to 30 seconds for the status command. Seeing it proves that the API has reached the
  // daemon, so the silence checked below is a deliberate wait and not a slow start.
  for (int i = 0; i < 3000 && daemon->commands().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(daemon->commands().size(), 1u);
  // The command is kept because its id is needed to build the matching answer later.
  const json status = daemon->commands().front();
  EXPECT_EQ(status["action"]["type"], "DaemonStatus");
  // Half a second without a head: the line "not the answer yet" does not open the stream.
  EXPECT_FALSE(c.read_head(500ms));
  // Answered: the stream opens, and an event pushed right after reaches it.
  daemon->push(FakeDaemon::ok(status, {{"status", "running"}}));
  auto head = c.read_head(30s);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
  // Pushed as soon as the browser has its head. It can arrive only if the daemon connection is
  // already in place by then, which is what opening the stream late guarantees.
  daemon->push(R"({"event":"slk_changed","data":{"id":"k"}})");
  auto first = c.read_chunk(30s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "event: SlkChanged\ndata: {\"event\":\"slk_changed\",\"data\":{\"id\":\"k\"}}\n\n");
}

TEST_F(Api, EventStreamWithoutDaemonAndBrowserLeaving) {
  // The browser leaves: the stream's daemon connection is closed.
  {
    // The client lives in this inner block, so leaving the block closes the browser's side while
    // the stream is still running.
    RawClient c(state->port);
    ASSERT_TRUE(c.send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    ASSERT_TRUE(c.read_head());
    for (int i = 0; i < 100 && daemon->open_connections() == 0; ++i) std::this_thread::sleep_for(10ms);
    // A stream uses one daemon connection of its own.
    EXPECT_EQ(daemon->open_connections(), 1u);
  }
  // The API notices the departure on its own; nothing is pushed here to make a write fail. Up to
  // two seconds are allowed for it.
  for (int i = 0; i < 200 && daemon->open_connections() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemon->open_connections(), 0u);
  // No daemon: one "error" event, then the end.
  daemon.reset();
  RawClient c(state->port);
  ASSERT_TRUE(c.send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  // Here the whole answer can be read, because without a daemon the body ends after one event.
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->header("content-type"), "text/event-stream");
  EXPECT_TRUE(a->body.starts_with("event: error\ndata: Connection failed: Connection failed: ")) << a->body;
  EXPECT_TRUE(a->body.ends_with("\n\n"));
  // One newline ends the event line, one the data line, and one makes the blank line. A newline
  // inside the error text would split the data and raise this count.
  EXPECT_EQ(std::count(a->body.begin(), a->body.end(), '\n'), 3);
}

TEST(WebText, LimitsAndContentTypes) {
  using zazu_web::api::read_limit;
  // Zero is a real limit and not the same as none. The values below go up to 2^32 - 1, and leading
  // zeros do not count towards the size.
  EXPECT_EQ(read_limit("0"), 0u);
  EXPECT_EQ(read_limit("+12"), 12u);
  EXPECT_EQ(read_limit("4294967295"), 4294967295u);
  EXPECT_EQ(read_limit("004294967295"), 4294967295u);
  // Refused texts give no value instead of an error, which the logs route sends on as a null
  // limit. 4294967296 is 2^32, the first number that does not fit.
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "1.5", "4294967296", "abc", "++1", "0x10"}) {
    EXPECT_EQ(read_limit(bad), std::nullopt) << bad;
  }
  using zazu_web::api::is_json_content_type;
  // Case, surrounding blanks and parameters after the semicolon do not matter, and a subtype
  // ending in +json counts as JSON.
  for (const char* yes : {"application/json", "Application/JSON", "application/json; charset=utf-8",
                          "application/vnd.api+json", "application/ld+json;x=y", " application/json "})
    EXPECT_TRUE(is_json_content_type(yes)) << yes;
  // The type must be application, so text/json fails. A suffix needs a name in front of it, which
  // rules out "application/+json", and "json-patch" merely begins with json.
  for (const char* no : {"", "json", "text/json", "application/jsonx", "application/+json", "application/",
                         "text/plain", "application/json-patch"})
    EXPECT_FALSE(is_json_content_type(no)) << no;
  // err takes plain text and escapes it, whereas ok takes finished JSON and puts it in as it is:
  // "[]" becomes an empty array, not a string.
  EXPECT_EQ(zazu_web::api::err("a\"b\n"), R"({"error":"a\"b\n","ok":false})");
  EXPECT_EQ(zazu_web::api::ok("[]"), R"({"data":[],"ok":true})");
  EXPECT_EQ(zazu_web::api::password_required("x"), R"({"ok":false,"password_required":true,"wallet_id":"x"})");
}

TEST(WebText, AnswersPassedThroughOnlyWhenCompactAndSorted) {
  using zazu_web::api::compact_and_sorted;
  for (const char* yes : {"null", "[]", "{}", "5", R"("a b")", R"({"a":1,"b":{"x":[{"k":1,"l":2}],"y":null}})",
                          R"([{"a":1},{"a":2,"b":"x y"}])", R"({"A":1,"B":2,"a":3})", R"({"a\u0062":1,"ac":2})"})
    EXPECT_TRUE(compact_and_sorted(yes)) << yes;
  for (const char* no : {"", " null", "[1, 2]", "{\"a\":1}\n", R"({"b":1,"a":2})", R"({"a":1,"a":2})",
                         R"({"a":{"y":1,"x":2}})", R"([{"a":1},{"b":1,"a":2}])", R"({"a":1,"b":[1,{"d":1,"c":2}]})",
                         R"({"ab":1,"a\u0062":2})", "{\"a\":1"})
    EXPECT_FALSE(compact_and_sorted(no)) << no;
}
