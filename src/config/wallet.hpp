#pragma once
// The wallet section: default chain, unlock timeout, Solana endpoints and
// explorer templates, aggregator API keys and a display switch; and the
// resolution of JSON-RPC endpoints and explorer links.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace zazu_config::wallet {

enum class SolanaNetwork : std::uint8_t { Devnet, Testnet, Mainnet, Custom };

inline constexpr std::string_view kNetworkNames[] = {"devnet", "testnet", "mainnet", "custom"};
constexpr auto json_enum(SolanaNetwork) { return zazu_json::enum_table<SolanaNetwork>(kNetworkNames); }

// The lower-case name ("devnet", ...).
std::string_view to_text(SolanaNetwork network) noexcept;
// Lenient parse of a typed or stored cluster name: full Unicode lower-casing,
// then "dev"/"devnet", "test"/"testnet", "main"/"mainnet"/"mainnet-beta",
// "custom". The error value is the input exactly as given.
std::expected<SolanaNetwork, std::string> parse_network(std::string_view text);
// The public explorer's transaction page for that cluster.
std::string explorer_tx_url(SolanaNetwork network, std::string_view signature);

// Public JSON-RPC endpoints and the explorer's transaction base.
inline constexpr std::string_view kDevnetRpcUrl = "https://api.devnet.solana.com";
inline constexpr std::string_view kTestnetRpcUrl = "https://api.testnet.solana.com";
inline constexpr std::string_view kMainnetRpcUrl = "https://api.mainnet-beta.solana.com";
inline constexpr std::string_view kExplorerTxBase = "https://explorer.solana.com/tx";

struct SolanaNetworkOverrides {
  std::optional<std::string> devnet_rpc_url;
  std::optional<std::string> testnet_rpc_url;
  std::optional<std::string> mainnet_rpc_url;
  std::optional<std::string> devnet_explorer_tx_url;
  std::optional<std::string> testnet_explorer_tx_url;
  std::optional<std::string> mainnet_explorer_tx_url;
  std::optional<std::string> devnet_explorer_address_url;
  std::optional<std::string> testnet_explorer_address_url;
  std::optional<std::string> mainnet_explorer_address_url;

  static constexpr auto json_table() {
    using T = SolanaNetworkOverrides;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>(
        "SolanaNetworkOverrides",
        field("devnet_rpc_url", &T::devnet_rpc_url, kDefault),
        field("testnet_rpc_url", &T::testnet_rpc_url, kDefault),
        field("mainnet_rpc_url", &T::mainnet_rpc_url, kDefault),
        field("devnet_explorer_tx_url", &T::devnet_explorer_tx_url, kDefault),
        field("testnet_explorer_tx_url", &T::testnet_explorer_tx_url, kDefault),
        field("mainnet_explorer_tx_url", &T::mainnet_explorer_tx_url, kDefault),
        field("devnet_explorer_address_url", &T::devnet_explorer_address_url, kDefault),
        field("testnet_explorer_address_url", &T::testnet_explorer_address_url, kDefault),
        field("mainnet_explorer_address_url", &T::mainnet_explorer_address_url, kDefault)).omit_absent();
  }

  friend bool operator==(const SolanaNetworkOverrides&, const SolanaNetworkOverrides&) = default;
};

struct SolanaConfig {
  SolanaNetwork network = SolanaNetwork::Devnet;
  std::optional<std::string> custom_rpc_url;
  std::optional<std::string> custom_explorer_tx_url;
  std::optional<std::string> custom_explorer_address_url;
  SolanaNetworkOverrides overrides;
  std::optional<std::string> jupiter_api_key;
  std::optional<std::string> raydium_api_key;

  static constexpr auto json_table() {
    using T = SolanaConfig;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>(
        "SolanaConfig",
        field("network", &T::network, kDefault),
        field("custom_rpc_url", &T::custom_rpc_url, kDefault),
        field("custom_explorer_tx_url", &T::custom_explorer_tx_url, kDefault),
        field("custom_explorer_address_url", &T::custom_explorer_address_url, kDefault),
        field("overrides", &T::overrides, kDefault),
        field("jupiter_api_key", &T::jupiter_api_key, kDefault | zazu_json::kSecret),
        field("raydium_api_key", &T::raydium_api_key, kDefault | zazu_json::kSecret)).omit_absent();
  }

  // The endpoint of the active cluster.
  std::string_view rpc_url() const noexcept { return rpc_url_for_network(network); }
  // custom: `custom_rpc_url` when present (even empty), else empty; the
  // others: a present non-empty override, else the public endpoint.
  std::string_view rpc_url_for_network(SolanaNetwork net) const noexcept;
  std::string explorer_tx_url(std::string_view signature) const {
    return explorer_tx_url_for_network(network, signature);
  }
  // A present non-empty per-cluster template, else a present custom template
  // (even empty), else the public explorer; "{tx}" becomes the signature.
  std::string explorer_tx_url_for_network(SolanaNetwork net, std::string_view signature) const;
  // The same link as a template: "{tx}" stands for the signature.
  std::string explorer_tx_template_for_network(SolanaNetwork net) const;

