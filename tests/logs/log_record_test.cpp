/*
 * Checks how a log entry is turned into text and read back from it. The fixtures build entries
 * with a fixed time, so the expected strings can be written out in full. The first group of tests
 * covers the writers: compact and pretty JSON, the sectioned text for people and the one-line
 * short form. The second group feeds JSON to the readers, which hand back either an entry or an
 * error text, and compares the entry with the original or with its compact form. The tests share
 * no mutable state, so they can run in any order.
 */
#include "logs/log_record.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zazu_logs;

namespace {

// 2024-03-05T07:08:09Z
constexpr std::int64_t kStamp = 1709622489;

// create() stamps the entry with the current time, which would make the expected strings change
// from run to run, so the timestamp is overwritten here. The nanoseconds are a separate parameter
// because they decide how many fraction digits the JSON forms print.
LogEntry at(std::uint32_t nanos, LogLevel level, LogCategory cat, LogAction act, std::string msg) {
  LogEntry e = LogEntry::create(level, cat, act, std::move(msg));
  e.timestamp = UtcTime{kStamp, nanos};
  return e;
}

// Fills all seventeen members, so the writers must produce every section. Several values change on
// the way out: the wallet id goes in with upper-case hex and is printed in lower case, and the
// quotes in the message and the newline and tab in the error need escaping in JSON but not in the
// readable form.
LogEntry full_entry() {
  LogEntry e = at(123'000'000, LogLevel::Warn, LogCategory::Transaction, LogAction::SendSuccess,
                  "Sent 0.5 SOL \"to\" Zoë ✓")
                   .with_wallet_full("3F2B6C1E-8D4A-4F0B-9A7E-2C5D1E6F7A8B", "Main wallet", "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin")
                   .with_slk("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "agent key")
                   .with_request("req-42")
                   .with_transaction("5sig")
                   .with_explorer_url("https://explorer.example/tx/5sig")
                   .with_amount("0.5")
                   .with_recipient("Recip1111")
                   .with_error("line one\nline two\ttab");
  // nlohmann::json sorts object keys by default, so the keys given here as z, a, m come out as a,
  // m, z in the expected strings. The null inside the array and the empty object are kept.
  e.metadata = nlohmann::json::parse(R"({"z":1,"a":[true,null],"m":{}})");
  return e;
}

}  // namespace

// With no optional value set, JSON omits those members instead of writing null, and the readable
// form prints no section headings.
TEST(LogRecordText, MinimalEntryHasFiveMembersAndNoSections) {
  LogEntry e = at(0, LogLevel::Info, LogCategory::System, LogAction::Startup, "Started");
  EXPECT_EQ(e.to_json_compact(),
            R"({"timestamp":"2024-03-05T07:08:09Z","level":"info","category":"system","action":"startup","message":"Started"})");
  EXPECT_EQ(e.to_json_pretty(),
            "{\n"
            "  \"timestamp\": \"2024-03-05T07:08:09Z\",\n"
            "  \"level\": \"info\",\n"
            "  \"category\": \"system\",\n"
            "  \"action\": \"startup\",\n"
            "  \"message\": \"Started\"\n"
            "}");
  // Labels are padded to ten characters so that the values line up. With no section after it, the
  // message line ends in a newline.
  EXPECT_EQ(e.to_human_readable(),
            "Time:     2024-03-05 07:08:09 UTC\n"
            "Level:    Info\n"
            "Category: system\n"
            "Action:   startup\n"
            "\n"
            "Message:  Started\n");
  EXPECT_EQ(e.abbreviated(), "[I] 07:08:09 Started");
}

// Each form has its own order: JSON puts tx_signature and explorer_url before amount and
// recipient, while the readable form lists amount and recipient first.
TEST(LogRecordText, FullEntryEveryForm) {
  LogEntry e = full_entry();
  EXPECT_EQ(e.to_json_compact(),
            "{\"timestamp\":\"2024-03-05T07:08:09.123Z\",\"level\":\"warn\",\"category\":\"transaction\","
            "\"action\":\"send_success\",\"message\":\"Sent 0.5 SOL \\\"to\\\" Zoë ✓\","
            "\"wallet_id\":\"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b\",\"wallet_name\":\"Main wallet\","
            "\"wallet_address\":\"9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin\","
            "\"slk_id\":\"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\"slk_name\":\"agent key\","
            "\"request_id\":\"req-42\",\"tx_signature\":\"5sig\","
            "\"explorer_url\":\"https://explorer.example/tx/5sig\",\"amount\":\"0.5\","
            "\"recipient\":\"Recip1111\",\"error\":\"line one\\nline two\\ttab\","
            "\"metadata\":{\"a\":[true,null],\"m\":{},\"z\":1}}");
  // The two-space indent carries on into the nested metadata, and an empty object stays on one
  // line as {}.
  EXPECT_EQ(e.to_json_pretty(),
            "{\n"
            "  \"timestamp\": \"2024-03-05T07:08:09.123Z\",\n"
            "  \"level\": \"warn\",\n"
            "  \"category\": \"transaction\",\n"
            "  \"action\": \"send_success\",\n"
            "  \"message\": \"Sent 0.5 SOL \\\"to\\\" Zoë ✓\",\n"
            "  \"wallet_id\": \"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b\",\n"
            "  \"wallet_name\": \"Main wallet\",\n"
            "  \"wallet_address\": \"9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin\",\n"
            "  \"slk_id\": \"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\n"
            "  \"slk_name\": \"agent key\",\n"
            "  \"request_id\": \"req-42\",\n"
            "  \"tx_signature\": \"5sig\",\n"
            "  \"explorer_url\": \"https://explorer.example/tx/5sig\",\n"
            "  \"amount\": \"0.5\",\n"
            "  \"recipient\": \"Recip1111\",\n"
            "  \"error\": \"line one\\nline two\\ttab\",\n"
            "  \"metadata\": {\n"
            "    \"a\": [\n"
            "      true,\n"
            "      null\n"
            "    ],\n"
            "    \"m\": {},\n"
            "    \"z\": 1\n"
            "  }\n"
            "}");
  // The readable form shortens ids, to four hex digits for the wallet (3f2b) and eight for the key
  // (0a1b2c3d). It leaves out the .123 fraction and prints the newline and tab of the error as
  // they are. Unlike the minimal entry, the text has no newline at its end.
  EXPECT_EQ(e.to_human_readable(),
            "Time:     2024-03-05 07:08:09 UTC\n"
            "Level:    Warn\n"
            "Category: transaction\n"
            "Action:   send_success\n"
            "\n"
            "Message:  Sent 0.5 SOL \"to\" Zoë ✓\n"
            "\n"
            "─── Context ───\n"
            "Wallet:   Main wallet [3f2b]\n"
            "          9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin\n"
            "SLK:      agent key [0a1b2c3d]\n"
            "Request:  req-42\n"
            "\n"
            "─── Transaction ───\n"
            "Amount:    0.5\n"
            "Recipient: Recip1111\n"
            "Signature: 5sig\n"
            "Explorer:  https://explorer.example/tx/5sig\n"
            "\n"
            "─── Error ───\n"
            "line one\nline two\ttab\n"
            "\n"
            "─── Metadata ───\n"
            "{\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"m\": {},\n"
            "  \"z\": 1\n"
            "}");
  EXPECT_EQ(e.abbreviated(), "[W] 07:08:09 Sent 0.5 SOL \"to\" Zoë ✓");
}

// The fraction uses the fewest digits, in groups of three, that lose nothing. 123'000'000 divides
// by a million and prints .123, 1'000 divides by a thousand and prints .000001, and 1 needs all
// nine digits. Zero prints no fraction and no dot.
TEST(LogRecordText, TimestampFractionIsShortestExactOfThreeSixOrNine) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2024-03-05T07:08:09Z"},
      {123'000'000, "2024-03-05T07:08:09.123Z"},
      {123'456'000, "2024-03-05T07:08:09.123456Z"},
      {123'456'789, "2024-03-05T07:08:09.123456789Z"},
      {1'000, "2024-03-05T07:08:09.000001Z"},
      {1, "2024-03-05T07:08:09.000000001Z"},
  };
  for (const auto& c : cases) {
    LogEntry e = at(c.nanos, LogLevel::Debug, LogCategory::Wallet, LogAction::Load, "x");
    EXPECT_EQ(e.to_json_compact(), std::string(R"({"timestamp":")") + c.text +
                                       R"(","level":"debug","category":"wallet","action":"load","message":"x"})");
  }
}

