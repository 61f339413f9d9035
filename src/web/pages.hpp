#pragma once
// The browser pages: one document shell around each page body, the page
// routes, and the picture of a QR code for the receive tab. The pages hold
// no data: their scripts read it from the JSON API.
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace zazu_web::pages {

// The whole document: title "ZAZU — " + `title`, the theme and the shared
// client script (/assets/client.js) in the head, the navigation with the entry whose path is
// `active_path` marked, and `body` under an h1 of the title.
std::string page(std::string_view title, std::string_view active_path, std::string_view body);

// Text made safe to stand inside markup and in a quoted attribute.
std::string escape_html(std::string_view text);

// Where remote MCP clients reach the relay service: "/mcp" on the relay's
// default base address (the one the daemon registers at when its settings
// name none). The agents page shows it.
std::string relay_mcp_url();

// The whole path of this program, as an MCP client's configuration starts
// it. Never put into a page (a page is served without the run's key when the
// server is bound wider): the API answers it (GET /api/mcp-command).
const std::string& own_command();

// The page routes (all GET), their scripts under "/assets/" and GET
// "/qr.svg?data=TEXT".
zazu_http::server::Router routes();

}  // namespace zazu_web::pages
