// Reply lines and relay frames as the agent link and the relay connection read
// them. Whatever reads must write (compact and indented) and read back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/relay_message.hpp"

using namespace zazu_proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = read_mcp_response(text)) {
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
      auto again = read_mcp_response(mcp_response_to_json(*r, layout));
      if (!again || !(*again == *r)) std::abort();
    }
    (void)debug_text(*r);
  }
  if (auto m = read_relay_message(text)) {
    auto again = read_relay_message(relay_to_json(*m));
    if (!again || !(*again == *m)) std::abort();
  }
  return 0;
}
