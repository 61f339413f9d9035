/*
 * Fetches one JSON answer over HTTP, reads it into two nested structs through their json_table()
 * descriptions, and turns a failure at any step into an RPC error.
 */
#include "wallet/price.hpp"

#include <optional>

#include "json/json.hpp"
#include "wallet/swap/web.hpp"

namespace zazu_wallet::price {

namespace {
struct SolanaPrice {
  double usd = 0;
  static constexpr auto json_table() {
    using T = SolanaPrice;
    return zazu_json::table<T>("SolanaPrice", zazu_json::field("usd", &T::usd)).objects_only();
  }
};
struct CoinGeckoResponse {
  // Optional so that an answer without the coin can be told from a price of 0.
  std::optional<SolanaPrice> solana;
  static constexpr auto json_table() {
    using T = CoinGeckoResponse;
    return zazu_json::table<T>("CoinGeckoResponse", zazu_json::field("solana", &T::solana)).objects_only();
  }
};
}  // namespace

std::expected<double, WalletError> fetch_sol_usd_price(const PriceSource& source) {
  // The query's "solana" and "usd" come back as JSON keys, so they must match the field names
  // above: {"solana":{"usd":150.5}} gives 150.5.
  auto body = web::get(source.base_url + "/api/v3/simple/price?ids=solana&vs_currencies=usd", {{"Accept", "application/json"}},
                       source.http);
  if (!body) return std::unexpected(WalletError::rpc(body.error()));
  auto r = zazu_json::read<CoinGeckoResponse>(*body);
  if (!r)
    return std::unexpected(WalletError::rpc("the price service's answer could not be read: " + r.error().message));
  if (!r->solana) return std::unexpected(WalletError::rpc("the price service's answer holds no SOL price"));
  return r->solana->usd;
}

}  // namespace zazu_wallet::price
