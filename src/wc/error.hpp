#pragma once
// The one error of the WalletConnect component: a kind and its cause, shown
// to the user as a fixed prefix followed by the cause.
#include <cstddef>
#include <string>

namespace zazu_http {
struct WsError;
}
namespace zazu_json {
struct Error;
}

namespace zazu_wc {

struct WcError {
  // In declaration order.
  enum class Kind {
    InvalidPairingUri,
    Encryption,
    Decryption,
    InvalidSymKey,
    InvalidHex,
    Json,
    Jwt,
    Protocol,
    WebSocket,
    ConnectionClosed,
    Timeout,
  };
  Kind kind = Kind::Protocol;
  std::string cause;       // the text of every kind but InvalidSymKey and ConnectionClosed
  std::size_t count = 0;   // InvalidSymKey: the number of bytes given

  static WcError invalid_pairing_uri(std::string t) { return {Kind::InvalidPairingUri, std::move(t), 0}; }
  static WcError encryption(std::string t) { return {Kind::Encryption, std::move(t), 0}; }
  static WcError decryption(std::string t) { return {Kind::Decryption, std::move(t), 0}; }
  static WcError invalid_sym_key(std::size_t n) { return {Kind::InvalidSymKey, {}, n}; }
  static WcError invalid_hex(std::string t) { return {Kind::InvalidHex, std::move(t), 0}; }
  static WcError json(const zazu_json::Error& e);
  static WcError jwt(std::string t) { return {Kind::Jwt, std::move(t), 0}; }
  static WcError protocol(std::string t) { return {Kind::Protocol, std::move(t), 0}; }
  static WcError connection_closed() { return {Kind::ConnectionClosed, {}, 0}; }
  static WcError timeout(std::string t) { return {Kind::Timeout, std::move(t), 0}; }

  WcError() = default;
  WcError(Kind k, std::string c, std::size_t n) : kind(k), cause(std::move(c)), count(n) {}
  // The WebSocket client's error becomes the WebSocket kind (the only
  // conversion made implicitly).
  WcError(const zazu_http::WsError& e);  // NOLINT(google-explicit-constructor)

  // The user-visible text, such as "Invalid hex: Odd number of digits".
  std::string text() const;
  // Whether the relay connection failed (so that what failed may succeed on
  // the next one), not what was asked of it.
  bool connection_lost() const { return kind == Kind::WebSocket || kind == Kind::ConnectionClosed || kind == Kind::Timeout; }
  bool operator==(const WcError&) const = default;
};

}  // namespace zazu_wc
