// The chain a wallet is offered to a dapp on follows the wallet's cluster.
#include <gtest/gtest.h>

#include "daemon/wc_bridge.hpp"

namespace {

TEST(WcChain, OnlyAMainnetClusterIsOfferedAsMainnet) {
  constexpr const char* kMain = "solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp";
  constexpr const char* kTest = "solana:4uhcVJyU9pJkvQyS88uRDiswHXSCkY3z";
  constexpr const char* kDev = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";
  // Unset, empty, local, custom and unrecognised names all expect the devnet chain. "not-mainnet"
  // would catch a substring match, and "MainNet" and "TESTNET" a case-sensitive one.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, kDev},        {std::string(""), kDev},        {std::string("devnet"), kDev},
      {std::string("localnet"), kDev}, {std::string("custom"), kDev}, {std::string("mainnet"), kMain},
      {std::string("MainNet"), kMain}, {std::string("mainnet-beta"), kMain}, {std::string("testnet"), kTest},
      {std::string("TESTNET"), kTest}, {std::string("not-mainnet"), kDev},
  };
  // Every row shares this one expectation, so a failure prints its cluster; "(none)" tells the
  // unset row from the empty string.
  for (const auto& [cluster, want] : cases)
    EXPECT_EQ(vevad::wc_bridge::chain_id_of(cluster), want) << cluster.value_or("(none)");
}

}  // namespace
