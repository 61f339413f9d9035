#pragma once
// The in-process commands of the daemon's WalletConnect actor. They are never
// written to a socket or a file: the daemon's handlers build them from the
// client-socket commands and queue them for the actor.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace zazu_proto {

namespace wc_command {

struct Pair {
  std::string uri;
};
struct ApproveProposal {
  std::string wallet_id;
  std::string wallet_address;
  std::string chain_id;  // such as "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1"
  std::uint64_t proposal_id = 0;
};
// The dapp is told `message` (the human's refusal when empty).
struct RejectProposal {
  std::uint64_t proposal_id = 0;
  std::string message;
};
// A dapp request is named by its session topic and the dapp's JSON-RPC id.
struct ApproveRequest {
  std::string topic;
  std::uint64_t request_id = 0;
  nlohmann::json result;
};
struct RejectRequest {
  std::string topic;
  std::uint64_t request_id = 0;
};
// Refused by the wallet itself (a failed check or signing), with its reason.
struct FailRequest {
  std::string topic;
  std::uint64_t request_id = 0;
  std::int64_t code = 0;
  std::string message;
};
// Answers a dapp request an earlier run of the daemon took and left
// unanswered (it stopped first): with `result` when given, else with the
// error `code` and `message`.
struct AnswerEarlier {
  std::string topic;
  std::uint64_t request_id = 0;
  std::optional<nlohmann::json> result;
  std::int64_t code = 0;
  std::string message;
};
// Ends a session; the dapp is told `reason` (the human's own disconnect
// when empty).
struct Disconnect {
  std::string topic;
  std::string reason;
};
struct Shutdown {};

}  // namespace wc_command

using WcCommand = std::variant<wc_command::Pair, wc_command::ApproveProposal, wc_command::RejectProposal,
                               wc_command::ApproveRequest, wc_command::RejectRequest, wc_command::FailRequest,
                               wc_command::AnswerEarlier, wc_command::Disconnect, wc_command::Shutdown>;

}  // namespace zazu_proto
