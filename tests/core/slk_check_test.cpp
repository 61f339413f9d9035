/*
 * Checks how a key with limits is judged, charged and refunded. check_use takes a grant, a use and
 * a time, and gives back either a refusal or nothing; it leaves the key as it was. charged and
 * refunded return a new Slk, so a caller has to put the result back into the grant before the next
 * check, or the budget never shrinks. Amounts are whole numbers of 10^-12 of a coin and become
 * text only at the edges. The time is passed in, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/slk_check.hpp"
#include "slk_values.hpp"

using namespace zazu_core::slk;

namespace {

using zazu_core::slk::test_values::at;
using zazu_core::slk::test_values::E12;
// The letters in the ids give the row about upper and lower case something to change.
const std::string kWalletA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kWalletB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kUsdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
const std::string kBonk = "DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263";
const std::string kFriend = "FriendAddr1111111111111111111111111111111111";
const std::string kStranger = "StrangerAddr11111111111111111111111111111111";

// A key valid from 100 to 200 for wallet A, with every permission, SOL limits
// of 1 per transaction and 2 in total, a SOL whitelist, USDC allowed with
// its own limits, BONK denied, slippage up to 100 bps.
KeyGrant sample() {
  // Each row of the big table starts from this key and changes what it needs. A new limit added
  // here has to let the plain uses below through, or rows that expect ok will fail.
  Slk k;
  k.id = "11111111-1111-4111-8111-111111111111";
  k.token = "slk_test";
  k.name = "k";
  k.wallet_ids = {kWalletA};
  k.permissions = {.can_balance = true,
                   .can_receive = true,
                   .can_send = true,
                   .can_sign = true,
                   .can_send_tokens = true,
                   .allowed_tokens = {kUsdc},
                   .denied_tokens = {kBonk},
                   .can_swap = true};
  k.constraints.max_amount_per_tx = "1";
  k.constraints.total_amount = "2";
  k.constraints.whitelist = {kFriend};
  // These limits are counted apart from the SOL ones above: 25 per transfer and 30 in all, with a
  // whitelist of their own.
  k.constraints.token_constraints[kUsdc] = TokenConstraints{
      .max_amount_per_tx = "25", .total_budget = "30", .amount_used = "0", .recipient_whitelist = {kFriend}};
  // 100 bps is 1 percent.
  k.constraints.max_slippage_bps = 100;
  k.amount_used = "0";
  // at counts seconds from the Unix epoch, so at(120) is printed as 00:02:00 in the messages. The
  // usual check time of 150 lies in the middle of this window.
  k.valid_from = at(100);
  k.valid_until = at(200);
  k.created_at = at(100);
  // The grant starts with neither all wallets nor all addresses opened; rows that need them switch
  // them on.
  return KeyGrant{k, false};
}

// An empty mint stands for SOL. The parsed number is what gets compared, while the text is kept so
// that a refusal can quote the amount as it was given.
Movement sol(std::string text) { return Movement{std::nullopt, parse_amount(text), text}; }
Movement token(const std::string& mint, std::string text) { return Movement{mint, parse_amount(text), text}; }

// The fields go by position: name shown in refusals, permission needed, wallet, amount moved,
// recipient, mints received, slippage, and a further permission if the use needs two. The default
// recipient and wallet pass the sample key, so a row names only what it tests.
KeyUse send(std::string amount, std::string to = kFriend, std::string wallet = kWalletA) {
  return KeyUse{"wallet_send", Permission::Send, wallet, sol(std::move(amount)), to, {}, std::nullopt, std::nullopt};
}
KeyUse token_send(const std::string& mint, std::string amount, std::string to = kFriend) {
  return KeyUse{"wallet_token_send", Permission::SendTokens, kWalletA, token(mint, std::move(amount)), to, {}, std::nullopt, std::nullopt};
}
// The amount is counted against the side that is paid in; the other side is only listed as a
// received mint. There is no recipient, so the whitelists do not come into play, but the mint
// lists are applied to both sides.
KeyUse swap(std::optional<std::string> in, std::string out, std::string amount, std::uint16_t slippage) {
  Movement m = in ? token(*in, amount) : sol(amount);
  return KeyUse{"wallet_swap", Permission::Swap, kWalletA, m, std::nullopt, {std::move(out)}, slippage, std::nullopt};
}

// The refusal's code and display text, or "ok".
std::string verdict(const KeyGrant& g, const KeyUse& u, UtcTime now = at(150)) {
  // An empty result means the use is allowed. Comparing code and message together pins both the
  // machine-readable kind and the wording.
  auto e = check_use(g, u, now);
  if (!e) return "ok";
  return std::string(e->code()) + ": " + e->message();
}

// Many rows break one rule only. Where two are broken at once, the expected text fixes the order:
// in the row named scope before permission, the wallet is refused before the missing permission is
// noticed.
TEST(SlkCheck, EachLimitRefusesWithItsKind) {
  struct Row {
    std::string name;
    // Edits the sample key before the check. Rows that leave it empty use the key unchanged.
    std::function<void(KeyGrant&)> key;
    KeyUse use;
    std::string want;
  };
  // Limits are inclusive: 1 passes a limit of 1, and 1.000000001 does not. With 1.75 of 2 used,
  // 0.25 is left and 0.5 is refused; with 1.5 used, exactly 0.5 is left and passes. Use beyond the
  // total counts as nothing left, not as a negative number, so a send of 0 still passes. A limit
  // that cannot be parsed, such as 1e3, counts as zero and so refuses 0.1, while the message
  // quotes it as written.
  const Row rows[] = {
      {"in limits", {}, send("0.5"), "ok"},
      {"exactly the per-tx limit", {}, send("1"), "ok"},
      {"wallet out of scope", {}, send("0.5", kFriend, kWalletB),
       "WALLET_NOT_IN_SCOPE: Wallet " + kWalletB + " is not in SLK scope"},
      {"every wallet chosen", [](KeyGrant& g) { g.all_wallets = true; }, send("0.5", kFriend, kWalletB), "ok"},
      {"scope compares ids without case", {}, send("0.5", kFriend, "AAAAAAAA-0000-4000-8000-000000000001"), "ok"},
      {"permission missing", [](KeyGrant& g) { g.key.permissions.can_send = false; }, send("0.5"),
       "PERMISSION_DENIED: SLK lacks 'wallet_send' permission (requires 'can_send')"},
      {"recipient off the whitelist", {}, send("0.5", kStranger),
       "RECIPIENT_NOT_WHITELISTED: Recipient " + kStranger + " not in whitelist"},
      {"empty whitelist allows any", [](KeyGrant& g) { g.key.constraints.whitelist.clear(); }, send("0.5", kStranger),
       "ok"},
      {"per-tx over", {}, send("1.000000001"), "AMOUNT_EXCEEDS_PER_TX: Requested 1.000000001 exceeds per-tx limit of 1"},
      {"budget exhausted", [](KeyGrant& g) { g.key.amount_used = "1.75"; }, send("0.5"),
       "AMOUNT_EXCEEDS_BUDGET: Requested 0.5 exceeds remaining budget of 0.250000000 (total: 2)"},
      {"budget exactly left", [](KeyGrant& g) { g.key.amount_used = "1.5"; }, send("0.5"), "ok"},
      {"used beyond total leaves nothing", [](KeyGrant& g) { g.key.amount_used = "9"; }, send("0"),
       "ok"},
      {"malformed limit reads as zero", [](KeyGrant& g) { g.key.constraints.max_amount_per_tx = "1e3"; }, send("0.1"),
       "AMOUNT_EXCEEDS_PER_TX: Requested 0.1 exceeds per-tx limit of 1e3"},
      {"revoked", [](KeyGrant& g) { g.key.revoked = true; g.key.revoked_at = at(120); }, send("0.5"),
       "TOKEN_REVOKED: SLK was revoked at 1970-01-01 00:02:00 UTC"},
      {"expired", [](KeyGrant& g) { g.key.valid_until = at(140); }, send("0.5"),
       "TOKEN_EXPIRED: SLK expired at 1970-01-01 00:02:20 UTC"},
      {"not yet valid", [](KeyGrant& g) { g.key.valid_from = at(160); }, send("0.5"),
       "TOKEN_NOT_YET_VALID: SLK not valid until 1970-01-01 00:02:40 UTC"},
      // tokens
      {"token in limits", {}, token_send(kUsdc, "25"), "ok"},
      {"token denied", {}, token_send(kBonk, "1"), "TOKEN_MINT_DENIED: Token " + kBonk + " is explicitly denied by SLK"},
      {"token not on the allowed list", [](KeyGrant& g) { g.key.permissions.denied_tokens.clear(); },
       token_send(kBonk, "1"), "TOKEN_MINT_NOT_ALLOWED: Token " + kBonk + " is not allowed by SLK"},
      {"both lists empty allow any token",
       [](KeyGrant& g) { g.key.permissions.allowed_tokens.clear(); g.key.permissions.denied_tokens.clear(); },
       token_send(kBonk, "1000000", kStranger), "ok"},
      {"token permission missing", [](KeyGrant& g) { g.key.permissions.can_send_tokens = false; },
       token_send(kUsdc, "1"), "PERMISSION_DENIED: SLK lacks 'wallet_token_send' permission (requires 'can_send_tokens')"},
      {"token per-tx over", {}, token_send(kUsdc, "25.5"),
       "TOKEN_AMOUNT_EXCEEDS_PER_TX: Token " + kUsdc + ": requested 25.5 exceeds per-tx limit of 25"},
      {"token budget exhausted", [](KeyGrant& g) { g.key.constraints.token_constraints[kUsdc].amount_used = "20"; },
       token_send(kUsdc, "10.5"),
       "TOKEN_BUDGET_EXCEEDED: Token " + kUsdc + ": requested 10.5 exceeds remaining budget of 10.000000000 (total: 30)"},
      {"token recipient off its whitelist", {}, token_send(kUsdc, "1", kStranger),
       "TOKEN_RECIPIENT_NOT_WHITELISTED: Token " + kUsdc + ": recipient " + kStranger + " not in whitelist"},
      {"SOL limits do not bind tokens", [](KeyGrant& g) { g.key.amount_used = "2"; }, token_send(kUsdc, "25"), "ok"},
      // swaps
      {"swap SOL in limits", {}, swap(std::nullopt, kUsdc, "0.5", 100), "ok"},
      {"swap slippage over", {}, swap(std::nullopt, kUsdc, "0.5", 101),
       "PERMISSION_DENIED: SLK lacks 'wallet_swap with slippage of 101 bps' permission (requires 'max_slippage_bps of "
       "100')"},
      {"swap SOL over per-tx", {}, swap(std::nullopt, kUsdc, "1.5", 50),
       "AMOUNT_EXCEEDS_PER_TX: Requested 1.5 exceeds per-tx limit of 1"},
      {"swap into a denied token", {}, swap(std::nullopt, kBonk, "0.5", 50),
       "TOKEN_MINT_DENIED: Token " + kBonk + " is explicitly denied by SLK"},
      {"swap token in over its budget", [](KeyGrant& g) { g.key.constraints.token_constraints[kUsdc].amount_used = "29"; },
       swap(kUsdc, std::string(kNativeMint), "2", 50),
       "TOKEN_BUDGET_EXCEEDED: Token " + kUsdc + ": requested 2 exceeds remaining budget of 1.000000000 (total: 30)"},
      {"swap permission missing", [](KeyGrant& g) { g.key.permissions.can_swap = false; },
       swap(std::nullopt, kUsdc, "0.5", 50), "PERMISSION_DENIED: SLK lacks 'wallet_swap' permission (requires 'can_swap')"},
      // SOL left out of a key: the native mint on its denied list
      {"SOL denied: no SOL sent", [](KeyGrant& g) { g.key.permissions.denied_tokens.push_back(std::string(kNativeMint)); },
       send("0.5"), "TOKEN_MINT_DENIED: Token " + std::string(kNativeMint) + " is explicitly denied by SLK"},
      {"SOL denied: no swap from SOL", [](KeyGrant& g) { g.key.permissions.denied_tokens.push_back(std::string(kNativeMint)); },
       swap(std::nullopt, kUsdc, "0.5", 50),
       "TOKEN_MINT_DENIED: Token " + std::string(kNativeMint) + " is explicitly denied by SLK"},
      {"SOL denied: no swap into SOL", [](KeyGrant& g) { g.key.permissions.denied_tokens.push_back(std::string(kNativeMint)); },
       swap(kUsdc, std::string(kNativeMint), "2", 50),
       "TOKEN_MINT_DENIED: Token " + std::string(kNativeMint) + " is explicitly denied by SLK"},
      {"SOL denied: tokens still move", [](KeyGrant& g) { g.key.permissions.denied_tokens.push_back(std::string(kNativeMint)); },
       token_send(kUsdc, "25"), "ok"},
      {"an allowed list of tokens leaves SOL to its limits", {}, send("0.5"), "ok"},
      // each mint's own slippage limit, beside the key's
      {"swap over the output token's slippage", [](KeyGrant& g) { g.key.constraints.token_constraints[kUsdc].max_slippage_bps = 30; },
       swap(std::nullopt, kUsdc, "0.5", 31),
       "PERMISSION_DENIED: SLK lacks 'wallet_swap with slippage of 31 bps' permission (requires 'max_slippage_bps of 30 "
       "for " + kUsdc + "')"},
      {"swap within the output token's slippage", [](KeyGrant& g) { g.key.constraints.token_constraints[kUsdc].max_slippage_bps = 30; },
       swap(std::nullopt, kUsdc, "0.5", 30), "ok"},
      {"swap over the input token's slippage", [](KeyGrant& g) { g.key.constraints.token_constraints[kUsdc].max_slippage_bps = 30; },
       swap(kUsdc, std::string(kNativeMint), "2", 40),
       "PERMISSION_DENIED: SLK lacks 'wallet_swap with slippage of 40 bps' permission (requires 'max_slippage_bps of 30 "
       "for " + kUsdc + "')"},
      // A key without a slippage limit of its own has the default one.
      {"swap over the default slippage limit", [](KeyGrant& g) { g.key.constraints.max_slippage_bps.reset(); },
       swap(std::nullopt, kUsdc, "0.5", 101),
       "PERMISSION_DENIED: SLK lacks 'wallet_swap with slippage of 101 bps' permission (requires 'max_slippage_bps of "
       "100')"},
      {"swap within the default slippage limit", [](KeyGrant& g) { g.key.constraints.max_slippage_bps.reset(); },
       swap(std::nullopt, kUsdc, "0.5", 100), "ok"},
      {"swap from SOL over SOL's own slippage",
       [](KeyGrant& g) {
         // Raised far above the 2500 of the swap, so that the key's own limit cannot be what
         // refuses it.
         g.key.constraints.max_slippage_bps = 5000;
         // The sample has no entry for the native mint; the subscript creates one in which only
         // the slippage limit is set.
         g.key.constraints.token_constraints[std::string(kNativeMint)].max_slippage_bps = 20;
       },
       swap(std::nullopt, kUsdc, "0.5", 2500),
       "PERMISSION_DENIED: SLK lacks 'wallet_swap with slippage of 2500 bps' permission (requires 'max_slippage_bps of "
       "20 for " + std::string(kNativeMint) + "')"},
      {"SOL's slippage binds no swap between tokens",
       [](KeyGrant& g) {
         // The same limits as in the row before, but here neither side of the swap is SOL.
         g.key.constraints.max_slippage_bps = 5000;
         // BONK is on the denied list and missing from the allowed one. Both lists must be empty,
         // or the swap would be refused for its mint and say nothing about slippage.
         g.key.permissions.allowed_tokens.clear();
         g.key.permissions.denied_tokens.clear();
         // Would refuse 2500 if it were applied, so the expected ok shows that it is read only
         // when SOL is one of the two sides.
         g.key.constraints.token_constraints[std::string(kNativeMint)].max_slippage_bps = 20;
       },
       swap(kUsdc, kBonk, "2", 2500), "ok"},
      // reads
      {"balance read", {}, KeyUse{"wallet_balance", Permission::Balance, kWalletA, {}, {}, {}, {}, std::nullopt}, "ok"},
      {"balance without permission", [](KeyGrant& g) { g.key.permissions.can_balance = false; },
       KeyUse{"wallet_balance", Permission::Balance, kWalletA, {}, {}, {}, {}, std::nullopt},
       "PERMISSION_DENIED: SLK lacks 'wallet_balance' permission (requires 'can_balance')"},
      {"scope before permission", [](KeyGrant& g) { g.key.permissions.can_balance = false; },
       KeyUse{"wallet_balance", Permission::Balance, kWalletB, {}, {}, {}, {}, std::nullopt},
       "WALLET_NOT_IN_SCOPE: Wallet " + kWalletB + " is not in SLK scope"},
      // the address book: seen only when the human chose so; adding also needs sends
      {"contacts hidden unless chosen", {}, KeyUse{"address_book_list", Permission::Contacts, {}, {}, {}, {}, {}, std::nullopt},
       "PERMISSION_DENIED: SLK lacks 'address_book_list' permission (requires 'all_addresses')"},
      {"contacts seen when chosen", [](KeyGrant& g) { g.all_addresses = true; },
       KeyUse{"address_book_list", Permission::Contacts, {}, {}, {}, {}, {}, std::nullopt}, "ok"},
      {"adding a contact without sends", [](KeyGrant& g) { g.all_addresses = true; g.key.permissions.can_send = false; },
       KeyUse{"address_book_add", Permission::Contacts, {}, {}, {}, {}, {}, Permission::Send},
       "PERMISSION_DENIED: SLK lacks 'address_book_add' permission (requires 'can_send')"},
      {"adding a contact unseen", {}, KeyUse{"address_book_add", Permission::Contacts, {}, {}, {}, {}, {}, Permission::Send},
       "PERMISSION_DENIED: SLK lacks 'address_book_add' permission (requires 'all_addresses')"},
      {"adding a contact", [](KeyGrant& g) { g.all_addresses = true; },
       KeyUse{"address_book_add", Permission::Contacts, {}, {}, {}, {}, {}, Permission::Send}, "ok"},
  };
  for (const auto& r : rows) {
    // A new key for each row, so that no edit leaks into the next one.
    KeyGrant g = sample();
    // Calling an empty std::function throws, hence the test.
    if (r.key) r.key(g);
    // Judged at time 150. The rows on validity move the window instead of the clock: an end at 140
    // has passed, and a start at 160 is still to come.
    EXPECT_EQ(verdict(g, r.use), r.want) << r.name;
  }
}

TEST(SlkCheck, ScopeRefusalCarriesTheAllowedWallets) {
  auto e = check_use(sample(), send("0.5", kFriend, kWalletB), at(150));
  ASSERT_TRUE(e);
  // std::get throws if the refusal is of another kind, which also fails the test. The list lets a
  // caller say which wallets would have been accepted.
  EXPECT_EQ(std::get<WalletNotInScope>(e->kind).allowed, std::vector<std::string>{kWalletA});
}

TEST(SlkCheck, ChargeAndRefundKeepExactTexts) {
  Slk k = sample().key;
  // The sum starts from 0, and the result is assigned back because the function returns a changed
  // copy.
  k = charged(k, sol("0.25"));
  k = charged(k, sol("0.000000001"));
  // Nothing is rounded at nine decimals: 0.25 and 0.000000001 add up to exactly this text, and the
  // refund of 0.25 leaves only the small part.
  EXPECT_EQ(k.amount_used, "0.250000001");
  k = refunded(k, sol("0.25"));
  EXPECT_EQ(k.amount_used, "0.000000001");
  // More than was ever used: the counter stops at 0, so a refund cannot create budget beyond the
  // total.
  k = refunded(k, sol("5"));
  EXPECT_EQ(k.amount_used, "0");

  // Charged to the counter in the mint's own entry; the SOL counter stays at 0.
  k = charged(k, token(kUsdc, "12.5"));
  EXPECT_EQ(k.constraints.token_constraints[kUsdc].amount_used, "12.5");
  EXPECT_EQ(k.amount_used, "0");
  // A token without limits of its own is not tracked.
  const Slk before = k;
  // The whole key is compared, so this also shows that charging does not add an entry for BONK.
  EXPECT_EQ(charged(k, token(kBonk, "3")), before);

  // Charging until the budget is spent: the next one is refused.
  KeyGrant g = sample();
  int ran = 0;
  // The bound of 10 only ends the loop if the budget were never enforced. With 2 in total and 0.5
  // each time, four uses run and the fifth finds nothing left.
  for (int i = 0; i < 10; ++i) {
    if (check_use(g, send("0.5"), at(150))) break;
    // Without storing the charged key, each check would see an unused budget.
    g.key = charged(g.key, sol("0.5"));
    ++ran;
  }
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(g.key.amount_used, "2");
}

TEST(SlkCheck, AmountForms) {
  // Scales from the coin's decimals to twelve: with 9 decimals the factor is 1000, so 1.5 SOL
  // becomes 1.5 times 10^12. With 6 decimals the factor is a million.
  EXPECT_EQ(from_base_units(1'500'000'000, 9), 1'500'000'000'000ULL);
  EXPECT_EQ(from_base_units(1, 6), 1'000'000ULL);
  EXPECT_EQ(from_base_units(7, 0), 7 * E12);
  EXPECT_EQ(from_base_units(1, 18), 1u);  // rounded up, never down to nothing
  // Eighteen decimals are six too many, so the number is divided by a million: 2,000,000 gives
  // exactly 2, and the single unit more in the next case is rounded up to 3.
  EXPECT_EQ(from_base_units(2'000'000, 18), 2u);
  EXPECT_EQ(from_base_units(2'000'001, 18), 3u);
  // The divisor for 255 decimals is far beyond what an integer can hold, so it cannot simply be
  // computed as a power of ten. The amount still counts as the smallest unit and not as zero.
  EXPECT_EQ(from_base_units(5, 255), 1u);
  EXPECT_EQ(amount_text(0), "0");
  EXPECT_EQ(amount_text(2 * E12), "2");
  // Zeros at the end are dropped, and twelve decimals are written only when they are needed.
  EXPECT_EQ(amount_text(50'000'000'000ULL), "0.05");
  EXPECT_EQ(amount_text(1), "0.000000000001");
  // The remaining budget is shown with exactly nine decimals and cut, not rounded: 1999 units are
  // 0.000000001999, so the text never promises more than is left. Shorter values are filled up
  // with zeros.
  EXPECT_EQ(budget_text(1'999), "0.000000001");
  EXPECT_EQ(budget_text(7'750'000'000'000ULL), "7.750000000");
  // Text and number must convert back and forth without loss, because the key stores its used
  // amounts as text between charges.
  for (Amount v : {Amount{0}, Amount{1}, Amount{123'456'789'012'345ULL}, E12 * 1000})
    EXPECT_EQ(parse_amount(amount_text(v)), v);
}

}  // namespace
