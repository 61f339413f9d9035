// Typed reads of socket lines against nlohmann::json::parse on the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.hpp"
#include "proto/agent_request.hpp"
#include "proto/answers.hpp"
#include "proto/envelope.hpp"
#include "proto/messages.hpp"
#include "proto/payloads.hpp"

namespace {

// The agent socket's key request (internally tagged, the tag anywhere, a map
// of nested records) beside a small one, in a union of this benchmark's own.
using RequestSlk = zazu_proto::mcp_request::RequestSlk;
// The small alternative of the union. `json_tag` is the text that selects it, and the table ties
// each JSON key to a member, so a renamed key has to change there.
struct WalletSend {
  static constexpr std::string_view json_tag = "wallet_send";
  std::string request_id, wallet_name, recipient, amount;
  static constexpr auto json_table() {
    using T = WalletSend;
    using zazu_json::field;
    return zazu_json::table<T>("WalletSend", field("request_id", &T::request_id),
                               field("wallet_name", &T::wallet_name), field("recipient", &T::recipient),
                               field("amount", &T::amount));
  }
};
using Request = std::variant<WalletSend, RequestSlk>;

// The answer line with its payload typed as a list of wallets, so that one read goes from the text
// straight to the records. `data` and `error` are optional because an answer need not carry both.
struct WalletListAnswer {
  std::string id;
  zazu_proto::DaemonResponseStatus status;
  std::optional<std::vector<zazu_proto::WalletResponse>> data;
  std::optional<std::string> error;
  static constexpr auto json_table() {
    using T = WalletListAnswer;
    using zazu_json::field;
    return zazu_json::table<T>("DaemonResponse", field("id", &T::id), field("status", &T::status),
                               field("data", &T::data), field("error", &T::error));
  }
};

}  // namespace

// A specialization has to be declared in a scope that encloses `zazu_json`, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first read of
// `Request`.
template <>
struct zazu_json::Tagging<Request> {
  // Internal means the tag sits among the record's own fields, as "type" does in `kEnvelope`, and
  // not in a wrapper around them.
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "McpRequest";
};

namespace {

const std::string kCommand =
    R"({"id":"c2f4a8e1-5b3d-4f6a-9e7c-1d2b3a4c5e6f","action":{"type":"WalletSwap","params":{"wallet_id":"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b","input_mint":"So11111111111111111111111111111111111111112","output_mint":"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v","amount":"0.1","slippage_bps":null,"platform":"jupiter"}}})";

// The tag comes last, after the arrays and the nested constraint map, so the alternative is not
// known until the whole request object has been passed over.
const std::string kEnvelope =
    R"({"slk":"slk_4f0b9a7e2c5d1e6f7a8b3f2b6c1e8d4a","request":{"request_id":"0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f","name":"trading bot","wallet_names":["main","savings"],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":false,"max_amount_per_tx":"0.5","total_amount":"5","whitelist":["9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin"],"duration_secs":3600,"can_send_tokens":true,"allowed_tokens":["EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"],"denied_tokens":[],"token_constraints":{"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v":{"max_amount_per_tx":"100","total_budget":"1000","recipient_whitelist":[]}},"can_swap":true,"max_slippage_bps":100,"type":"request_slk"}})";

// Adds one wallet at a time and writes the whole answer again until the line reaches 65,536 bytes.
// The result passes that size by less than one more record. The repeated writing is slow, but it
// happens once, at program start.
std::string big_payload() {
  std::vector<zazu_proto::WalletResponse> ws;
  std::size_t n = 0;
  std::string line;
  while (line.size() < 64 * 1024) {
    zazu_proto::WalletResponse w{};
    // Starting from a twelve-digit number keeps the last group of the id at twelve digits for each
    // wallet.
    w.id = "3f2b6c1e-8d4a-4f0b-9a7e-" + std::to_string(100000000000 + n);
    // The two escaped bytes are one accented letter in UTF-8, so each name makes the readers
    // handle text beyond ASCII.
    w.name = "wallet number " + std::to_string(n) + " \xc3\xa9";
    w.address = "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin";
    w.balance = 1234567890 + n;
    w.balance_sol = zazu_proto::lamports_to_sol_text(w.balance);
    w.auto_refresh_secs = 30;
    w.created_at = "2025-03-02T12:00:00.250+00:00";
    w.unlock_timeout_secs = 300;
    // Wallets 0, 3, 6 and so on carry this optional field, so the payload mixes records with and
    // without it.
    if (n % 3 == 0) w.custom_rpc_url = "http://127.0.0.1:8899";
    ws.push_back(w);
    ++n;
    line = zazu_proto::write_response(zazu_proto::DaemonResponse::ok("c1", zazu_proto::answer_json(ws)));
  }
  return line;
}
// Built during static initialization, before any benchmark runs, so no timing includes it.
const std::string kBig = big_payload();

void Typed_DaemonCommand(benchmark::State& st) {
  for (auto _ : st) {
    auto r = zazu_proto::read_command(kCommand);
    if (!r) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  // Iterations times line length lets the library report bytes per second, which makes lines of
  // different sizes comparable.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kCommand.size()));
}
void Nlohmann_DaemonCommand(benchmark::State& st) {
  // No error check is needed, since `parse` throws on malformed text. Destroying the parsed tree
  // is part of the time.
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(kCommand));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kCommand.size()));
}
void Typed_McpRequestEnvelope(benchmark::State& st) {
  for (auto _ : st) {
    auto r = zazu_proto::read_envelope<Request>(kEnvelope);
    if (!r) st.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kEnvelope.size()));
}
void Nlohmann_McpRequestEnvelope(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(kEnvelope));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kEnvelope.size()));
}
void Typed_Payload64K(benchmark::State& st) {
  for (auto _ : st) {
    auto r = zazu_json::read<WalletListAnswer>(kBig);
    if (!r) st.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kBig.size()));
}
void Nlohmann_Payload64K(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(kBig));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kBig.size()));
}
// Reads the same line as the two benchmarks above, but through the general response reader,
// without naming a record type for the payload.
void Dynamic_Payload64K(benchmark::State& st) {
  for (auto _ : st) {
    auto r = zazu_proto::read_response(kBig);
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kBig.size()));
}

BENCHMARK(Typed_DaemonCommand);
BENCHMARK(Nlohmann_DaemonCommand);
BENCHMARK(Typed_McpRequestEnvelope);
BENCHMARK(Nlohmann_McpRequestEnvelope);
BENCHMARK(Typed_Payload64K);
BENCHMARK(Nlohmann_Payload64K);
BENCHMARK(Dynamic_Payload64K);

}  // namespace
