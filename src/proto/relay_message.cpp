/*
 * Writes and reads relay frames, both through RelayMessage's Codec, which forwards to its variant.
 */
#include "proto/relay_message.hpp"

namespace zazu_proto {

std::string relay_to_json(const RelayMessage& m) { return zazu_json::write(m); }

std::expected<RelayMessage, zazu_json::Error> read_relay_message(std::string_view text) {
  return zazu_json::read<RelayMessage>(text);
}

}  // namespace zazu_proto
