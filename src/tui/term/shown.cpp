#include "tui/term/shown.hpp"

#include <algorithm>

namespace zazu_term {

std::uint64_t frame_written(ShownFrames& f) {
  ++f.written;
  if (f.answers == ShownFrames::Answers::Never) f.shown = f.written;
  return f.written;
}

void want_known(ShownFrames& f, std::uint64_t frame) { f.wanted = std::max(f.wanted, frame); }

bool query_due(const ShownFrames& f, ShownFrames::Clock::time_point now) {
  if (f.answers == ShownFrames::Answers::Never || f.wanted <= f.shown) return false;
  if (f.asked.empty()) return true;
  // Asked again only of a terminal known to answer, about a frame the
  // queries on their way do not cover, or once the newest of them has gone
  // unanswered a while.
  if (f.answers != ShownFrames::Answers::Yes || f.asked.size() >= kMostAsked) return false;
  return now - f.last_asked >= kAskAgainAfter;
}

void query_written(ShownFrames& f, ShownFrames::Clock::time_point now) {
  f.asked.push_back(f.written);
  f.last_asked = now;
  if (f.answers == ShownFrames::Answers::NotYet && !f.first_asked) f.first_asked = now;
}

bool answered(ShownFrames& f) {
  f.answers = ShownFrames::Answers::Yes;
  f.first_asked.reset();
  if (f.asked.empty()) return false;  // nothing asked: not ours to count
  const std::uint64_t was = f.shown;
  f.shown = std::max(f.shown, f.asked.front());
  f.asked.pop_front();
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
  f.asked.clear();
  f.first_asked.reset();
}

}  // namespace zazu_term
