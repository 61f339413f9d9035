/*
 * Works out which Solana network an endpoint really serves, and makes the explorer links and the
 * texts that show it. resolve_wallet_network settles the cluster, the endpoint, a first link and
 * the chain id, in that order; the label, tag and sentence functions read only the WalletNetwork
 * it returns. The chain id decides: served_cluster maps it to a cluster, serves_other_cluster
 * compares that with the one set, and an empty id means not known. Links stay templates until
 * fill_explorer_template puts a signature in. No endpoint is asked here: the genesis hashes come
 * in with the caller.
 */
#include "config/wallet.hpp"

#include <algorithm>

#include "base/encoding.hpp"
#include "base/utf8.hpp"

namespace zazu_config::wallet {
namespace {

constexpr std::string_view kPlaceholder = "{tx}";

}  // namespace

// The search moves along the template, not the output, so a "{tx}" inside the signature would not
// be expanded again. For "a/{tx}/b" the mark is found at 2, the search goes on from 6, and "/b" is
// added after the loop. A template without the mark comes back unchanged.
std::string fill_explorer_template(std::string_view tmpl, std::string_view signature) {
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

namespace {

// Custom has no override and would fall into the default branch, getting devnet's: callers must
// rule it out first. The reference points into `o` and is good only as long as that is.
const std::optional<std::string>& rpc_override(const SolanaNetworkOverrides& o, SolanaNetwork n) {
  switch (n) {
    case SolanaNetwork::Testnet: return o.testnet_rpc_url;
    case SolanaNetwork::Mainnet: return o.mainnet_rpc_url;
    default: return o.devnet_rpc_url;
  }
}

// As with rpc_override, Custom would get devnet's entry, so explorer_tx_template_for_network tests
// for it before calling.
const std::optional<std::string>& explorer_override(const SolanaNetworkOverrides& o, SolanaNetwork n) {
  switch (n) {
    case SolanaNetwork::Testnet: return o.testnet_explorer_tx_url;
    case SolanaNetwork::Mainnet: return o.mainnet_explorer_tx_url;
    default: return o.devnet_explorer_tx_url;
  }
}

}  // namespace

// The enum value is the index, so kNetworkNames must keep the order of the enumerators.
std::string_view to_text(SolanaNetwork network) noexcept { return kNetworkNames[static_cast<int>(network)]; }

std::expected<SolanaNetwork, std::string> parse_network(std::string_view text) {
  const std::string lower = zazu_base::to_lower(text);
  if (lower == "dev" || lower == "devnet") return SolanaNetwork::Devnet;
  if (lower == "test" || lower == "testnet") return SolanaNetwork::Testnet;
  if (lower == "main" || lower == "mainnet" || lower == "mainnet-beta") return SolanaNetwork::Mainnet;
  if (lower == "custom") return SolanaNetwork::Custom;
  return std::unexpected(std::string(text));
}

namespace {

// The public explorer's link with `tx` in the signature's place.
std::string public_explorer_link(SolanaNetwork network, std::string_view tx) {
  std::string out(kExplorerTxBase);
  out += '/';
  out += tx;
  switch (network) {
    case SolanaNetwork::Devnet: out += "?cluster=devnet"; break;
    case SolanaNetwork::Testnet: out += "?cluster=testnet"; break;
    // The explorer shows mainnet when no cluster is named, so this link needs no query.
    case SolanaNetwork::Mainnet: break;
    // A network of its own: the explorer finds it only by its endpoint
    // (resolve_wallet_network adds it); without one, no cluster is named.
    case SolanaNetwork::Custom: break;
  }
  return out;
}

}  // namespace

std::string explorer_tx_url(SolanaNetwork network, std::string_view signature) {
  return public_explorer_link(network, signature);
}

std::string_view upper_text(SolanaNetwork network) noexcept {
  switch (network) {
    case SolanaNetwork::Devnet: return "DEVNET";
    case SolanaNetwork::Testnet: return "TESTNET";
    case SolanaNetwork::Mainnet: return "MAINNET";
    case SolanaNetwork::Custom: return "CUSTOM";
  }
  return "CUSTOM";
}

std::string chain_id_of_genesis(std::string_view genesis_hash) {
  // chain_id_text always fills 39 characters, with NULs after a hash shorter than 32. The cut
  // drops them: a hash of 44 characters gives an id of 39, one of 10 gives 17.
  return std::string(chain_id_text(genesis_hash).view().substr(0, 7 + std::min<std::size_t>(genesis_hash.size(), 32)));
}

bool is_solana_chain_id(std::string_view text) noexcept {
  constexpr std::string_view kPrefix = "solana:";
  constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  if (!text.starts_with(kPrefix) || text.size() != kPrefix.size() + 32) return false;
  for (char c : text.substr(kPrefix.size()))
    if (kBase58.find(c) == std::string_view::npos) return false;
  return true;
}

namespace {

// The public clusters by their chain ids.
struct PublicChain {
  SolanaNetwork cluster;
  std::string_view chain_id;
};
// Read in both directions, cluster to id and id to cluster. Custom has no row, so looking it up
// gives an empty id.
constexpr PublicChain kPublicChains[] = {
    {SolanaNetwork::Mainnet, kMainnetChainId},
    {SolanaNetwork::Testnet, kTestnetChainId},
    {SolanaNetwork::Devnet, kDevnetChainId},
};

std::string_view public_chain_id(SolanaNetwork network) noexcept {
  for (const auto& c : kPublicChains)
    if (c.cluster == network) return c.chain_id;
  return {};
}

}  // namespace

std::optional<SolanaNetwork> public_cluster_of_chain(std::string_view chain_id) noexcept {
  for (const auto& c : kPublicChains)
    if (c.chain_id == chain_id) return c.cluster;
  return std::nullopt;
}

std::string chain_name(std::string_view chain_id) {
  if (auto cluster = public_cluster_of_chain(chain_id)) return std::string(to_text(*cluster));
  return "the network " + std::string(chain_id);
}

// The match is exact: the same address with a slash at its end is not public, and its genesis hash
// is then needed. Custom never matches, even when its address is one of the public ones.
bool is_public_endpoint(SolanaNetwork network, std::string_view url) noexcept {
  switch (network) {
    case SolanaNetwork::Devnet: return url == kDevnetRpcUrl;
    case SolanaNetwork::Testnet: return url == kTestnetRpcUrl;
    case SolanaNetwork::Mainnet: return url == kMainnetRpcUrl;
    case SolanaNetwork::Custom: break;
  }
  return false;
}

namespace {

// The public explorer's link of a transaction on a network of its own: the
// explorer reads it from that network's endpoint, named as it expects.
std::string own_network_explorer(const std::string& rpc_url) {
  // The link for Custom carries no query of its own, so "?" can start one here. The endpoint is
  // percent-encoded so that a "?" or "&" within it does not break up the outer query.
  return public_explorer_link(SolanaNetwork::Custom, kPlaceholder) + "?cluster=custom&customUrl=" +
         zazu_base::percent_encode(rpc_url);
}

}  // namespace

std::string explorer_tx_template_of_send(const SolanaConfig& config, std::string_view genesis_hash,
                                         std::string_view endpoint) {
  const std::pair<std::string_view, SolanaNetwork> kPublic[] = {
      {kMainnetGenesis, SolanaNetwork::Mainnet}, {kTestnetGenesis, SolanaNetwork::Testnet}, {kDevnetGenesis, SolanaNetwork::Devnet}};
  // The whole genesis hash is compared here, not the 32 characters a chain id keeps.
  for (const auto& [genesis, cluster] : kPublic)
    if (genesis == genesis_hash) return config.explorer_tx_template_for_network(cluster);
  std::string out = config.explorer_tx_template_for_network(SolanaNetwork::Custom);
  // The query belongs only to the public explorer's link; a custom template, even an empty one, is
  // left as it was written. With no endpoint the link names no cluster.
  if (!config.custom_explorer_tx_url && !endpoint.empty())
    out += "?cluster=custom&customUrl=" + zazu_base::percent_encode(endpoint);
  return out;
}

WalletNetwork resolve_wallet_network(const SolanaConfig& config, const std::optional<std::string>& wallet_cluster,
                                     const std::optional<std::string>& wallet_rpc_url,
                                     const EndpointGeneses& geneses) {
  WalletNetwork out;
  out.cluster = config.network;
  if (wallet_cluster) {
    // A cluster name that does not parse is passed over without an error, and the configured
    // cluster stays.
    if (auto n = parse_network(*wallet_cluster)) out.cluster = *n;
  }
  out.own_rpc = wallet_rpc_url && !wallet_rpc_url->empty();
  // The result is empty only for Custom with no address set, since the public clusters fall back
  // to their public endpoint.
  out.rpc_url = out.own_rpc ? *wallet_rpc_url : std::string(config.rpc_url_for_network(out.cluster));
  out.explorer_tx_url = config.explorer_tx_template_for_network(out.cluster);
  // A wallet on a network of its own: the public explorer reads the
  // transaction from that network's endpoint, named as it expects.
  if (out.cluster == SolanaNetwork::Custom && !config.custom_explorer_tx_url && !out.rpc_url.empty())
    out.explorer_tx_url = own_network_explorer(out.rpc_url);
  // The chain: a public endpoint's is its cluster's; any other endpoint is
  // asked (its genesis hash), whatever cluster it is named for.
  if (is_public_endpoint(out.cluster, out.rpc_url)) {
    // Never empty here, because is_public_endpoint is true only for clusters that have a row in
    // kPublicChains.
    out.chain_id = std::string(public_chain_id(out.cluster));
  } else if (out.rpc_url.empty()) {
    out.chain_unknown = "it has no endpoint";
  } else if (const auto it = geneses.find(out.rpc_url); it == geneses.end()) {
    // Not in the map means not read yet; an entry without a hash, further down, means it was tried
    // and failed. Both leave the chain id empty, so the network counts as not known.
    out.chain_unknown = "the network its endpoint serves has not been read yet";
  } else if (it->second.hash) {
    out.chain_id = chain_id_of_genesis(*it->second.hash);
  } else {
    out.chain_unknown = "the genesis hash of its endpoint could not be read: " + it->second.failure;
  }
  // An endpoint set for a public cluster that serves another network: its
  // transactions are found on the network it serves.
  if (serves_other_cluster(out)) {
    // Must come after the chain id is set, which serves_other_cluster reads. With cluster Devnet
    // and an endpoint whose genesis is mainnet's, the devnet link made above gives way to
    // mainnet's.
    const auto served = public_cluster_of_chain(out.chain_id);
    out.explorer_tx_url = served ? config.explorer_tx_template_for_network(*served) : own_network_explorer(out.rpc_url);
  }
  return out;
}

std::optional<SolanaNetwork> served_cluster(const WalletNetwork& network) noexcept {
  if (network.chain_id.empty()) return std::nullopt;
  // An id that is no public cluster's still means a known network, hence Custom and not nullopt.
  return public_cluster_of_chain(network.chain_id).value_or(SolanaNetwork::Custom);
}

bool serves_other_cluster(const WalletNetwork& network) noexcept {
  const auto served = served_cluster(network);
  // False while the network is not known: a difference is reported only once the chain id proves
  // it.
  return served && network.cluster != SolanaNetwork::Custom && *served != network.cluster;
}

namespace {

// "Devnet": a name capitalised.
std::string capitalised(std::string_view name) {
  std::string out(name);
  // Holds only for a first letter from a to z, as in kNetworkNames: 'd' - 'a' + 'A' is 'D'.
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A label in capitals or capitalised (network_label, network_name).
std::string label_of(const WalletNetwork& n, bool capitals) {
  const auto name = [capitals](SolanaNetwork c) {
    return capitals ? std::string(upper_text(c)) : capitalised(to_text(c));
  };
  const auto served = served_cluster(n);
  // Until the served network is known, the name is that of the cluster it was set for, and a note
  // below says so.
  std::string out = name(served.value_or(n.cluster));
  std::string notes;
  const auto note = [&notes](std::string_view s) { notes += (notes.empty() ? "" : ", ") + std::string(s); };
  // The wallet's own address goes before "custom endpoint", so the two never appear together. A
  // Custom cluster whose configured endpoint serves devnet reads "DEVNET (custom endpoint)".
  if (n.own_rpc) note("custom RPC");
  else if (n.cluster == SolanaNetwork::Custom && served && *served != SolanaNetwork::Custom) note("custom endpoint");
  if (serves_other_cluster(n)) note("set for " + name(n.cluster));
  // Cannot follow a "set for" note, which needs a known network. A devnet wallet with its own
  // unread address reads "DEVNET (custom RPC, network not known)".
  if (!served) note("network not known");
  if (!notes.empty()) out += " (" + notes + ")";
  return out;
}

}  // namespace

std::string network_label(const WalletNetwork& network) { return label_of(network, true); }

std::string network_name(const WalletNetwork& network) { return label_of(network, false); }

std::string network_tag(const WalletNetwork& network) {
  const auto served = served_cluster(network);
  if (!served) return std::string(upper_text(network.cluster)) + "?";
  return std::string(upper_text(*served)) + (serves_other_cluster(network) ? "!" : "");
}

std::string network_text(const WalletNetwork& network) {
  if (network.chain_id.empty()) {
    if (network.cluster == SolanaNetwork::Custom) return "an endpoint whose network is not known";
    return "an endpoint set for " + std::string(to_text(network.cluster)) + " whose network is not known";
  }
  std::string out = chain_name(network.chain_id);
  if (serves_other_cluster(network)) out += " (its endpoint was set for " + std::string(to_text(network.cluster)) + ")";
  return out;
}

// The view points into this config or at a constant, so it must not outlive the config or a change
// to the address; resolve_wallet_network copies it at once.
std::string_view SolanaConfig::rpc_url_for_network(SolanaNetwork net) const noexcept {
  switch (net) {
    case SolanaNetwork::Custom: return custom_rpc_url ? std::string_view(*custom_rpc_url) : std::string_view();
    case SolanaNetwork::Devnet:
    case SolanaNetwork::Testnet:
    case SolanaNetwork::Mainnet: {
      // Has to be a reference: a view into a local copy of the override would dangle on return.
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
  return fill_explorer_template(explorer_tx_template_for_network(net), signature);
}

std::string SolanaConfig::explorer_tx_template_for_network(SolanaNetwork net) const {
  // Custom goes straight to the custom template, as explorer_override has no entry for it.
  if (net != SolanaNetwork::Custom) {
    const auto& o = explorer_override(overrides, net);
    if (o && !o->empty()) return *o;
  }
  if (custom_explorer_tx_url) return *custom_explorer_tx_url;
  return public_explorer_link(net, kPlaceholder);
}

std::string to_json(const WalletConfig& c) { return zazu_json::write(c); }

std::expected<WalletConfig, std::string> from_json(std::string_view text) {
  auto r = zazu_json::read<WalletConfig>(text);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace zazu_config::wallet
