#include "config/wallet.hpp"

#include "base/utf8.hpp"

namespace zazu_config::wallet {
namespace {

std::string fill_template(std::string_view tmpl, std::string_view signature) {
  static constexpr std::string_view kPlaceholder = "{tx}";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = tmpl.find(kPlaceholder, pos);
    if (at == std::string_view::npos) break;
    out.append(tmpl.substr(pos, at - pos));
    out.append(signature);
    pos = at + kPlaceholder.size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

const std::optional<std::string>& rpc_override(const SolanaNetworkOverrides& o, SolanaNetwork n) {
  switch (n) {
    case SolanaNetwork::Testnet: return o.testnet_rpc_url;
    case SolanaNetwork::Mainnet: return o.mainnet_rpc_url;
    default: return o.devnet_rpc_url;
  }
}

const std::optional<std::string>& explorer_override(const SolanaNetworkOverrides& o, SolanaNetwork n) {
  switch (n) {
    case SolanaNetwork::Testnet: return o.testnet_explorer_tx_url;
    case SolanaNetwork::Mainnet: return o.mainnet_explorer_tx_url;
    default: return o.devnet_explorer_tx_url;
  }
}

}  // namespace

std::string_view to_text(SolanaNetwork network) noexcept { return kNetworkNames[static_cast<int>(network)]; }

std::expected<SolanaNetwork, std::string> parse_network(std::string_view text) {
  const std::string lower = zazu_base::to_lower(text);
  if (lower == "dev" || lower == "devnet") return SolanaNetwork::Devnet;
  if (lower == "test" || lower == "testnet") return SolanaNetwork::Testnet;
  if (lower == "main" || lower == "mainnet" || lower == "mainnet-beta") return SolanaNetwork::Mainnet;
  if (lower == "custom") return SolanaNetwork::Custom;
  return std::unexpected(std::string(text));
}

std::string explorer_tx_url(SolanaNetwork network, std::string_view signature) {
  std::string out(kExplorerTxBase);
  out += '/';
  out += signature;
  switch (network) {
    case SolanaNetwork::Devnet: out += "?cluster=devnet"; break;
    case SolanaNetwork::Testnet: out += "?cluster=testnet"; break;
    case SolanaNetwork::Mainnet: break;
    case SolanaNetwork::Custom: out += "?cluster=custom"; break;
  }
  return out;
}

std::string_view SolanaConfig::rpc_url_for_network(SolanaNetwork net) const noexcept {
  switch (net) {
    case SolanaNetwork::Custom: return custom_rpc_url ? std::string_view(*custom_rpc_url) : std::string_view();
    case SolanaNetwork::Devnet:
    case SolanaNetwork::Testnet:
    case SolanaNetwork::Mainnet: {
      const auto& o = rpc_override(overrides, net);
      if (o && !o->empty()) return *o;
      if (net == SolanaNetwork::Devnet) return kDevnetRpcUrl;
      if (net == SolanaNetwork::Testnet) return kTestnetRpcUrl;
      return kMainnetRpcUrl;
    }
  }
  return {};
}

std::string SolanaConfig::explorer_tx_url_for_network(SolanaNetwork net, std::string_view signature) const {
  if (net != SolanaNetwork::Custom) {
    const auto& o = explorer_override(overrides, net);
    if (o && !o->empty()) return fill_template(*o, signature);
  }
  if (custom_explorer_tx_url) return fill_template(*custom_explorer_tx_url, signature);
  return wallet::explorer_tx_url(net, signature);
}

std::string to_json(const WalletConfig& c) { return zazu_json::write(c); }

std::expected<WalletConfig, std::string> from_json(std::string_view text) {
  auto r = zazu_json::read<WalletConfig>(text);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace zazu_config::wallet
