// The one-line text field.
#include <gtest/gtest.h>

#include "tui/term/input.hpp"

namespace zazu_term {
namespace {

TEST(TextInput, EditingKeys) {
  TextInput in;
  for (char32_t c : {U'h', U'e', U'l', U'l', U'o'}) in.handle(KeyEvent::character(c));
  EXPECT_EQ(in.value(), "hello");
  EXPECT_EQ(in.cursor(), 5u);
  in.handle(KeyEvent::named(KeyCode::Left));
  in.handle(KeyEvent::named(KeyCode::Left));
  in.handle(KeyEvent::character(U'\u00e9'));
  EXPECT_EQ(in.value(), "hel\xc3\xa9lo");
  in.handle(KeyEvent::named(KeyCode::Backspace));
  EXPECT_EQ(in.value(), "hello");
  in.handle(KeyEvent::named(KeyCode::Delete));
  EXPECT_EQ(in.value(), "helo");
  in.handle(KeyEvent::named(KeyCode::Home));
  in.handle(KeyEvent::named(KeyCode::Backspace));
  EXPECT_EQ(in.value(), "helo");
  in.handle(KeyEvent::named(KeyCode::End));
  in.handle(KeyEvent::character(U' '));
  in.handle(KeyEvent::character(U'x'));
  in.handle(KeyEvent::character(U'w', kControl));
  EXPECT_EQ(in.value(), "helo ");
  in.handle(KeyEvent::character(U'u', kControl));
  EXPECT_EQ(in.value(), "");
  // Control and Alt combinations other than the editing ones are not typed.
  EXPECT_FALSE(in.handle(KeyEvent::character(U'p', kControl)));
  EXPECT_FALSE(in.handle(KeyEvent::character(U'x', kAlt)));
  EXPECT_FALSE(in.handle(KeyEvent::named(KeyCode::Enter)));
  EXPECT_EQ(in.value(), "");
  // Control characters never enter the value.
  in.insert_text("a\x1b[31mb\tc");
  EXPECT_EQ(in.value(), "a[31mbc");
}

TEST(TextInput, CursorColumnAndScroll) {
  TextInput in(std::string("\xe6\x97\xa5\xe6\x9c\xac" "abc"));  // 2 wide + 3 narrow = 7 columns
  EXPECT_EQ(in.cursor(), 5u);
  EXPECT_EQ(in.visual_cursor(), 7u);
  EXPECT_EQ(in.visual_scroll(10), 0u);
  EXPECT_EQ(in.visual_scroll(7), 0u);
  EXPECT_EQ(in.visual_scroll(6), 2u);  // the shortest prefix at least 1 column wide is 2 wide
  EXPECT_EQ(in.visual_scroll(3), 4u);
  in.handle(KeyEvent::named(KeyCode::Home));
  EXPECT_EQ(in.visual_cursor(), 0u);
  EXPECT_EQ(in.visual_scroll(1), 0u);
}

}  // namespace
}  // namespace zazu_term
