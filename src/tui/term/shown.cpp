#include "tui/term/shown.hpp"

#include <algorithm>

namespace zazu_term {

std::uint64_t frame_written(ShownFrames& f, bool want) {
  ++f.written;
  if (want) f.wanted = f.written;
  if (f.answers == ShownFrames::Answers::Never) f.shown = f.written;
  return f.written;
}

bool query_due(const ShownFrames& f) {
  return f.answers != ShownFrames::Answers::Never && !f.asked && f.wanted > f.shown;
}

void query_written(ShownFrames& f, ShownFrames::Clock::time_point now) {
  f.asked = f.written;
  if (f.answers == ShownFrames::Answers::NotYet && !f.first_asked) f.first_asked = now;
}

bool answered(ShownFrames& f) {
  f.answers = ShownFrames::Answers::Yes;
  f.first_asked.reset();
  if (!f.asked) return false;  // nothing asked: not ours to count
  const std::uint64_t was = f.shown;
  f.shown = std::max(f.shown, *f.asked);
  f.asked.reset();
  return f.shown > was;
}

bool found_silent(ShownFrames& f, ShownFrames::Clock::time_point now) {
  if (f.answers != ShownFrames::Answers::NotYet || !f.first_asked || now - *f.first_asked < kSilentAfter) return false;
  f.answers = ShownFrames::Answers::Never;
  f.first_asked.reset();
  f.shown = f.written;
  return true;
}

void queries_lost(ShownFrames& f) {
  f.asked.reset();
  f.first_asked.reset();
}

}  // namespace zazu_term
