#pragma once
// The newest records of the user log (one JSON document per line), read from
// the end of the file, for the client command that shows the log.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vevad::log_tail {

struct Tail {
  std::vector<nlohmann::json> records;  // newest line first
  // Lines passed over because they hold no single JSON document (torn lines,
  // bad bytes, over-long lines); blank lines are not counted.
  std::size_t unreadable = 0;
};

// Longest line read; a longer one counts as unreadable.
inline constexpr std::size_t kMaxLine = 1'048'576;

// Walks the lines from the last to the first (a line ends at a line feed,
// which goes with one carriage return before it; text after the last line
// feed is a line too) until `limit` documents are kept. With `level`, only
// objects whose member `level` is a text equal to it, ASCII letters compared
// without regard to case, are kept. A file that cannot be read gives nothing.
Tail newest(const std::filesystem::path& file, std::uint32_t limit, const std::optional<std::string>& level);
// The same over a text held in memory.
Tail newest_in(std::string_view text, std::uint32_t limit, const std::optional<std::string>& level);

}  // namespace vevad::log_tail
