#pragma once
// The forms of the dialogs that move money from the terminal: SOL and token
// transfers, airdrops, the closing of empty token accounts and swaps.
//
// Each form fixes what it submits when the human reviews it: the trimmed
// recipient and amount (checked against the asset's decimals), the wallet,
// the token, the quote. The confirmation shows exactly that record and the
// command sends exactly that record, whatever the fields hold afterwards; a
// form that is submitting takes no second confirmation. Every flow has a
// number, so that a result that arrives after the human left (or started
// another flow) reports itself without moving the screen.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "config/wallet.hpp"
#include "db/history.hpp"
#include "model/model.hpp"
#include "proto/answers.hpp"
#include "tui/term/input.hpp"
#include "wallet/swap/tokens.hpp"
#include "wallet/swap/types.hpp"

namespace zazu_tui::app {

using zazu_term::TextInput;

// ---------------------------------------------------------------- transfers

// A transfer as reviewed: exactly what is shown and what is sent.
struct ReviewedTransfer {
  std::string wallet_id;
  std::string wallet_name;
  std::string wallet_address;
  std::string recipient;  // trimmed
  std::string amount;     // trimmed plain decimal, above zero, within the asset's decimals
  std::optional<zazu_wallet::TokenBalance> token;  // none: SOL
  // The recipient is a valid address off the ed25519 curve: no private key
  // exists for it (a program or a derived account).
  bool off_curve = false;
  // The contact whose name was typed for the recipient.
  std::optional<std::string> contact;
  // The wallet's network as the daemon last gave it when the review was
  // made: the one the review names (none: not known). A review whose wallet
  // moves to another network is closed, never named anew.
  std::optional<zazu_config::WalletNetwork> network = std::nullopt;
  friend bool operator==(const ReviewedTransfer&, const ReviewedTransfer&) = default;
};

// The review's warning for a recipient off the ed25519 curve.
inline constexpr std::string_view kOffCurveWarning =
    "⚠ No private key exists for this address (off the ed25519 curve: a program or derived account). "
    "Funds sent to it may never be recovered.";

// The SOL and token transfer dialogs (one flow at a time).
struct TransferForm {
  // The wallet the dialog was opened for (its id): it sends from that one
  // only, whatever the wallet list selects meanwhile, and closes once that
  // wallet is no longer listed.
  std::string wallet_id;
  TextInput recipient, amount;
  bool amount_focus = false;  // false: the recipient field has the focus
  // Contacts whose name or address holds the recipient text.
  std::vector<zazu_db::AddressBookRow> suggestions;
  std::size_t suggestion = 0;
  bool suggestions_shown = false;
  // The token of a token transfer, copied when the dialog opened.
  std::optional<zazu_wallet::TokenBalance> token;
  std::optional<ReviewedTransfer> reviewed;
  // The review's warning about an off-curve recipient was confirmed once:
  // the next confirmation sends.
  bool off_curve_accepted = false;
  zazu_base::SecretString password;
  bool submitting = false;  // the unlock or the send is on its way
  bool max_busy = false;    // the largest sendable amount is being worked out
  std::uint64_t flow = 0;
};

// ---------------------------------------------------------------- airdrop

struct AirdropForm {
  TextInput amount;
};

// ---------------------------------------------------------------- closing empty token accounts

struct CloseTokensForm {
  std::string wallet_id;
  std::vector<std::string> accounts;  // the queue, in list order
  zazu_base::SecretString password;
  bool submitting = false;  // the unlock or a close is on its way
  std::uint64_t flow = 0;
};

// ---------------------------------------------------------------- swap

// A source token on offer: label, mint, balance text; its decimals.
struct SwapSource {
  std::string label, mint, display;
  std::uint8_t decimals = 9;
  friend bool operator==(const SwapSource&, const SwapSource&) = default;
};

// What a quote was asked for, and what the swap then sends.
struct ReviewedSwap {
  std::string wallet_id;
  std::string input_mint, output_mint;
  std::string input_label, output_label;
  std::string amount;  // trimmed plain decimal, in whole units of the input token
  std::uint64_t raw_amount = 0;
  // The terminal asks no slippage: the one every swap runs with by default.
  std::uint16_t slippage_bps = zazu_proto::kDefaultSlippageBps;
  // The wallet's network when the quote was asked: the one the review names
  // and the swap is bound to (none: not known). As a transfer review's.
  std::optional<zazu_config::WalletNetwork> network = std::nullopt;
  friend bool operator==(const ReviewedSwap&, const ReviewedSwap&) = default;
};

// What a swap quote was checked against: "Jupiter quotes 0.200000", or
// "no independent quote could check it (why)".
std::string swap_reference_text(const zazu_proto::SwapQuoteResponse& q);

struct SwapForm {
  // The wallet the form was opened for (its id), as a transfer form's.
  std::string wallet_id;
  std::uint8_t field = 0;  // 0 source, 1 destination, 2 amount, 3 platform
  std::vector<SwapSource> from;
  std::size_t from_selected = 0;
  std::vector<std::pair<std::string, std::string>> to;  // label, mint; the last row "Custom..." has no mint
  std::size_t to_selected = 0;
  TextInput from_input, to_input, amount;
  bool custom_mode = false;
  std::vector<zazu_wallet::swap::TokenSearchResult> suggestions;
  std::size_t suggestion = 0;
  bool suggestions_shown = false;
  zazu_wallet::swap::SwapPlatform platform = zazu_wallet::swap::SwapPlatform::Raydium;
  // The daemon's quote under review: checked against the other aggregator's
  // figure for the same trade, with the minimum the swap is then bound to.
  std::optional<zazu_proto::SwapQuoteResponse> quote;
  std::optional<ReviewedSwap> reviewed;  // what the quote under review was asked for
  std::optional<std::string> error;      // the message line of the swap popups
  zazu_base::SecretString password;
  bool quoting = false;
  bool submitting = false;
  std::uint64_t flow = 0;
};

struct MoneyState {
  TransferForm transfer;
  AirdropForm airdrop;
  CloseTokensForm close;
  SwapForm swap;
  std::uint64_t last_flow = 0;
  // Whether the review last drawn (a transfer's, a token transfer's, a swap
  // quote's) was on screen whole: written by the drawing, read by the
  // confirmation keys, which confirm nothing that could not be read.
  mutable bool review_whole = true;
};

// ---------------------------------------------------------------- blocking chain work

// The largest SOL amount a wallet can send: what stays is the rent reserve of
// an empty account and the fee.
struct MaxSendable {
  std::uint64_t max = 0, rent = 0, fee = 0;
};

// The blocking calls of these dialogs (Solana JSON-RPC, the token list).
// They run on the blocking pool, never on the loop; a handler test puts
// instant stand-ins in their place. A swap's quote is not among them: the
// daemon answers it (WalletSwapQuote), checked against its reference.
struct ChainPort {
  std::function<std::expected<MaxSendable, std::string>(const std::string& rpc_url, const std::string& label,
                                                        const std::string& address)>
      max_sendable;
  // A typed destination (symbol or mint) to its mint.
  std::function<std::expected<std::string, std::string>(const std::string& text)> resolve_token;
  // Starts loading the verified token list in the background (for the
  // suggestions of a typed destination).
  std::function<void()> prefetch_tokens;

  // Solana JSON-RPC and the token list itself (its address from
  // ZAZU_TOKEN_LIST_URL when set, as the daemon reads it).
  static ChainPort real();
};

}  // namespace zazu_tui::app
