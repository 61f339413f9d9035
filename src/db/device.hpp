#pragma once
// The installation's device identity in the single `device_info` row: a 64-bit
// seed (from which the device name is derived) and a device id (a UUID).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace zazu_db {

class DeviceDb {
 public:
  explicit DeviceDb(Pool pool) : pool_(std::move(pool)) {}

  // Stores the identity unless one is stored already (then nothing changes).
  std::expected<void, DbError> init_device(std::uint64_t seed, std::string_view device_id) const;
  // The stored id as lower-case hyphenated UUID text; a stored text that is
  // not a UUID is DbError::Parse "invalid device_id uuid: ...".
  std::expected<std::optional<std::string>, DbError> get_device_id() const;
  // The stored seed, bit for bit.
  std::expected<std::optional<std::uint64_t>, DbError> get_device_seed() const;

 private:
  Pool pool_;
};

}  // namespace zazu_db
