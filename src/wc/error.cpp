/*
 * Carries the JSON and WebSocket layers' errors over into WcError, keeping their message text
 * alone, and words an error by a switch over its kind.
 */
#include "wc/error.hpp"

#include "http/ws_client.hpp"
#include "json/json.hpp"

namespace zazu_wc {

WcError WcError::json(const zazu_json::Error& e) { return {Kind::Json, e.message, 0}; }

WcError::WcError(const zazu_http::WsError& e) : kind(Kind::WebSocket), cause(e.text) {}

std::string WcError::text() const {
  switch (kind) {
    case Kind::InvalidPairingUri: return "Invalid pairing URI: " + cause;
    case Kind::Encryption: return "Encryption failed: " + cause;
    case Kind::Decryption: return "Decryption failed: " + cause;
    // The one case that prints count: 31 bytes given reads "expected 32 bytes, got 31".
    case Kind::InvalidSymKey: return "Invalid symmetric key: expected 32 bytes, got " + std::to_string(count);
    case Kind::InvalidHex: return "Invalid hex: " + cause;
    case Kind::Json: return "JSON error: " + cause;
    case Kind::Jwt: return "JWT generation failed: " + cause;
    case Kind::Protocol: return "Protocol error: " + cause;
    case Kind::WebSocket: return "WebSocket error: " + cause;
    case Kind::ConnectionClosed: return "Relay connection closed";
    case Kind::Timeout: return "Relay timeout: " + cause;
  }
  // Reached only if kind holds a value outside its enumerators, since every case above returns.
  return cause;
}

}  // namespace zazu_wc
