# The browser pages: the shell, the theme, the shared client script and each
# page's markup and script are files under assets/, embedded into the program
# by a generated source.
set(ZAZU_WEB_ASSETS
  shell.html theme.css client.js events.js events_worker.js
  pages/dashboard.html pages/dashboard.js pages/matrix.js
  pages/wallets.html pages/wallets.js
  pages/wallet_detail.html pages/wallet_detail.js
  pages/wallet_create.html pages/wallet_create.js
  pages/wallet_import.html pages/wallet_import.js
  pages/keys.html pages/keys.js
  pages/keys_create.html pages/keys_create.js
  pages/slk_detail.html pages/slk_detail.js
  pages/requests.html pages/requests.js
  pages/request_detail.html pages/request_detail.js
  pages/address_book.html pages/address_book.js
  pages/address_book_add.html pages/address_book_add.js
  pages/logs.html pages/logs.js
  pages/dapps.html pages/dapps.js
  pages/agents.html pages/agents.js
  pages/settings.html pages/settings.js)
# What the build checks of some files (web/asset_checks.hpp): "<file>=<check>".
set(ZAZU_WEB_ASSET_CHECKS
  pages/keys_create.js=key_form_sends_every_permission
  pages/slk_detail.js=key_page_shows_every_permission
  pages/agents.js=agent_page_names_every_permission
  events.js=lists_every_daemon_event
  events_worker.js=lists_every_daemon_event)
list(TRANSFORM ZAZU_WEB_ASSETS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/assets/ OUTPUT_VARIABLE zazu_web_asset_paths)
set(zazu_web_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp)
add_custom_command(
  OUTPUT ${zazu_web_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/assets -DOUT=${zazu_web_assets_cpp}
          "-DFILES=${ZAZU_WEB_ASSETS}" "-DCHECKS=${ZAZU_WEB_ASSET_CHECKS}" -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  DEPENDS ${zazu_web_asset_paths} ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake ${CMAKE_CURRENT_SOURCE_DIR}/pages.cmake
  COMMENT "Embedding the web UI's pages"
  VERBATIM)

add_library(zazu_web_pages STATIC ${CMAKE_CURRENT_SOURCE_DIR}/pages.cpp ${CMAKE_CURRENT_SOURCE_DIR}/qr.cpp
  ${zazu_web_assets_cpp})
target_include_directories(zazu_web_pages PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zazu_web_pages PUBLIC zazu_http PRIVATE PkgConfig::QRENCODE)