  friend bool operator==(const SolanaConfig&, const SolanaConfig&) = default;
};

// What is known of the network an endpoint serves, kept by its URL: the
// genesis hash it answered, or why none could be read. The daemon reads it
// when an endpoint is set, at start, again while it runs, and before it
// lets a human's approval run; never on a request's way otherwise.
struct EndpointGenesis {
  std::optional<std::string> hash;
  std::string failure;  // when `hash` is none: why it could not be read
  friend bool operator==(const EndpointGenesis&, const EndpointGenesis&) = default;
};
using EndpointGeneses = std::map<std::string, EndpointGenesis, std::less<>>;

// A chain id as dapps name a network (CAIP-2): "solana:" and the first 32
// characters of its genesis hash, made from the hash at build time.
struct ChainIdText {
  static constexpr std::size_t kSize = 7 + 32;
  char text[kSize] = {};
  constexpr std::string_view view() const { return {text, kSize}; }
};
constexpr ChainIdText chain_id_text(std::string_view genesis_hash) {
  ChainIdText out;
  constexpr std::string_view kPrefix = "solana:";
  for (std::size_t i = 0; i < kPrefix.size(); ++i) out.text[i] = kPrefix[i];
  for (std::size_t i = 0; i < 32 && i < genesis_hash.size(); ++i) out.text[kPrefix.size() + i] = genesis_hash[i];
  return out;
}

// The public clusters, each written once: its genesis hash, and the chain
// id made from it.
inline constexpr std::string_view kMainnetGenesis = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";
inline constexpr std::string_view kTestnetGenesis = "4uhcVJyU9pJkvQyS88uRDiswHXSCkY3zQawwpjk2NsNY";
inline constexpr std::string_view kDevnetGenesis = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";
inline constexpr ChainIdText kMainnetChainIdText = chain_id_text(kMainnetGenesis);
inline constexpr ChainIdText kTestnetChainIdText = chain_id_text(kTestnetGenesis);
inline constexpr ChainIdText kDevnetChainIdText = chain_id_text(kDevnetGenesis);
inline constexpr std::string_view kMainnetChainId = kMainnetChainIdText.view();
inline constexpr std::string_view kTestnetChainId = kTestnetChainIdText.view();
inline constexpr std::string_view kDevnetChainId = kDevnetChainIdText.view();

// The chain id of the network whose genesis hash this is.
std::string chain_id_of_genesis(std::string_view genesis_hash);
// Whether the text is a chain id of that form: "solana:" and 32 base58
// characters.
bool is_solana_chain_id(std::string_view text) noexcept;
// The public cluster whose chain id this is; none for any other text (a
// network of its own, or no chain id).
std::optional<SolanaNetwork> public_cluster_of_chain(std::string_view chain_id) noexcept;
// A chain id as the human reads it: "mainnet", "devnet" or "testnet" for
// the public clusters'; for any other of the Solana form, "the network "
// and the id (a network of its own). Other texts are not chain ids.
std::string chain_name(std::string_view chain_id);

// A wallet's network, the one home of that fact: the cluster is the wallet's
// own when it names one that reads, else the configured one; the endpoint is
// the wallet's own RPC address when it has a non-empty one, else the
// cluster's (overrides honoured). The network is the one the endpoint
// really serves: a public cluster's endpoint, that cluster's; any other,
// the one its genesis hash names (never assumed from the cluster's name),
// which may differ from the cluster the endpoint was set for. The explorer
// link and the chain a dapp is offered and checked against follow it.
struct WalletNetwork {
  SolanaNetwork cluster = SolanaNetwork::Devnet;
  std::string rpc_url;
  bool own_rpc = false;  // `rpc_url` is the wallet's own address
  // The explorer link of a transaction on the network the endpoint serves
  // (on `cluster` while that is not known): "{tx}" stands for the signature
  // (see fill_explorer_template).
  std::string explorer_tx_url;
  // The chain id of the network the endpoint serves; empty when it is not
  // known, and then `chain_unknown` says why: such a wallet is offered to
  // no dapp, and no dapp's request runs on it.
  std::string chain_id;
  std::string chain_unknown;
  friend bool operator==(const WalletNetwork&, const WalletNetwork&) = default;
};

// `geneses`: what is known of the endpoints that are not a public cluster's.
WalletNetwork resolve_wallet_network(const SolanaConfig& config, const std::optional<std::string>& wallet_cluster,
                                     const std::optional<std::string>& wallet_rpc_url,
                                     const EndpointGeneses& geneses);
