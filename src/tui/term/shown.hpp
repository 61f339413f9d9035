#pragma once
// Which of the frames written the terminal has shown. A frame is on the
// screen once the terminal has processed its bytes, which can be long after
// they were written (a slow link, a terminal stopped a while). A terminal
// answers a device-attributes query only after it has processed everything
// written before the query, and its answer comes among the keys, in the
// order they were typed: a key read before the answer was typed before the
// terminal showed the frames the query follows.
//
// A frame whose showing is to be known is asked about after it is written,
// unless a query is already on its way: then once that one is answered, or
// when it has gone `kAskAgainAfter` without an answer (so that an answer
// lost on the way holds nothing up for good). Answers are taken in the
// order the queries went, each telling that the frames written before its
// query are shown; should one be lost, the later ones are taken for the
// queries before theirs, which tells of fewer frames than were shown, never
// of more. A terminal that has not answered its first query `kSilentAfter`
// after it was written is taken for one that never answers: from then on a
// frame counts as shown once it is written, until an answer comes after
// all.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace zazu_term {

inline constexpr std::chrono::milliseconds kSilentAfter{2000};
inline constexpr std::chrono::milliseconds kAskAgainAfter{2000};
// Queries on their way at the most (a terminal that stopped answering is
// not flooded).
inline constexpr std::size_t kMostAsked = 8;

struct ShownFrames {
  using Clock = std::chrono::steady_clock;
  enum class Answers : std::uint8_t { NotYet, Yes, Never };
  // Frames are numbered from 1 as they are written.
  std::uint64_t written = 0;
  // The newest frame the terminal is known to have shown.
  std::uint64_t shown = 0;
  // The newest frame whose showing is to be known.
  std::uint64_t wanted = 0;
  // The queries on their way, oldest first: each written after that frame.
  std::deque<std::uint64_t> asked;
  // When the newest of them was written.
  Clock::time_point last_asked{};
  Answers answers = Answers::NotYet;
  // When the first query not answered yet was written (while answers are
  // not known yet).
  std::optional<Clock::time_point> first_asked;
};

// A frame was written: its number. (A terminal that never answers has
// shown it now.)
std::uint64_t frame_written(ShownFrames& f);
// The showing of the written frame numbered `frame` is to be known.
void want_known(ShownFrames& f, std::uint64_t frame);
// Whether a query is to be written at `now`; `query_written` once it is.
bool query_due(const ShownFrames& f, ShownFrames::Clock::time_point now);
void query_written(ShownFrames& f, ShownFrames::Clock::time_point now);
// The terminal answered a query. Whether that told of frames not known to
// be shown before.
bool answered(ShownFrames& f);
// Whether the terminal was found, at `now`, not to answer (true once): every
// frame written counts as shown from now.
bool found_silent(ShownFrames& f, ShownFrames::Clock::time_point now);
// The terminal was given back and taken again (suspended and continued):
// what it was asked before is not answered.
void queries_lost(ShownFrames& f);

}  // namespace zazu_term
