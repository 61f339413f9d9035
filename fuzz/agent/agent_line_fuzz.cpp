// The daemon side of the agent socket: bytes in arbitrary chunks through the
// bounded line reader, each line read as an envelope or a bare request, and
// the answer line it produces. Every answer must read back as a response, and
// every request read must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/agent_socket.hpp"

using namespace zazu_proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  AgentLineReader reader;
  while (!bytes.empty()) {
    reader.feed(bytes.substr(0, chunk));
    bytes.remove_prefix(std::min(chunk, bytes.size()));
  }
  reader.finish();
  while (auto ev = reader.next()) {
    auto line = handle_agent_event(*ev, [](McpRequestEnvelope env) {
      const std::string text = envelope_to_json(env);
      auto again = read_envelope(text);
      if (!again || !(*again == env)) std::abort();
      return McpResponse{McpResponse::Error{env.request.request_id(), text}};
    });
    if (!line) break;
    if (line->empty() || line->back() != '\n') std::abort();
    if (line->find('\n') != line->size() - 1) std::abort();
    if (!read_mcp_response(*line)) std::abort();
  }
  return 0;
}
