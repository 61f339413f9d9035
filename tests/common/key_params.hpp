#pragma once
// The parameters of a SlkCreate command for tests, and an agent request
// carried under a key.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace zazu_test {

// A key named "agent key" that grants nothing for an hour, with the members
// of `changes` put over it.
inline nlohmann::json key_params(const nlohmann::json& changes) {
  using json = nlohmann::json;
  json p = {{"name", "agent key"},  {"wallet_ids", json::array()}, {"all_wallets", false}, {"duration_secs", 3600},
            {"can_balance", false}, {"can_receive", false},        {"can_send", false},    {"can_send_tokens", false},
            {"can_swap", false},    {"can_sign", false},           {"max_amount_per_tx", nullptr},
            {"total_amount", nullptr}, {"whitelist", json::array()}, {"allowed_tokens", json::array()},
            {"denied_tokens", json::array()}, {"token_constraints", json::object()}, {"max_slippage_bps", nullptr}};
  for (const auto& [k, v] : changes.items()) p[k] = v;
  return p;
}

// An agent request carried under the key whose token is `token`.
inline nlohmann::json with_key(const std::string& token, nlohmann::json request) {
  return {{"slk", token}, {"request", std::move(request)}};
}

}  // namespace zazu_test