TEST(LogRecordText, ControlCharactersEscapedAndNonAsciiKept) {
  // A hex escape in C++ takes in every hex digit that follows it, so the escaped backslash after
  // \x1f is also what keeps the b out of that escape. The reader of the expected text should see a
  // backslash, a plain b, then carriage return, form feed and backspace in their short forms; the
  // slash stays unescaped.
  LogEntry e = at(0, LogLevel::Error, LogCategory::Slk, LogAction::SlkValidation, std::string("a\x01\x1f\\b\r\f\b/ é漢"));
  EXPECT_EQ(e.to_json_compact(),
            R"({"timestamp":"2024-03-05T07:08:09Z","level":"error","category":"slk","action":"slk_validation","message":"a\u0001\u001f\\b\r\f\b/ é漢"})");
}

// A name that is not set shows as "unknown" when an address or a key id needs a line of its own,
// and an id that is not set leaves out its brackets.
TEST(LogRecordText, HumanReadableSectionsAndPlaceholders) {
  struct Case {
    const char* name;
    LogEntry entry;
    // The "only error" tail starts with one newline more than the others: an error section
    // directly after the message has two empty lines before its heading, but one when another
    // section comes first.
    const char* tail;  // what follows "Message:  m\n"
  };
  auto base = [] { return at(0, LogLevel::Info, LogCategory::Wallet, LogAction::Create, "m"); };
  LogEntry only_address = base();
  only_address.wallet_address = "Addr";
  LogEntry slk_id_only = base();
  // The id is assigned directly because with_slk() takes an id and a name together, and this case
  // needs the id alone.
  slk_id_only.slk_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  Case cases[] = {
      {"address only", only_address, "\n─── Context ───\nWallet:   unknown\n          Addr"},
      {"wallet name only", base().with_wallet_name("Savings"), "\n─── Context ───\nWallet:   Savings"},
      {"key id without name", slk_id_only, "\n─── Context ───\nSLK:      unknown [0a1b2c3d]"},
      {"transaction without context", base().with_amount("1").with_recipient("R"),
       "\n─── Transaction ───\nAmount:    1\nRecipient: R"},
      {"only error", base().with_error("boom"), "\n\n─── Error ───\nboom"},
      {"request then error", base().with_request("r1").with_error("e"),
       "\n─── Context ───\nRequest:  r1\n\n─── Error ───\ne"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry.to_human_readable(),
              std::string("Time:     2024-03-05 07:08:09 UTC\nLevel:    Info\nCategory: wallet\nAction:   create\n\n"
                          "Message:  m\n") +
                  c.tail)
        << c.name;
  }
}

