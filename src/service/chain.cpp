#include "service/chain.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "proto/agent_records.hpp"
#include "http/server.hpp"
#include "service/texts.hpp"
#include "solana/authorities.hpp"
#include "solana/keys.hpp"
#include "solana/programs.hpp"
#include "wallet/amounts.hpp"
#include "wallet/effects.hpp"
#include "wallet/history.hpp"
#include "wallet/rpc.hpp"
#include "wallet/swap/clients.hpp"
#include "wallet/swap/tokens.hpp"
#include "wallet/tokens.hpp"

namespace zazu_service {

namespace t = texts;

zazu_wallet::rpc::SolanaRpc rpc_of(const ServiceState::Endpoint& ep) {
  auto rpc = zazu_wallet::rpc::SolanaRpc::create(ep.url, ep.label);
  rpc.options = ep.options;
  return rpc;
}

namespace {

// An amount refusal of the wallet engine's converters, as the user sees it.
std::unexpected<Error> amount_refused(const zazu_wallet::WalletError& e) { return invalid_input(e.detail); }

// Decimals of an SPL mint (byte 44 of the mint account's data), read as a
// send reads before its transaction leaves (within its bound).
Result<std::uint8_t> mint_decimals(const zazu_wallet::rpc::SolanaRpc& endpoint, std::string_view mint) {
  auto key = zazu_solana::Pubkey::parse(mint);
  if (!key) return invalid_input(t::kInvalidMint + key.error().text);
  const auto rpc = zazu_wallet::rpc::read_before_send(endpoint);
  auto info = rpc.get_account_info(*key);
  if (!info) return chain(t::kMintUnreadable + zazu_wallet::rpc::failed_before_send(rpc, std::move(info.error())));
  if (!*info) return chain(std::string(t::kMintUnreadable) + "no such account: " + std::string(mint));
  if ((*info)->data.size() < 82) return chain(std::string(t::kMintUnreadable) + "not a mint account: " + std::string(mint));
  return (*info)->data[44];
}

std::expected<std::uint8_t, std::string> known_or_read_decimals(const zazu_wallet::rpc::SolanaRpc& rpc,
                                                                const std::string& mint) {
  namespace sw = zazu_wallet::swap;
  if (sw::has_known_decimals(mint)) return sw::decimals_for_mint(mint);
  auto d = zazu_wallet::rpc::get_mint_decimals(rpc, mint);
  if (!d) return std::unexpected(d.error().text());
  return *d;
}

}  // namespace

SwapSetup swap_setup(const ServiceState& s) {
  const auto& sol = s.config.wallet.solana;
  return SwapSetup{sol.jupiter_api_key, sol.raydium_api_key, s.jupiter_url, s.raydium_url};
}

// ---------------------------------------------------------------- chain reads

Result<std::uint64_t> sol_balance(const ChainTarget& target) {
  auto r = rpc_of(target.endpoint).get_balance(target.wallet.public_address);
  if (!r) return chain(read_failure_text(target.endpoint, r.error()));
  return *r;
}

ServiceState::Endpoint with_balance_bound(ServiceState::Endpoint endpoint) {
  auto& http = endpoint.options.http;
  http.total_timeout = std::min<std::chrono::milliseconds>(http.total_timeout, kStoredBalanceAttempt);
  http.connect_timeout = std::min<std::chrono::milliseconds>(http.connect_timeout, kStoredBalanceAttempt);
  return endpoint;
}

ServiceState::Endpoint with_read_bound(ServiceState::Endpoint endpoint) {
  endpoint = with_balance_bound(std::move(endpoint));
  endpoint.options.deadline = std::chrono::steady_clock::now() + kChainReadBound;
  return endpoint;
}

std::string endpoint_host(std::string_view url) {
  auto origin = zazu_http::server::web_origin(url);
  if (!origin) return "the wallet's endpoint";
  const auto scheme = origin->find("://");
  return scheme == std::string::npos ? *origin : origin->substr(scheme + 3);
}

std::string read_failure_text(const ServiceState::Endpoint& endpoint, const zazu_wallet::WalletError& e) {
  if (!e.unreachable) return e.text();
  return t::kNetworkUnreachable + endpoint_host(endpoint.url) + " (" + e.text() + ")";
}

Result<std::uint64_t> token_account_rent_due(const ChainTarget& target, const std::string& mint) {
  if (mint == zazu_wallet::swap::kWrappedSolMint) return 0;
  auto mint_key = zazu_solana::Pubkey::parse(mint);
  if (!mint_key) return invalid_input(t::kInvalidMint + mint_key.error().text);
  auto owner = zazu_solana::Pubkey::parse(target.wallet.public_address);
  if (!owner) return internal(t::kInvalidWalletAddress + owner.error().text);
  auto rpc = rpc_of(target.endpoint);
  // The account is opened by its mint's program, as large as that program
  // and the mint's extensions make it.
  auto mint_account = rpc.get_account_info(*mint_key);
  if (!mint_account) return chain(mint_account.error());
  if (!*mint_account) return chain(t::kMintNotFound + mint);
  const zazu_solana::AccountState state{(*mint_account)->owner, (*mint_account)->data};
  const auto size = zazu_solana::associated_token_account_size(state);
  if (!size) return chain(t::kMintNotSized + mint);
  auto account = rpc.get_account_info(zazu_solana::associated_token_address(*owner, state.owner, *mint_key));
  if (!account) return chain(account.error());
  if (*account) return 0;
  auto rent = rpc.get_rent_exemption_minimum(*size);
  if (!rent) return chain(read_failure_text(target.endpoint, rent.error()));
  return *rent;
}

std::optional<std::uint64_t> new_token_account_rent(const ChainTarget& target, const std::string& mint) {
  auto due = token_account_rent_due(target, mint);
  if (!due || *due == 0) return std::nullopt;
  return *due;
}

Result<std::uint64_t> signature_fee(const ChainTarget& target) {
  auto payer = zazu_solana::Pubkey::parse(target.wallet.public_address);
  if (!payer) return internal(t::kInvalidWalletAddress + payer.error().text);
  auto rpc = rpc_of(target.endpoint);
  auto blockhash = rpc.get_latest_blockhash();
  if (!blockhash) return chain(blockhash.error());
  auto fee = zazu_wallet::rpc::lamports_per_signature(rpc, *payer, blockhash->hash);
  if (!fee) return chain(fee.error());
  return *fee;
}

BalanceReading refresh_balance(const ChainRecords& records, const ChainTarget& target) {
  auto rpc = rpc_of(with_balance_bound(target.endpoint));
  auto b = rpc.get_balance(target.wallet.public_address);
  if (!b) return stored_reading(records.stored_balance(target.wallet.id), target.network);
  const auto now = zazu_base::utc_now();
  records.save_balance(target.wallet.id, *b, now, target.network);
  BalanceReading fresh;
  fresh.lamports = *b;
  fresh.read_at = now;
  return fresh;
}

void side_by_side(std::size_t count, std::size_t at_most, const std::function<void(std::size_t)>& each) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i; (i = next++) < count;) each(i);
  };
  std::vector<std::jthread> others;
  try {
    for (std::size_t k = 1; k < std::min(count, at_most); ++k) others.emplace_back(run);
  } catch (const std::system_error&) {
    // The system gives no more threads: those made, and this one, do the rest.
  }
  run();
}