// The explorer link (a template: "{tx}" stands for the signature) of a
// transaction sent on the network whose genesis hash is `genesis_hash`,
// through `endpoint`: a public cluster's link for a public cluster's genesis
// (overrides honoured); for a network of its own, the custom template when
// one is set, else the public explorer reading it from that endpoint.
std::string explorer_tx_template_of_send(const SolanaConfig& config, std::string_view genesis_hash,
                                         std::string_view endpoint);
// Whether `url` is the public endpoint of `network`, whose chain is known
// without asking it.
bool is_public_endpoint(SolanaNetwork network, std::string_view url) noexcept;
// The cluster the endpoint serves: a public one, Custom for a network of
// its own; none while that is not known.
std::optional<SolanaNetwork> served_cluster(const WalletNetwork& network) noexcept;
// Whether the endpoint serves another network than the public cluster it
// was set for (a custom cluster is set for none).
bool serves_other_cluster(const WalletNetwork& network) noexcept;
// The network as a label names it: the cluster the endpoint serves in
// capitals ("MAINNET"; "CUSTOM" for a network of its own; the cluster it
// was set for while that is not known), then in brackets what else holds:
// "custom RPC" (the wallet's own address), "custom endpoint" (a custom
// cluster's configured one serving a public network), "set for DEVNET"
// (it serves another network than its cluster), "network not known":
// "DEVNET", "MAINNET (custom RPC, set for DEVNET)".
std::string network_label(const WalletNetwork& network);
// The same with the names capitalised, not in capitals: "Mainnet (custom
// RPC, set for Devnet)". What the wallet answers carry as `network_name`.
std::string network_name(const WalletNetwork& network);
// The network in a narrow column: the cluster it serves in capitals, with
// "!" when that is another than its cluster, or the cluster it was set for
// and "?" while that is not known ("MAINNET!", "DEVNET?").
std::string network_tag(const WalletNetwork& network);
// The network as a sentence names it: "mainnet", "the network solana:…",
// with " (its endpoint was set for devnet)" when it serves another network
// than its cluster; while not known, "an endpoint set for devnet whose
// network is not known" ("an endpoint whose network is not known" for a
// custom cluster).
std::string network_text(const WalletNetwork& network);
// The upper-case name ("DEVNET", ...).
std::string_view upper_text(SolanaNetwork network) noexcept;
// An explorer template with every "{tx}" replaced by the signature.
std::string fill_explorer_template(std::string_view tmpl, std::string_view signature);

// Inside a record that is present, `rpc_url` is required; a record that is
// absent from the section defaults to an empty `rpc_url`.
struct NetworkRpc {
  std::string rpc_url;

  static constexpr auto json_table() {
    using T = NetworkRpc;
    using zazu_json::field;
    return zazu_json::table<T>(
        "NetworkRpc",
        field("rpc_url", &T::rpc_url));
  }
  friend bool operator==(const NetworkRpc&, const NetworkRpc&) = default;
};

struct WalletDisplay {
  bool show_usd_value = true;

  static constexpr auto json_table() {
    using T = WalletDisplay;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>(
        "WalletDisplay",
        field("show_usd_value", &T::show_usd_value, kDefault));
  }
  friend bool operator==(const WalletDisplay&, const WalletDisplay&) = default;
};

inline std::string default_network() { return "solana"; }

struct WalletConfig {
  std::string default_network = wallet::default_network();
  std::uint64_t default_unlock_timeout_secs = 300;
  SolanaConfig solana;
  NetworkRpc bitcoin;
  NetworkRpc ethereum;
  WalletDisplay display;

  static constexpr auto json_table() {
    using T = WalletConfig;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>(
        "WalletConfig",
        field("default_network", &T::default_network, kDefault),
        field("default_unlock_timeout_secs", &T::default_unlock_timeout_secs, kDefault),
        field("solana", &T::solana, kDefault),
        field("bitcoin", &T::bitcoin, kDefault),
        field("ethereum", &T::ethereum, kDefault),
        field("display", &T::display, kDefault));
  }

  friend bool operator==(const WalletConfig&, const WalletConfig&) = default;
};

// Compact JSON: absent optional texts are left out, never null.
std::string to_json(const WalletConfig& config);
// Strict reader of one wallet-section text; the error is the reader's message.
std::expected<WalletConfig, std::string> from_json(std::string_view text);

}  // namespace zazu_config::wallet

namespace zazu_config {
using wallet::NetworkRpc;
using wallet::SolanaConfig;
using wallet::SolanaNetwork;
using wallet::SolanaNetworkOverrides;
using wallet::WalletConfig;
using wallet::WalletNetwork;
using wallet::WalletDisplay;
}  // namespace zazu_config
