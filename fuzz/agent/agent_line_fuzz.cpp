// The one line reader and the daemon side of the agent socket: bytes in
// arbitrary chunks through the reader in both of its overflow modes, checked
// against a plain reference split; each agent line read as an envelope or a
// bare request, and the answer line it produces. Every answer must read back
// as a response, and every request read must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "proto/agent_socket.hpp"

using namespace zazu_proto;

namespace {

struct Got {
  LineReader::Kind kind;
  std::string line;
  bool operator==(const Got&) const = default;
};

// What a reader with these options must give for the whole stream.
std::vector<Got> reference(std::string_view bytes, const LineReader::Options& o) {
  std::vector<Got> out;
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    const bool too_long = lf == std::string_view::npos ? line.size() > o.max_line : line.size() + 1 > o.max_line;
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    if (too_long) {
      out.push_back({LineReader::Kind::TooLong, {}});
      if (o.overflow == LineReader::Overflow::Stop) break;
      continue;
    }
    if (o.strip_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!zazu_base::is_valid_utf8(line)) out.push_back({LineReader::Kind::InvalidUtf8, {}});
    else out.push_back({LineReader::Kind::Line, std::string(line)});
  }
  return out;
}

std::vector<Got> chunked(std::string_view bytes, std::size_t chunk, const LineReader::Options& o) {
  LineReader r(o);
  std::vector<Got> out;
  auto drain = [&] {
    while (auto e = r.next()) out.push_back({e->kind, std::string(e->line)});
  };
  while (!bytes.empty()) {
    r.feed(bytes.substr(0, chunk));
    bytes.remove_prefix(std::min(chunk, bytes.size()));
    drain();
  }
  r.finish();
  drain();
  if (!r.done()) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t bound = 1 + data[1] % 32;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  for (auto o : {LineReader::Options{bound, LineReader::Overflow::Stop, true},
                 LineReader::Options{bound, LineReader::Overflow::Discard, false}}) {
    if (chunked(bytes, chunk, o) != reference(bytes, o)) std::abort();
  }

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
