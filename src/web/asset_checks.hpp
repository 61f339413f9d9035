#pragma once
// What the build checks of the page files against the program's own tables:
// embed_assets.cmake asserts each check named in pages.cmake on the bytes of
// its file, so a page that must carry something the daemon knows (a key's
// permission flags) fails the build until it does.
#include <cstddef>
#include <string_view>

#include "core/slk.hpp"
#include "proto/events.hpp"

namespace zazu_web::asset_checks {

// The key form's request body names every permission flag ("can_send: ...").
constexpr bool key_form_sends_every_permission(const unsigned char* text, std::size_t size) {
  return zazu_core::slk::names_every_permission(text, size, ":");
}

// The key page shows every permission flag ("p.can_send").
constexpr bool key_page_shows_every_permission(const unsigned char* text, std::size_t size) {
  return zazu_core::slk::names_every_permission(text, size);
}

// The text from the first `begin` on to the first `end` after it (none:
// empty), for a check of one part of a file.
struct Part {
  const unsigned char* text = nullptr;
  std::size_t size = 0;
};
constexpr Part part_between(const unsigned char* text, std::size_t size, std::string_view begin, std::string_view end) {
  const auto at = [&](std::size_t from, std::string_view what) {
    for (std::size_t i = from; i + what.size() <= size; ++i) {
      bool same = true;
      for (std::size_t j = 0; same && j < what.size(); ++j) same = text[i + j] == static_cast<unsigned char>(what[j]);
      if (same) return i;
    }
    return size;
  };
  const std::size_t from = at(0, begin);
  if (from == size) return {};
  const std::size_t to = at(from + begin.size(), end);
  return {text + from, to - from};
}

// The agent page's key list names every permission flag in its table of
// words ("can_send: 'send'").
constexpr bool agent_page_names_every_permission(const unsigned char* text, std::size_t size) {
  const Part words = part_between(text, size, "const PERMISSION_WORDS = {", "};");
  return zazu_core::slk::names_every_permission(words.text, words.size, ":");
}

// The stream's list of event names (`const EVENT_NAMES = [...]`) holds the
// daemon's events' names, each once, and nothing else: a tab (or the shared
// worker) listens only for the names listed, so an event left out would
// reach no tab.
constexpr bool lists_every_daemon_event(const unsigned char* text, std::size_t size) {
  const Part list = part_between(text, size, "const EVENT_NAMES = [", "];");
  if (!list.text) return false;
  std::size_t quotes = 0;
  for (std::size_t i = 0; i < list.size; ++i) quotes += list.text[i] == '\'';
  if (quotes != 2 * zazu_proto::kEventNames.size()) return false;
  for (std::string_view name : zazu_proto::kEventNames) {
    bool found = false;
    for (std::size_t i = 0; !found && i + name.size() + 2 <= list.size; ++i) {
      if (list.text[i] != '\'' || list.text[i + name.size() + 1] != '\'') continue;
      bool same = true;
      for (std::size_t j = 0; same && j < name.size(); ++j)
        same = list.text[i + 1 + j] == static_cast<unsigned char>(name[j]);
      found = same;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace zazu_web::asset_checks
