// Client-socket lines: commands, responses, events and their framing.
#include <gtest/gtest.h>

#include "../common/strip_pos.hpp"
#include "proto/messages.hpp"

namespace {

using namespace zazu_proto;

using zazu_test::strip_pos;

// A null error means the line must read as id "c1" with an SlkList action; otherwise the message
// must match. The accepted rows show what the reader tolerates: a trailing CR LF, members in
// either order, an unknown member such as "zz", and an array holding id and action by position. A
// second value after the first is refused.
TEST(DaemonCommand, Reads) {
  struct {
    const char* line;
    const char* error;
  } rows[] = {
      {R"({"id":"c1","action":{"type":"SlkList"}})", nullptr},
      {"{\"id\":\"c1\",\"action\":{\"type\":\"SlkList\"}}\r\n", nullptr},
      {R"({"action":{"type":"SlkList"},"zz":[{}],"id":"c1"})", nullptr},
      {R"(["c1",{"type":"SlkList"}])", nullptr},
      {R"(["c1"])", "invalid length 1, expected struct DaemonCommand with 2 elements"},
      {R"(["c1",{"type":"SlkList"},3])", "trailing characters"},
      {R"({})", "missing field `id`"},
      {R"({"id":"c1"})", "missing field `action`"},
      {R"({"id":5,"action":{"type":"SlkList"}})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"c1","id":"c1","action":{"type":"SlkList"}})", "duplicate field `id`"},
      {R"("x")", "invalid type: string \"x\", expected struct DaemonCommand"},
      {R"({"id":"c1","action":{"type":"SlkList"}}{})", "trailing characters"},
      {"", "EOF while parsing a value"},
      {R"({"id":"c1","action":7})", "invalid type: integer `7`, expected adjacently tagged enum DaemonAction"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto c = read_command(r.line);
    if (!r.error) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a result that holds a value.
      ASSERT_TRUE(c) << c.error().message;
      EXPECT_EQ(c->id, "c1");
      EXPECT_TRUE(std::holds_alternative<cmd::SlkList>(c->action));
    } else {
      ASSERT_FALSE(c);
      // strip_pos takes the position off the message so that rows need not count columns; the next
      // check makes sure the position was there.
      EXPECT_EQ(strip_pos(c.error().message), r.error);
      EXPECT_NE(c.error().message.find(" at line 1 column "), std::string::npos);
    }
  }
  EXPECT_EQ(read_command("").error().message, "EOF while parsing a value at line 1 column 0");
}

// One message must be one line. The line feed inside the recipient is written as a backslash and
// an n, so the only raw line feed is the last byte. The empty id is still written.
TEST(DaemonCommand, WritesOneLine) {
  DaemonCommand c{"", cmd::WalletSend{"w", "r\nx", "1"}};
  EXPECT_EQ(command_line(c),
            "{\"id\":\"\",\"action\":{\"type\":\"WalletSend\",\"params\":{\"wallet_id\":\"w\",\"recipient\":\"r\\nx\","
            "\"amount\":\"1\"}}}\n");
  auto back = read_command(command_line(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

// Absent members are left out, but data that holds the text null counts as present: the first
// answer has no data member, the second has "data":null.
TEST(DaemonResponse, WriterRules) {
  EXPECT_EQ(write_response(DaemonResponse::ok("a")), R"({"id":"a","status":"ok"})");
  EXPECT_EQ(write_response(DaemonResponse::ok("a", zazu_json::RawJson{"null"})), R"({"id":"a","status":"ok","data":null})");
  EXPECT_EQ(write_response(DaemonResponse::ok("a", zazu_json::RawJson{R"({"a":"x","b":1})"})),
            R"({"id":"a","status":"ok","data":{"a":"x","b":1}})");
  EXPECT_EQ(write_response(DaemonResponse::failure("a", "boom")), R"({"id":"a","status":"error","error":"boom"})");
  EXPECT_EQ(write_response(DaemonResponse::password_required("a", "w-1")),
            R"({"id":"a","status":"password_required","data":{"wallet_id":"w-1"}})");
  auto bad = read_command("{");
  ASSERT_FALSE(bad);
  // invalid_command is given only the error, so the answer's id is empty. The parse message keeps
  // its position: the single brace ends at column 1.
  EXPECT_EQ(response_line(DaemonResponse::invalid_command(bad.error())),
            "{\"id\":\"\",\"status\":\"error\",\"error\":\"Invalid command: EOF while parsing an object at line 1 "
            "column 1\"}\n");
}

// The joined pieces must give the same bytes as response_line. This compares two writers with each
// other and not with fixed text, so it can include rows whose exact form is not stated: data with
// an empty text, or a response with both data and error.
TEST(DaemonResponse, PiecesMakeTheLine) {
  const DaemonResponse rows[] = {
      DaemonResponse::ok("a"),
      DaemonResponse::ok("a", zazu_json::RawJson{}),
      DaemonResponse::ok("a\"\n\u00e9", zazu_json::RawJson{R"([{"a":"x"},{"b":1}])"}),
      DaemonResponse::failure("a", "boom"),
      DaemonResponse::password_required("", "w-1"),
      DaemonResponse{"a", DaemonResponseStatus::Error, zazu_json::RawJson{"1"}, "both", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto p = response_pieces(r);
    EXPECT_EQ(p.head + std::string(p.data) + std::string(p.tail), response_line(r)) << response_line(r);
  }
  // The data text is not copied.
  const auto big = DaemonResponse::ok("l", zazu_json::RawJson{std::string(1000, '1')});
  // Equal addresses mean the piece points into the response's own text, so the response must
  // outlive its pieces and keep its data unchanged while they are in use.
  EXPECT_EQ(response_pieces(big).data.data(), big.data->text.data());
}

// Null does not survive a round trip. A null data or error reads as absent and is then left out
// when written, although the writer does put out null for a RawJson that holds it.
TEST(DaemonResponse, NullDataReadsAsAbsent) {
  auto r = read_response(R"({"id":"a","status":"ok","data":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->data);
  EXPECT_EQ(write_response(*r), R"({"id":"a","status":"ok"})");
  auto e = read_response(R"({"status":"error","error":null,"id":""})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->error);
  // An error response without text still gets one from outcome.
  EXPECT_EQ(std::get<ResponseFailed>(outcome(*e)).error, "Unknown error");
  auto p = read_response(R"({"id":"a","status":"password_required","data":{"wallet_id":"w"}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<ResponsePasswordRequired>(outcome(*p)).wallet_id, "w");
  // Absent data becomes the text null here, so ResponseOk carries JSON text even when the response
  // had none.
  EXPECT_EQ(std::get<ResponseOk>(outcome(*r)).data.text, "null");
}

TEST(DaemonResponse, DataKeepsItsText) {
  // Read as the text it was written in, whatever its shape; written back as is.
  for (const char* data : {R"({"b":[1,2.5,"x"],"a":{"c":null}})", "[]", "\"t\"", "-3", "true", R"({ "a" : 1 })"}) {
    SCOPED_TRACE(data);
    // The line is built around the data text byte for byte, so comparing the written line with it
    // catches changed spacing, as in { "a" : 1 }, or sorted members, as in b before a.
    const std::string line = std::string(R"({"id":"a","status":"ok","data":)") + data + "}";
    auto r = read_response(line);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->data);
    EXPECT_EQ(r->data->text, data);
    EXPECT_EQ(write_response(*r), line);
  }
  // Still checked as one well-formed value.
  auto bad = read_response(R"({"id":"a","status":"ok","data":{"a":}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(strip_pos(bad.error().message), "expected value");
}

// Null errors mark lines that must read. A status may be a string or an object with one known name
// and null; two names are refused. In the array form the last two elements may be missing, so four
// or five are enough. A sixth may be null or a boolean, not the number 1.
TEST(DaemonResponse, Refusals) {
  struct {
    const char* line;
    const char* error;
  } rows[] = {
      {R"({"id":"a","status":"OK"})", "unknown variant `OK`, expected one of `ok`, `error`, `password_required`"},
      {R"({"id":"a","status":{"ok":null}})", nullptr},
      {R"({"id":"a","status":5})", "expected value"},
      {R"({"id":"a","status":{"ok":null,"error":null}})", "expected value"},
      {R"({"id":"a","status":{"5":null}})", "unknown variant `5`, expected one of `ok`, `error`, `password_required`"},
      {R"({"id":"a"})", "missing field `status`"},
      {R"({"id":"a","status":"ok","error":3})", "invalid type: integer `3`, expected a string"},
      {R"(["a","ok"])", "invalid length 2, expected struct DaemonResponse with 6 elements"},
      {R"(["a","ok",null,null])", nullptr},
      {R"(["a","ok",null,null,null])", nullptr},
      {R"(["a","ok",null,null,null,1])", "invalid type: integer `1`, expected a boolean"},
      {R"(["a","error",null,"upgrading",null,true])", nullptr},
      {R"(["a","ok",null,null,null,null,1])", "trailing characters"},
      {R"(true)", "invalid type: boolean `true`, expected struct DaemonResponse"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto got = read_response(r.line);
    if (!r.error) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(strip_pos(got.error().message), r.error);
    }
  }
}

// Each event's data is its record, read and written by its table; an event
// without data carries none (an older daemon's "data":null still reads).
TEST(DaemonEvent, ReadsAndWrites) {
  // Each row is written, framed, named and read back. Data members are expected in alphabetical
  // order, not in the order the record is initialised: RequestReceived starts with its request id,
  // yet action comes first in the line. The balance 2500000000 is above the signed 32-bit limit
  // and has to survive both ways.
  struct {
    DaemonEvent event;
    const char* line;
    const char* name;
  } rows[] = {
      {event::RequestReceived{"r-1", "wallet_send", "Send 1 SOL"},
       R"({"event":"request_received","data":{"action":"wallet_send","description":"Send 1 SOL","request_id":"r-1"}})",
       "RequestReceived"},
      {event::RequestResolved{"r-1"}, R"({"event":"request_resolved","data":{"request_id":"r-1"}})", "RequestResolved"},
      {event::BalanceUpdated{"w-1", 2500000000, "2.5", "2026-12-15T16:00:00Z", false},
       R"({"event":"balance_updated","data":{"as_of":"2026-12-15T16:00:00Z","balance_lamports":2500000000,)"
       R"("balance_sol":"2.5","stale":false,"wallet_id":"w-1"}})",
       "BalanceUpdated"},
      {event::SlkChanged{"k-1"}, R"({"event":"slk_changed","data":{"id":"k-1"}})", "SlkChanged"},
      {[] {
         // Only type and topic are assigned, and the expected line has just these two, so nothing
         // left at its default is written.
         event::WcSessionEvent e;
         e.type = "SessionDeleted";
         e.topic = "t-1";
         return e;
       }(),
       R"({"event":"wc_session_event","data":{"topic":"t-1","type":"SessionDeleted"}})", "WcSessionEvent"},
      {event::AddressBookChanged{}, R"({"event":"address_book_changed"})", "AddressBookChanged"},
      {event::WalletChanged{"w-1"}, R"({"event":"wallet_changed","data":{"id":"w-1"}})", "WalletChanged"},
      {event::SettingsChanged{}, R"({"event":"settings_changed"})", "SettingsChanged"},
      {event::EventsLost{300}, R"({"event":"events_lost","data":{"count":300}})", "EventsLost"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(write_event(r.event), r.line);
    EXPECT_EQ(event_line(r.event), std::string(r.line) + "\n");
    EXPECT_EQ(display_name(r.event), r.name);
    auto back = read_event(r.line);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, r.event);
  }
  auto older = read_event(R"({"event":"address_book_changed","data":null})");
  ASSERT_TRUE(older) << older.error().message;
  EXPECT_TRUE(std::holds_alternative<event::AddressBookChanged>(*older));
}

// Null data passes for an event without a record but not for request_resolved, which needs one.
// The balance row also lacks as_of and stale, yet the error reported is the negative number.
TEST(DaemonEvent, RefusesWhatIsNotItsRecord) {
  struct {
    const char* line;
    const char* error;
  } rows[] = {
      {R"({"event":"shutdown","data":null})",
       "unknown variant `shutdown`, expected one of `request_received`, `request_resolved`, `balance_updated`, "
       "`slk_changed`, `wc_session_event`, `address_book_changed`, `wallet_changed`, `settings_changed`, `events_lost`"},
      {R"({"event":"request_resolved","data":{}})", "missing field `request_id`"},
      {R"({"event":"request_resolved","data":null})", "invalid type: null, expected struct variant DaemonEvent::request_resolved"},
      {R"({"event":"balance_updated","data":{"wallet_id":"w","balance_lamports":-1,"balance_sol":"0"}})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto got = read_event(r.line);
    ASSERT_FALSE(got);
    EXPECT_EQ(strip_pos(got.error().message), r.error);
  }
}

// A line with a status is taken as a response even if it also names an event: "shutdown" would be
// refused as an event, yet the line reads.
TEST(DaemonLine, ResponseBeforeEvent) {
  auto r = read_daemon_line(R"({"id":"x","status":"ok","event":"shutdown","data":1})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<DaemonResponse>(*r));
  auto e = read_daemon_line(R"({"event":"slk_changed","data":{"b":1,"id":"k"}})");
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<DaemonEvent>(*e));
  // The unknown member "b" is dropped on reading, so it does not come back when the event is
  // written.
  EXPECT_EQ(write_event(std::get<DaemonEvent>(*e)), R"({"event":"slk_changed","data":{"id":"k"}})");
  EXPECT_FALSE(read_daemon_line(R"({"id":"x"})"));
  EXPECT_FALSE(read_daemon_line("garbage"));
}

}  // namespace
