// What the human reads is what it is, end to end against the real daemon and
// the local Solana runtime: no contact can be named by a Solana address, on
// any path that names one (the client socket's add and update, an agent's
// request for approval or under a key, the link's command).
#include <gtest/gtest.h>

#include <future>

#include "daemon_harness.hpp"
#include "../common/request_ids.hpp"
#include "peers.hpp"
#include "solana/keys.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using zazu_test::rid;

namespace {

constexpr const char* kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
constexpr const char* kNameIsAddress =
    "A contact's name cannot be a Solana address: give the contact a name that is not an address";

std::string address_of(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = tag;
  seed[31] = 0x3c;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

// Lamports as the shortest decimal text of SOL ("0.00203928").
std::string sol_text(std::uint64_t lamports) {
  std::string frac = std::to_string(1'000'000'000 + lamports % 1'000'000'000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return std::to_string(lamports / 1'000'000'000) + (frac.empty() ? "" : "." + frac);
}

struct WordsTest : DaemonTest {
  void SetUp() override { start(true); }
  std::future<json> agent_async(json line) {
    return std::async(std::launch::async, [sock = daemon->agent_socket(), line] { return agent_exchange(sock, line); });
  }
  json agent(const json& line) { return agent_exchange(daemon->agent_socket(), line); }
  static json with_key(const std::string& token, json request) { return {{"slk", token}, {"request", std::move(request)}}; }
  // The next `request_received` event.
  json next_request() {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed");
      auto e = json::parse(*line);
      if (e.value("event", "") == "request_received") return e;
    }
  }
};

// The recipient's address as a contact's name (with white space around it
// too) is refused with one text on every path, before anything is stored,
// shown to a human or charged to a key; a name that only looks like one
// is kept.
TEST_F(WordsTest, NoContactIsNamedByAnAddress) {
  const std::string recipient = address_of(1), other = address_of(2);
  const std::vector<std::string> names = {recipient, "  " + recipient + " ", "\t" + recipient, "\u00a0" + recipient};
  auto bob = ok("AddressBookAdd", {{"name", "bob"}, {"address", other}});
  auto w = ok("WalletCreate", {{"name", "main"}, {"password", nullptr}, {"network", "sol"}});
  auto k = ok("SlkCreate", key_params({{"wallet_ids", json::array({w["id"]})}, {"can_send", true}, {"all_addresses", true}}));
  int n = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(json(name).dump());
    ++n;
    // The client socket (the terminal and the browser): add and rename.
    EXPECT_EQ(error("AddressBookAdd", {{"name", name}, {"address", other}}), kNameIsAddress);
    EXPECT_EQ(error("AddressBookUpdate", {{"id", bob["id"]}, {"name", name}, {"address", other}}), kNameIsAddress);
    // An agent asking for approval: answered at once, never stored or shown.
    const std::string asked = rid("ask-" + std::to_string(n));
    EXPECT_EQ(agent({{"type", "address_book_add"}, {"request_id", asked}, {"name", name}, {"address", other}}),
              json({{"type", "error"}, {"request_id", asked}, {"message", kNameIsAddress}}));
    // An agent holding a key that lets it add contacts: refused, uncharged.
    const std::string keyed = rid("keyed-" + std::to_string(n));
    EXPECT_EQ(agent(with_key(k["token"], {{"type", "address_book_add"}, {"request_id", keyed}, {"name", name},
                                          {"address", other}})),
              json({{"type", "error"}, {"request_id", keyed}, {"message", kNameIsAddress}}));
  }
  // The link's command, as the agent of the report ran it.
  auto linked = run_zazu({"link", "address-book", "add", recipient, other, "--slk", k["token"].get<std::string>()},
                         {{"ZAZU_SOCKET_DIR", env.socket_dir.string()}});
  EXPECT_EQ(linked.status, 1) << linked.out << linked.err;
  EXPECT_EQ(linked.err, std::string("ERROR: ") + kNameIsAddress + "\n");
  EXPECT_EQ(linked.out, "");

  EXPECT_EQ(ok("ListRequests"), json::array());
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", k["id"]}}), json::array());
  EXPECT_EQ(ok("AddressBookList"),
            json::array({{{"id", bob["id"]}, {"name", "bob"}, {"address", other}, {"network", "solana"}, {"memo", nullptr}}}));

  // What does not read as an address is a name like any other: half of one,
  // one with a character too many, an address within words.
  const std::vector<std::string> kept = {recipient.substr(0, 22), recipient + "x", "pay " + recipient};
  for (const auto& name : kept) {
    SCOPED_TRACE(name);
    auto added = ok("AddressBookAdd", {{"name", name}, {"address", address_of(static_cast<std::uint8_t>(10 + n++))}});
    EXPECT_TRUE(added["id"].is_number_integer());
  }
  EXPECT_EQ(ok("AddressBookUpdate", {{"id", bob["id"]}, {"name", "robert"}, {"address", other}}), json({{"updated", true}}));
}

}  // namespace
