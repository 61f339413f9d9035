# The user log record and `logs export` (included from this folder's CMakeLists.txt).
zazu_component(logs
  SOURCES log_time.cpp log_record.cpp log_reader.cpp export_logs.cpp password_prompt.cpp
  DEPS zazu_base zazu_json zazu_config zazu_db nlohmann_json::nlohmann_json ZLIB::ZLIB OpenSSL::Crypto PkgConfig::SODIUM)