// Off has no letter, so its brackets hold a space and the columns still line up.
TEST(LogRecordText, ShortFormLetters) {
  const std::pair<LogLevel, const char*> cases[] = {
      {LogLevel::Debug, "[D] "}, {LogLevel::Info, "[I] "}, {LogLevel::Warn, "[W] "},
      {LogLevel::Error, "[E] "}, {LogLevel::Off, "[ ] "}};
  for (const auto& [level, prefix] : cases) {
    // The time is cut to whole seconds, not rounded: 999'999'999 nanoseconds still print as
    // 07:08:09.
    std::string s = at(999'999'999, level, LogCategory::System, LogAction::Info, "long message, not cut at all")
                        .abbreviated();
    EXPECT_EQ(s, std::string(prefix) + "07:08:09 long message, not cut at all");
  }
}

// with_wallet() replaces the id and the name but leaves the address alone, so the address from the
// earlier with_wallet_full() call is still there afterwards.
TEST(LogRecordText, BuildersReplaceEarlierValues) {
  LogEntry e = at(0, LogLevel::Info, LogCategory::Wallet, LogAction::Create, "m")
                   .with_wallet_full("3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b", "a", "addr")
                   .with_wallet("11111111-2222-4333-8444-555555555555", "b");
  EXPECT_EQ(e.wallet_id, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(e.wallet_name, "b");
  EXPECT_EQ(e.wallet_address, "addr");
  LogEntry now = LogEntry::create(LogLevel::Info, LogCategory::System, LogAction::Startup, "s");
  // Holds on a machine whose clock is later than kStamp, since create() takes the time from the
  // clock.
  EXPECT_GT(now.timestamp.seconds, kStamp);
}

TEST(LogRecordReader, RoundTripsEveryForm) {
  LogEntry e = full_entry();
  // Nine significant digits make a reader that stops at milliseconds or microseconds fail the
  // comparison.
  e.timestamp.nanos = 123'456'789;
  auto back = read_log_entry(e.to_json_compact());
  ASSERT_TRUE(back) << back.error();
  // Equality covers the wallet id too, although the builder was given it in upper case and the
  // JSON carries it in lower case.
  EXPECT_EQ(*back, e);
  auto pretty = read_log_entry(e.to_json_pretty());
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*pretty, e);
  // An empty message is still a message: it must be written and read back, not treated as absent.
  auto minimal = at(0, LogLevel::Off, LogCategory::Request, LogAction::Receive, "");
  back = read_log_entry(minimal.to_json_compact());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, minimal);
  // The same entry has to come out when the JSON is already parsed into a value and no text is
  // involved.
  auto from_value = read_log_entry_value(nlohmann::json::parse(e.to_json_compact()));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, e);
}

