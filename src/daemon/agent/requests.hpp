#pragma once
// What the daemon says about an agent request: its id, the action name front
// ends show and store, and the description a human decides on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/requests.hpp"
#include "proto/agent_request.hpp"
#include "service/chain.hpp"

namespace vevad::agent {

// A request as it is held and carried out.
using Request = std::shared_ptr<const zazu_proto::McpRequest>;

// A copy of the request's `request_id`.
std::string extract_request_id(const zazu_proto::McpRequest& request);

// "wallet_send", ...; the dapp requests are "wallet_connect",
// "wallet_sessions" and "wallet_disconnect" (as each handler declares).
std::string request_action_name(const zazu_proto::McpRequest& request);

// The amount a transfer or swap moves, as the agent wrote it; none for the
// requests that move nothing (the member each handler declares).
const std::string* requested_amount(const zazu_proto::McpRequest& request);
// The wallet name of a request that signs (one that moves an amount); none
// for the others.
const std::string* signing_wallet(const zazu_proto::McpRequest& request);

// The wallet name of a request that acts on a wallet (its handler's
// `wallet` fact); none for the others.
const std::string* named_wallet(const zazu_proto::McpRequest& request);
// A description with the network its wallet is on named right after the
// wallet's quoted name ("Send 1 SOL from 'main' on mainnet to …"); at its
// start when the name is not in it.
std::string with_network(const std::string& description, const std::string& wallet_name, const std::string& network);

// What runs when the human approves, naming every amount (in plain
// decimal), token, recipient and slippage it involves, and the address of a
// contact: the request's handler describes it (Handler<R>::describe). Text
// written by the agent has its control and invisible characters replaced and
// is cut at the documented lengths (names, other fields, the whole
// description) with a visible mark, so it cannot change how the description
// is shown or push a later part out of sight.
std::string request_description(const zazu_proto::McpRequest& request);

// What the request carries, stored with it for the front ends' rows: the
// wallet its handler names, the amount it moves with its token ("SOL", or a
// token's symbol where the token table knows its mint, else the mint), its
// recipient, and the token a swap buys; each as its description shows it.
zazu_db::RequestFacts request_facts(const zazu_proto::McpRequest& request);

// How the handlers' descriptions show what the agent wrote:
// a field (an address, a mint, a URI) and a name (wallets, keys, contacts),
// controls replaced, cut with a visible mark;
std::string shown(const std::string& agent_text);
std::string agent_name(const std::string& agent_text);
// a name in single quotes;
std::string quoted_name(const std::string& agent_text);
// an amount in plain decimal ("1000", never "1e3");
std::string agent_amount(const std::string& agent_text);
// a list, its first kListedEntries entries named and the rest counted.
inline constexpr std::size_t kListedEntries = 10;
std::string listed(const std::vector<std::string>& v, std::string (*show)(const std::string&));

// A swap's quote as the human is shown it: the platform, the expected
// output and the least output (in the output mint's units), and the
// reference it was checked against, or why none could check it.
struct QuoteShown {
  std::string platform;
  std::string expected;
  std::string minimum;
  std::string reference_platform;
  std::string reference;  // empty when none could check it
  std::string unchecked;
  // What else leaves the wallet, read with the quote (swap_cost_text).
  std::string costs;
};
// The swap's description with its quote: the expected output and the least
// output that an approval binds.
std::string swap_description(const zazu_proto::mcp_request::WalletSwap& request, const QuoteShown& quote);
// The swap's description before its quote is known.
std::string swap_description_without_quote(const zazu_proto::mcp_request::WalletSwap& request);

// What a send or swap shows leaving the wallet besides its amount: the text
// its description closes with, and the most an approval of that lets leave
// so (none when the figures could not be read: nothing beyond the amount
// was shown).
struct CostsShown {
  std::string text;
  std::optional<std::uint64_t> most;
};
// What leaves the wallet with a send besides its amount, in figures: "the
// network fee of X SOL and Y SOL rent to open the recipient's account of
// this token" (for a token the recipient holds an account of, that it pays
// no rent).
std::string send_cost_figures(const zazu_service::SendCost& cost, bool token);
// What else leaves the wallet with a send, read when the request arrives
// and added to its description: the network fee and, for a token, the rent
// of the recipient's new token account (or that it has one); or that they
// could not be read, and why. The most: the fee and the rent.
CostsShown send_costs_shown(const zazu_service::Result<zazu_service::SendCost>& cost, bool token);
// The same for a swap, whose transaction is built only when it runs: the
// fee of its signature (read now) and the priority fee its route sets (no
// more than the wallet lets any transaction pay), and the rent of the
// wallet's new account of the output token `output_mint` (or that it has
// one). The most: the signature's fee, the highest priority fee and the rent.
CostsShown swap_costs_shown(const zazu_service::Result<std::uint64_t>& signature_fee,
                            const zazu_service::Result<std::uint64_t>& rent, const std::string& output_mint);

// The refusal of a request whose id came before: what became of the first
// request with it, as its row or its key's use kept it (its outcome and
// signature, that it is not confirmed yet, that it waits or still runs).
std::string duplicate_id_text(const zazu_service::ServiceState& s, const std::string& request_id);

}  // namespace vevad::agent
