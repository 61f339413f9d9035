/*
 * Builds log entries, renders them as compact JSON, indented JSON or plain text, and appends them
 * to a log file. An entry starts from create, which stamps the time, and the with_ methods then
 * fill in optional parts that the renderers show only when present. Compact JSON comes from the
 * record tables in log_reader.cpp, whereas the indented form is assembled here by hand and borrows
 * only the escaping and value writers. append_to_file stores the compact form, one record per
 * line. normalize_uuid serves the reading side, turning accepted spellings of a UUID into one
 * form.
 */
#include "logs/log_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace zazu_logs {
using zazu_base::debug_quote;
using zazu_base::is_valid_utf8;
using zazu_base::utf8_lossy;

// On the JSON layer (log_reader.cpp).
std::string write_log_entry_compact(const LogEntry& e);
void append_json_text(std::string& out, std::string_view s);
void append_json_value(std::string& out, const nlohmann::json& v);

namespace {

// Changes only the bytes A to Z, independent of the locale, so multi-byte UTF-8 sequences come
// through intact.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Indented JSON of a dynamic value: each member and element on its own line,
// two spaces per level starting from `depth`, empty containers on one line.
void pretty_value(std::string& out, const nlohmann::json& v, int depth) {
  // Scalars, null and empty containers take the compact writer; from here on `v` has at least one
  // member or element.
  const bool object = v.is_object();
  if ((!object && !v.is_array()) || v.empty()) {
    append_json_value(out, v);
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * d), ' ');
  };
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ',';
    first = false;
    newline(depth + 1);
    // Only object iterators have a key; calling key() on an array iterator throws.
    if (object) {
      append_json_text(out, it.key());
      out += ": ";
    }
    pretty_value(out, *it, depth + 1);
  }
  // The closing bracket lines up with the line that opened the container, hence `depth` and not
  // `depth + 1`.
  newline(depth);
  out += object ? '}' : ']';
}

std::string dump_value(const nlohmann::json& v, int depth) {
  std::string out;
  pretty_value(out, v, depth);
  return out;
}

// Repairs broken UTF-8 before escaping, as valid_text does for the compact form, so both forms
// show the same text.
void append_json_string(std::string& out, std::string_view raw) {
  if (is_valid_utf8(raw)) {
    append_json_text(out, raw);
  } else {
    append_json_text(out, utf8_lossy(raw));
  }
}

// Writes the record as indented JSON, each member on its own line.
std::string write_json_pretty(const LogEntry& e) {
  std::string out = "{";
  bool first = true;
  // Puts the comma before each member except the first, so skipped optional members can't leave a
  // stray one behind.
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    append_json_string(out, name);
    out += ": ";
  };
  auto text = [&](std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out, value);
  };
  // Tests presence, not content: an empty string is still written as "".
  auto opt = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  };
  // These calls fix the member order, which matches that of WireEntry; keep the two in step.
  text("timestamp", zazu_base::format_rfc3339_z(e.timestamp));
  text("level", wire_name(e.level));
  text("category", wire_name(e.category));
  text("action", wire_name(e.action));
  text("message", e.message);
  opt("wallet_id", e.wallet_id);
  opt("wallet_name", e.wallet_name);
  opt("wallet_address", e.wallet_address);
  opt("slk_id", e.slk_id);
  opt("slk_name", e.slk_name);
  opt("request_id", e.request_id);
  opt("tx_signature", e.tx_signature);
  opt("explorer_url", e.explorer_url);
  opt("amount", e.amount);
  opt("recipient", e.recipient);
  opt("error", e.error);
  if (e.metadata) {
    key("metadata");
    // Depth 1, because the member itself is already indented by two spaces: its children get 2 * 2
    // = 4 and its closing bracket 2.
    pretty_value(out, *e.metadata, 1);
  }
  out += "\n}";
  return out;
}

}  // namespace

