// Which frames the terminal has shown: one query on its way at a time, its
// answer covering every frame written before it, and a terminal that never
// answers counted from the write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tui/term/shown.hpp"

namespace zazu_term {
namespace {

using namespace std::chrono_literals;
using Clock = ShownFrames::Clock;

// One step of the loop: a frame written (wanted known or not), a query
// written if one is due, an answer read, time passing.
struct Step {
  // Ask and NoAsk also check the state: the first requires a query to be due before it is written,
  // the second requires that none is. Suspend drops the queries still waiting for an answer.
  enum Kind { Frame, WantedFrame, Ask, NoAsk, Answer, Wait, Suspend } kind;
  // Read for Wait steps alone; the other kinds take no time.
  std::chrono::milliseconds wait{0};
};

struct Expect {
  // The number of the newest frame counted as shown. Frames count from 1, so 0 means none yet.
  std::uint64_t shown;
  // Checked at the time reached after the last step, so a trailing Wait can make a query due.
  bool query_due;
  // Never is not final: a late answer after 2.1 s still turns it into Yes.
  ShownFrames::Answers answers;
};

// In the lost answer rows, frame 2 is asked about, frame 3 is written, and a second query goes out
// after 2.1 s. Answers carry nothing that names their query, so the first to arrive is matched
// with the older query and shows frame 2; only another one shows frame 3. Counting too few frames
// is the careful side of that doubt.
TEST(ShownFrames, AnAnswerShowsWhatWasWrittenBeforeItsQuery) {
  // The clock is read once and then moved by hand, so waits of many seconds cost no real time and
  // the limits near 2 s do not depend on the speed of the machine.
  const auto t0 = Clock::now();
  struct Case {
    std::string name;
    std::vector<Step> steps;
    Expect expect;
  };
  // In the row with the limit of 8, eight queries, the first one for frame 2 included, go out with
  // 2 s of silence after each. The ninth is no longer due, and frame 2 stays uncounted because
  // this terminal has answered before.
  const std::vector<Case> cases = {
      {"a frame whose showing is wanted asks", {{Step::WantedFrame}}, {0, true, ShownFrames::Answers::NotYet}},
      {"a frame nobody needs asks nothing", {{Step::Frame}}, {0, false, ShownFrames::Answers::NotYet}},
      {"the answer covers the frames before the query",
       {{Step::WantedFrame}, {Step::Frame}, {Step::Ask}, {Step::Answer}},
       {2, false, ShownFrames::Answers::Yes}},
      {"frames written after the query are not covered by its answer",
       {{Step::WantedFrame}, {Step::Ask}, {Step::WantedFrame}, {Step::Frame}},
       {0, false, ShownFrames::Answers::NotYet}},
      {"one query at a time: the next is due once the answer is in",
       {{Step::WantedFrame}, {Step::Ask}, {Step::WantedFrame}, {Step::Answer}},
       {1, true, ShownFrames::Answers::Yes}},
      {"the second answer covers the frame the first did not",
       {{Step::WantedFrame}, {Step::Ask}, {Step::WantedFrame}, {Step::Answer}, {Step::Ask}, {Step::Answer}},
       {2, false, ShownFrames::Answers::Yes}},
      {"an answer nobody asked for covers nothing",
       {{Step::WantedFrame}, {Step::Answer}},
       {0, true, ShownFrames::Answers::Yes}},
      {"no answer within 2 s: what is written counts as shown",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Wait, 2100ms}, {Step::WantedFrame}},
       {2, false, ShownFrames::Answers::Never}},
      {"an answer slower than 1.9 s is waited for",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Wait, 1900ms}, {Step::WantedFrame}},
       {0, false, ShownFrames::Answers::NotYet}},
      {"a terminal that answered is waited for however long it takes, and asked again meanwhile",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Answer}, {Step::WantedFrame}, {Step::Ask}, {Step::Wait, 5000ms}},
       {1, true, ShownFrames::Answers::Yes}},
      {"asked again at most 8 times while no answer comes",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Answer}, {Step::WantedFrame}, {Step::Ask}, {Step::Wait, 2000ms},
        {Step::Ask}, {Step::Wait, 2000ms}, {Step::Ask}, {Step::Wait, 2000ms}, {Step::Ask}, {Step::Wait, 2000ms},
        {Step::Ask}, {Step::Wait, 2000ms}, {Step::Ask}, {Step::Wait, 2000ms}, {Step::Ask}, {Step::Wait, 2000ms},
        {Step::Ask}, {Step::Wait, 2000ms}},
       {1, false, ShownFrames::Answers::Yes}},
      {"a late first answer: it answers after all, and is asked again",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Wait, 2100ms}, {Step::WantedFrame}, {Step::Answer},
        {Step::WantedFrame}},
       {2, true, ShownFrames::Answers::Yes}},
      {"an answer lost on the way: asked again 2 s later, and the next answer is taken for the query before",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Answer}, {Step::WantedFrame}, {Step::Ask}, {Step::WantedFrame},
        {Step::Wait, 1900ms}, {Step::NoAsk}, {Step::Wait, 200ms}, {Step::Ask}, {Step::Answer}},
       {2, false, ShownFrames::Answers::Yes}},
      {"after a lost answer, the one after it covers the newest frame",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Answer}, {Step::WantedFrame}, {Step::Ask}, {Step::WantedFrame},
        {Step::Wait, 2100ms}, {Step::Ask}, {Step::Answer}, {Step::Answer}},
       {3, false, ShownFrames::Answers::Yes}},
      {"a terminal not known to answer yet is not asked again",
       {{Step::WantedFrame}, {Step::Ask}, {Step::WantedFrame}, {Step::Wait, 1900ms}},
       {0, false, ShownFrames::Answers::NotYet}},
      {"given back and taken again: the query before is not answered",
       {{Step::WantedFrame}, {Step::Ask}, {Step::Suspend}, {Step::WantedFrame}},
       {0, true, ShownFrames::Answers::NotYet}},
  };
  for (const auto& c : cases) {
    // An ASSERT inside the steps ends the whole test at once, and this puts the name of the row
    // into its message.
    SCOPED_TRACE(c.name);
    ShownFrames f;
    auto now = t0;
    for (const auto& s : c.steps) {
      switch (s.kind) {
        case Step::Frame: frame_written(f); break;
        // frame_written returns the number of the new frame, which is passed on as the one whose
        // showing matters. A plain Frame step drops it, so no query becomes due for it.
        case Step::WantedFrame: want_known(f, frame_written(f)); break;
        case Step::Ask:
          // Checked before query_written, so a row cannot send a query the real rules would hold
          // back, for example a second one while the first is fresh.
          ASSERT_TRUE(query_due(f, now));
          query_written(f, now);
          break;
        case Step::NoAsk: ASSERT_FALSE(query_due(f, now)); break;
        // With no query on its way, an answer still proves that the terminal replies, but shows no
        // frame: that row expects Yes with 0 shown.
        case Step::Answer: answered(f); break;
        case Step::Wait: now += s.wait; break;
        // After this a new wanted frame is due for a query at once, instead of waiting behind one
        // whose answer will not come.
        case Step::Suspend: queries_lost(f); break;
      }
      // Runs after every step with the current time, so silence is noticed right after a Wait. In
      // the row with 2.1 s of silence, frame 2 is written after that point and still has to count
      // as shown by the end.
      found_silent(f, now);
    }
    EXPECT_EQ(f.shown, c.expect.shown);
    EXPECT_EQ(query_due(f, now), c.expect.query_due);
    EXPECT_EQ(f.answers, c.expect.answers);
  }
}

}  // namespace
}  // namespace zazu_term
