#pragma once
// The price of SOL in US dollars from a public price service.
#include <expected>
#include <string>

#include "http/client.hpp"
#include "model/model.hpp"

namespace zazu_wallet::price {

inline constexpr std::string_view kDefaultPriceUrl = "https://api.coingecko.com";

struct PriceSource {
  std::string base_url = std::string(kDefaultPriceUrl);
  zazu_http::Options http;
};

// One request, no retry; failures are WalletError::Rpc, whose `detail` is
// the cause in plain words ("connection error: Could not resolve host: ...",
// "HTTP status 429 Too Many Requests", "the price service's answer holds no
// SOL price"), for the caller to say after what failed.
std::expected<double, WalletError> fetch_sol_usd_price(const PriceSource& source = {});

}  // namespace zazu_wallet::price
