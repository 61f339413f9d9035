#pragma once
// The web UI's page files (src/web/assets), embedded at build time.
#include <optional>
#include <string_view>

namespace zazu_web::assets {

// The bytes of the asset file at `name` (relative to src/web/assets, such
// as "theme.css" or "pages/keys.js"); nullopt for a name that is not one.
std::optional<std::string_view> find(std::string_view name);

}  // namespace zazu_web::assets
