#include "web/body_reader.hpp"

#include "web/texts.hpp"

namespace zazu_web::api {

namespace {

using zazu_json::Kind;
using zazu_json::Reader;
using zazu_json::Token;
namespace jt = zazu_json::texts;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Where a refusal points, by its message: just past a value it is about;
// at the end of a record (or at its repeated key) it is about; at a syntax
// fault of the text, which sits in a value's place or in a record's own
// punctuation; or at the first element too many of a record read from an
// array.
enum class Aim { Value, Record, Fault, Element };

bool is_data_refusal(std::string_view message) {
  return message.starts_with(jt::kMissingField) || message.starts_with(jt::kDuplicateField) ||
         message.starts_with(jt::kInvalidLength) || message.starts_with(jt::kInvalidType) ||
         message.starts_with(jt::kInvalidValue) || message.starts_with(jt::kUnknownVariant);
}

// Syntax faults met in a container's own punctuation rather than in the
// place of one of its values.
bool container_fault(std::string_view message) {
  for (std::string_view m : {jt::kExpectedColon, jt::kExpectedObjectCommaOrEnd, jt::kExpectedListCommaOrEnd,
                             jt::kEofObject, jt::kEofList, jt::kTrailingComma, jt::kKeyMustBeString,
                             jt::kTrailingCharacters})
    if (message.starts_with(m)) return true;
  return false;
}

Aim aim_of(const zazu_json::Doc& doc, std::string_view message) {
  if (message.starts_with(jt::kMissingField) || message.starts_with(jt::kDuplicateField) ||
      message.starts_with(jt::kInvalidLength))
    return Aim::Record;
  if (is_data_refusal(message)) return Aim::Value;
  if (doc.fault != zazu_json::kNoFault) return Aim::Fault;
  return Aim::Element;  // elements left over in a record's array form
}

// The byte position a message's " at line L column C" names.
std::optional<std::uint32_t> message_position(std::string_view text, std::string_view message) {
  auto at = message.rfind(jt::kAtLine);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + jt::kAtLine.size());
  auto col = rest.find(jt::kColumn);
  if (col == std::string_view::npos) return std::nullopt;
  unsigned long line = 0, column = 0;
  try {
    line = std::stoul(std::string(rest.substr(0, col)));
    column = std::stoul(std::string(rest.substr(col + jt::kColumn.size())));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::size_t start = 0;
  for (unsigned long l = 1; l < line; ++l) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  return static_cast<std::uint32_t>(start + column);
}

// Walks the tape with the path of each value, the way the refused value
// would be named: members by name joined with ".", elements as "[i]".
struct PathFinder {
  const zazu_json::Doc& doc;
  std::uint32_t pos;
  Aim aim;
  bool fault_in_container;
  std::optional<std::string> found;

  void take(const std::string& path) {
    if (!found) found = path;
  }
  static std::string member(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
  bool faulty(std::uint32_t i) const { return i == doc.fault || doc.toks[i].kind == Kind::Fault; }

  // Walks the value at i, whose container is named `parent`; returns the
  // index just past it, or the end of the tape after a fault.
  std::uint32_t walk(std::uint32_t i, const std::string& path, const std::string& parent) {
    const auto& toks = doc.toks;
    const auto end = static_cast<std::uint32_t>(toks.size());
    if (i >= end) return end;
    const Token& t = toks[i];
    if (faulty(i)) {
      if (aim == Aim::Fault) take(fault_in_container ? parent : path);
      return end;
    }
    if (aim == Aim::Value && Reader::pos_after(t) == pos) take(path);
    if (t.kind == Kind::ObjBegin) {
      std::uint32_t j = i + 1;
      for (;;) {
        if (j >= end) return end;
        if (faulty(j)) {  // where a key or the end belongs
          if (aim == Aim::Fault) take(path);
          return end;
        }
        if (toks[j].kind == Kind::ObjEnd) break;
        const Token& key = toks[j];
        if (aim == Aim::Record && Reader::pos_after(key) == pos) take(path);
        std::string name;
        zazu_json::decode_string(doc, key, name);
        j = walk(j + 1, member(path, name), path);
      }
      if (aim == Aim::Record && toks[j].end == pos) take(path);
      return j + 1;
    }
    if (t.kind == Kind::ArrBegin) {
      std::uint32_t j = i + 1;
      std::size_t index = 0;
      for (;;) {
        if (j >= end) return end;
        if (!faulty(j) && toks[j].kind == Kind::ArrEnd) break;
        if (aim == Aim::Element && !faulty(j) && Reader::pos_start(toks[j]) == pos) take(path);
        j = walk(j, path + "[" + std::to_string(index++) + "]", path);
      }
      if (aim == Aim::Record && toks[j].end == pos) take(path);
      return j + 1;
    }
    return i + 1;
  }
};

}  // namespace

std::string offending_path(const zazu_json::Doc& doc, std::string_view message) {
  auto pos = message_position(doc.text, message);
  if (!pos) return {};
  PathFinder finder{doc, *pos, aim_of(doc, message), container_fault(message), std::nullopt};
  finder.walk(0, "", "");
  return finder.found.value_or("");
}

zazu_http::server::Response body_rejection(const zazu_json::Doc& doc, const zazu_json::Error& error) {
  const std::string& message = error.message;
  std::string path = offending_path(doc, message);
  std::string located = path.empty() ? message : path + ": " + message;
  if (is_data_refusal(message)) return zazu_http::server::Response::text(422, std::string(texts::kJsonData) + located);
  return zazu_http::server::Response::text(400, std::string(texts::kJsonSyntax) + located);
}

bool is_json_content_type(std::string_view content_type) {
  std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string type = lower_ascii(trim(essence.substr(0, slash)));
  const std::string subtype = lower_ascii(trim(essence.substr(slash + 1)));
  if (type != "application" || subtype.empty()) return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::optional<zazu_http::server::Response> require_json(const zazu_http::server::Request& request) {
  auto type = request.header("content-type");
  if (type && is_json_content_type(*type)) return std::nullopt;
  return zazu_http::server::Response::text(415, std::string(texts::kExpectedJson));
}

}  // namespace zazu_web::api
