#pragma once
// The records the terminal UI keeps, made from the daemon's typed list
// answers: an element whose times do not read is left out and reported,
// the others are kept.
#include <map>
#include <string>
#include <vector>

#include "config/wallet.hpp"
#include "core/slk.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "model/model.hpp"
#include "proto/answers.hpp"

namespace zazu_tui::handlers {

template <class T>
struct ReadList {
  std::vector<T> items;
  // One text per element left out ("element 2: invalid received_at: ...").
  std::vector<std::string> problems;
};

// `ListRequests`.
ReadList<zazu_db::StoredRequest> requests_of(std::vector<zazu_proto::RequestResponse> answer);
// `SlkList`: a key is not known to fall back to a person, nor when it was revoked.
ReadList<zazu_core::slk::Slk> keys_of(std::vector<zazu_proto::SlkResponse> answer);
// What each key of the answer holds back, as the key's details show it (by
// key id; those holding nothing left out): "0.04001 SOL, 5 of <mint>".
std::map<std::string, std::string> held_of(const std::vector<zazu_proto::SlkResponse>& answer);
// `SlkUsageHistory`.
std::vector<zazu_core::slk::SlkUsage> usage_of(std::vector<zazu_proto::SlkUsage> answer);
// `ListRequests`: the explorer link of each request that carries one, by id.
std::map<std::string, std::string, std::less<>> explorer_links_of(const std::vector<zazu_proto::RequestResponse>& answer);
// `WalletList`.
ReadList<zazu_wallet::Wallet> wallets_of(std::vector<zazu_proto::WalletResponse> answer);
// `WalletList`: each wallet's network as the daemon resolved it, by id; a
// wallet whose answer names no cluster that reads has none.
std::map<std::string, zazu_config::WalletNetwork, std::less<>> networks_of(
    const std::vector<zazu_proto::WalletResponse>& answer);
// `WalletTransactions`: the stored rows; an entry in the chain's form (which
// the daemon no longer answers) is reported, not kept.
ReadList<zazu_proto::StoredTransaction> history_of(std::vector<zazu_proto::TransactionEntry> answer);
// `WalletTokenList`.
std::vector<zazu_wallet::TokenBalance> tokens_of(std::vector<zazu_proto::TokenBalanceResponse> answer);
// `AddressBookList`: when a contact was added is not carried (0).
std::vector<zazu_db::AddressBookRow> contacts_of(std::vector<zazu_proto::AddressBookResponse> answer);

}  // namespace zazu_tui::handlers