std::vector<BalanceReading> refresh_balances(const ChainRecords& records, const std::vector<ChainTarget>& targets) {
  std::vector<BalanceReading> out(targets.size());
  side_by_side(targets.size(), kBalanceReadsAtOnce, [&](std::size_t i) { out[i] = refresh_balance(records, targets[i]); });
  return out;
}

Result<std::vector<zazu_wallet::TokenBalance>> token_balances(const ChainTarget& target) {
  const auto endpoint = with_read_bound(target.endpoint);
  auto r = zazu_wallet::rpc::get_token_accounts(rpc_of(endpoint), target.wallet.public_address);
  if (!r) return chain(read_failure_text(endpoint, r.error()));
  return std::move(*r);
}

zazu_db::TransactionRow history_row_of(const zazu_wallet::TransactionRecord& r, const std::string& address,
                                       std::int64_t fetched_at) {
  zazu_db::TransactionRow row;
  row.signature = r.signature;
  row.wallet_address = address;
  row.slot = static_cast<std::int64_t>(r.slot);
  row.timestamp = r.timestamp;
  row.success = r.success;
  row.direction = std::string(zazu_wallet::to_text(r.direction));
  if (r.amount) row.amount = static_cast<std::int64_t>(*r.amount);
  if (r.decimals) row.decimals = *r.decimals;
  row.counterparty = r.counterparty;
  row.token_mint = r.token_mint;
  row.token_symbol = r.token_symbol;
  row.memo = r.memo;
  row.fetched_at = fetched_at;
  return row;
}

namespace {

// The most signatures one list call gives.
constexpr std::size_t kMostListed = 1000;
// Reads of the gaps one page may make (each reads all it may need: this only
// keeps a misbehaving endpoint from holding the page).
constexpr int kMostGapReads = 64;

std::int64_t unix_seconds_now() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

zazu_db::HistoryMark mark_of_record(const zazu_wallet::TransactionRecord& r) {
  return zazu_db::HistoryMark{r.signature, static_cast<std::int64_t>(r.slot)};
}

// A list read down to a stored row: the first entry at or below it (by
// slot, or that row itself) is held already, and ends the list. True when
// it ended it.
bool cut_at_stored(std::vector<zazu_wallet::TransactionRecord>& list,
                   const std::optional<zazu_db::HistoryMark>& stored) {
  if (!stored) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].signature == stored->signature || static_cast<std::int64_t>(list[i].slot) < stored->slot) {
      list.resize(i);
      return true;
    }
  }
  return false;
}

// Reads the transfer details of the records in order, until one cannot be
// asked: how many have theirs.
std::size_t with_details(const zazu_wallet::rpc::SolanaRpc& rpc, std::string_view address,
                         std::vector<zazu_wallet::TransactionRecord>& records,
                         std::optional<zazu_wallet::WalletError>& failure) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (auto r = zazu_wallet::rpc::read_details(rpc, address, records[i]); !r) {
      failure = std::move(r.error());
      return i;
    }
  }
  return records.size();
}

std::vector<zazu_db::TransactionRow> rows_of(const std::vector<zazu_wallet::TransactionRecord>& records,
                                             const std::string& address) {
  const auto now = unix_seconds_now();
  std::vector<zazu_db::TransactionRow> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(history_row_of(r, address, now));
  return out;
}

// The wallet's newest transactions, above its newest stored row `stored`:
// at most `limit` of its own list; once that list reaches the stored row (or
// the wallet's first transaction), with the transfers into its token
// accounts since then. What it did not reach is left as a gap below what it
// read, which begins at a transaction of the wallet's own list (the one a
// later read goes on from).
using HistoryReadResult = std::expected<zazu_db::HistoryRead, zazu_wallet::WalletError>;

