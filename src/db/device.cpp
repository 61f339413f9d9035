/*
 * Keeps one identity row: an insert that yields to an existing row, and two reads that fetch one
 * column each. The id is checked when it is read, not when it is stored, so init_device accepts a
 * text that get_device_id later refuses.
 */
#include "db/device.hpp"

#include "db/convert.hpp"

namespace zazu_db {
namespace {
constexpr std::string_view kInitDevice =
    "INSERT OR IGNORE INTO device_info (id, device_seed, device_id) VALUES (1, ?, ?)";
constexpr std::string_view kGetDeviceId = "SELECT device_id FROM device_info WHERE id = 1";
constexpr std::string_view kGetDeviceSeed = "SELECT device_seed FROM device_info WHERE id = 1";
}  // namespace

std::expected<void, DbError> DeviceDb::init_device(std::uint64_t seed, std::string_view device_id) const {
  return pool_.with([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kInitDevice);
    if (!st) return std::unexpected(std::move(st.error()));
    // SQLite integers are signed, so the seed is bound as the same 64 bits: 18446744073709551615
    // is stored as -1, and get_device_seed casts it back.
    st->bind(static_cast<std::int64_t>(seed)).bind(device_id);
    return st->run();
  });
}

std::expected<std::optional<std::string>, DbError> DeviceDb::get_device_id() const {
  auto text = pool_.read([&](Connection& c) -> std::expected<std::optional<std::string>, DbError> {
    auto st = c.prepare(kGetDeviceId);
    if (!st) return std::unexpected(std::move(st.error()));
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::nullopt;
    RowReader r(*st);
    auto v = r.opt_text("device_id");
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    return v;
  });
  // An error, a missing row and a NULL id are passed on as they are; only a text that is present
  // goes through the UUID check, which also normalizes its letter case and hyphens.
  if (!text || !*text) return text;
  auto id = detail::parse_uuid(**text);
  if (!id) return std::unexpected(DbError::parse("invalid device_id uuid: " + id.error()));
  return std::optional<std::string>(std::move(*id));
}

std::expected<std::optional<std::uint64_t>, DbError> DeviceDb::get_device_seed() const {
  return pool_.read([&](Connection& c) -> std::expected<std::optional<std::uint64_t>, DbError> {
    auto st = c.prepare(kGetDeviceSeed);
    if (!st) return std::unexpected(std::move(st.error()));
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::nullopt;
    RowReader r(*st);
    const std::int64_t v = r.int64("device_seed");
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    return static_cast<std::uint64_t>(v);
  });
}

}  // namespace zazu_db
