// What the WalletConnect side reads from outside: envelopes from the relay,
// pairing URIs pasted by the user, JSON-RPC messages and session records from
// dapps, relay deliveries (and the beginnings of those too large to read)
// and stored namespaces. Whatever reads must write and
// read back equal; a sealed envelope must open to what went in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wc/crypto.hpp"
#include "wc/pairing.hpp"
#include "wc/relay.hpp"
#include "wc/types.hpp"

using namespace zazu_wc;

namespace {

crypto::SymKey fixed_key() {
  crypto::SymKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  static const crypto::SymKey key = fixed_key();

  (void)crypto::decrypt_envelope(key, bytes);
  crypto::Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size() && i < size; ++i) nonce[i] = data[i];
  auto sealed = crypto::encrypt_envelope_with_nonce(key, nonce, bytes);
  if (!sealed) std::abort();
  auto opened = crypto::decrypt_envelope(key, *sealed);
  if (!opened || !std::equal(opened->begin(), opened->end(), bytes.begin(), bytes.end())) std::abort();
  // Its beginning alone reads as the beginning of the message.
  const std::size_t kept = std::min(sealed->size(), 13 + size / 2);
  auto head = crypto::read_envelope_beginning(key, std::span<const std::uint8_t>(sealed->data(), kept));
  if (!head || head->size() > size || !std::equal(head->begin(), head->end(), bytes.begin())) std::abort();
  (void)crypto::read_envelope_beginning(key, bytes);
  (void)relay::read_dropped_delivery(text, size);

  if (auto uri = pairing::parse_pairing_uri(text)) {
    if (uri->topic.empty()) std::abort();
    (void)crypto::derive_topic(uri->sym_key);
  }
  (void)crypto::pubkey_from_hex(text);

  if (auto req = types::read_request_text(text)) {
    auto again = types::read_request_text(types::write_message(*req));
    if (!again || !(*again == *req)) std::abort();
  }
  if (auto ns = types::read_namespaces(text)) {
    auto again = types::read_namespaces(types::write_namespaces(*ns));
    if (!again || !(*again == *ns)) std::abort();
  }
  if (auto value = zazu_json::parse_value(text)) {
    if (auto resp = types::read_response_value(*value)) {
      auto again = types::read_response_value(zazu_json::parse_value(types::write_message(*resp)).value());
      if (!again || !(*again == *resp)) std::abort();
    }
    (void)types::read_request_value(*value);
    (void)types::read_session_proposal(*value);
    (void)types::read_session_request_params(*value);
    (void)relay::parse_subscription_data(*value);
  }
  return 0;
}
