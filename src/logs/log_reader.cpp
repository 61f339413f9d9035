// The JSON form of a log record on the JSON layer's record tables: the
// compact writer and the reader.
#include "json/json.hpp"
#include "logs/log_record.hpp"
#include "base/utf8.hpp"

namespace zazu_logs {
using zazu_base::debug_quote;
using zazu_base::is_valid_utf8;
using zazu_base::utf8_lossy;

// The list holds texts without their enumerators, so the pairing rests on position: the texts must
// stand in the declaration order of LogCategory. A new category needs its text at the matching
// place.
constexpr auto json_enum(LogCategory) {
  return zazu_json::enum_table<LogCategory>({"wallet", "slk", "request", "transaction", "system"});
}
// Paired by position with LogAction, as for the categories. A text inserted in the middle without
// the same change to the enum would shift each later name onto the wrong action.
constexpr auto json_enum(LogAction) {
  return zazu_json::enum_table<LogAction>(
      {"create",          "import",         "delete",        "show_seed",     "transfer",       "balance_refresh",
       "settings_update", "unlock",         "wallet_list",   "wallet_select", "lock",           "slk_request",
       "slk_create",      "slk_approve",    "slk_deny",      "slk_revoke",    "slk_delete",     "slk_usage",
       "slk_validation",  "slk_info",       "receive",       "approve",       "deny",           "delete_request",
       "store",           "pending",        "cancel",        "send_success",  "send_failed",    "send_pending",
       "startup",         "config_change",  "price_fetch",   "clipboard",     "error",          "load",
       "warning",         "debug",          "info"});
}

namespace {

// A UUID member: read from its text form, kept as lower-case hyphenated text.
struct UuidText {
  // Reading fills this through normalize_uuid; writing takes the text as the entry holds it, with
  // no second normalisation.
  std::string text;
};

// The time stamp: RFC 3339 text with any offset, converted to UTC.
struct Stamp {
  UtcTime time;
};

// The record as it travels: the same members in the same order.
struct WireEntry {
  Stamp timestamp;
  LogLevel level = LogLevel::Info;
  LogCategory category = LogCategory::System;
  LogAction action = LogAction::Info;
  std::string message;
  std::optional<UuidText> wallet_id;
  std::optional<std::string> wallet_name;
  std::optional<std::string> wallet_address;
  std::optional<UuidText> slk_id;
  std::optional<std::string> slk_name;
  std::optional<std::string> request_id;
  std::optional<std::string> tx_signature;
  std::optional<std::string> explorer_url;
  std::optional<std::string> amount;
  std::optional<std::string> recipient;
  std::optional<std::string> error;
  std::optional<nlohmann::json> metadata;

  // Ties each JSON name to its member. A member added to the record must also be entered here, in
  // to_wire and from_wire, and in write_json_pretty, since all four list the members by hand.
  static constexpr auto json_table() {
    using T = WireEntry;
    using zazu_json::field;
    return zazu_json::table<T>("LogEntry", field("timestamp", &T::timestamp), field("level", &T::level),
                               field("category", &T::category), field("action", &T::action),
                               field("message", &T::message), field("wallet_id", &T::wallet_id),
                               field("wallet_name", &T::wallet_name), field("wallet_address", &T::wallet_address),
                               field("slk_id", &T::slk_id), field("slk_name", &T::slk_name),
                               field("request_id", &T::request_id), field("tx_signature", &T::tx_signature),
                               field("explorer_url", &T::explorer_url), field("amount", &T::amount),
                               field("recipient", &T::recipient), field("error", &T::error),
                               field("metadata", &T::metadata))
        .omit_absent();
  }
};

}  // namespace
}  // namespace zazu_logs

namespace zazu_json {

// Reading moves the cursor `i` on by one token only on success; on failure it stays on the
// offending token and `out` is left as it was.
template <>
struct Codec<zazu_logs::Stamp> {
  static constexpr std::string_view kExpected = "a formatted date and time string";
  static std::string expected() { return std::string(kExpected); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_logs::Stamp& out) {
    const Token& t = r.tok(i);
    // A Fault token is reported through r.fault, so that a defect in the JSON itself is not
    // described as a value of the wrong type.
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    auto parsed = zazu_base::parse_rfc3339(r.str(t));
    if (!parsed) return r.fail(t, parsed.error());
    out.time = *parsed;
    ++i;
    return true;
  }
  // The offset of the text that was read is not kept: 02:00 at +02:00 is held as 00:00 UTC and
  // written from that value.
  static void write(std::string& out, const zazu_logs::Stamp& v) { write_string(out, zazu_base::format_rfc3339_z(v.time)); }
};

template <>
struct Codec<zazu_logs::UuidText> {
  static constexpr std::string_view kExpected = "a formatted UUID string";
  static std::string expected() { return std::string(kExpected); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_logs::UuidText& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    std::string_view s = r.str(t);
    std::string why;
    // `why` receives a text only when normalising fails, which is the one case where it is used. A
    // UUID in braces or with the `urn:uuid:` prefix is accepted here and stored in its plain form.
    auto norm = zazu_logs::normalize_uuid(s, &why);
    if (!norm) return r.fail(t, why);
    out.text = std::move(*norm);
    ++i;
    return true;
  }
  static void write(std::string& out, const zazu_logs::UuidText& v) { write_string(out, v.text); }
};

}  // namespace zazu_json

