// The MCP server driven by the official MCP TypeScript SDK as its client
// (tests/peers/mcp-link-check.mjs), over standard input/output and over
// streamable HTTP, against a scripted stand-in of the agent socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell.hpp"

namespace {

std::string peers() { return std::string(ZAZU_SOURCE_DIR) + "/tests/peers"; }

// Runs the check script for one suite; its exit status and output.
std::pair<int, std::string> run_suite(const std::string& suite) {
  return zazu_link_test::shell("node " + peers() + "/mcp-link-check.mjs " + std::string(ZAZU_BINARY_DIR) + "/zazu " +
                               suite + " 2>&1");
}

void require_sdk() {
  ASSERT_TRUE(std::filesystem::exists(peers() + "/node_modules/@modelcontextprotocol/sdk/package.json"))
      << "test peers missing: run scripts/setup.sh --tests (npm ci in tests/peers)";
}

TEST(McpSdk, Stdio) {
  require_sdk();
  auto [status, out] = run_suite("stdio");
  EXPECT_EQ(status, 0) << out;
}

TEST(McpSdk, Http) {
  require_sdk();
  auto [status, out] = run_suite("http");
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
