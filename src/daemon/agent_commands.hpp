#pragma once
// The client-socket commands of keys, agent requests and contacts.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "proto/messages.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::agent_commands {

// True for the commands answered here.
bool handles(const zazu_proto::DaemonAction& action);
boost::asio::awaitable<zazu_proto::DaemonResponse> run(zazu_proto::DaemonCommand command,
                                                       std::shared_ptr<DaemonContext> ctx);

}  // namespace vevad::agent_commands