HistoryReadResult read_newest(const zazu_wallet::rpc::SolanaRpc& rpc, const std::string& address,
                              const std::optional<zazu_db::HistoryMark>& stored, std::size_t limit) {
  namespace zr = zazu_wallet::rpc;
  const auto until = stored ? std::optional<std::string_view>(stored->signature) : std::nullopt;
  auto own = zr::list_signatures(rpc, address, limit, until, std::nullopt);
  if (!own) return std::unexpected(std::move(own.error()));
  const bool reached = cut_at_stored(*own, stored) || own->size() < limit;
  std::vector<zazu_wallet::TransactionRecord> records = std::move(*own);
  std::vector<bool> of_own(records.size(), true);
  if (reached) {
    // Transfers into existing token accounts name only those accounts.
    const auto above = stored && stored->slot >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(stored->slot))
                                                   : std::nullopt;
    of_own = zr::add_token_account_lists(rpc, address, limit, above, records);
  }
  std::optional<zazu_wallet::WalletError> failure;
  const std::size_t read = with_details(rpc, address, records, failure);
  bool whole = reached;
  if (read < records.size()) {
    // Kept down to the last transaction of the wallet's own list that has
    // its details: the rest is a gap below it.
    std::size_t keep = read;
    while (keep > 0 && !of_own[keep - 1]) --keep;
    if (keep == 0) return std::unexpected(std::move(*failure));
    records.resize(keep);
    whole = false;
  }
  zazu_db::HistoryRead out;
  out.rows = rows_of(records, address);
  if (!whole && !records.empty()) out.left = zazu_db::HistoryGap{mark_of_record(records.back()), stored};
  return out;
}

// Up to `want` transactions of the gap, newest first, and what is left of it.
HistoryReadResult read_gap(const zazu_wallet::rpc::SolanaRpc& rpc, const std::string& address,
                           const zazu_db::HistoryGap& gap, std::size_t want) {
  namespace zr = zazu_wallet::rpc;
  auto own = zr::list_signatures(rpc, address, want,
                                 gap.older ? std::optional<std::string_view>(gap.older->signature) : std::nullopt,
                                 std::string_view(gap.newer.signature));
  if (!own) return std::unexpected(std::move(own.error()));
  bool whole = cut_at_stored(*own, gap.older) || own->size() < want;
  std::optional<zazu_wallet::WalletError> failure;
  const std::size_t read = with_details(rpc, address, *own, failure);
  if (read < own->size()) {
    if (read == 0) return std::unexpected(std::move(*failure));
    own->resize(read);
    whole = false;
  }
  zazu_db::HistoryRead out;
  out.rows = rows_of(*own, address);
  out.filled = gap.newer.signature;
  if (!whole) out.left = zazu_db::HistoryGap{mark_of_record(own->back()), gap.older};
  return out;
}

// History entries of stored rows (or rows read and not stored): a token row
// without its decimals gets its mint's (read once a mint, and only from a
// chain that answers), each marked stale when `stale`.
std::vector<zazu_proto::TransactionEntry> entries_of(std::vector<zazu_db::TransactionRow> rows,
                                                     const zazu_wallet::rpc::SolanaRpc& rpc, bool stale) {
  std::map<std::string, std::optional<std::int64_t>> decimals_of;
  std::vector<zazu_proto::TransactionEntry> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    if (!r.decimals && r.amount) {
      if (!r.token_mint) {
        r.decimals = 9;
      } else {
        auto [it, fresh] = decimals_of.try_emplace(*r.token_mint);
        if (fresh && !stale)
          if (auto d = known_or_read_decimals(rpc, *r.token_mint)) it->second = *d;
        if (fresh && stale && zazu_wallet::swap::has_known_decimals(*r.token_mint))
          it->second = zazu_wallet::swap::decimals_for_mint(*r.token_mint);
        r.decimals = it->second;
      }
    }
    zazu_proto::StoredTransaction e;
    e.amount = r.amount;
    e.counterparty = std::move(r.counterparty);
    e.direction = std::string(zazu_wallet::to_text(zazu_wallet::tx_direction_from_text(r.direction)));
    e.signature = std::move(r.signature);
    e.success = r.success;
    e.timestamp = r.timestamp;
    e.decimals = r.decimals;
    e.token_mint = std::move(r.token_mint);
    e.token_symbol = std::move(r.token_symbol);
    e.memo = std::move(r.memo);
    if (stale) e.stale = true;
    out.emplace_back(std::move(e));
  }
  return out;
}

std::string not_stored_text(const zazu_db::DbError& e) {
  return (e.disk_full() ? t::kHistoryDiskFull : t::kHistoryNotStored) + e.text() + ")";
}

