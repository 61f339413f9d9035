#pragma once
// What the beginning of a JSON text says when the rest of it is not at hand
// (a message too large to be read whole keeps only its beginning): the
// values found whole at the paths asked for, read in order until the text
// ends or stops being JSON. Nothing is guessed: a value cut off by the end
// is not given, except the beginning of a text value where the path asks
// for it.
//
//   const zazu_json::PrefixPath paths[] = {{{"id"}}, {{"params", "data", "message"}, true}};
//   auto found = zazu_json::read_prefix(R"({"id":7,"params":{"data":{"message":"AAEC)", paths);
//   // found[0]->value == 7; found[1]->value == "AAEC", found[1]->whole == false
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zazu_json {

struct PrefixPath {
  // Member names from the outermost object inwards (values inside arrays
  // are never matched).
  std::vector<std::string_view> names;
  // A text value cut off by the end counts, as far as it goes.
  bool partial_text = false;
};

struct PrefixValue {
  nlohmann::json value;
  // False for the beginning of a text value cut off by the end.
  bool whole = true;
};

// One entry per path, in the order given: the value at that path, or none
// when the beginning does not hold it whole. A member repeated keeps its
// first value.
std::vector<std::optional<PrefixValue>> read_prefix(std::string_view text, std::span<const PrefixPath> paths);

}  // namespace zazu_json
