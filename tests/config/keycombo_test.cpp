/*
 * Checks key combos in both directions between text and value, and against key events. Text goes
 * through from_str to a KeyCombo and back through to_string, which prints one canonical form;
 * from_event builds a combo from an event, and matches decides whether an event triggers a combo.
 * The rules differ between these: parsing limits function keys to F1 to F12 while from_event does
 * not, and matches is looser about Shift and case than equality is. Most tests are tables with one
 * row per case.
 */
#include <gtest/gtest.h>

#include "config/keycombo.hpp"

using namespace zazu_config;

namespace {

// The flags come in the order Ctrl, Alt, Shift, so true, false, true means Ctrl+Shift.
KeyCombo combo(Key key, bool ctrl = false, bool alt = false, bool shift = false) { return {key, ctrl, alt, shift}; }
Key ch(char32_t c) { return Key::character(c); }
Key named(KeyKind k) { return Key::named(k); }

}  // namespace

TEST(KeyCombo, ParsesAndPrints) {
  struct Row {
    std::string text;
    KeyCombo want;
    std::string printed;
  };
  // Modifiers may come in any order and case and may repeat, but print once each as Ctrl, Alt,
  // Shift. Key names ignore case, while a single character keeps its own: "f" and "F" are two
  // characters, not function keys. Space is a character key that prints by name, and "F01" reads
  // as 1.
  const Row rows[] = {
      {"Ctrl+v", combo(ch('v'), true), "Ctrl+v"},
      {"control+v", combo(ch('v'), true), "Ctrl+v"},
      {"Ctrl+V", combo(ch('V'), true), "Ctrl+V"},
      {" Ctrl + Shift + Tab ", combo(named(KeyKind::Tab), true, false, true), "Ctrl+Shift+Tab"},
      {"tab+SHIFT+ctrl", combo(named(KeyKind::Tab), true, false, true), "Ctrl+Shift+Tab"},
      {"Shift+Alt+Ctrl+x", combo(ch('x'), true, true, true), "Ctrl+Alt+Shift+x"},
      {"Ctrl+Ctrl+x", combo(ch('x'), true), "Ctrl+x"},
      {"Space", combo(ch(' ')), "Space"},
      {"SPACE", combo(ch(' ')), "Space"},
      {"Ctrl+Space", combo(ch(' '), true), "Ctrl+Space"},
      {"F1", combo(Key::function(1)), "F1"},
      {"f12", combo(Key::function(12)), "F12"},
      {"F01", combo(Key::function(1)), "F1"},
      {"Alt+F5", combo(Key::function(5), false, true), "Alt+F5"},
      {"f", combo(ch('f')), "f"},
      {"F", combo(ch('F')), "F"},
      {"Return", combo(named(KeyKind::Enter)), "Enter"},
      {"enter", combo(named(KeyKind::Enter)), "Enter"},
      {"esc", combo(named(KeyKind::Escape)), "Escape"},
      {"ESCAPE", combo(named(KeyKind::Escape)), "Escape"},
      {"bs", combo(named(KeyKind::Backspace)), "Backspace"},
      {"backspace", combo(named(KeyKind::Backspace)), "Backspace"},
      {"up", combo(named(KeyKind::Up)), "Up"},
      {"Down", combo(named(KeyKind::Down)), "Down"},
      {"left", combo(named(KeyKind::Left)), "Left"},
      {"right", combo(named(KeyKind::Right)), "Right"},
      {"home", combo(named(KeyKind::Home)), "Home"},
      {"END", combo(named(KeyKind::End)), "End"},
      {"pgup", combo(named(KeyKind::PageUp)), "PageUp"},
      {"PageUp", combo(named(KeyKind::PageUp)), "PageUp"},
      {"pgdn", combo(named(KeyKind::PageDown)), "PageDown"},
      {"pagedown", combo(named(KeyKind::PageDown)), "PageDown"},
      {"del", combo(named(KeyKind::Delete)), "Delete"},
      {"Delete", combo(named(KeyKind::Delete)), "Delete"},
      {"ins", combo(named(KeyKind::Insert)), "Insert"},
      {"insert", combo(named(KeyKind::Insert)), "Insert"},
      {"q", combo(ch('q')), "q"},
      {"?", combo(ch('?')), "?"},
      {"Shift+X", combo(ch('X'), false, false, true), "Shift+X"},
      {"x+shift", combo(ch('x'), false, false, true), "Shift+x"},
      {"é", combo(ch(U'é')), "é"},
      // U+3000 IDEOGRAPHIC SPACE and U+00A0 are White_Space and trimmed.
      {"\u3000Ctrl\u00a0+\tq\u3000", combo(ch('q'), true), "Ctrl+q"},
      // Full lower-casing: U+212A KELVIN SIGN lower-cases to k.
      {"BAC\u212ASPACE", combo(named(KeyKind::Backspace)), "Backspace"},
      {"\u212A", combo(ch(U'\u212A')), "\u212A"},
  };
  for (const auto& row : rows) {
    auto got = KeyCombo::from_str(row.text);
    // Stops the test on a failed parse, since the checks below read the value.
    ASSERT_TRUE(got) << row.text << ": " << got.error();
    EXPECT_EQ(*got, row.want) << row.text;
    EXPECT_EQ(to_string(*got), row.printed) << row.text;
  }
}

