#pragma once
// Fixed texts and constants of the WalletConnect component.
#include <cstdint>
#include <string_view>

namespace zazu_wc::texts {

// Key material.
inline constexpr std::string_view kHexOddLength = "Odd number of digits";
// The one text of the cipher's failures (it says nothing about the cause).
inline constexpr std::string_view kCipherError = "aead error";
inline constexpr std::string_view kWeakPeerKey = "peer public key is of small order";

// Relay token.
inline constexpr std::string_view kJwtHeader = R"({"alg":"EdDSA","typ":"JWT"})";
inline constexpr std::uint64_t kRelayTokenTtl = 86400;
inline constexpr std::string_view kClockBeforeEpoch = "system clock is set before the Unix epoch";

// Pairing URI.
inline constexpr std::string_view kMissingSeparator = "missing '@2?' separator";
inline constexpr std::string_view kEmptyTopic = "empty topic";
inline constexpr std::string_view kMalformedParam = "malformed query param: ";
inline constexpr std::string_view kInvalidExpiry = "invalid expiryTimestamp: ";
inline constexpr std::string_view kMissingSymKey = "missing symKey parameter";

// Relay client.
inline constexpr std::string_view kRelayLogTarget = "zazu_wc::relay";
inline constexpr std::string_view kSubscribeNotText = "subscribe: expected string result";
inline constexpr std::string_view kNotSubscribed = "not subscribed to topic: ";
inline constexpr std::string_view kUnknownRelayError = "unknown error";
inline constexpr std::string_view kSdkName = "cpp";
inline constexpr std::string_view kProgramVersion = "0.1.5";
inline constexpr std::size_t kMessageQueueCapacity = 256;
// What the queued deliveries may hold together (their topics and envelopes):
// 16 of the largest frames the wallet reads.
inline constexpr std::size_t kMessageQueueBytes = 8u * 1024 * 1024;
// How much of the beginning of a frame larger than the wallet reads is kept,
// to learn whose it is.
inline constexpr std::size_t kDroppedFramePrefixBytes = 4096;

}  // namespace zazu_wc::texts