// A page of history the store cannot keep: read whole from the chain alone
// (the wallet's own list, down to the page, and the page's transactions),
// or an error that says why it could be neither stored nor read.
Result<std::vector<zazu_proto::TransactionEntry>> page_from_chain(const zazu_wallet::rpc::SolanaRpc& rpc,
                                                                  const ServiceState::Endpoint& endpoint,
                                                                  const std::string& address, std::size_t skip,
                                                                  std::size_t page,
                                                                  const zazu_db::DbError& store_error) {
  namespace zr = zazu_wallet::rpc;
  const auto failed = [&](const zazu_wallet::WalletError& e) {
    return storage(not_stored_text(store_error) + "; " + read_failure_text(endpoint, e));
  };
  const std::size_t end = skip + page;
  std::vector<zazu_wallet::TransactionRecord> listed;
  std::optional<std::string> before;
  while (listed.size() < end) {
    const std::size_t n = std::min(kMostListed, end - listed.size());
    auto got = zr::list_signatures(rpc, address, n, std::nullopt,
                                   before ? std::optional<std::string_view>(*before) : std::nullopt);
    if (!got) return failed(got.error());
    const bool last = got->size() < n;
    for (auto& r : *got) listed.push_back(std::move(r));
    if (last || listed.empty()) break;
    before = listed.back().signature;
  }
  std::vector<zazu_wallet::TransactionRecord> window;
  for (std::size_t i = skip; i < std::min(end, listed.size()); ++i) window.push_back(std::move(listed[i]));
  std::optional<zazu_wallet::WalletError> failure;
  if (with_details(rpc, address, window, failure) < window.size()) return failed(*failure);
  return entries_of(rows_of(window, address), rpc, false);
}

}  // namespace

Result<std::vector<zazu_proto::TransactionEntry>> transactions(const ChainRecords& records,
                                                               const ChainTarget& target,
                                                               std::optional<std::uint32_t> limit,
                                                               std::optional<std::uint32_t> offset) {
  const std::string& address = target.wallet.public_address;
  const std::string& network = target.network;
  const std::size_t page = std::min<std::uint32_t>(limit.value_or(20), 100);
  const std::size_t skip = offset.value_or(0);
  if (page == 0) return std::vector<zazu_proto::TransactionEntry>{};
  const std::size_t end = skip + page;
  const auto endpoint = with_read_bound(target.endpoint);
  const auto rpc = rpc_of(endpoint);
  const auto& db = records.history();
  const auto stored_failed = [](const zazu_db::DbError& e) { return storage(t::kFailedToGetTransactions + e.text()); };

  const auto from_chain = [&](const zazu_db::DbError& e) {
    return page_from_chain(rpc, endpoint, address, skip, page, e);
  };

  // What the chain could not give (all of it, or part of what the page
  // needs): the page is then answered from what is stored, marked stale.
  std::optional<std::string> unread;
  auto newest = db.newest(address, network);
  if (!newest) return stored_failed(newest.error());
  if (auto top = read_newest(rpc, address, *newest, page); !top) {
    unread = read_failure_text(endpoint, top.error());
  } else if (!top->rows.empty()) {
    if (auto r = db.store_read(address, network, *top); !r) return from_chain(r.error());
  }
  // The gaps the page reaches are read from the chain first.
  for (int n = 0; !unread; ++n) {
    auto gaps = db.gaps(address, network);
    if (!gaps) return stored_failed(gaps.error());
    if (gaps->empty()) break;
    const auto& gap = gaps->front();
    auto through = db.rows_through(address, network, gap.newer);
    if (!through) return stored_failed(through.error());
    if (*through >= end) break;
    if (n == kMostGapReads) {
      unread = t::kHistoryNotReadWhole;
      break;
    }
    auto got = read_gap(rpc, address, gap, std::min<std::size_t>(kMostListed, end - *through));
    if (!got) {
      unread = read_failure_text(endpoint, got.error());
      break;
    }
    if (auto r = db.store_read(address, network, *got); !r) return from_chain(r.error());
  }
  auto rows = db.get_by_address(address, network, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(skip));
  if (!rows) return stored_failed(rows.error());
  // Nothing to show and the chain not read: the chain's failure, never an
  // empty page that may not be one.
  if (unread && rows->empty()) return chain(*unread);
  return entries_of(std::move(*rows), rpc, unread.has_value());
}

std::expected<std::uint8_t, std::string> mint_decimals_of(const ChainTarget& target, const std::string& mint) {
  return known_or_read_decimals(rpc_of(target.endpoint), mint);
}

// ---------------------------------------------------------------- transfers

