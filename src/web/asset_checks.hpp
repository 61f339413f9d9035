#pragma once
// What the build checks of the page files against the program's own tables:
// embed_assets.cmake asserts each check named in pages.cmake on the bytes of
// its file, so a page that must carry something the daemon knows (a key's
// permission flags) fails the build until it does.
#include <cstddef>

#include "core/slk.hpp"

namespace zazu_web::asset_checks {

// The key form's request body names every permission flag ("can_send: ...").
constexpr bool key_form_sends_every_permission(const unsigned char* text, std::size_t size) {
  return zazu_core::slk::names_every_permission(text, size, ":");
}

// The key page shows every permission flag ("p.can_send").
constexpr bool key_page_shows_every_permission(const unsigned char* text, std::size_t size) {
  return zazu_core::slk::names_every_permission(text, size);
}

}  // namespace zazu_web::asset_checks
