#pragma once
// Short-lived keys: the grant a human gives an agent (wallet scope,
// permissions, limits, validity window), its usage records, its derived
// status, and the reading of the decimal amount texts its limits are kept in.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <vector>

namespace zazu_core::slk {

// A UTC instant with nanosecond precision: whole seconds since the Unix epoch
// (any year of the RFC 3339 range fits) and the nanoseconds within that second.
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 ..= 999'999'999
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// The wall clock, read once per call.
UtcTime utc_now();
// "YYYY-MM-DD HH:MM:SS UTC": whole seconds, the fraction dropped.
std::string format_display_time(UtcTime t);

// Unsigned 128-bit count of 10^-12 units.
using Amount = unsigned __int128;

struct SlkPermissions {
  bool can_balance = false;
  bool can_receive = false;
  bool can_send = false;
  bool can_sign = false;
  bool can_send_tokens = false;
  std::vector<std::string> allowed_tokens;
  std::vector<std::string> denied_tokens;
  bool can_swap = false;
  friend bool operator==(const SlkPermissions&, const SlkPermissions&) = default;
};

// The limits for one token mint.
struct TokenConstraints {
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_budget;
  std::string amount_used;  // "0" at creation; "" when read without it
  std::vector<std::string> recipient_whitelist;
  friend bool operator==(const TokenConstraints&, const TokenConstraints&) = default;
};

struct SlkConstraints {
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_amount;
  std::vector<std::string> whitelist;
  std::map<std::string, TokenConstraints> token_constraints;  // by mint address (any order on the wire)
  std::optional<std::uint16_t> max_slippage_bps;
  friend bool operator==(const SlkConstraints&, const SlkConstraints&) = default;
};

enum class SlkStatus { Active, Expired, Revoked, Pending };

// "Active", "Expired", "Revoked", "Pending".
std::string_view status_text(SlkStatus s);

struct Slk {
  std::string id;                       // lower-case hyphenated UUID
  std::string token;                    // bearer token
  std::string name;
  std::vector<std::string> wallet_ids;  // lower-case hyphenated UUIDs
  SlkPermissions permissions;
  SlkConstraints constraints;
  std::string amount_used;  // SOL counted against constraints.total_amount
  UtcTime valid_from;
  UtcTime valid_until;
  bool fallback_to_approval = false;
  bool revoked = false;
  std::optional<UtcTime> revoked_at;
  UtcTime created_at;

  // Status at the current wall-clock time.
  SlkStatus status() const;
  // Status at `now`: revoked first, then the window (both bounds inclusive).
  SlkStatus status_at(UtcTime now) const;
  bool is_active() const;
  bool is_active_at(UtcTime now) const;

  friend bool operator==(const Slk&, const Slk&) = default;
};

// One recorded use of a key.
struct SlkUsage {
  std::string id;
  std::string slk_id;
  UtcTime timestamp;
  std::string operation;
  std::string wallet_id;
  std::string network;
  std::optional<std::string> amount;
  std::optional<std::string> recipient;
  std::optional<std::string> tx_id;
  bool success = false;
  std::optional<std::string> error;
  friend bool operator==(const SlkUsage&, const SlkUsage&) = default;
};

// Reads a decimal amount text as a count of 10^-12 units. Malformed text
// reads as 0, never as an error. A value too large for 128 bits saturates at
// the largest count.
Amount parse_amount(std::string_view text);

// Decimal text of a count (no grouping).
std::string amount_to_decimal(Amount v);

// The SOL budget left, printed with 9 fractional digits (the last three of the
// twelve dropped, not rounded); none when the key has no total_amount.
std::optional<std::string> remaining_budget(const Slk& key);

}  // namespace zazu_core::slk
