// The page shell, the page routes and the QR code, without a browser (the
// browser tests are under browser/).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <regex>

#include "service/relay_address.hpp"
#include "web/asset_checks.hpp"
#include "web/pages.hpp"
#include "web/qr.hpp"

namespace {

namespace asio = boost::asio;
using zazu_http::server::Method;
using zazu_http::server::Request;
using zazu_http::server::Response;

// Counts overlapping matches too, since the search resumes one character after the start of the
// last hit: "aa" in "aaa" counts 2.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the route of a GET of `target` and returns its answer.
Response get(const zazu_http::server::Router& router, const std::string& target) {
  Request q;
  q.method = Method::Get;
  q.target = target;
  // Splits at the first question mark: "/qr.svg?data=" gives the path "/qr.svg" and the query
  // "data=". Without a mark, substr up to npos keeps the whole target and the query stays
  // untouched.
  const auto mark = target.find('?');
  q.path = target.substr(0, mark);
  if (mark != std::string::npos) q.query = target.substr(mark + 1);
  auto m = router.match(q);
  // With no handler to run, the router's own status is wrapped in an empty answer, so callers can
  // check a refused path like any other.
  if (!m.handler) return Response::empty(m.status);
  asio::io_context io;
  // The coroutine makes no progress until io.run() drives it on this thread, so the run has to
  // come before f.get(), which would otherwise wait forever. An exception thrown by the handler
  // comes out of f.get() and fails the test.
  auto f = asio::co_spawn(io, (*m.handler)(q), asio::use_future);
  io.run();
  return f.get();
}

// Names are compared exactly, including case, and the first match wins. An absent header gives an
// empty string, the same as a header with an empty value.
std::string header(const Response& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return {};
}

TEST(PageShell, TitleHeadingAndOneActiveEntry) {
  const std::string doc = zazu_web::pages::page("Request Details", "/requests", "<p>body</p>");
  EXPECT_TRUE(doc.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(doc.find("<title>ZAZU — Request Details</title>"), std::string::npos);
  EXPECT_NE(doc.find("<h1>Request Details</h1>\n<p>body</p>"), std::string::npos);
  EXPECT_EQ(count(doc, "nav-item active"), 1u);
  EXPECT_NE(doc.find("<a href=\"/requests\" class=\"nav-item active\">Requests</a>"), std::string::npos);
  // The closing quote right after nav-item leaves out the active entry, so 8 plain ones and 1
  // active one make nine in the menu.
  EXPECT_EQ(count(doc, "class=\"nav-item\""), 8u);
  EXPECT_NE(doc.find("<span class=\"conn-dot\"></span>...</div>"), std::string::npos);
  // The style sheet and the shared script stand in the head.
  EXPECT_LT(doc.find("--ctp-base: #1e1e2e"), doc.find("</head>"));
  // A script tag that is missing altogether gives npos, the largest value, and so fails this
  // comparison as well.
  EXPECT_LT(doc.find("<script src=\"/assets/client.js\"></script>"), doc.find("</head>"));
  // "/" marks the dashboard only; a path of no entry marks none.
  EXPECT_EQ(count(zazu_web::pages::page("Dashboard", "/", ""), "nav-item active\">Dashboard<"), 1u);
  // An entry is not marked by prefix: "/wallets/create" does not light up "/wallets". A route for
  // a subpage therefore has to pass its section's path, which the next test checks through the
  // active column.
  EXPECT_EQ(count(zazu_web::pages::page("X", "/wallets/create", ""), "nav-item active"), 0u);
  // Markers in the body are left alone; the title is escaped.
  const std::string odd = zazu_web::pages::page("a<b>", "/", "{{title}}");
  EXPECT_NE(odd.find("<h1>a&lt;b&gt;</h1>\n{{title}}"), std::string::npos);
}

TEST(PageRoutes, EveryPageWithItsTitleAndSection) {
  const auto router = zazu_web::pages::routes();
  struct Case {
    std::string path, title, active;
  };
  // Fixed paths stand beside identifier paths of the same shape: "/wallets/create" must give
  // "Create Wallet" and not be taken as the details of a wallet called "create".
  const std::vector<Case> cases{
      {"/", "Dashboard", "/"},
      {"/wallets", "Wallets", "/wallets"},
      {"/wallets/abcd", "Wallet Details", "/wallets"},
      {"/wallets/create", "Create Wallet", "/wallets"},
      {"/wallets/import", "Import Wallet", "/wallets"},
      {"/keys", "Keys (SLK)", "/keys"},
      {"/keys/create", "Create SLK", "/keys"},
      {"/keys/abcd1234", "SLK Details", "/keys"},
      {"/requests", "Requests", "/requests"},
      {"/requests/r-1", "Request Details", "/requests"},
      {"/address-book", "Address Book", "/address-book"},
      {"/address-book/add", "Add Contact", "/address-book"},
      {"/logs", "Logs", "/logs"},
      {"/dapps", "DApps (WalletConnect)", "/dapps"},
      {"/agents", "Connect AI Agent", "/agents"},
      {"/settings", "Settings", "/settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response r = get(router, c.path);
    // A failed ASSERT leaves the whole test, so the remaining cases are not tried; the trace above
    // names the path that stopped it.
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>ZAZU — " + c.title + "</title>"), std::string::npos);
    EXPECT_NE(r.body.find("href=\"" + c.active + "\" class=\"nav-item active\""), std::string::npos);
    // A leftover "{{" would mean that a template marker was never filled in.
    EXPECT_EQ(r.body.find("{{"), std::string::npos);
    // Each page carries its own script after its markup, as a file of this
    // server (no inline script runs).
    EXPECT_EQ(count(r.body, "<script>"), 0u);
    // At least two: the shared client script and the page's own.
    EXPECT_GE(count(r.body, "<script src=\"/assets/"), 2u);
    const std::size_t own = r.body.rfind("<script src=\"/assets/pages/");
    ASSERT_NE(own, std::string::npos);
    // Points just past "/assets/", so for a source of "/assets/pages/x.js" the text up to the
    // closing quote is "pages/x.js", and the prefix is put back for the request.
    const std::size_t from = own + std::string_view("<script src=\"/assets/").size();
    const Response script = get(router, "/assets/" + r.body.substr(from, r.body.find('"', from) - from));
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("'use strict';"), std::string::npos);
  }
  EXPECT_NE(get(router, "/").body.find("id=\"matrix-canvas\""), std::string::npos);
  EXPECT_NE(get(router, "/wallets/abcd").body.find("data-id=\"abcd\""), std::string::npos);
  // The agents page names the relay's MCP address on the base address the
  // daemon registers at by default, in each of its three places.
  EXPECT_EQ(zazu_web::pages::relay_mcp_url(), std::string(zazu_service::relay_ops::kDefaultBaseUrl) + "/mcp");
  EXPECT_EQ(count(get(router, "/agents").body, "mcp-url\">" + zazu_web::pages::relay_mcp_url() + "</span>"), 3u);
  EXPECT_EQ(get(router, "/nowhere").status, 404u);
}

TEST(PageRoutes, ThePathIdentifierIsText) {
  const auto router = zazu_web::pages::routes();
  // The identifier is percent-decoded and then escaped for HTML. The decoded %22 has to become
  // &quot;, or it would end the data-id attribute and let the rest in as markup.
  const Response r = get(router, "/wallets/%3Cimg%20src%3Dx%20onerror%3D%22alert(1)%22%3E");
  ASSERT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("data-id=\"&lt;img src=x onerror=&quot;alert(1)&quot;&gt;\""), std::string::npos);
  EXPECT_EQ(r.body.find("<img src=x"), std::string::npos);
  // The encoded slash %2F must come back inside the identifier instead of splitting the path into
  // another segment.
  const Response q = get(router, "/requests/%27%3E%3C%2Fdiv%3E%3Cscript%3E");
  EXPECT_NE(q.body.find("data-id=\"&#39;&gt;&lt;/div&gt;&lt;script&gt;\""), std::string::npos);
  // Each character is escaped once: replacing the ampersand after the angle brackets would turn
  // &lt; into &amp;lt;.
  EXPECT_EQ(zazu_web::pages::escape_html("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&#39;");
}

TEST(QrCode, DrawnHereAsSvg) {
  const auto router = zazu_web::pages::routes();
  const Response r = get(router, "/qr.svg?data=9U2TreHMZp9T48uXgN5cpqdfpTShybxo4fruqjPZBmCg");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(header(r, "Content-Type"), "image/svg+xml");
  EXPECT_TRUE(r.body.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "));
  EXPECT_NE(r.body.find("fill=\"#1e1e2e\""), std::string::npos);
  EXPECT_NE(r.body.find("fill=\"#cdd6f4\""), std::string::npos);
  // Absent, empty and overlong data are each refused with 400 instead of an image.
  EXPECT_EQ(get(router, "/qr.svg").status, 400u);
  EXPECT_EQ(get(router, "/qr.svg?data=").status, 400u);
  EXPECT_EQ(get(router, "/qr.svg?data=" + std::string(2000, 'a')).status, 400u);

  // "hello" at level M is a version 1 code: 21 modules with its three
  // finder patterns (dark ring, light ring, dark 3x3 core).
  auto m = zazu_web::qr::encode("hello");
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size, 21u);
  // Top left corners of the finder patterns as row and column: each is 7 modules wide, so the far
  // ones start at 21 - 7 = 14. The bottom right corner has none.
  for (auto [r0, c0] : {std::pair{0u, 0u}, {0u, 14u}, {14u, 0u}}) {
    for (unsigned i = 0; i < 7; ++i) {
      // One step along all four edges of the dark ring: top, bottom, left and right.
      EXPECT_TRUE(m->at(r0, c0 + i) && m->at(r0 + 6, c0 + i) && m->at(r0 + i, c0) && m->at(r0 + i, c0 + 6));
    }
    EXPECT_FALSE(m->at(r0 + 1, c0 + 1));
    EXPECT_TRUE(m->at(r0 + 3, c0 + 3));
  }
  // Module (7, 7) is the corner of the light separator around the top left pattern, which covers
  // rows and columns 0 to 6.
  EXPECT_FALSE(m->at(7, 7));
  EXPECT_FALSE(zazu_web::qr::encode("").has_value());
}

}  // namespace

namespace {

// The build's check of a page's list of event names, on a few lists.
TEST(AssetChecks, TheEventListNamesEveryDaemonEventAndNothingElse) {
  const auto quoted = [](std::string_view name) { return "'" + std::string(name) + "'"; };
  // One pass builds three lists. For names A, B and C they are 'A', 'B', 'C', then 'B', 'C', then
  // 'A', 'B'.
  std::string every, all_but_first, all_but_last;
  const std::size_t n = zazu_proto::kEventNames.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string q = quoted(zazu_proto::kEventNames[i]);
    every += (i == 0 ? "" : ", ") + q;
    // This list starts at the second name, so the separator is left out at index 1 rather than 0.
    if (i > 0) all_but_first += (i == 1 ? "" : ", ") + q;
    if (i + 1 < n) all_but_last += (i == 0 ? "" : ", ") + q;
  }
  const std::string first = quoted(zazu_proto::kEventNames.front());
  // The duplicate case has the right length and only known names ('A', 'B', 'A' for A, B and C),
  // so neither a count nor a lookup of each entry would catch it. The case with a second list
  // needs the scan to stop at the end of the first.
  struct Case {
    const char* what;
    std::string text;
    bool passes;
  } cases[] = {
      {"every name", "const EVENT_NAMES = [" + every + "];", true},
      {"over lines, another list after", "const EVENT_NAMES = [\n  " + every + "];\nconst OTHER = ['x'];", true},
      {"one left out", "const EVENT_NAMES = [" + all_but_first + "];", false},
      {"one too many", "const EVENT_NAMES = [" + every + ", 'Shutdown'];", false},
      {"one twice in place of another", "const EVENT_NAMES = [" + all_but_last + ", " + first + "];", false},
      {"no such list", "const NAMES = [" + every + "];", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The check takes bytes and a length, so the text is viewed in place; the pointer holds only
    // as long as c.text does.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text.data());
    EXPECT_EQ(zazu_web::asset_checks::lists_every_daemon_event(bytes, c.text.size()), c.passes);
  }
}

}  // namespace