namespace {

// A chain failure of the wallet engine behind `prefix`, keeping whether the
// transaction may still land or landed and failed.
std::unexpected<Error> chain_failure(std::string_view prefix, const zazu_wallet::WalletError& e) {
  // A transaction that may still land did not fail: the engine's own text
  // says it is not confirmed, and where to look.
  if (e.may_still_land) return std::unexpected(Error{ErrorKind::Chain, e.detail, {}, true, false});
  // Stopped before it left (or not sent as this request's): the engine's
  // own text says why it was not sent.
  if (e.not_sent) return std::unexpected(Error{ErrorKind::Chain, e.detail, {}, false, false, true});
  return std::unexpected(Error{ErrorKind::Chain, std::string(prefix) + e.text(), {}, e.may_still_land, e.landed, false, e.absent});
}

// What a transfer the wallet built costs it beyond the amount: measured by
// simulating it (fee, and rent paid for the recipient), within the bound of
// a read before a send.
Result<zazu_wallet::rpc::EffectCost> transfer_cost(const zazu_wallet::rpc::SolanaRpc& endpoint,
                                                   const zazu_solana::Pubkey& wallet,
                                                   const zazu_solana::VersionedTransaction& tx,
                                                   zazu_wallet::rpc::AssetAmount moved, const char* prefix) {
  zazu_wallet::rpc::AllowedEffect allowed;
  allowed.may_spend.push_back(std::move(moved));
  allowed.may_pay_rent_to_others = true;
  const auto rpc = zazu_wallet::rpc::read_before_send(endpoint);
  auto cost = zazu_wallet::rpc::check_transaction_effect(rpc, tx, wallet, allowed);
  if (!cost)
    return chain(prefix + std::string("refused before signing: ") +
                 zazu_wallet::rpc::failed_before_send(rpc, std::move(cost.error())));
  return std::move(*cost);
}

// Why a SOL transfer of `lamports` to `recipient` (the transaction `tx`)
// cannot run, in the terms of what the wallet and the recipient hold: "not
// enough SOL (balance …, needed …)" when the balance is below the amount
// and the fee; the rent-exempt minimum a new recipient must receive, or the
// wallet must keep. None when none of these is so (or cannot be read within
// the bound of a read before a send, for all its reads together).
std::optional<std::string> sol_send_refusal(const zazu_wallet::rpc::SolanaRpc& endpoint, const zazu_solana::Pubkey& payer,
                                            const zazu_solana::VersionedTransaction& tx, const std::string& recipient,
                                            std::uint64_t lamports) {
  const auto rpc = zazu_wallet::rpc::read_before_send(endpoint);
  auto balance = rpc.get_balance(payer.to_base58());
  if (!balance) return std::nullopt;
  std::uint64_t fee = 0;
  if (auto lps = zazu_wallet::rpc::lamports_per_signature(rpc, payer, zazu_solana::blockhash_of(tx.message)))
    fee = zazu_wallet::rpc::message_fee(tx.message, *lps).total();
  std::uint64_t needed;
  if (__builtin_add_overflow(lamports, fee, &needed)) needed = UINT64_MAX;
  if (*balance < needed)
    return t::kNotEnoughSol + sol_amount_text(*balance) + t::kNotEnoughSolNeeded + sol_amount_text(needed) +
           t::kNotEnoughSolEnd;
  auto minimum = rpc.get_rent_exemption_minimum(0);
  if (!minimum) return std::nullopt;
  if (auto to = zazu_solana::Pubkey::parse(recipient); to && lamports < *minimum) {
    auto account = rpc.get_account_info(*to);
    if (account && !*account)
      return t::kRecipientRentPrefix + recipient + t::kRecipientRentMiddle + sol_amount_text(*minimum) + t::kRentEnd;
  }
  const std::uint64_t left = *balance - needed;
  if (left > 0 && left < *minimum) {
    const std::uint64_t most = *balance > fee + *minimum ? *balance - fee - *minimum : 0;
    return t::kSenderRentPrefix + sol_amount_text(left) + t::kSenderRentLess + sol_amount_text(*minimum) + t::kRentEnd +
           t::kSenderRentMost + sol_amount_text(most) + t::kSenderRentAll + sol_amount_text(*balance - fee) +
           t::kSenderRentEnd;
  }
  return std::nullopt;
}

// The token as a refusal names it: its symbol (the mint's metadata, else
// the well-known table), else its mint.
std::string token_called(const zazu_wallet::rpc::SolanaRpc& rpc, const std::string& mint) {
  if (auto meta = zazu_wallet::rpc::get_token_metadata(rpc, mint); meta && !meta->first.empty()) return meta->first;
  if (auto [symbol, name] = zazu_wallet::lookup_well_known_token(mint); symbol && !symbol->empty()) return *symbol;
  return mint;
}

// Why a token transfer of `amount` from the wallet's own account of its mint
// (the account the transfer takes it from) cannot run: "not enough <token>:
// holds X, needs Y" when that account holds less (none at all: 0). None when
// it holds enough, or when the chain cannot say (within the bound of a read
// before a send, for all its reads together).
std::optional<std::string> token_send_refusal(const zazu_wallet::rpc::SolanaRpc& endpoint, const zazu_solana::Pubkey& sender,
                                              const BaseAmount& amount) {
  const auto rpc = zazu_wallet::rpc::read_before_send(endpoint);
  // The amount of a token account: 8 bytes at 64, after its mint and owner.
  constexpr std::size_t kAmountAt = 64;
  const std::string mint = amount.mint.value_or(std::string());
  auto mint_key = zazu_solana::Pubkey::parse(mint);
  if (!mint_key) return std::nullopt;
  auto program = rpc.detect_program_owner(*mint_key);
  if (!program) return std::nullopt;
  auto account = rpc.get_account_info(zazu_solana::associated_token_address(sender, *program, *mint_key));
  if (!account) return std::nullopt;
  std::uint64_t held = 0;
  if (*account) {
    const auto& data = (*account)->data;
    if (data.size() < kAmountAt + 8) return std::nullopt;
    for (std::size_t i = 0; i < 8; ++i) held |= static_cast<std::uint64_t>(data[kAmountAt + i]) << (8 * i);
  }
  if (held >= amount.raw) return std::nullopt;
  return t::kNotEnoughToken + token_called(rpc, mint) + t::kNotEnoughTokenHolds +
         zazu_wallet::TokenBalance::format_amount(held, amount.decimals) + t::kNotEnoughTokenNeeds +
         zazu_wallet::TokenBalance::format_amount(amount.raw, amount.decimals);
}

zazu_solana::VersionedTransaction unsigned_of(zazu_solana::LegacyMessage m) {
  return zazu_solana::VersionedTransaction{{zazu_solana::Signature{}}, std::move(m)};
}

// A transfer of the wallet's own, with the life of its blockhash, not yet
// measured.
Prepared prepared_of(Prepared::Kind kind, zazu_wallet::rpc::OwnMessage m) { return Prepared{kind, std::move(m), 0, {}}; }

}  // namespace

Result<BaseAmount> sol_amount(std::string_view text) {
  auto lamports = zazu_wallet::rpc::amount_text_to_lamports(text);
  if (!lamports) return amount_refused(lamports.error());
  return BaseAmount{std::nullopt, *lamports, 9, std::string(text)};
}