TEST(KeyCombo, ParseRefusals) {
  // Parts are counted before they are looked up, so "Cmd+c" reports multiple keys rather than an
  // unknown one, and "+" counts as two empty keys. "Ctrl+" leaves one empty key, which is unknown.
  // The multiple-keys message repeats the text untrimmed, while the unknown-key message gives the
  // trimmed part: "Ctrl+  xy " names just "xy".
  const std::pair<std::string, std::string> rows[] = {
      {"", "empty key combo"},
      {"Ctrl", "no key specified"},
      {"Ctrl+Shift", "no key specified"},
      {"Ctrl+", "unknown key: "},
      {"a+b", "multiple keys specified: a+b"},
      {"+", "multiple keys specified: +"},
      {"Cmd+c", "multiple keys specified: Cmd+c"},
      {" a + b ", "multiple keys specified:  a + b "},
      {"Ctrl+foo", "unknown key: foo"},
      {"F0", "unknown key: F0"},
      {"F13", "unknown key: F13"},
      {"F256", "unknown key: F256"},
      {"F+5", "multiple keys specified: F+5"},
      {"f1x", "unknown key: f1x"},
      {" ", "unknown key: "},
      {"Ctrl+  xy ", "unknown key: xy"},
  };
  for (const auto& [text, message] : rows) {
    auto got = KeyCombo::from_str(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), message) << text;
  }
}

// Printing and then parsing must give back an equal combo for each of the 21 keys under all eight
// modifier sets.
TEST(KeyCombo, RoundTripsExceptDocumentedForms) {
  std::vector<KeyCombo> all;
  const Key keys[] = {ch('a'), ch('Z'), ch('?'), ch(' '), ch(U'é'), Key::function(1), Key::function(12),
                      named(KeyKind::Enter), named(KeyKind::Escape), named(KeyKind::Backspace), named(KeyKind::Tab),
                      named(KeyKind::Up), named(KeyKind::Down), named(KeyKind::Left), named(KeyKind::Right),
                      named(KeyKind::Home), named(KeyKind::End), named(KeyKind::PageUp), named(KeyKind::PageDown),
                      named(KeyKind::Delete), named(KeyKind::Insert)};
  for (const Key& k : keys) {
    for (int m = 0; m < 8; ++m) {
      // The bits of m are Ctrl 1, Alt 2 and Shift 4, so m = 5 is Ctrl+Shift.
      KeyCombo c = combo(k, m & 1, m & 2, m & 4);
      auto back = KeyCombo::from_str(to_string(c));
      ASSERT_TRUE(back) << to_string(c);
      EXPECT_EQ(*back, c) << to_string(c);
    }
  }
  // The forms that do not come back.
  EXPECT_FALSE(KeyCombo::from_str(to_string(combo(ch('+')))));
  // This prints as "Ctrl++". The plus sign is also the separator, so the key itself is lost when
  // the text is split.
  EXPECT_FALSE(KeyCombo::from_str(to_string(combo(ch('+'), true))));
  // Printing has no upper bound on function keys, but parsing stops at F12.
  EXPECT_EQ(to_string(combo(Key::function(13))), "F13");
  EXPECT_FALSE(KeyCombo::from_str(to_string(combo(Key::function(13)))));
  // The tab character is a different key from the named Tab, which does come back.
  EXPECT_FALSE(KeyCombo::from_str(to_string(combo(ch('\t')))));
}

