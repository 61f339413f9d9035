#pragma once
// The relay service's base address when the settings name none: used by the
// daemon's relay registration and shown by the web UI's agents page, which
// cannot read the daemon's settings member.
#include <string_view>

namespace zazu_service::relay_ops {

// There is no operator of such a service for this program: the address can
// never be reached, and registration says so until `relay_url` names a real
// service.
inline constexpr std::string_view kDefaultBaseUrl = "https://relay.zazu.invalid";

}  // namespace zazu_service::relay_ops