Result<BaseAmount> token_amount(const ServiceState::Endpoint& endpoint, const std::string& mint, std::string_view text) {
  auto decimals = mint_decimals(rpc_of(endpoint), mint);
  if (!decimals) return error(decimals.error().kind, t::kTokenSendFailed + decimals.error().text);
  auto raw = zazu_wallet::rpc::amount_text_to_raw(text, *decimals);
  if (!raw) return amount_refused(raw.error());
  return BaseAmount{mint, *raw, *decimals, std::string(text)};
}

Result<BaseAmount> swap_amount(const ServiceState::Endpoint& endpoint, const std::string& input_mint, std::string_view text) {
  // SOL is read as SOL (its refusals name it), whichever way it is written.
  if (input_mint == zazu_wallet::swap::kWrappedSolMint) {
    auto sol = sol_amount(text);
    if (sol) sol->mint = input_mint;
    return sol;
  }
  const auto rpc = zazu_wallet::rpc::read_before_send(rpc_of(endpoint));
  auto decimals = known_or_read_decimals(rpc, input_mint);
  if (!decimals) return chain(t::kQuoteFailed + zazu_wallet::rpc::failed_before_send(rpc, std::move(decimals.error())));
  auto raw = zazu_wallet::rpc::amount_text_to_raw(text, *decimals);
  if (!raw) return amount_refused(raw.error());
  return BaseAmount{input_mint, *raw, *decimals, std::string(text)};
}

Result<zazu_solana::Pubkey> recipient_address(std::string_view text) {
  auto key = zazu_solana::Pubkey::parse(text);
  if (!key) return invalid_input(t::kNotAnAddress + zazu_base::outside_text(text, zazu_base::kMaxFieldChars) + t::kNotAnAddressEnd);
  return *key;
}

Result<Prepared> prepare_send_sol(const Signer& signer, const std::string& recipient, const BaseAmount& amount) {
  if (auto to = recipient_address(recipient); !to) return std::unexpected(std::move(to.error()));
  const std::uint64_t lamports = amount.raw;
  auto rpc = rpc_of(signer.endpoint);
  auto msg = rpc.transfer_message(signer.keypair.pubkey(), recipient, lamports);
  if (!msg) return chain_failure(t::kSendFailed, msg.error());
  const auto tx = unsigned_of(msg->message());
  Prepared p = prepared_of(Prepared::Kind::Transfer, std::move(*msg));
  auto cost = transfer_cost(rpc, signer.keypair.pubkey(), tx, {std::nullopt, lamports, 9}, t::kSendFailed);
  if (!cost) {
    // A wallet that holds less than the amount and the fee, or a transfer
    // that leaves an account below the rent-exempt minimum: said in those
    // terms rather than as the runtime's instruction error.
    if (auto why = sol_send_refusal(rpc, signer.keypair.pubkey(), tx, recipient, lamports))
      return chain(std::string(t::kSendFailed) + *why);
    return std::unexpected(std::move(cost.error()));
  }
  p.cost_lamports = cost->total();
  p.fee = cost->fee;
  return p;
}

Result<Prepared> prepare_send_token(const Signer& signer, const std::string& recipient, const BaseAmount& amount) {
  if (auto to = recipient_address(recipient); !to) return std::unexpected(std::move(to.error()));
  auto rpc = rpc_of(signer.endpoint);
  const std::string mint = amount.mint.value_or(std::string());
  auto key = zazu_solana::Pubkey::parse(mint);
  if (!key) return invalid_input(t::kInvalidMint + key.error().text);
  auto msg = rpc.token_transfer_message(signer.keypair.pubkey(), recipient, mint, amount.raw, amount.decimals);
  if (!msg) return chain_failure(t::kTokenSendFailed, msg.error());
  const auto tx = unsigned_of(msg->message());
  Prepared p = prepared_of(Prepared::Kind::TokenTransfer, std::move(*msg));
  auto cost = transfer_cost(rpc, signer.keypair.pubkey(), tx, {*key, amount.raw, amount.decimals}, t::kTokenSendFailed);
  if (!cost) {
    // Beyond what the wallet's account holds: said in those terms rather
    // than as the token program's instruction error.
    if (auto why = token_send_refusal(rpc, signer.keypair.pubkey(), amount))
      return chain(std::string(t::kTokenSendFailed) + *why);
    return std::unexpected(std::move(cost.error()));
  }
  p.cost_lamports = cost->total();
  p.fee = cost->fee;
  return p;
}

Result<SendCost> send_cost(const ChainTarget& target, const std::string& recipient, const BaseAmount& amount) {
  if (auto to = recipient_address(recipient); !to) return std::unexpected(std::move(to.error()));
  auto sender = zazu_solana::Pubkey::parse(target.wallet.public_address);
  if (!sender) return internal(t::kInvalidWalletAddress + sender.error().text);
  auto rpc = rpc_of(target.endpoint);
  zazu_wallet::rpc::AssetAmount moved{std::nullopt, amount.raw, amount.decimals};
  const char* prefix = amount.mint ? t::kTokenSendFailed : t::kSendFailed;
  if (amount.mint) {
    auto key = zazu_solana::Pubkey::parse(*amount.mint);
    if (!key) return invalid_input(t::kInvalidMint + key.error().text);
    moved.mint = *key;
  }
  auto msg = amount.mint ? rpc.token_transfer_message(*sender, recipient, *amount.mint, amount.raw, amount.decimals)
                         : rpc.transfer_message(*sender, recipient, amount.raw);
  if (!msg) return chain_failure(prefix, msg.error());
  const auto tx = unsigned_of(msg->message());
  auto cost = transfer_cost(rpc, *sender, tx, moved, prefix);
  if (!cost) {
    // Refused as the send itself would be: in what the accounts hold.
    auto why = amount.mint ? token_send_refusal(rpc, *sender, amount) : sol_send_refusal(rpc, *sender, tx, recipient, amount.raw);
    if (why) return chain(prefix + *why);
    return std::unexpected(std::move(cost.error()));
  }
  return SendCost{cost->fee.total(), cost->paid_to_others};
}

