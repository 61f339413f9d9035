#pragma once
// What a dapp asks a session's wallet to sign: reading the request's
// parameters, the checks made before the human is asked (a transaction must
// be paid for and signed by the wallet alone, and its simulated effect must
// not hand the wallet's accounts to others; a message must not be a
// transaction in disguise), the description the human reads, and the signing
// once the human approved.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/wc_methods.hpp"
#include "solana/keys.hpp"
#include "solana/message.hpp"
#include "wallet/effects.hpp"
#include "wallet/rpc.hpp"

namespace zazu_wallet::rpc {
struct SolanaRpc;
}

namespace zazu_service::wc_signing {

// The methods are those of the WalletConnect method table.
using Method = zazu_proto::wc_methods::Method;
// A method whose approval signs (or signs and sends), named on the wire;
// none for any other.
std::optional<Method> method_of(std::string_view name);

struct MessageRequest {
  std::vector<std::uint8_t> bytes;
};
struct TransactionRequest {
  std::vector<zazu_solana::VersionedTransaction> transactions;
};
struct Prepared {
  Method method = Method::SignMessage;
  std::variant<MessageRequest, TransactionRequest> what;
};

// Reads the request's parameters and makes the checks that need no network.
// The error is the reason for refusing it, such as "the message to sign is a
// Solana transaction; sign transactions as transactions".
std::expected<Prepared, std::string> prepare(Method method, const nlohmann::json& params,
                                             const zazu_solana::Pubkey& wallet);

// A message's text when it is printable UTF-8 (line breaks and tabs
// allowed); none for other bytes.
std::optional<std::string> message_text(const std::vector<std::uint8_t>& bytes);

// What the simulation of a dapp's transactions showed: the text the human
// reads (the authorities of the wallet handed over, the SOL and the tokens
// that would leave the wallet and arrive in it, who gets what; for several,
// their sum and then one compact line each, "#2 0.1 SOL to …", an address
// written out once and then named by a short name such as R1 or T1) and,
// transaction by transaction, what an approval allows: exactly the amounts
// and authorities the text names.
struct CheckedTransactions {
  std::string text;
  std::vector<zazu_wallet::rpc::AllowedEffect> allowed;
};

// Simulates each transaction once on the wallet's endpoint and checks its
// effect (the wallet's accounts stay the wallet's: no other owner, delegate
// or close authority, no account closed to others, a bounded priority fee),
// measuring what would leave and arrive. The error is the reason for
// refusing it; for one of several, it says which ("transaction 3 of 4: its
// simulation failed: …").
std::expected<CheckedTransactions, std::string> check_transactions(const zazu_wallet::rpc::SolanaRpc& rpc,
                                                                   const TransactionRequest& request,
                                                                   const zazu_solana::Pubkey& wallet);

// What a signing gave: the result the dapp expects and, for a
// sign-and-send, the signature of the transaction that was sent (a signed
// message or a transaction only signed sent nothing: none).
struct Signed {
  nlohmann::json result;
  std::optional<std::string> sent;
};

// Why a signing did not come to its result: the reason and, when a
// sign-and-send was sent and whether it landed is not known,
// `may_still_land` with the transaction's signature; `landed` when it landed
// and failed on chain (its fee paid); `not_sent` when it was kept and
// nothing of it was handed to the endpoint as this request's
// (zazu_wallet::WalletError::not_sent).
struct SignFailure {
  std::string text;
  bool may_still_land = false;
  std::optional<std::string> signature;
  bool landed = false;
  bool not_sent = false;
};

// The result the dapp expects, signed with `signer` (sign-and-send also
// submits the transaction and waits for its outcome). Transactions are
// simulated again first and held to `allowed` (one entry per transaction,
// from `check_transactions`): one that would now move more than the human
// read is refused. `before_send` is called with a sign-and-send's signature
// and blockhash once it is signed and before it is sent (its failure: not
// sent). Blocking.
std::expected<Signed, SignFailure> sign(const Prepared& prepared, const zazu_solana::Keypair& signer,
                                        const zazu_wallet::rpc::SolanaRpc& rpc,
                                        const std::vector<zazu_wallet::rpc::AllowedEffect>& allowed,
                                        const zazu_wallet::rpc::BeforeSend& before_send = {});

}  // namespace zazu_service::wc_signing
