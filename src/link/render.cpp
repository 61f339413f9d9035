/*
 * Turns the daemon's answer structs into text, once for MCP tools and once for the command line.
 * The tool_ functions return a plain string with the values as they came. Their cli_ twins pass
 * the daemon's strings through a cleaning function given by the caller and wrap the text in a
 * Printed, which also picks the stream and the exit code. Small helpers supply the fallback words,
 * permission lines, balance notes and fee figures that both sides share, so a change in one of
 * them shows in both layouts. Nothing here does input or output or keeps state between calls.
 */
#include "link/render.hpp"

#include <charconv>

namespace zazu_link::render {

namespace {

// Hands back a reference to avoid a copy, so the result lives only as long as the optional and the
// fallback. A fallback made from a literal would be a temporary that dies at the end of the full
// expression: use the result within that expression, or pass a named string.
const std::string& or_text(const std::optional<std::string>& v, const std::string& fallback) {
  return v ? *v : fallback;
}

// These are std::string objects rather than literals because or_text and opt take the fallback by
// const reference, and or_text may return that same reference.
const std::string kUnknown = "Unknown";
const std::string kNA = "N/A";
const std::string kUnknownError = "Unknown error";

const char* yes_no(bool b) { return b ? "yes" : "no"; }

// "Held back: <amount> SOL …": what the key's sends found nowhere gave back,
// kept out of its budget while the network may still show them.
constexpr const char* kHeldBackPrefix = "Held back: ";
// Ends with its own newline, so the two key texts append it last and add none themselves.
constexpr const char* kHeldBackSuffix =
    " SOL (sends found nowhere that may still land: kept out of the budget while the network may still show them)\n";

// A key's permissions as the tool's text and the command line show them.
using Permissions = zazu_core::slk::SlkPermissions;
// Pairs a member pointer with the word shown for it. The row order is the order of the printed
// lines, in the tool text and on the command line alike.
constexpr zazu_core::slk::PermissionWord kPermissionWords[] = {
    {&Permissions::can_balance, "Balance"}, {&Permissions::can_receive, "Receive"},
    {&Permissions::can_send, "Send"},       {&Permissions::can_sign, "Sign"},
    {&Permissions::can_send_tokens, "Send tokens"}, {&Permissions::can_swap, "Swap"},
};
static_assert(zazu_core::slk::lists_every_permission_once(kPermissionWords),
              "the link's key texts name every permission flag");

// "<indent>Balance: yes\n" for each permission.
std::string permission_lines(const Permissions& p, std::string_view indent) {
  std::string t;
  // `p.*w.flag` reads the flag that the row points at from this key's permissions. With the indent
  // "  - " and can_swap set, the last row gives "  - Swap: yes" and a newline.
  for (const auto& w : kPermissionWords) t += std::string(indent) + std::string(w.word) + ": " + yes_no(p.*w.flag) + "\n";
  return t;
}

// What follows a wallet's balance: nothing for a figure just read from the
// chain; for a stored one, that it is and when it was read, and that it was
// read before the wallet's last transaction; for none, that none was ever
// read on the wallet's network.
std::string balance_age(const zazu_proto::WalletInfo& w) {
  // The order of the tests matters: an unknown balance wins over a stale one, and the outdated
  // note can appear only on a stale figure. Each non-empty result starts with a space because
  // callers append it straight after the balance.
  if (w.balance_unknown == true) return " (the network could not be reached)";
  if (w.stale != true) return {};
  // The parenthesis opened here stays open until the return, so the outdated note can still go
  // inside it. With a read time T and an outdated figure the result is " (as of T: the network
  // could not be reached; read before the wallet's last transaction, it may no longer hold)".
  std::string t = w.as_of ? " (as of " + *w.as_of + ": the network could not be reached"
                          : " (stored figure: the network could not be reached";
  if (w.balance_outdated == true) t += "; read before the wallet's last transaction, it may no longer hold";
  return t + ")";
}

}  // namespace

// Fixed notation rules out an exponent, and leaving out the precision gives the shortest digits:
// 50 becomes "0.5", not "0.50". The largest input, 65535, gives "655.35", far below the 64 bytes
// of the buffer, so the conversion cannot run out of room. The percent sign is left to the caller.
std::string fee_percent(std::uint16_t bps) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(bps) / 100.0, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Counts UTF-8 characters rather than bytes, so the cut does not split a character of well-formed
// text. The result is a view into the caller's topic and must not outlive it.
std::string_view topic_prefix(std::string_view topic) {
  std::size_t i = 0;
  for (int chars = 0; i < topic.size() && chars < 16; ++chars) {
    // The cast is needed because plain char may be signed: a byte of 0x80 or more would then be
    // negative and pass as a one-byte character.
    const auto c = static_cast<unsigned char>(topic[i]);
    // The lead byte tells the length of the character: 0x41 moves on by 1, 0xC3 by 2, 0xE2 by 3
    // and 0xF0 by 4. The step is never zero, so the loop ends on ill-formed input too.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  // A character cut off at the end of the topic can push i past the size. With 5 bytes whose last
  // is 0xE2, i goes from 4 to 7 and is brought back to 5.
  return topic.substr(0, std::min(i, topic.size()));
}

// The Clean to pass when values should come out as they are; it has the signature the cli_
// functions expect.
std::string unchanged(std::string_view s) { return std::string(s); }

// ---- MCP tool texts ----------------------------------------------------------

std::string tool_wallet_list(const R::WalletList& r) {
  if (r.wallets.empty()) return "No wallets available.";
  std::string t = "Found " + std::to_string(r.wallets.size()) + " wallet(s):\n";
  for (const auto& w : r.wallets) {
    t += "\n- [" + w.id + "] " + w.name + " (" + w.network + "):\n  Address: " + w.address + "\n  Balance: " +
         w.balance + balance_age(w) + "\n";
  }
  return t;
}

std::string tool_wallet_address(const R::WalletAddress& r) {
  return "Receive address (" + r.network + "):\n" + r.address;
}

std::string tool_wallet_details(const R::WalletDetails& r) {
  return "Wallet: " + r.name + " [" + r.short_id + "]\nNetwork: " + r.network + "\nAddress: " + r.address;
}

std::string tool_wallet_balance(const R::WalletBalance& r) {
  std::string t = "SOL Balance: " + r.sol_balance + "\n";
  // Tokens are counted and listed only when there are some. Each entry begins with a newline
  // instead of ending with one, so the finished text has no trailing line break.
  if (r.tokens.empty()) return t + "No SPL tokens.";
  t += "\n" + std::to_string(r.tokens.size()) + " token(s):";
  for (const auto& k : r.tokens) t += "\n- " + or_text(k.symbol, kUnknown) + " : " + k.balance + " (mint: " + k.mint + ")";
  return t;
}

std::string tool_token_list(const R::TokenList& r) {
  if (r.tokens.empty()) return "No SPL tokens found in this wallet.";
  std::string t = "Found " + std::to_string(r.tokens.size()) + " token(s):\n";
  for (const auto& k : r.tokens) {
    t += "\n- " + or_text(k.symbol, kUnknown) + " (" + or_text(k.name, kUnknown) + "):\n  Mint: " + k.mint +
         "\n  Balance: " + k.balance + "\n  Decimals: " + std::to_string(k.decimals) + "\n";
  }
  return t;
}

// Before a history answered from storage.
const std::string kStoredHistory = "Stored history: the network could not be reached.\n";

std::string tool_transactions(const R::WalletTransactions& r) {
  if (r.transactions.empty()) return "No transactions found.";
  // The two counts may differ: the first is how many entries this answer holds, the second is the
  // total the daemon reports, as in "Showing 10 of 42".
  std::string t = "Showing " + std::to_string(r.transactions.size()) + " of " + std::to_string(r.total_count) +
                  " transaction(s):\n";
  static const std::string sol = "SOL", unknown = "unknown";
  // Put in front of the finished heading, so the reader learns that the history is stored before
  // seeing any entry.
  if (r.stale) t = kStoredHistory + t;
  for (const auto& x : r.transactions) {
    // A token without a symbol is named by its mint, never as SOL.
    t += "\n- " + x.direction + " " + x.amount + " " + or_text(x.token_symbol, or_text(x.token_mint, sol)) + " " +
         std::to_string(x.timestamp) + " -> " + or_text(x.counterparty, unknown) + " [" +
         (x.success ? "ok" : "FAILED") + "]\n  sig: " + x.signature;
    if (x.memo) t += "\n  memo: " + *x.memo;
  }
  return t;
}

std::string tool_transaction(const R::TransactionResult& r) {
  // The success flag alone picks the wording. An error text that came with a success is not shown,
  // nor is a signature that came with a failure.
  if (r.success) return "Transaction successful!\nSignature: " + or_text(r.signature, kNA);
  return "Transaction failed: " + or_text(r.error, kUnknownError);
}

std::string tool_token_transaction(const R::TokenTransactionResult& r) {
  if (r.success) return "Token transfer successful!\nMint: " + r.mint + "\nSignature: " + or_text(r.signature, kNA);
  return "Token transfer failed: " + or_text(r.error, kUnknownError);
}

std::string tool_swap(const R::SwapResult& r) {
  if (!r.success) return "Swap failed: " + or_text(r.error, kUnknownError);
  static const std::string unknown = "unknown", question = "?";
  // A swap can succeed without a known output amount, which then prints as "?", as in "Swapped:
  // 1.5 A -> ? B". The lines after this one are optional and start with their own newline, so
  // leaving one out leaves no gap.
  std::string t = "Swap successful!\nSignature: " + or_text(r.signature, unknown) + "\nSwapped: " + r.input_amount +
                  " " + r.input_mint + " -> " + or_text(r.output_amount, question) + " " + r.output_mint;
  if (r.price_impact) t += "\nPrice impact: " + *r.price_impact + "%";
  if (r.platform) t += "\nPlatform: " + *r.platform;
  // A fee of zero prints no line at all; 85 basis points print "Platform fee: 0.85%".
  if (r.platform_fee_bps != 0) t += "\nPlatform fee: " + fee_percent(r.platform_fee_bps) + "%";
  return t;
}

std::string tool_slk_created(const R::SlkCreated& r) {
  // The refusal is tested first, so a token that came with a denied request would never be
  // printed. Approval without a token is a case of its own, because the text below dereferences
  // the optional.
  if (!r.approved) return "SLK DENIED: " + r.message;
  if (!r.token) return "SLK APPROVED but no token returned: " + r.message;
  return "SLK APPROVED: " + r.message + "\nToken: " + *r.token +
         "\n\nUse this token in the 'slk' field of wallet_receive or wallet_send for autonomous execution.";
}

std::string tool_slk_info(const R::SlkInfo& r) {
  if (!r.found) return "SLK not found. The token may be invalid or expired.";
  // A key can be found without details. This return guards the dereference of r.info that follows.
  if (!r.info) return "SLK found but no info returned.";
  const auto& i = *r.info;
  const auto& perm = i.permissions;
  const auto& lim = i.constraints;
  std::string t = "SLK: " + i.name + "\nStatus: " + i.status + "\nValid from: " + i.valid_from + "\nValid until: " +
                  i.valid_until + "\n\n";
  // The used amount is shown only against a total, so a key without a total has no budget line.
  // With 2 used of 5 and 3 left the line reads "Budget: 2 used of 5 total (3 remaining)". The
  // remainder is the daemon's own figure and is not computed here.
  if (lim.total_amount) {
    t += "Budget: " + i.amount_used + " used of " + *lim.total_amount + " total";
    if (i.remaining_budget) t += " (" + *i.remaining_budget + " remaining)";
    t += "\n";
  }
  // Stands outside the budget block, so a held amount is shown even for a key that has no total.
  if (i.amount_held) t += std::string(kHeldBackPrefix) + *i.amount_held + kHeldBackSuffix;
  if (lim.max_amount_per_tx) t += "Max per tx: " + *lim.max_amount_per_tx + "\n";
  t += "\nPermitted wallets:\n";
  for (const auto& w : i.wallets) t += "  - " + w.name + " (id: " + w.id + ", addr: " + w.address + ")\n";
  t += "\nPermissions:\n";
  t += permission_lines(perm, "  - ");
  // Appends to t through the reference capture and prints no heading for an empty list. Call order
  // is therefore section order in the text.
  auto list = [&](const char* header, const std::vector<std::string>& items) {
    if (items.empty()) return;
    t += std::string("\n") + header + "\n";
    for (const auto& m : items) t += "  - " + m + "\n";
  };
  list("Allowed tokens (only these):", perm.allowed_tokens);
  list("Denied tokens (blocked):", perm.denied_tokens);
  if (!lim.token_constraints.empty()) {
    static const std::string unlimited = "unlimited";
    t += "\nToken constraints:\n";
    // The map key is the token's mint. The two caps are independent: a missing one reads
    // "unlimited" while the other still shows its figure.
    for (const auto& [mint, c] : lim.token_constraints) {
      t += "  - " + mint + " max/tx: " + or_text(c.max_amount_per_tx, unlimited) + " budget: " +
           or_text(c.total_budget, unlimited) + "\n";
    }
  }
  list("Whitelist:", lim.whitelist);
  return t;
}

// Only the prefix depends on the outcome here; cli_slk_revoked also turns a failed revocation into
// exit code 1.
std::string tool_slk_revoked(const R::SlkRevoked& r) {
  return (r.revoked ? "SLK revoked: " : "SLK revocation failed: ") + r.message;
}

std::string tool_contacts(const R::AddressBookEntries& r) {
  if (r.contacts.empty()) return "Address book is empty.";
  std::string t = "Address book (" + std::to_string(r.contacts.size()) + " contact(s)):\n";
  for (const auto& c : r.contacts) {
    // The entry is left without a line end so that the memo, when there is one, can follow on its
    // own line.
    t += "\n- [" + std::to_string(c.id) + "] " + c.name + " (" + c.network + ")\n  Address: " + c.address;
    if (c.memo) t += "\n  Memo: " + *c.memo;
  }
  return t;
}

std::string tool_contact_added(const R::AddressBookEntry& r) {
  std::string t = "Contact added (id: " + std::to_string(r.id) + "):\n  Name: " + r.name + "\n  Address: " +
                  r.address + "\n  Network: " + r.network;
  if (r.memo) t += "\n  Memo: " + *r.memo;
  return t;
}

// The two results are separate types with the same success and message fields, hence two overloads
// with one wording. Change them together.
std::string tool_ok_or_error(const R::WcConnectResult& r) { return (r.success ? "OK: " : "ERROR: ") + r.message; }
std::string tool_ok_or_error(const R::WcDisconnectResult& r) { return (r.success ? "OK: " : "ERROR: ") + r.message; }

std::string tool_sessions(const R::WcSessionList& r) {
  if (r.sessions.empty()) return "No active WalletConnect sessions.";
  std::string t = "Active WalletConnect sessions (" + std::to_string(r.sessions.size()) + "):\n";
  // Numbers the entries from 1 in the order the daemon sent them; the number is not an identifier
  // that can be passed back.
  std::size_t n = 0;
  for (const auto& s : r.sessions) {
    t += "\n" + std::to_string(++n) + ". " + s.peer_name + " (" + s.peer_url + ")\n   Wallet: " + s.wallet_address +
         "\n   Topic: " + std::string(topic_prefix(s.topic)) + "...\n";
  }
  return t;
}

// ---- One-shot command texts ---------------------------------------------------

namespace {

// The pair out and fail keeps the stream and the exit code in step: normal text goes to standard
// output with 0, a failure to standard error with 1. The cli_ functions build their results
// through these two only.
Printed out(std::string t) { return Printed{std::move(t), false, 0}; }
Printed fail(std::string t) { return Printed{std::move(t), true, 1}; }

// Only the value is cleaned; the fallback comes back as given, so a caller must pass a fixed word
// or text already cleaned. Returns a copy, unlike or_text, because cleaning makes a new string.
std::string opt(Clean c, const std::optional<std::string>& v, const std::string& fallback) {
  return v ? c(*v) : fallback;
}

}  // namespace

// Strings from the daemon go through c, while fixed words and numbers made by std::to_string do
// not need it. The balance note is cleaned as well, since it can carry the daemon's read time.
Printed cli_wallet_list(const R::WalletList& r, Clean c) {
  if (r.wallets.empty()) return out("No wallets available.\n");
  std::string t = "Found " + std::to_string(r.wallets.size()) + " wallet(s):\n";
  for (const auto& w : r.wallets) {
    t += "\n  [" + c(w.id) + "] " + c(w.name) + " (" + c(w.network) + ")\n  Address: " + c(w.address) +
         "\n  Balance: " + c(w.balance) + c(balance_age(w)) + "\n";
  }
  return out(std::move(t));
}

Printed cli_wallet_address(const R::WalletAddress& r, Clean c) {
  return out("Receive address (" + c(r.network) + "):\n" + c(r.address) + "\n");
}

Printed cli_transaction(const R::TransactionResult& r, Clean c) {
  if (r.success) return out("Transaction successful!\nSignature: " + opt(c, r.signature, kNA) + "\n");
  // A refused transaction is a result like any other to the renderer, but scripts see it through
  // exit code 1 and standard error.
  return fail("Transaction failed: " + opt(c, r.error, kUnknownError) + "\n");
}

Printed cli_wallet_details(const R::WalletDetails& r, Clean c) {
  return out("Wallet: " + c(r.name) + " [" + c(r.short_id) + "]\nNetwork: " + c(r.network) + "\nAddress: " +
             c(r.address) + "\n");
}

Printed cli_wallet_balance(const R::WalletBalance& r, Clean c) {
  std::string t = "SOL Balance: " + c(r.sol_balance) + "\n";
  if (r.tokens.empty()) return out(t + "No SPL tokens.\n");
  t += "\n" + std::to_string(r.tokens.size()) + " token(s):\n";
  for (const auto& k : r.tokens) {
    t += "  " + opt(c, k.symbol, kUnknown) + " : " + c(k.balance) + " (mint: " + c(k.mint) + ")\n";
  }
  return out(std::move(t));
}

Printed cli_transactions(const R::WalletTransactions& r, Clean c) {
  if (r.transactions.empty()) return out("No transactions found.\n");
  std::string t = "Showing " + std::to_string(r.transactions.size()) + " of " + std::to_string(r.total_count) +
                  " transaction(s):\n";
  static const std::string sol = "SOL", unknown = "unknown";
  if (r.stale) t = kStoredHistory + t;
  for (const auto& x : r.transactions) {
    // The inner opt settles mint or "SOL" and has already cleaned the mint, so the outer one may
    // return it untouched. A symbol wins over both.
    t += "\n  " + c(x.direction) + " " + c(x.amount) + " " + opt(c, x.token_symbol, opt(c, x.token_mint, sol)) + " " +
         std::to_string(x.timestamp) + " -> " + opt(c, x.counterparty, unknown) + " [" +
         (x.success ? "ok" : "FAILED") + "]\n  sig: " + c(x.signature) + "\n";
    if (x.memo) t += "  memo: " + c(*x.memo) + "\n";
  }
  return out(std::move(t));
}

Printed cli_token_list(const R::TokenList& r, Clean c) {
  if (r.tokens.empty()) return out("No SPL tokens found in this wallet.\n");
  std::string t = "Found " + std::to_string(r.tokens.size()) + " token(s):\n";
  for (const auto& k : r.tokens) {
    t += "\n  " + opt(c, k.symbol, kUnknown) + " (" + opt(c, k.name, kUnknown) + ")\n  Mint: " + c(k.mint) +
         "\n  Balance: " + c(k.balance) + "\n  Decimals: " + std::to_string(k.decimals) + "\n";
  }
  return out(std::move(t));
}

Printed cli_token_transaction(const R::TokenTransactionResult& r, Clean c) {
  if (r.success) {
    return out("Token transfer successful!\nMint: " + c(r.mint) + "\nSignature: " + opt(c, r.signature, kNA) + "\n");
  }
  return fail("Token transfer failed: " + opt(c, r.error, kUnknownError) + "\n");
}

Printed cli_swap(const R::SwapResult& r, Clean c) {
  // Failure leaves at once, so the optional lines below belong to a successful swap. They end with
  // a newline here, where the tool text begins them with one.
  if (!r.success) return fail("Swap failed: " + opt(c, r.error, kUnknownError) + "\n");
  static const std::string unknown = "unknown", question = "?";
  std::string t = "Swap successful!\nSignature: " + opt(c, r.signature, unknown) + "\nSwapped: " + c(r.input_amount) +
                  " " + c(r.input_mint) + " -> " + opt(c, r.output_amount, question) + " " + c(r.output_mint) + "\n";
  if (r.price_impact) t += "Price impact: " + c(*r.price_impact) + "%\n";
  if (r.platform) t += "Platform: " + c(*r.platform) + "\n";
  if (r.platform_fee_bps != 0) t += "Platform fee: " + fee_percent(r.platform_fee_bps) + "%\n";
  return out(std::move(t));
}

Printed cli_slk_created(const R::SlkCreated& r, Clean c) {
  if (!r.approved) return fail("SLK DENIED: " + c(r.message) + "\n");
  // Approval without a token still counts as success: it goes to standard output with code 0, and
  // only a denial gives 1.
  if (!r.token) return out("SLK APPROVED but no token returned: " + c(r.message) + "\n");
  return out("SLK APPROVED: " + c(r.message) + "\nToken: " + c(*r.token) + "\n");
}

Printed cli_slk_info(const R::SlkInfo& r, Clean c) {
  // An unknown key is a failure with code 1, while a key found without details is reported as
  // normal output with code 0.
  if (!r.found) return fail("SLK not found. The token may be invalid or expired.\n");
  if (!r.info) return out("SLK found but no info returned.\n");
  const auto& i = *r.info;
  const auto& perm = i.permissions;
  const auto& lim = i.constraints;
  std::string t = "SLK: " + c(i.name) + "\nStatus: " + c(i.status) + "\nValid from: " + c(i.valid_from) +
                  "\nValid until: " + c(i.valid_until) + "\n";
  if (lim.total_amount) {
    t += "Budget: " + c(i.amount_used) + " used of " + c(*lim.total_amount) + " total";
    if (i.remaining_budget) t += " (" + c(*i.remaining_budget) + " remaining)";
    t += "\n";
  }
  // The prefix and suffix are fixed text, so only the amount between them is cleaned.
  if (i.amount_held) t += std::string(kHeldBackPrefix) + c(*i.amount_held) + kHeldBackSuffix;
  if (lim.max_amount_per_tx) t += "Max per tx: " + c(*lim.max_amount_per_tx) + "\n";
  t += "\nPermitted wallets:\n";
  for (const auto& w : i.wallets) t += "  " + c(w.name) + " (id: " + c(w.id) + ", addr: " + c(w.address) + ")\n";
  // The permission words come from the table above and not from the daemon, so these lines skip
  // the cleaning function.
  t += "\nPermissions:\n" + permission_lines(perm, "  ");
  if (!lim.whitelist.empty()) {
    t += "\nWhitelist:\n";
    for (const auto& a : lim.whitelist) t += "  " + c(a) + "\n";
  }
  return out(std::move(t));
}

// The daemon's message is printed either way; the revoked flag decides the stream and the exit
// code.
Printed cli_slk_revoked(const R::SlkRevoked& r, Clean c) {
  if (r.revoked) return out("SLK revoked: " + c(r.message) + "\n");
  return fail("SLK revocation failed: " + c(r.message) + "\n");
}

Printed cli_contacts(const R::AddressBookEntries& r, Clean c) {
  if (r.contacts.empty()) return out("Address book is empty.\n");
  std::string t = "Address book (" + std::to_string(r.contacts.size()) + " contact(s)):\n";
  for (const auto& k : r.contacts) {
    t += "\n  [" + std::to_string(k.id) + "] " + c(k.name) + " (" + c(k.network) + ")\n  Address: " + c(k.address);
    if (k.memo) t += "\n  Memo: " + c(*k.memo);
    // The line end comes after the optional memo, so an entry ends with exactly one newline with
    // or without it.
    t += "\n";
  }
  return out(std::move(t));
}

Printed cli_contact_added(const R::AddressBookEntry& r, Clean c) {
  std::string t = "Contact added (id: " + std::to_string(r.id) + "):\n  Name: " + c(r.name) + "\n  Address: " +
                  c(r.address) + "\n  Network: " + c(r.network) + "\n";
  if (r.memo) t += "  Memo: " + c(*r.memo) + "\n";
  return out(std::move(t));
}

// Just one branch of the conditional runs, so a failed connection gives code 1 and its message
// goes to standard error.
Printed cli_ok_or_error(const R::WcConnectResult& r, Clean c) {
  return r.success ? out("OK: " + c(r.message) + "\n") : fail("ERROR: " + c(r.message) + "\n");
}
Printed cli_ok_or_error(const R::WcDisconnectResult& r, Clean c) {
  return r.success ? out("OK: " + c(r.message) + "\n") : fail("ERROR: " + c(r.message) + "\n");
}

Printed cli_sessions(const R::WcSessionList& r, Clean c) {
  if (r.sessions.empty()) return out("No active WalletConnect sessions.\n");
  std::string t = "Active WalletConnect sessions (" + std::to_string(r.sessions.size()) + "):\n";
  std::size_t n = 0;
  for (const auto& s : r.sessions) {
    // The topic is cut before it is cleaned, so the 16 characters are counted on the raw topic
    // whatever the cleaning function changes.
    t += "\n  " + std::to_string(++n) + ". " + c(s.peer_name) + " (" + c(s.peer_url) + ")\n  Wallet: " +
         c(s.wallet_address) + "\n  Topic: " + c(topic_prefix(s.topic)) + "...\n";
  }
  return out(std::move(t));
}

}  // namespace zazu_link::render
