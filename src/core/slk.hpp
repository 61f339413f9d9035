#pragma once
// Short-lived keys: the grant a human gives an agent (wallet scope,
// permissions, limits, validity window), its usage records, its derived
// status, and the reading of the decimal amount texts its limits are kept in.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/time.hpp"
#include "json/common.hpp"
#include "json/json.hpp"

namespace zazu_core::slk {

// UTC instants with nanosecond precision. In JSON: RFC 3339 text in UTC with
// the suffix Z; read with any offset and the lenient forms.
using UtcTime = zazu_base::UtcTime;
using zazu_base::format_display_time;
using zazu_base::utc_now;

// Unsigned 128-bit count of 10^-12 units.
using Amount = unsigned __int128;
inline constexpr Amount kMaxAmount = std::numeric_limits<Amount>::max();

// Every member of these records has its initial value written out, so that a
// record is made by naming the members it sets ({.can_send = true}) and
// never by position.
struct SlkPermissions {
  bool can_balance = false;
  bool can_receive = false;
  bool can_send = false;
  bool can_sign = false;
  bool can_send_tokens = false;
  std::vector<std::string> allowed_tokens{};
  std::vector<std::string> denied_tokens{};
  bool can_swap = false;
  friend bool operator==(const SlkPermissions&, const SlkPermissions&) = default;
  static constexpr auto json_table() {
    using T = SlkPermissions;
    using namespace zazu_json;
    return table<T>("SlkPermissions", field("can_balance", &T::can_balance), field("can_receive", &T::can_receive),
                    field("can_send", &T::can_send), field("can_sign", &T::can_sign),
                    field("can_send_tokens", &T::can_send_tokens, kDefault),
                    field("allowed_tokens", &T::allowed_tokens, kDefault),
                    field("denied_tokens", &T::denied_tokens, kDefault), field("can_swap", &T::can_swap, kDefault));
  }
};
static_assert(zazu_json::names_every_member<SlkPermissions>(), "every member of SlkPermissions is in its table");

// The permission flags of a key are the boolean members of SlkPermissions,
// named by its table. Every message, statement and page that carries a
// key's permissions asserts that it names each flag (carries_every_permission,
// names_every_permission): a flag added to the key fails the build at each
// place it must go and has not gone yet.
namespace detail {
// Never defined: called, in a constant expression, only for a flag missing
// from the table or text being checked.
void permission_flag_missing_here(std::string_view flag);
}  // namespace detail

// A permission flag: a boolean member of SlkPermissions.
using PermissionFlag = bool SlkPermissions::*;

// Calls f(name, flag) for each permission flag, in the table's order.
template <class F>
constexpr void for_each_permission(F&& f) {
  std::apply(
      [&](const auto&... fd) {
        (..., [&] {
          if constexpr (std::is_same_v<typename std::decay_t<decltype(fd)>::type, bool>) f(fd.name, fd.access.member);
        }());
      },
      SlkPermissions::json_table().fields);
}

// Calls f(name) for each permission flag, in the table's order.
template <class F>
constexpr void for_each_permission_flag(F&& f) {
  for_each_permission([&](std::string_view name, PermissionFlag) { f(name); });
}

// The flag's name in the table ("can_send").
constexpr std::string_view permission_name(PermissionFlag flag) {
  std::string_view out;
  for_each_permission([&](std::string_view name, PermissionFlag f) {
    if (f == flag) out = name;
  });
  return out;
}

// What one list (a page, a text, a command line) calls a permission flag.
struct PermissionWord {
  PermissionFlag flag = nullptr;
  std::string_view word;
};

namespace detail {
// Never defined: called, in a constant expression, only for a flag a list
// names more than once.
void permission_flag_listed_twice_here(std::string_view flag);
}  // namespace detail

// Whether the rows of a list, each showing the flags `flags_of(row)` gives
// (a null flag stands for none), name every permission flag exactly once
// between them. Asserted beside each hand-written list of the flags, so that
// a flag added to the key fails the build there until the list shows it.
template <class Rows, class FlagsOf>
constexpr bool lists_every_permission_once(const Rows& rows, FlagsOf flags_of) {
  std::size_t listed = 0;
  for (const auto& row : rows)
    for (PermissionFlag f : flags_of(row)) listed += f != nullptr;
  std::size_t flags = 0;
  for_each_permission([&](std::string_view name, PermissionFlag flag) {
    ++flags;
    std::size_t times = 0;
    for (const auto& row : rows)
      for (PermissionFlag f : flags_of(row)) times += f == flag;
    if (times == 0) detail::permission_flag_missing_here(name);
    if (times > 1) detail::permission_flag_listed_twice_here(name);
  });
  return listed == flags;
}
template <std::size_t N>
constexpr bool lists_every_permission_once(const PermissionWord (&words)[N]) {
  return lists_every_permission_once(words, [](const PermissionWord& w) { return std::array<PermissionFlag, 1>{w.flag}; });
}

// Whether the table `tb` (of a message that carries a key's permissions)
// names every permission flag.
template <class Table>
constexpr bool carries_every_permission(const Table& tb) {
  for_each_permission_flag([&](std::string_view flag) {
    bool named = false;
    std::apply([&](const auto&... fd) { ((named = named || fd.name == flag), ...); }, tb.fields);
    if (!named) detail::permission_flag_missing_here(flag);
  });
  return true;
}

// Whether `text` (a statement's columns, a page's script, as characters or
// bytes) names every permission flag as a whole word followed by `after`.
// One pass over its words, so that a page of tens of kilobytes is checked
// within any compiler's budget for a constant expression.
template <class Ch>
constexpr bool names_every_permission(const Ch* text, std::size_t size, std::string_view after = {}) {
  std::array<std::string_view, 64> flags{};
  std::size_t count = 0;
  for_each_permission_flag([&](std::string_view flag) { flags[count++] = flag; });
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto word = [](unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::uint64_t named = 0;
  for (std::size_t i = 0; i < size;) {
    if (!word(at(i))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < size && word(at(end))) ++end;
    for (std::size_t k = 0; k < count; ++k) {
      if (flags[k].size() != end - i) continue;
      bool same = true;
      for (std::size_t j = 0; same && j < flags[k].size(); ++j) same = at(i + j) == static_cast<unsigned char>(flags[k][j]);
      for (std::size_t j = 0; same && j < after.size(); ++j)
        same = end + j < size && at(end + j) == static_cast<unsigned char>(after[j]);
      if (same) named |= std::uint64_t{1} << k;
    }
    i = end;
  }
  for (std::size_t k = 0; k < count; ++k)
    if (!(named >> k & 1u)) detail::permission_flag_missing_here(flags[k]);
  return true;
}

// The limits for one token mint. `max_slippage_bps` bounds every swap from
// or to the mint (the native mint's entry: every swap from or to SOL), beside
// the key's own ceiling.
struct TokenConstraints {
  std::optional<std::string> max_amount_per_tx{};
  std::optional<std::string> total_budget{};
  std::string amount_used{};  // "0" at creation; "" when read without it
  std::vector<std::string> recipient_whitelist{};
  std::optional<std::uint16_t> max_slippage_bps{};
  friend bool operator==(const TokenConstraints&, const TokenConstraints&) = default;
  static constexpr auto json_table() {
    using T = TokenConstraints;
    using namespace zazu_json;
    return table<T>("TokenConstraints", field("max_amount_per_tx", &T::max_amount_per_tx),
                    field("total_budget", &T::total_budget), field("amount_used", &T::amount_used, kDefault),
                    field("recipient_whitelist", &T::recipient_whitelist, kDefault),
                    field("max_slippage_bps", &T::max_slippage_bps, kDefault | kOmitAbsent));
  }
};
static_assert(zazu_json::names_every_member<TokenConstraints>(), "every member of TokenConstraints is in its table");

struct SlkConstraints {
  std::optional<std::string> max_amount_per_tx{};
  std::optional<std::string> total_amount{};
  std::vector<std::string> whitelist{};
  std::map<std::string, TokenConstraints> token_constraints{};  // by mint address (any order on the wire)
  std::optional<std::uint16_t> max_slippage_bps{};
  friend bool operator==(const SlkConstraints&, const SlkConstraints&) = default;
  static constexpr auto json_table() {
    using T = SlkConstraints;
    using namespace zazu_json;
    return table<T>("SlkConstraints", field("max_amount_per_tx", &T::max_amount_per_tx),
                    field("total_amount", &T::total_amount), field("whitelist", &T::whitelist),
                    field("token_constraints", &T::token_constraints, kDefault),
                    field("max_slippage_bps", &T::max_slippage_bps));
  }
};
static_assert(zazu_json::names_every_member<SlkConstraints>(), "every member of SlkConstraints is in its table");

// The slippage limit of a key made without one of its own (and of a key
// stored before every key had one): what the key form and the terminal's
// wizard start from. No swap under a key runs with more than its limit.
inline constexpr std::uint16_t kDefaultKeySlippageBps = 100;

// The key's slippage limit: its own, else the default.
constexpr std::uint16_t slippage_limit(const SlkConstraints& c) { return c.max_slippage_bps.value_or(kDefaultKeySlippageBps); }

enum class SlkStatus { Active, Expired, Revoked, Pending };
constexpr auto json_enum(SlkStatus) {
  return zazu_json::enum_table<SlkStatus>({"Active", "Expired", "Revoked", "Pending"});
}

// "Active", "Expired", "Revoked", "Pending".
std::string_view status_text(SlkStatus s);

struct Slk {
  zazu_json::UuidText id;  // lower-case hyphenated UUID
  std::string token;       // bearer token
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
  static constexpr auto json_table() {
    using T = Slk;
    using namespace zazu_json;
    return table<T>("Slk", field("id", &T::id), field("token", &T::token, kSecret), field("name", &T::name),
                    field("wallet_ids", &T::wallet_ids), field("permissions", &T::permissions),
                    field("constraints", &T::constraints), field("amount_used", &T::amount_used),
                    field("valid_from", &T::valid_from), field("valid_until", &T::valid_until),
                    field("fallback_to_approval", &T::fallback_to_approval, kDefault), field("revoked", &T::revoked),
                    field("revoked_at", &T::revoked_at), field("created_at", &T::created_at));
  }
};
static_assert(zazu_json::names_every_member<Slk>(), "every member of Slk is in its table");

// How a recorded use of a key stands: carried out, failed (and what it moved
// given back), refused by the key's limits once its cost was known (nothing
// sent, all given back), sent but with an outcome no one can know yet (kept
// charged), or still under way.
inline constexpr std::string_view kUseSucceeded = "success";
inline constexpr std::string_view kUseFailed = "failed";
inline constexpr std::string_view kUseRefused = "refused";
inline constexpr std::string_view kUseUnknown = "unknown";
inline constexpr std::string_view kUsePending = "pending";

// One recorded use of a key: the one record of it, stored by the daemon and
// answered to front ends (zazu_proto::SlkUsage writes it in name order).
struct SlkUsage {
  zazu_json::UuidText id;
  zazu_json::UuidText slk_id;
  UtcTime timestamp;
  std::string operation;
  zazu_json::UuidText wallet_id;
  std::string network;
  std::optional<std::string> amount;
  std::optional<std::string> recipient;
  std::optional<std::string> tx_id;
  bool success = false;
  std::optional<std::string> error;
  // One of the texts above; none where it was not read.
  std::optional<std::string> outcome;
  // The token `amount` is of (a swap's: its input); none for SOL, and
  // where it was not kept.
  std::optional<std::string> mint;
  friend bool operator==(const SlkUsage&, const SlkUsage&) = default;
  static constexpr auto json_table() {
    using T = SlkUsage;
    using namespace zazu_json;
    return table<T>("SlkUsage", field("id", &T::id), field("slk_id", &T::slk_id), field("timestamp", &T::timestamp),
                    field("operation", &T::operation), field("wallet_id", &T::wallet_id),
                    field("network", &T::network), field("amount", &T::amount), field("recipient", &T::recipient),
                    field("tx_id", &T::tx_id), field("success", &T::success), field("error", &T::error),
                    field("outcome", &T::outcome, kDefault | kOmitAbsent), field("mint", &T::mint, kDefault | kOmitAbsent));
  }
};
static_assert(zazu_json::names_every_member<SlkUsage>(), "every member of SlkUsage is in its table");

// Reads a decimal amount text as a count of 10^-12 units. Malformed text
// reads as 0, never as an error. A value too large for 128 bits saturates at
// the largest count.
Amount parse_amount(std::string_view text);

// Decimal text of a count (no grouping).
std::string amount_to_decimal(Amount v);
// Shortest decimal text of an amount in whole units: "0.05", "2", "0".
std::string amount_text(Amount v);
// The amount with exactly nine fraction digits, the last three of the twelve
// dropped, not rounded: the form of a remaining budget.
std::string budget_text(Amount v);

// The SOL budget left, printed with 9 fractional digits (the last three of the
// twelve dropped, not rounded); none when the key has no total_amount.
std::optional<std::string> remaining_budget(const Slk& key);

}  // namespace zazu_core::slk
