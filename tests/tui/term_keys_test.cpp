// Key decoder: byte sequences as a terminal sends them, and the events they
// decode to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/keys.hpp"

namespace zazu_term {
namespace {

// Turns decoded terminal input into short strings, so that expected events can be written as plain
// text in tables. Byte chunks go into one decoder, which is emptied after each chunk and, if
// asked, flushed at the end; every event that comes out is described and collected in order. One
// table feeds whole sequences with the flush, the other feeds split ones without it, so that what
// completes a sequence and what merely gives up on one are tested apart. Mouse and attribute
// events keep only their kind, not their contents.
std::string describe(const Event& e) {
  switch (e.type) {
    case Event::Type::Paste: return "paste(" + e.paste + ")";
    case Event::Type::FocusGained: return "focus+";
    case Event::Type::FocusLost: return "focus-";
    case Event::Type::Mouse: return "mouse";
    case Event::Type::Attributes: return "attributes";
    case Event::Type::Key: break;
  }
  // Modifier prefixes have a fixed order, control, alt, shift, which the tables must follow. The
  // parameter 8 in ESC[1;8B is 1 plus the bits 1 + 2 + 4, so it reads C-A-S-Down.
  std::string s;
  if (e.key.modifiers & kControl) s += "C-";
  if (e.key.modifiers & kAlt) s += "A-";
  if (e.key.modifiers & kShift) s += "S-";
  // Indexed by the numeric value of KeyCode, so the order must match that enum. The first two
  // entries only hold their places, since both codes are handled before the lookup.
  static const char* kNames[] = {"char", "F", "Backspace", "Enter", "Left", "Right", "Up", "Down", "Home", "End",
                                 "PageUp", "PageDown", "Tab", "BackTab", "Delete", "Insert", "Esc", "Null"};
  if (e.key.code == KeyCode::Char) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(e.key.ch));
    // Space and control characters are written as code points to stay visible in a failure
    // message; a space reads U+0020.
    s += e.key.ch < 0x80 && e.key.ch > 0x20 ? std::string(1, static_cast<char>(e.key.ch)) : std::string(buf);
  } else if (e.key.code == KeyCode::F) {
    s += "F" + std::to_string(e.key.f);
  } else {
    s += kNames[static_cast<int>(e.key.code)];
  }
  // A plain press gets no suffix, so most rows need not mention the kind.
  if (e.key.kind == KeyEventKind::Release) s += "(release)";
  if (e.key.kind == KeyEventKind::Repeat) s += "(repeat)";
  return s;
}

// The decoder lives across all chunks, which lets a sequence begin in one and end in the next.
// Events are drained after each chunk, as a reader would do between two reads.
std::vector<std::string> decode_all(const std::vector<std::string>& chunks, bool flush_at_end = true) {
  Decoder d;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    d.feed(c);
    while (auto e = d.next()) out.push_back(describe(*e));
  }
  // Flushing makes the decoder settle for what it has: a lone ESC becomes Esc, and the unfinished
  // ESC[1; becomes A-[, 1 and ;. Without it, such bytes give no event here.
  if (flush_at_end)
    while (auto e = d.next(true)) out.push_back(describe(*e));
  return out;
}

struct Case {
  // A NUL byte needs the constructor with a length, or the string would end before it. A literal
  // is split after \xff because the a that follows would be read as another hex digit.
  std::string bytes;
  std::vector<std::string> events;
};

