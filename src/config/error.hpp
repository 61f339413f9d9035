#pragma once
// The configuration component's one error type.
#include <cstdint>
#include <optional>
#include <string>

namespace zazu_config {

struct ConfigError {
  enum class Kind : std::uint8_t {
    Read,             // file-system error (also while writing)
    Parse,            // TOML reading error
    Serialize,        // TOML writing error
    NoConfigDir,      // no configuration directory can be determined
    JsonSerialize,    // JSON writing message
    JsonDeserialize,  // JSON reading message
  };

  Kind kind;
  // The cause's own text (empty for NoConfigDir).
  std::string cause;

  static ConfigError read(std::string cause) { return {Kind::Read, std::move(cause)}; }
  static ConfigError parse(std::string cause) { return {Kind::Parse, std::move(cause)}; }
  static ConfigError serialize(std::string cause) { return {Kind::Serialize, std::move(cause)}; }
  static ConfigError no_config_dir() { return {Kind::NoConfigDir, {}}; }
  static ConfigError json_serialize(std::string message) { return {Kind::JsonSerialize, std::move(message)}; }
  static ConfigError json_deserialize(std::string message) { return {Kind::JsonDeserialize, std::move(message)}; }

  // The user-visible text: the fixed prefix followed by the cause.
  std::string text() const;
  // The text of the underlying error, for the variants that carry one (Read,
  // Parse, Serialize); the JSON variants keep only a message and report none.
  std::optional<std::string> source() const;
  // Variant name with its payload, for developer logs.
  std::string debug() const;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace zazu_config