namespace {

zazu_wallet::swap::SwapDispatcher dispatcher_of(const zazu_wallet::rpc::SolanaRpc& rpc, const SwapSetup& setup) {
  auto d = zazu_wallet::swap::SwapDispatcher::create(setup.jupiter_api_key, setup.raydium_api_key, rpc);
  if (!setup.jupiter_url.empty()) d.jupiter.public_url = d.jupiter.keyed_url = setup.jupiter_url;
  if (!setup.raydium_url.empty()) d.raydium.base_url = setup.raydium_url;
  return d;
}

Result<SwapQuoted> quote_with(const zazu_wallet::swap::SwapDispatcher& dispatcher, const BaseAmount& input,
                              const std::string& output_mint, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform) {
  namespace sw = zazu_wallet::swap;
  std::optional<sw::SwapPlatform> preferred;
  if (platform) {
    const std::string p = zazu_base::ascii_lower(*platform);
    if (p == "jupiter") preferred = sw::SwapPlatform::Jupiter;
    else if (p == "raydium") preferred = sw::SwapPlatform::Raydium;
  }
  const std::uint16_t slippage = slippage_bps.value_or(zazu_proto::kDefaultSlippageBps);
  // A swap that may lose all of its output is no swap, on any path.
  if (slippage > sw::kMaxSlippageBps)
    return invalid_input(t::kSwapSlippageAll + std::to_string(slippage) + t::kSwapSlippageAllMost +
                         std::to_string(sw::kMaxSlippageBps) + " bps");
  const std::string input_mint = input.mint.value_or(std::string());
  auto quote = dispatcher.quote(preferred, input_mint, output_mint, input.raw, slippage);
  if (!quote) return chain(t::kQuoteFailed + quote.error().text());
  auto checked = dispatcher.check_reference(*quote);
  if (!checked) {
    if (checked.error().kind == sw::SwapError::Kind::Refused) return chain(t::kSwapRefused + checked.error().text());
    return chain(t::kQuoteFailed + checked.error().text());
  }
  return SwapQuoted{std::move(*quote), std::move(checked->reference), std::move(checked->unavailable)};
}

}  // namespace

std::uint64_t SwapQuoted::minimum() const { return zazu_wallet::swap::bound_minimum(quote); }

Result<SwapQuoted> quote_swap(const ServiceState::Endpoint& endpoint, const SwapSetup& setup, const BaseAmount& input,
                              const std::string& output_mint, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform) {
  auto rpc = rpc_of(endpoint);
  return quote_with(dispatcher_of(rpc, setup), input, output_mint, slippage_bps, platform);
}

Result<SwapQuoted> quote_swap(const ServiceState::Endpoint& endpoint, const SwapSetup& setup, const std::string& input_mint,
                              const std::string& output_mint, std::string_view amount, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform) {
  auto input = swap_amount(endpoint, input_mint, amount);
  if (!input) return std::unexpected(std::move(input.error()));
  return quote_swap(endpoint, setup, *input, output_mint, slippage_bps, platform);
}

Result<Prepared> prepare_swap(const Signer& signer, const SwapSetup& setup, const BaseAmount& input,
                              const std::string& output_mint, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform, SwapBounds bounds) {
  // A confirmed minimum of nothing would accept receiving nothing.
  if (bounds.min_out == 0u) return chain(t::kSwapZeroMinimum);
  auto rpc = rpc_of(signer.endpoint);
  const auto dispatcher = dispatcher_of(rpc, setup);
  auto quoted = quote_with(dispatcher, input, output_mint, slippage_bps, platform);
  if (!quoted) return std::unexpected(std::move(quoted.error()));
  const auto& quote = quoted->quote;
  if (bounds.require_reference && !quoted->reference)
    return chain(t::kSwapUnchecked + quoted->unchecked + ")");
  if (bounds.min_out && quoted->minimum() < *bounds.min_out) {
    const auto units = [&](std::uint64_t raw) { return zazu_wallet::rpc::token_raw_to_ui(raw, quote.output_decimals); };
    return chain(t::kSwapBelowConfirmed + units(quoted->minimum()) + " where " + units(*bounds.min_out) +
                 " was confirmed; quote again");
  }
  auto checked = dispatcher.checked_transaction(quote, signer.keypair.pubkey());
  if (!checked) return chain(t::kSwapTxBuildFailed + checked.error().text());
  return Prepared{Prepared::Kind::Swap, std::move(checked->tx), checked->cost.total(), checked->cost.fee};
}

Text send_prepared(const Signer& signer, Prepared prepared, const zazu_wallet::rpc::BeforeSend& before_send) {
  auto rpc = rpc_of(signer.endpoint);
  if (auto* elsewhere = std::get_if<zazu_solana::VersionedTransaction>(&prepared.to_sign)) {
    auto sig = rpc.send_versioned_transaction(std::move(*elsewhere), signer.keypair, "Swap", before_send);
    if (!sig) return chain_failure(t::kSwapSendFailed, sig.error());
    return *sig;
  }
  const char* prefix = prepared.kind == Prepared::Kind::Transfer ? t::kSendFailed : t::kTokenSendFailed;
  auto sig = rpc.sign_and_send(std::get<zazu_wallet::rpc::OwnMessage>(std::move(prepared.to_sign)), signer.keypair,
                               before_send);
  if (!sig) return chain_failure(prefix, sig.error());
  return *sig;
}