TEST(LogRecordReader, AcceptedLines) {
  // Holds the five required members without braces, so a row can add members behind them. It ends
  // in "m" with its quotes; the last row cuts these three characters off to put in its own
  // message.
  const std::string head = R"("timestamp":"2024-03-05T09:08:09+02:00","level":"info","category":"system","action":"info","message":"m")";
  struct Case {
    const char* name;
    std::string line;
    // Writing the entry again shows what the reader normalized: 09:08:09+02:00 becomes 07:08:09Z,
    // .5 becomes .500, and a UUID in upper case or without hyphens comes out in lower case with
    // hyphens. The array row gives members by position, so its ninth value is slk_id.
    std::string written;  // compact form of what was read
  } cases[] = {
      {"offset converted to UTC", "{" + head + "}",
       R"({"timestamp":"2024-03-05T07:08:09Z","level":"info","category":"system","action":"info","message":"m"})"},
      {"null metadata dropped, unknown member skipped, white space around",
       " \t{" + head + R"(,"metadata":null,"other":{"x":[1,2]},"wallet_name":null}  )",
       R"({"timestamp":"2024-03-05T07:08:09Z","level":"info","category":"system","action":"info","message":"m"})"},
      {"members in another order, upper-case UUID, object form of enum",
       R"({"wallet_id":"3F2B6C1E-8D4A-4F0B-9A7E-2C5D1E6F7A8B","message":"m","action":{"load":null},"category":"wallet","level":"debug","timestamp":"2024-03-05T07:08:09.5Z"})",
       R"({"timestamp":"2024-03-05T07:08:09.500Z","level":"debug","category":"wallet","action":"load","message":"m","wallet_id":"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b"})"},
      {"array of seventeen values",
       R"(["2024-03-05T07:08:09Z","warn","slk","slk_info","m",null,null,null,"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d",null,null,null,null,null,null,null,{"b":1,"a":2}])",
       R"({"timestamp":"2024-03-05T07:08:09Z","level":"warn","category":"slk","action":"slk_info","message":"m","slk_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","metadata":{"a":2,"b":1}})"},
      {"escapes and non-ASCII", "{" + head.substr(0, head.size() - 3) + R"("\u00e9\n\ud83d\ude00漢"})",
       "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"level\":\"info\",\"category\":\"system\",\"action\":\"info\","
       "\"message\":\"é\\n😀漢\"}"},
  };
  for (const auto& c : cases) {
    auto e = read_log_entry(c.line);
    ASSERT_TRUE(e) << c.name << ": " << e.error();
    EXPECT_EQ(e->to_json_compact(), c.written) << c.name;
  }
}

// Names of levels, categories and actions must match in case. A repeated member is an error,
// although an unknown one is skipped, and when several required members are absent the first in
// order is reported, here timestamp.
TEST(LogRecordReader, Refusals) {
  const std::string ts = R"("timestamp":"2024-03-05T07:08:09Z")";
  struct Case {
    std::string line;
    // For the unknown action, this text stops after the first four names of the expected list.
    std::string starts;  // the message before " at line ..."
  } cases[] = {
      {"{" + ts + R"(,"level":"INFO","category":"system","action":"info","message":"m"})",
       "unknown variant `INFO`, expected one of `debug`, `info`, `warn`, `error`, `off`"},
      {"{" + ts + R"(,"level":"info","category":"System","action":"info","message":"m"})",
       "unknown variant `System`, expected one of `wallet`, `slk`, `request`, `transaction`, `system`"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"nope","message":"m"})",
       "unknown variant `nope`, expected one of `create`, `import`, `delete`, `show_seed`"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"info"})", "missing field `message`"},
      {R"({"message":"m"})", "missing field `timestamp`"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"info","message":"m","message":"n"})",
       "duplicate field `message`"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"info","message":5})",
       "invalid type: integer `5`, expected a string"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"info","message":"m","wallet_id":7})",
       "invalid type: integer `7`, expected a formatted UUID string"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"info","message":"m","slk_id":"xyz"})",
       "invalid length: expected length 32 for simple format, found 3"},
      {R"({"timestamp":"yesterday","level":"info","category":"system","action":"info","message":"m"})",
       "input contains invalid characters"},
      {R"({"timestamp":17,"level":"info","category":"system","action":"info","message":"m"})",
       "invalid type: integer `17`, expected a formatted date and time string"},
      {"{" + ts + R"(,"level":"info","category":"system","action":"info","message":"m"} {})", "trailing characters"},
      {R"(["2024-03-05T07:08:09Z","info"])", "invalid length 2, expected struct LogEntry with 17 elements"},
      {"\"text\"", "invalid type: string \"text\", expected struct LogEntry"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto e = read_log_entry(c.line);
    ASSERT_FALSE(e) << c.line;
    // rfind() with position 0 can match at the start of the string and nowhere else, so this is a
    // prefix test. The column that follows differs from row to row and is not compared.
    EXPECT_EQ(e.error().rfind(c.starts, 0), 0u) << c.line << "\n -> " << e.error();
    EXPECT_NE(e.error().find(" at line 1 column "), std::string::npos) << e.error();
  }
}
