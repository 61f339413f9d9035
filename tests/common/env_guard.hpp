#pragma once
// Sets and unsets environment variables for one test, restoring them after.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zazu_test {

class EnvGuard {
 public:
  EnvGuard(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [k, v] : vars) set(k, v);
  }
  void set(const std::string& k, const std::optional<std::string>& v) {
    if (!saved_.count(k)) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The variables the command line reads, all unset: a clean start for a row.
inline std::vector<std::pair<std::string, std::optional<std::string>>> clean_env() {
  return {{"ZAZU_CONFIG_DIR", std::nullopt}, {"ZAZU_DATA_DIR", std::nullopt},   {"ZAZU_SOCKET_PATH", std::nullopt},
          {"ZAZU_LOG_FILE", std::nullopt},   {"ZAZU_LOG_LEVEL", std::nullopt},  {"ZAZU_SOCKET_DIR", std::nullopt},
          {"XDG_RUNTIME_DIR", std::nullopt}};
}

}  // namespace zazu_test
