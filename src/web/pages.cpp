#include "web/pages.hpp"

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <stdexcept>
#include <utility>

#include "proto/agent_records.hpp"
#include "service/relay_address.hpp"
#include "web/assets.hpp"
#include "web/qr.hpp"

namespace zazu_web::pages {

namespace asio = boost::asio;
using zazu_http::server::Request;
using zazu_http::server::Response;

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";
// The receive tab's code: light modules on the page's dark base.
constexpr std::string_view kQrForeground = "#cdd6f4";
constexpr std::string_view kQrBackground = "#1e1e2e";
// More than any address; keeps the encoder's work small.
constexpr std::size_t kQrMaxText = 1024;

struct PageSpec {
  std::string_view path;
  std::string_view title;
  std::string_view active;
  std::string_view asset;  // pages/<asset>.html and pages/<asset>.js
};

// In the order the routes are registered; a literal path wins over {id}.
constexpr std::array<PageSpec, 16> kPages{{
    {"/", "Dashboard", "/", "dashboard"},
    {"/wallets", "Wallets", "/wallets", "wallets"},
    {"/wallets/{id}", "Wallet Details", "/wallets", "wallet_detail"},
    {"/keys", "Keys (SLK)", "/keys", "keys"},
    {"/keys/create", "Create SLK", "/keys", "keys_create"},
    {"/keys/{id}", "SLK Details", "/keys", "slk_detail"},
    {"/requests", "Requests", "/requests", "requests"},
    {"/requests/{id}", "Request Details", "/requests", "request_detail"},
    {"/address-book", "Address Book", "/address-book", "address_book"},
    {"/address-book/add", "Add Contact", "/address-book", "address_book_add"},
    {"/wallets/create", "Create Wallet", "/wallets", "wallet_create"},
    {"/wallets/import", "Import Wallet", "/wallets", "wallet_import"},
    {"/logs", "Logs", "/logs", "logs"},
    {"/dapps", "DApps (WalletConnect)", "/dapps", "dapps"},
    {"/agents", "Connect AI Agent", "/agents", "agents"},
    {"/settings", "Settings", "/settings", "settings"},
}};

std::string_view asset(std::string_view name) {
  auto a = assets::find(name);
  if (!a) throw std::logic_error("web asset missing: " + std::string(name));
  return *a;
}

void replace_all(std::string& text, std::string_view marker, std::string_view with) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
}

// The pages run only scripts of this server (the answers' policy allows no
// inline script): each page names its files under /assets/.
std::string script_element(std::string_view asset_name) {
  return "<script src=\"/assets/" + std::string(asset_name) + "\"></script>\n";
}

}  // namespace

const std::string& own_command() {
  static const std::string path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string("zazu");
    // A program replaced on disk since it started (an upgrade) is named
    // with this mark; the configuration names the file now at that path.
    std::string text = p.string();
    constexpr std::string_view kReplaced = " (deleted)";
    if (text.ends_with(kReplaced)) text.resize(text.size() - kReplaced.size());
    return text;
  }();
  return path;
}

namespace {

// The page's markup with the path's identifier in place (as text), then
// its scripts.
std::string body_of(const PageSpec& spec, std::string_view id) {
  const std::string base = "pages/" + std::string(spec.asset);
  std::string body(asset(base + ".html"));
  replace_all(body, "{{id}}", escape_html(id));
  replace_all(body, "{{relay_mcp_url}}", escape_html(relay_mcp_url()));
  // The slippage a swap runs with when it names none, and the slippage
  // limit a key starts from: the daemon's own figures.
  replace_all(body, "{{default_slippage_bps}}", std::to_string(zazu_proto::kDefaultSlippageBps));
  replace_all(body, "{{key_slippage_limit_bps}}", std::to_string(zazu_core::slk::kDefaultKeySlippageBps));
  if (spec.asset == "dashboard") body += script_element("pages/matrix.js");
  body += script_element(base + ".js");
  return body;
}

asio::awaitable<Response> serve_page(const PageSpec* spec, std::string id) {
  co_return Response::text(200, page(spec->title, spec->active, body_of(*spec, id)), std::string(kHtml));
}

asio::awaitable<Response> serve_script(std::string name) {
  auto a = name.ends_with(".js") ? assets::find(name) : std::nullopt;
  if (!a) co_return Response::empty(404);
  co_return Response::text(200, std::string(*a), std::string(kScript)).with_header("Cache-Control", "no-cache");
}

asio::awaitable<Response> serve_qr(std::string query) {
  std::string data;
  for (auto& [name, value] : zazu_http::server::parse_query(query))
    if (name == "data") data = std::move(value);
  if (data.empty()) co_return Response::text(400, "Missing data");
  if (data.size() > kQrMaxText) co_return Response::text(400, "Data too long");
  auto m = qr::encode(data);
  if (!m) co_return Response::text(400, "Cannot encode: " + m.error());
  co_return Response::text(200, qr::svg(*m, kQrForeground, kQrBackground), "image/svg+xml");
}

}  // namespace

std::string relay_mcp_url() { return std::string(zazu_service::relay_ops::kDefaultBaseUrl) + "/mcp"; }

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string page(std::string_view title, std::string_view active_path, std::string_view body) {
  const std::string_view shell = asset("shell.html");
  const std::string safe_title = escape_html(title);
  std::string out;
  out.reserve(shell.size() + body.size() + 64 * 1024);
  // Markers are looked for in the shell only, never in what is put in.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = shell.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = shell.find("}}", open);
    if (close == std::string_view::npos) break;
    out.append(shell.substr(pos, open - pos));
    const std::string_view key = shell.substr(open + 2, close - open - 2);
    if (key == "title") out += safe_title;
    else if (key == "style") out += asset("theme.css");
    else if (key == "script") out += script_element("client.js") + script_element("events.js");
    else if (key == "body") out += body;
    else out.append(shell.substr(open, close + 2 - open));
    pos = close + 2;
  }
  out.append(shell.substr(pos));

  // Mark the one navigation entry whose path is the active path exactly.
  const std::string entry = "href=\"" + escape_html(active_path) + "\" class=\"nav-item\"";
  const std::size_t nav = out.find("<nav");
  const std::size_t end = out.find("</nav>");
  if (nav != std::string::npos && end != std::string::npos) {
    const std::size_t at = out.find(entry, nav);
    if (at != std::string::npos && at < end) out.insert(at + entry.size() - 1, " active");
  }
  return out;
}

zazu_http::server::Router routes() {
  zazu_http::server::Router r;
  for (const PageSpec& spec : kPages) {
    const PageSpec* p = &spec;
    const bool with_id = spec.path.ends_with("{id}");
    r.get(spec.path, [p, with_id](Request& q) {
      return serve_page(p, with_id ? std::string(q.param("id").value_or("")) : std::string());
    });
  }
  r.get("/qr.svg", [](Request& q) { return serve_qr(q.query); });
  r.get("/assets/client.js", [](Request&) { return serve_script("client.js"); });
  r.get("/assets/events.js", [](Request&) { return serve_script("events.js"); });
  r.get("/assets/events_worker.js", [](Request&) { return serve_script("events_worker.js"); });
  r.get("/assets/pages/{id}", [](Request& q) { return serve_script("pages/" + std::string(q.param("id").value_or(""))); });
  return r;
}

}  // namespace zazu_web::pages