TEST(KeyCombo, FromEvent) {
  using E = KeyEvent;
  struct Row {
    KeyEvent event;
    std::optional<KeyCombo> want;
  };
  // Null, CapsLock, Media, a bare modifier and BackTab have no combo; BackTab is not turned into
  // Shift+Tab. Super and Meta are dropped, so Enter with both is plain Enter. Function key numbers
  // pass through unchecked, even 0 and 13, which from_str refuses.
  const Row rows[] = {
      {E::character('X', kModShift), combo(ch('X'), false, false, true)},
      {E::character('v', kModControl | kModAlt), combo(ch('v'), true, true)},
      {E::named(KeyCode::BackTab, kModShift), std::nullopt},
      {E::named(KeyCode::Null), std::nullopt},
      {E::named(KeyCode::CapsLock), std::nullopt},
      {E::named(KeyCode::Media), std::nullopt},
      {E::named(KeyCode::Modifier, kModControl), std::nullopt},
      {E::function(13), combo(Key::function(13))},
      {E::function(0), combo(Key::function(0))},
      {E::named(KeyCode::Tab, kModShift), combo(named(KeyKind::Tab), false, false, true)},
      {E::named(KeyCode::PageDown), combo(named(KeyKind::PageDown))},
      {E::named(KeyCode::Enter, kModSuper | kModMeta), combo(named(KeyKind::Enter))},
  };
  // Both sides are optional, so an event without a combo equals only a row that expects none.
  for (const auto& row : rows) EXPECT_EQ(KeyCombo::from_event(row.event), row.want);
  EXPECT_EQ(to_string(*KeyCombo::from_event(E::character('X', kModShift))), "Shift+X");
}

// Matching is not the same as comparing from_event's result with the combo: "X" matches a plain x
// event, though the two combos differ.
TEST(KeyCombo, Matches) {
  using E = KeyEvent;
  struct Row {
    const char* combo;
    KeyEvent event;
    bool want;
  };
  // For character keys, Shift and ASCII case are ignored on both sides, as terminals differ in how
  // they report them, but Ctrl and Alt must agree: "Ctrl+v" takes V with Ctrl and Shift, not v
  // with Ctrl and Alt. Named and function keys need Shift to agree as well. Super, Meta and Hyper
  // are ignored. Case folding stops at ASCII, so é does not match É.
  const Row rows[] = {
      {"x", E::character('x'), true},
      {"x", E::character('X'), true},
      {"x", E::character('x', kModShift), true},
      {"x", E::character('x', kModControl), false},
      {"x", E::character('x', kModAlt), false},
      {"Shift+x", E::character('x'), true},
      {"X", E::character('x'), true},
      {"Ctrl+v", E::character('v', kModControl), true},
      {"Ctrl+v", E::character('V', kModControl), true},
      {"Ctrl+v", E::character('V', kModControl | kModShift), true},
      {"Ctrl+v", E::character('v', kModControl | kModAlt), false},
      {"Tab", E::named(KeyCode::Tab, kModShift), false},
      {"Tab", E::named(KeyCode::Tab), true},
      {"Shift+Tab", E::named(KeyCode::Tab, kModShift), true},
      {"Shift+Tab", E::named(KeyCode::BackTab, kModShift), false},
      {"Shift+Tab", E::named(KeyCode::BackTab), false},
      {"F5", E::function(5, kModShift), false},
      {"F5", E::function(5), true},
      {"F5", E::function(6), false},
      {"Enter", E::named(KeyCode::Enter), true},
      {"Enter", E::named(KeyCode::Enter, kModControl), false},
      {"Enter", E::named(KeyCode::Enter, kModShift), false},
      {"Enter", E::named(KeyCode::Enter, kModSuper), true},
      {"Enter", E::named(KeyCode::Enter, kModMeta | kModHyper), true},
      {"x", E::character('x', kModSuper), true},
      {"Enter", E::named(KeyCode::Escape), false},
      {"Space", E::character(' '), true},
      {"é", E::character(U'É'), false},
      {"é", E::character(U'é'), true},
      {"q", E::named(KeyCode::Null), false},
      {"Up", E::character('u'), false},
      {"u", E::named(KeyCode::Up), false},
  };
  for (const auto& row : rows) {
    auto c = KeyCombo::from_str(row.combo);
    ASSERT_TRUE(c) << row.combo;
    // The casts print numbers: C++20 deletes the output of a char32_t to a char stream, and an
    // enum class has none of its own.
    EXPECT_EQ(c->matches(row.event), row.want) << row.combo << " code " << int(row.event.code) << " ch "
                                               << int(row.event.ch) << " mods " << int(row.event.modifiers);
  }
}