// Bad input must not swallow good input: a stray \xff vanishes but the a behind it arrives, and a
// broken \xc3 still lets the ( through. A complete but unknown sequence such as ESC[99x gives no
// event at all.
TEST(KeyDecoder, ByteSequencesToEvents) {
  const std::vector<Case> cases = {
      {"a", {"a"}},
      {"A", {"A"}},
      {"?", {"?"}},
      {" ", {"U+0020"}},
      {"\r", {"Enter"}},
      {"\t", {"Tab"}},
      {"\x7f", {"Backspace"}},
      {"\x08", {"Backspace"}},
      {"\n", {"C-j"}},
      {"\x01", {"C-a"}},
      {"\x02", {"C-b"}},
      {"\x10", {"C-p"}},
      {"\x16", {"C-v"}},
      {std::string("\0", 1), {"C-U+0020"}},
      {"\x1c", {"C-4"}},
      {"\x1f", {"C-7"}},
      {"\x1b", {"Esc"}},
      {"\x1b\x1b", {"Esc", "Esc"}},
      {"\x1bx", {"A-x"}},
      {"\x1b\x01", {"C-A-a"}},
      {"\x1b\r", {"A-Enter"}},
      {"\x1b[A", {"Up"}},
      {"\x1b[B", {"Down"}},
      {"\x1b[C", {"Right"}},
      {"\x1b[D", {"Left"}},
      {"\x1b[1;5A", {"C-Up"}},
      {"\x1b[1;2D", {"S-Left"}},
      {"\x1b[1;3C", {"A-Right"}},
      {"\x1b[1;8B", {"C-A-S-Down"}},
      {"\x1bOA", {"Up"}},
      {"\x1bOH", {"Home"}},
      {"\x1bOP", {"F1"}},
      {"\x1bOS", {"F4"}},
      {"\x1b[1;5P", {"C-F1"}},
      {"\x1b[15~", {"F5"}},
      {"\x1b[17~", {"F6"}},
      {"\x1b[24~", {"F12"}},
      {"\x1b[24;2~", {"S-F12"}},
      {"\x1b[H", {"Home"}},
      {"\x1b[F", {"End"}},
      {"\x1b[1~", {"Home"}},
      {"\x1b[4~", {"End"}},
      {"\x1b[7~", {"Home"}},
      {"\x1b[8~", {"End"}},
      {"\x1b[2~", {"Insert"}},
      {"\x1b[3~", {"Delete"}},
      {"\x1b[3;5~", {"C-Delete"}},
      {"\x1b[5~", {"PageUp"}},
      {"\x1b[6~", {"PageDown"}},
      {"\x1b[Z", {"S-BackTab"}},
      {"\xc3\xa9", {"U+00E9"}},
      {"\xef\xbd\xb1", {"U+FF71"}},
      {"\xf0\x9f\x98\x80", {"U+1F600"}},
      {"\x1b\xc3\xa9", {"A-U+00E9"}},
      {"\x1b[27;5;109~", {"C-m"}},
      {"\x1b[109;5u", {"C-m"}},
      {"\x1b[97;5:3u", {"C-a(release)"}},
      {"\x1b[97;1:2u", {"a(repeat)"}},
      {"\x1b[200~hello\nworld\x1b[201~", {"paste(hello\nworld)"}},
      {"\x1b[200~\x1b[A\x1b[201~q", {"paste(\x1b[A)", "q"}},
      {"\x1b[I", {"focus+"}},
      {"\x1b[O", {"focus-"}},
      {"\x1b[<0;10;5M", {"mouse"}},
      {"\x1b[99x", {}},
      // A device-attributes answer, in its place among the keys.
      {"\x1b[?1;2c" "a", {"attributes", "a"}},
      {"y\x1b[?62;22;52c" "y", {"y", "attributes", "y"}},
      {"\x1b[?6c", {"attributes"}},
      {"\xff" "a", {"a"}},
      {"\xc3(", {"("}},
      {"ab\x1b[A\r", {"a", "b", "Up", "Enter"}},
      {"\x1bO", {"A-O"}},
      {"\x1b[1;", {"A-[", "1", ";"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all({c.bytes}), c.events) << "bytes: " << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, SequencesSplitAcrossReadsWaitForTheirRest) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"\x1b", "[A"}, {"Up"}},
      {{"\x1b[1;", "5A"}, {"C-Up"}},
      {{"\x1b[?1", ";2c", "y"}, {"attributes", "y"}},
      {{"\xe6", "\x97\xa5"}, {"U+65E5"}},
      {{"\x1b[200~par", "tial\x1b[2", "01~"}, {"paste(partial)"}},
      {{"\x1bO", "B"}, {"Down"}},
  };
  // No flush here, so each event has to come from the completed sequence itself. The paste row
  // also cuts the end marker in two, and no part of that marker may show up in the pasted text.
  for (const auto& [chunks, events] : cases) EXPECT_EQ(decode_all(chunks, false), events);
  // Without more bytes a lone ESC stays pending until flushed.
  Decoder d;
  d.feed("\x1b");
  EXPECT_FALSE(d.next().has_value());
  EXPECT_TRUE(d.pending());
  auto e = d.next(true);
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "Esc");
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, ReportableKeys) {
  // Ctrl+m is the Enter byte, Ctrl+i the Tab byte, Ctrl+h and Ctrl+[ are
  // Backspace and Escape: no program sees them as such.
  EXPECT_FALSE(reportable(KeyEvent::character(U'm', kControl)));
  // The capital letter is refused too, as control codes do not tell the cases apart.
  EXPECT_FALSE(reportable(KeyEvent::character(U'M', kControl)));
  EXPECT_FALSE(reportable(KeyEvent::character(U'i', kControl)));
  EXPECT_FALSE(reportable(KeyEvent::character(U'h', kControl)));
  EXPECT_FALSE(reportable(KeyEvent::character(U'[', kControl)));
  // Ctrl+j stays reportable although it is the line feed byte, because Enter arrives as a carriage
  // return and the decoder reports \n as C-j.
  for (char32_t c : {U'b', U'p', U'v', U'j', U'a'}) EXPECT_TRUE(reportable(KeyEvent::character(c, kControl)));
  EXPECT_TRUE(reportable(KeyEvent::character(U'm')));
  EXPECT_TRUE(reportable(KeyEvent::named(KeyCode::Enter)));
}

}  // namespace
}  // namespace zazu_term
