#pragma once
// The records of the daemon's list answers, read one element at a time: an
// element that cannot be read is left out and reported, the others are kept.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/slk.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "model/model.hpp"

namespace zazu_tui::handlers {

template <class T>
struct ReadList {
  std::vector<T> items;
  // One text per element left out ("element 2: missing field `id`"), or one
  // for an answer that is not a list at all.
  std::vector<std::string> problems;
};

// `ListRequests`: a status is read in lower case or with a capital first
// letter ("pending" and "Pending").
ReadList<zazu_db::StoredRequest> read_requests(const nlohmann::json& data);
// `SlkList`: `fallback_to_approval` and `revoked_at` may be missing.
ReadList<zazu_core::slk::Slk> read_slks(const nlohmann::json& data);
// `WalletList`: the address under `public_address` or `address`.
ReadList<zazu_wallet::Wallet> read_wallets(const nlohmann::json& data);
// `WalletTokenList`: the whole-token amount under `amount_ui` or `balance`.
ReadList<zazu_wallet::TokenBalance> read_token_balances(const nlohmann::json& data);
// `AddressBookList`.
ReadList<zazu_db::AddressBookRow> read_contacts(const nlohmann::json& data);

}  // namespace zazu_tui::handlers