char short_letter(LogLevel v) {
  switch (v) {
    case LogLevel::Debug: return 'D';
    case LogLevel::Info: return 'I';
    case LogLevel::Warn: return 'W';
    case LogLevel::Error: return 'E';
    case LogLevel::Off: return ' ';
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new level is not handled.
  return ' ';
}

LogEntry LogEntry::create(LogLevel level, LogCategory category, LogAction action, std::string message) {
  LogEntry e;
  e.timestamp = utc_now();
  e.level = level;
  e.category = category;
  e.action = action;
  e.message = std::move(message);
  return e;
}

// Lower-cases the id without checking that it is a UUID. The returned reference is to this same
// entry, so calls can be chained.
LogEntry& LogEntry::with_wallet(std::string_view id, std::string name) & {
  wallet_id = lower_ascii(id);
  wallet_name = std::move(name);
  return *this;
}
LogEntry& LogEntry::with_wallet_full(std::string_view id, std::string name, std::string address) & {
  wallet_id = lower_ascii(id);
  wallet_name = std::move(name);
  wallet_address = std::move(address);
  return *this;
}
LogEntry& LogEntry::with_wallet_name(std::string name) & {
  wallet_name = std::move(name);
  return *this;
}
LogEntry& LogEntry::with_slk(std::string_view id, std::string name) & {
  slk_id = lower_ascii(id);
  slk_name = std::move(name);
  return *this;
}
LogEntry& LogEntry::with_request(std::string id) & {
  request_id = std::move(id);
  return *this;
}
LogEntry& LogEntry::with_transaction(std::string sig) & {
  tx_signature = std::move(sig);
  return *this;
}
LogEntry& LogEntry::with_explorer_url(std::string url) & {
  explorer_url = std::move(url);
  return *this;
}
LogEntry& LogEntry::with_amount(std::string a) & {
  amount = std::move(a);
  return *this;
}
LogEntry& LogEntry::with_recipient(std::string r) & {
  recipient = std::move(r);
  return *this;
}
LogEntry& LogEntry::with_error(std::string e) & {
  error = std::move(e);
  return *this;
}

// If building the JSON throws, the bare message is returned instead, so a caller that parses the
// result must allow for text that is not JSON.
std::string LogEntry::to_json_compact() const {
  try {
    return write_log_entry_compact(*this);
  } catch (...) {
    return message;
  }
}

std::string LogEntry::to_json_pretty() const {
  try {
    return write_json_pretty(*this);
  } catch (...) {
    return message;
  }
}

std::string LogEntry::to_human_readable() const {
  std::string out;
  // Adds the newline before the text, not after it, so the finished output does not end with one
  // when a section was the last thing written.
  auto line = [&](std::string_view s) {
    if (!out.empty()) out += '\n';
    out += s;
  };
  auto labelled = [&](std::string_view label, std::string_view value) {
    out += '\n';
    out += label;
    out += value;
  };
  out = "Time:     " + zazu_base::format_display_time(timestamp);
  labelled("Level:    ", display_name(level));
  labelled("Category: ", wire_name(category));
  labelled("Action:   ", wire_name(action));
  // Together with the newline that labelled puts first, this leaves an empty line between the
  // header and the message. The one after the message does the same for the section that follows.
  out += '\n';
  labelled("Message:  ", message);
  out += '\n';

  const bool has_wallet = wallet_id || wallet_name || wallet_address;
  const bool has_slk = slk_id || slk_name;
  const bool has_context = has_wallet || has_slk || request_id;
  if (has_context) {
    line("\u2500\u2500\u2500 Context \u2500\u2500\u2500");
    if (has_wallet) {
      std::string w = "Wallet:   " + wallet_name.value_or("unknown");
      if (wallet_id) w += " [" + wallet_id->substr(0, 4) + "]";
      line(w);
      // Ten spaces, the width of "Wallet:   ", put the address under the name.
      if (wallet_address) line(std::string(10, ' ') + *wallet_address);
    }
    if (has_slk) {
      std::string k = "SLK:      " + slk_name.value_or("unknown");
      if (slk_id) k += " [" + slk_id->substr(0, 8) + "]";
      line(k);
    }
    if (request_id) line("Request:  " + *request_id);
  }
  if (amount || recipient || tx_signature || explorer_url) {
    // Needed only after a Context section; otherwise the newline written after the message already
    // makes the gap.
    if (has_context) line("");
    line("\u2500\u2500\u2500 Transaction \u2500\u2500\u2500");
    if (amount) line("Amount:    " + *amount);
    if (recipient) line("Recipient: " + *recipient);
    if (tx_signature) line("Signature: " + *tx_signature);
    if (explorer_url) line("Explorer:  " + *explorer_url);
  }
  if (error) {
    line("");
    line("\u2500\u2500\u2500 Error \u2500\u2500\u2500");
    line(*error);
  }
  if (metadata) {
    line("");
    line("\u2500\u2500\u2500 Metadata \u2500\u2500\u2500");
    try {
      // Rendered completely before anything is appended, so an exception leaves the heading
      // without half a value below it.
      std::string m = dump_value(*metadata, 0);
      line(m);
    } catch (...) {
    }
  }
  return out;
}

std::string LogEntry::abbreviated() const {
  std::string out = "[";
  out += short_letter(level);
  out += "] ";
  out += format_time_of_day(timestamp);
  out += ' ';
  out += message;
  return out;
}

}  // namespace zazu_logs

namespace zazu_logs {

// `why` may be null and is written only on failure, so a caller must not read it after success.
std::optional<std::string> normalize_uuid(std::string_view s, std::string* why) {
  auto bad = [&](std::string text) -> std::optional<std::string> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  std::string_view body = s;
  // Removes one wrapper at most, the nine characters of the prefix or a pair of braces. The prefix
  // is matched in lower case only.
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
  auto id = zazu_base::parse_uuid(body);
  if (id) return std::move(*id);
  // The numbers in the messages refer to `body`, so a removed prefix or brace is not counted in
  // them.
  const auto& f = id.error();
  if (f.kind == zazu_base::UuidFault::Kind::Length) {
    return bad("invalid length: expected length 32 for simple format, found " + std::to_string(f.at));
  }
  if (f.kind == zazu_base::UuidFault::Kind::Hyphen) {
    return bad("invalid group length: expected a hyphen at " + std::to_string(f.at));
  }
  // A single byte of 0x80 or above is not valid UTF-8 by itself, so words replace it in the
  // message.
  const std::string shown =
      (static_cast<unsigned char>(f.found) < 0x80) ? std::string(1, f.found) : std::string("non-ASCII byte");
  return bad("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
             shown + "` at " + std::to_string(f.at));
}

bool append_to_file(const std::filesystem::path& path, const LogEntry& entry) {
  // Built before the file is opened, so an exception here can't leak a descriptor.
  const std::string line = entry.to_json_compact() + "\n";
  // O_APPEND makes each write go to the current end of the file, and O_NOFOLLOW makes the open
  // fail if the last path component is a symbolic link. Mode 0600 applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string_view rest = line;
  bool ok = true;
  // write may take only part of the data: if 120 of 300 bytes are accepted, the next round sends
  // the remaining 180. An interrupted call is repeated, and a result of zero counts as failure so
  // that the loop can't spin.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close may overwrite errno, so the value from the failed write is kept for a caller that wants
  // the cause.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace zazu_logs