namespace zazu_logs {
namespace {

// JSON text has to be UTF-8, so a string with broken bytes goes out in its lossy form instead of
// failing the whole record. A valid string is copied unchanged.
std::string valid_text(const std::string& s) { return is_valid_utf8(s) ? s : utf8_lossy(s); }
// Absent stays absent, while a present but empty string stays present. The inner call picks the
// plain string overload, so this does not recurse.
std::optional<std::string> valid_text(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return valid_text(*s);
}
// Wraps the id for the UUID codec after repairing its UTF-8; it does not check that the text is a
// UUID.
std::optional<UuidText> uuid_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return UuidText{valid_text(*s)};
}

// Builds a separate copy, so the caller's entry keeps its original bytes even where valid_text had
// to replace some.
WireEntry to_wire(const LogEntry& e) {
  WireEntry w;
  w.timestamp.time = e.timestamp;
  w.level = e.level;
  w.category = e.category;
  w.action = e.action;
  w.message = valid_text(e.message);
  w.wallet_id = uuid_of(e.wallet_id);
  w.wallet_name = valid_text(e.wallet_name);
  w.wallet_address = valid_text(e.wallet_address);
  w.slk_id = uuid_of(e.slk_id);
  w.slk_name = valid_text(e.slk_name);
  w.request_id = valid_text(e.request_id);
  w.tx_signature = valid_text(e.tx_signature);
  w.explorer_url = valid_text(e.explorer_url);
  w.amount = valid_text(e.amount);
  w.recipient = valid_text(e.recipient);
  w.error = valid_text(e.error);
  // Copied whole: valid_text works on the record's own strings and does not descend into this
  // value.
  w.metadata = e.metadata;
  return w;
}

// Takes the wire record as an rvalue and moves the strings out of it, so the caller must not use
// it afterwards.
LogEntry from_wire(WireEntry&& w) {
  LogEntry e;
  e.timestamp = w.timestamp.time;
  e.level = w.level;
  e.category = w.category;
  e.action = w.action;
  e.message = std::move(w.message);
  // The test comes first because `->text` needs a wallet id to be present; without one the entry's
  // own id stays absent.
  if (w.wallet_id) e.wallet_id = std::move(w.wallet_id->text);
  e.wallet_name = std::move(w.wallet_name);
  e.wallet_address = std::move(w.wallet_address);
  if (w.slk_id) e.slk_id = std::move(w.slk_id->text);
  e.slk_name = std::move(w.slk_name);
  e.request_id = std::move(w.request_id);
  e.tx_signature = std::move(w.tx_signature);
  e.explorer_url = std::move(w.explorer_url);
  e.amount = std::move(w.amount);
  e.recipient = std::move(w.recipient);
  e.error = std::move(w.error);
  // A metadata member holding null reads as absent.
  if (w.metadata && !w.metadata->is_null()) e.metadata = std::move(w.metadata);
  return e;
}

}  // namespace

// Exceptions from the conversion or the writer pass through here; LogEntry::to_json_compact
// catches them.
std::string write_log_entry_compact(const LogEntry& e) { return zazu_json::write(to_wire(e)); }

// This and the two neighbouring writers are declared by hand in log_record.cpp, so a changed
// signature must be changed there as well or the program no longer links.
void append_json_text(std::string& out, std::string_view s) { zazu_json::write_string(out, s); }

void append_json_value(std::string& out, const nlohmann::json& v) { zazu_json::dump_to(out, v); }

// Of a failed read only the message text is passed on. A successful one goes through from_wire, so
// ids arrive normalised and the time in UTC.
std::expected<LogEntry, std::string> read_log_entry(std::string_view line) {
  auto w = zazu_json::read<WireEntry>(line);
  if (!w) return std::unexpected(std::move(w.error().message));
  return from_wire(std::move(*w));
}

// The same path for a value that is already parsed, with the same codecs and the same treatment of
// null metadata.
std::expected<LogEntry, std::string> read_log_entry_value(const nlohmann::json& value) {
  auto w = zazu_json::read_value<WireEntry>(value);
  if (!w) return std::unexpected(std::move(w.error().message));
  return from_wire(std::move(*w));
}

}  // namespace zazu_logs
