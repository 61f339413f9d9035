#pragma once
// A dapp's side of WalletConnect for the tests and the benchmark: its own
// connection to the relay stand-in, and the envelopes it seals and opens
// itself. Failures throw, so they end the test (or the run) that met them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "base/encoding.hpp"
#include "base/runtime.hpp"
#include "wc/crypto.hpp"
#include "wc/relay.hpp"
#include "ws_relay.hpp"

namespace zazu_peers {

// The next item of queue `q`; nullopt when the queue has ended or nothing
// came within `limit`.
template <class Q>
boost::asio::awaitable<decltype(std::declval<Q&>().try_pop())> pop_within(Q* q, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, limit);
  auto r = co_await (q->pop() || t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(r);
}

// `msg` sealed under `key`, as the relay carries it (base64).
inline std::string seal(const zazu_wc::crypto::SymKey& key, const nlohmann::json& msg) {
  const std::string text = msg.dump();
  auto env = zazu_wc::crypto::encrypt_envelope(
      key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!env) throw std::runtime_error(env.error().text());
  return zazu_base::base64_encode(*env);
}

// A relayed envelope (base64) opened with `key`.
inline nlohmann::json open_envelope(const zazu_wc::crypto::SymKey& key, const std::string& b64) {
  auto bytes = zazu_base::base64_decode(b64);
  if (!bytes) throw std::runtime_error("the envelope is not base64");
  auto plain = zazu_wc::crypto::decrypt_envelope(key, *bytes);
  if (!plain) throw std::runtime_error(plain.error().text());
  return nlohmann::json::parse(std::string(plain->begin(), plain->end()));
}

// A relay connection of the dapp's own to `relay`, with a key of its own.
inline zazu_wc::relay::RelayClient connect_dapp(zazu_base::Runtime& rt, const WsRelay& relay) {
  const auto key = zazu_wc::crypto::generate_relay_signing_key();
  const std::string base = relay.url("localhost", "");
  auto c = rt.block_on(
      [](std::string url) -> boost::asio::awaitable<std::expected<zazu_wc::relay::RelayClient, zazu_wc::WcError>> {
        co_return co_await zazu_wc::relay::RelayClient::connect_to_url(std::move(url));
      }(zazu_wc::relay::build_relay_url(base, *zazu_wc::crypto::generate_relay_jwt(key, base), "p")));
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

}  // namespace zazu_peers