Error stopped_before_sent() {
  return Error{ErrorKind::Chain, t::kNotSent + std::string(zazu_wallet::rpc::kStopping), {}, false, false, true};
}

Error unsent_by_stop(const zazu_base::Stop* stop, Error e) {
  if (!stop || !stop->begun() || e.kind != ErrorKind::Chain) return e;
  if (e.may_still_land || e.landed || e.absent || e.not_sent) return e;
  return stopped_before_sent();
}

zazu_wallet::rpc::Fate fate_of(const ChainTarget& target, const std::string& signature,
                               const std::optional<std::string>& blockhash,
                               const std::optional<zazu_wallet::LandingWindow>& window,
                               const std::optional<std::string>& genesis) {
  return rpc_of(target.endpoint)
      .fate_of({signature, blockhash.value_or(""), window, genesis.value_or(""), target.wallet.public_address});
}

std::optional<zazu_wallet::rpc::LandedCost> cost_on_chain(const ServiceState::Endpoint& endpoint, std::string_view signature,
                                                          std::chrono::steady_clock::time_point deadline) {
  auto cost = zazu_wallet::rpc::landed_cost(rpc_of(endpoint), signature, deadline);
  if (!cost) return std::nullopt;
  return *cost;
}

Text send_sol(const Signer& signer, const std::string& recipient, std::string_view amount,
              const zazu_wallet::rpc::BeforeSend& before_send) {
  if (auto to = recipient_address(recipient); !to) return std::unexpected(std::move(to.error()));
  auto lamports = sol_amount(amount);
  if (!lamports) return std::unexpected(std::move(lamports.error()));
  auto rpc = rpc_of(signer.endpoint);
  auto msg = rpc.transfer_message(signer.keypair.pubkey(), recipient, lamports->raw);
  if (!msg) return chain_failure(t::kSendFailed, msg.error());
  const auto tx = unsigned_of(msg->message());
  auto r = rpc.sign_and_send(std::move(*msg), signer.keypair, before_send);
  if (!r) {
    // Refused before it could land, or landed and failed: said in what the
    // accounts hold, and one that landed still says so (its fee was paid).
    if (!r.error().may_still_land && !r.error().not_sent)
      if (auto why = sol_send_refusal(rpc, signer.keypair.pubkey(), tx, recipient, lamports->raw)) {
        auto refused = chain(std::string(t::kSendFailed) + *why);
        refused.error().landed = r.error().landed;
        return refused;
      }
    return chain_failure(t::kSendFailed, r.error());
  }
  return *r;
}

Text send_token(const Signer& signer, const std::string& mint, const std::string& recipient, std::string_view amount,
                const zazu_wallet::rpc::BeforeSend& before_send) {
  if (auto to = recipient_address(recipient); !to) return std::unexpected(std::move(to.error()));
  auto raw = token_amount(signer.endpoint, mint, amount);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto rpc = rpc_of(signer.endpoint);
  auto msg = rpc.token_transfer_message(signer.keypair.pubkey(), recipient, mint, raw->raw, raw->decimals);
  auto r = msg ? rpc.sign_and_send(std::move(*msg), signer.keypair, before_send)
               : std::expected<std::string, zazu_wallet::WalletError>(std::unexpected(std::move(msg.error())));
  if (!r) {
    // Refused before it could land: said in what the wallet's account holds.
    if (!r.error().may_still_land && !r.error().landed && !r.error().not_sent)
      if (auto why = token_send_refusal(rpc, signer.keypair.pubkey(), *raw))
        return chain(std::string(t::kTokenSendFailed) + *why);
    return chain_failure(t::kTokenSendFailed, r.error());
  }
  return *r;
}

Text swap(const Signer& signer, const SwapSetup& setup, const std::string& input_mint, const std::string& output_mint,
          std::string_view amount, std::optional<std::uint16_t> slippage_bps, const std::optional<std::string>& platform,
          std::optional<std::uint64_t> min_out, const zazu_wallet::rpc::BeforeSend& before_send) {
  auto input = swap_amount(signer.endpoint, input_mint, amount);
  if (!input) return std::unexpected(std::move(input.error()));
  auto prepared = prepare_swap(signer, setup, *input, output_mint, slippage_bps, platform, {min_out, false});
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return send_prepared(signer, std::move(*prepared), before_send);
}

Text airdrop(const ChainTarget& target, double amount_sol) {
  // A JSON number; its shortest decimal form is converted exactly.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, amount_sol);
  if (ec != std::errc()) return invalid_input(t::kInvalidAmount);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  auto lamports = zazu_wallet::rpc::amount_text_to_lamports(text);
  if (!lamports) return amount_refused(lamports.error());
  auto r = rpc_of(target.endpoint).request_airdrop(target.wallet.public_address, *lamports);
  if (!r) return chain(t::kAirdropFailed + r.error().text());
  return *r;
}

Text close_token_account(const Signer& signer, const std::string& token_account) {
  auto r = rpc_of(signer.endpoint).close_token_account(signer.keypair, token_account, signer.wallet.public_address);
  if (!r) return chain_failure(t::kCloseFailed, r.error());
  return *r;
}

}  // namespace zazu_service
