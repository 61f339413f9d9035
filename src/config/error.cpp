/*
 * Renders a ConfigError in three forms: the message for users, the underlying cause alone, and a
 * compact form for logs. Each switches on the kind, so a new kind needs a case in text and debug,
 * and in source if it carries an underlying error.
 */
#include "config/error.hpp"

#include "config/texts.hpp"

namespace zazu_config {

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::Read: return std::string(texts::kReadPrefix) + cause;
    case Kind::Parse: return std::string(texts::kParsePrefix) + cause;
    case Kind::Serialize: return std::string(texts::kSerializePrefix) + cause;
    case Kind::NoConfigDir: return std::string(texts::kNoConfigDir);
    case Kind::JsonSerialize: return std::string(texts::kJsonSerializePrefix) + cause;
    case Kind::JsonDeserialize: return std::string(texts::kJsonDeserializePrefix) + cause;
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

std::optional<std::string> ConfigError::source() const {
  switch (kind) {
    case Kind::Read:
    case Kind::Parse:
    case Kind::Serialize: return cause;
    default: return std::nullopt;
  }
}

std::string ConfigError::debug() const {
  const char* name = "";
  switch (kind) {
    case Kind::Read: name = "Read"; break;
    case Kind::Parse: name = "Parse"; break;
    case Kind::Serialize: name = "Serialize"; break;
    case Kind::NoConfigDir: return "NoConfigDir";
    case Kind::JsonSerialize: name = "JsonSerialize"; break;
    case Kind::JsonDeserialize: name = "JsonDeserialize"; break;
  }
  // The cause is inserted without escaping: a Read error with cause x gives Read("x"), and quotes
  // inside the cause stay as they are.
  return std::string(name) + "(\"" + cause + "\")";
}

}  // namespace zazu_config
