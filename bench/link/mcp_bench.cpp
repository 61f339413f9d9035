// What the MCP layer itself spends on one tool call, apart from the agent
// socket: reading the JSON-RPC message and the tool's arguments, writing the
// agent request line, reading the daemon's answer line, and writing the
// tool's text as the JSON-RPC answer. The script link_bench.py measures the
// whole round trip.
#include <benchmark/benchmark.h>

#include "link/mcp.hpp"
#include "link/render.hpp"
#include "link/tools.hpp"
#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"
#include "proto/agent_socket.hpp"

namespace {

const std::string kCall =
    R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"wallet_send","arguments":)"
    R"({"wallet":"main","recipient":"9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin","amount":"0.25","slk":"tok"}}})";
const std::string kAnswer =
    R"({"type":"transaction_result","request_id":"6f1c2b1e-2f0a-4a57-9d7e-3d1c0b7a9e11","success":true,)"
    R"("signature":"5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW","error":null})";

void BM_ReadCallAndArguments(benchmark::State& state) {
  zazu_link::tools::ZazuTools tools;
  for (auto _ : state) {
    auto messages = zazu_link::mcp::parse_messages(kCall);
    const auto& params = messages->front()["params"];
    auto body = tools.prepare(params["name"].get_ref<const std::string&>(), params["arguments"]);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_ReadCallAndArguments);

void BM_WriteRequestLine(benchmark::State& state) {
  for (auto _ : state) {
    zazu_proto::McpRequest r{zazu_proto::McpRequest::WalletSend{
        "6f1c2b1e-2f0a-4a57-9d7e-3d1c0b7a9e11", "main", "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin", "0.25"}};
    std::string line = zazu_proto::envelope_to_json(zazu_proto::McpRequestEnvelope{std::string("tok"), std::move(r)});
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_WriteRequestLine);

void BM_ReadAnswerAndWriteResult(benchmark::State& state) {
  const nlohmann::json id = 17;
  for (auto _ : state) {
    auto r = zazu_proto::read_mcp_response(kAnswer);
    const auto& t = std::get<zazu_proto::McpResponse::TransactionResult>(r->v);
    std::string out = zazu_link::mcp::tool_answer(id, zazu_link::render::tool_transaction(t), !t.success);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadAnswerAndWriteResult);

void BM_ToolsList(benchmark::State& state) {
  zazu_link::tools::ZazuTools tools;
  for (auto _ : state) {
    auto messages = zazu_link::mcp::parse_messages(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    std::string out = R"({"jsonrpc":"2.0","id":2,"result":)" + tools.list_result() + "}";
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ToolsList);

}  // namespace
