#pragma once
// One handler per agent request, in the shape of the client socket's
// (handlers/handler.hpp): a specialization of `Handler<Req>` declares its lock
// mode once and answers with the response the agent gets:
//
//   template <> struct Handler<req::WalletList> {
//     static constexpr Lock lock = Lock::Own;
//     static boost::asio::awaitable<McpResponse> run(const Call&, const req::WalletList&);
//   };
//
// The forms of `run` by lock mode:
//   Inline  McpResponse run(const Call&, const R&)          no lock; never blocks
//   Read    McpResponse run(const ServiceState&, const std::string& request_id, const R&)
//                                                           on the connection's thread under the shared lock:
//                                                           a bounded read on a reader connection (the client
//                                                           socket's Read, handlers/handler.hpp)
//   Own     awaitable<McpResponse> run(const Call&, const R&)
//                                                           takes what it needs itself (blocking.hpp);
//                                                           holds no lock across network I/O
//
// Every request type has a handler (the dispatch does not build otherwise);
// every handler header is listed in agent/all.hpp.
//
// What a request is, as the daemon judges it, is declared with its handler
// (the macros' further arguments, ZAZU_AGENT_FACTS); each is read where it is
// needed, so a handler that leaves one out does not compile. Its action name
// (the one front ends show and store) is its record's own (`action`,
// proto/agent_request.hpp). The facts:
//   permission  what a key must grant for it (a zazu_core::slk::Permission),
//               or kNoKeyPermission for the requests that answer a key
//               themselves (a key's own view, asking for a key, dapps)
//   wallet      the member naming the wallet it acts on, or nullptr
//   amount      the member holding the amount it moves, or nullptr; a request
//               that moves an amount signs with its wallet, its amount is
//               refused before a human is asked when it is none, and its
//               approved run sends a transaction (`sends`, read from this
//               fact: what an earlier run left running is settled by it,
//               sends()). Moving money (run_charged) requires it: a handler
//               that moves money without naming its amount does not build.
//
// Beside `run`, each handler defines `describe`: what runs when the human
// approves, as the human reads it (the text helpers of agent/requests.hpp
// show what the agent wrote).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/slk_check.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent_listener.hpp"
#include "daemon/handlers/handler.hpp"
#include "proto/agent_socket.hpp"
#include "proto/events.hpp"
#include "proto/request_actions.hpp"

namespace vevad::agent {

namespace req = zazu_proto::mcp_request;
namespace actions = zazu_proto::actions;
using handlers::Lock;
using zazu_proto::McpRequest;
using zazu_proto::McpResponse;
using zazu_service::ServiceState;

// A request no key's permission lets run (it answers a key itself).
struct NoKeyPermission {};
inline constexpr NoKeyPermission kNoKeyPermission{};
using Permission = zazu_core::slk::Permission;

// The key that cleared a request; none after a human's approval.
using Key = std::optional<zazu_core::slk::KeyGrant>;

// The event by which the front ends follow a change of the key (a use
// recorded or settled, the key revoked).
inline zazu_proto::event::SlkChanged key_changed(const zazu_core::slk::Slk& key) {
  return {std::string(static_cast<const std::string&>(key.id))};
}

// A human's approval of a send or swap, which its run is held to: the least
// output of the swap's quote they were shown, which binds the fresh quote it
// runs with, and the most they were shown leaving the wallet besides the
// amount. A transaction built now that would take more (or one approved
// when no figure could be shown) is not sent: what it would take is put in
// `asks_again`, and the human is asked again with it.
struct Approval {
  std::optional<std::uint64_t> min_out;
  std::optional<std::uint64_t> most_costs;
  std::shared_ptr<std::optional<CostsShown>> asks_again = std::make_shared<std::optional<CostsShown>>();
};

// One request being carried out.
struct Call {
  std::shared_ptr<DaemonContext> ctx;
  std::string rid;  // the request's id, echoed in its answer
  Key key;
  // Approved by a human (none: cleared by a key, which is charged what
  // leaves).
  std::optional<Approval> approval = std::nullopt;
  // Called when the request starts to wait for the human after all.
  agent_listener::Waiting waiting = {};
};

template <class Req>
struct Handler;

}  // namespace vevad::agent

// The facts of a request, inside its handler's declaration (see above).
#define ZAZU_AGENT_FACTS(Req, Permission_, Wallet, Amount)                          \
  static constexpr auto permission = Permission_;                                  \
  static constexpr std::string_view action = req::Req::action;                     \
  static constexpr auto wallet = Wallet;                                           \
  static constexpr auto amount = Amount;                                           \
  static constexpr bool sends = !std::is_null_pointer_v<decltype(Amount)>;

// Declarations of agent handlers, one each (inside namespace vevad::agent):
// the request, then its facts.
#define ZAZU_AGENT_INLINE_HANDLER(Req, ...)                         \
  template <>                                                       \
  struct Handler<req::Req> {                                        \
    static constexpr Lock lock = Lock::Inline;                      \
    ZAZU_AGENT_FACTS(Req, __VA_ARGS__)                                   \
    static McpResponse run(const Call& call, const req::Req& r);    \
    static std::string describe(const req::Req& r);                 \
  };
#define ZAZU_AGENT_READ_HANDLER(Req, ...)                                                \
  template <>                                                                            \
  struct Handler<req::Req> {                                                             \
    static constexpr Lock lock = Lock::Read;                                             \
    ZAZU_AGENT_FACTS(Req, __VA_ARGS__)                                                        \
    static McpResponse run(const ServiceState& s, const std::string& rid, const req::Req& r); \
    static std::string describe(const req::Req& r);                                      \
  };
#define ZAZU_AGENT_OWN_HANDLER(Req, ...)                                                 \
  template <>                                                                            \
  struct Handler<req::Req> {                                                             \
    static constexpr Lock lock = Lock::Own;                                              \
    ZAZU_AGENT_FACTS(Req, __VA_ARGS__)                                                        \
    static boost::asio::awaitable<McpResponse> run(const Call& call, const req::Req& r); \
    static std::string describe(const req::Req& r);                                      \
  };
