/*
 * Reads parsed JSON list answers into typed records, keeping the elements that read and reporting
 * the others as text. The public readers share one loop and differ in the function they hand it.
 * That function turns an element back into JSON text for the record's own reader, first adjusting
 * a copy where the daemon's form differs.
 */
#include "tui/handlers/readers.hpp"

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "model/model_json.hpp"

namespace zazu_tui::handlers {

namespace {

template <class T, class F>
ReadList<T> read_each(const nlohmann::json& data, F read_one) {
  ReadList<T> out;
  // A null answer gives no items and one problem, while an empty array gives neither items nor
  // problems.
  if (!data.is_array()) {
    out.problems.push_back(std::string("the answer is not a list but ") + data.type_name());
    return out;
  }
  out.items.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto r = read_one(data[i]);
    if (r) {
      out.items.push_back(std::move(*r));
    } else {
      // The number is the position in the answer, from 0, not in `items`: if the second of three
      // elements fails, two items remain and the problem says element 1.
      out.problems.push_back("element " + std::to_string(i) + ": " + r.error().text());
    }
  }
  return out;
}

}  // namespace

ReadList<zazu_db::StoredRequest> read_requests(const nlohmann::json& data) {
  return read_each<zazu_db::StoredRequest>(data, [](const nlohmann::json& e) {
    if (e.is_object()) {
      auto it = e.find("status");
      if (it != e.end() && it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        // Other spellings go on unchanged for the reader to judge. A match is never empty, so
        // index 0 exists: 'P' becomes 80 - 65 + 97 = 112, 'p'.
        if (s == "Pending" || s == "Approved" || s == "Denied") {
          nlohmann::json copy = e;
          std::string lower = s;
          lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
          copy["status"] = lower;
          return zazu_db::read_stored_request(copy.dump());
        }
      }
    }
    return zazu_db::read_stored_request(e.dump());
  });
}

ReadList<zazu_core::slk::Slk> read_slks(const nlohmann::json& data) {
  return read_each<zazu_core::slk::Slk>(data, [](const nlohmann::json& e) {
    // Only a missing key gets the explicit null; a value already there is passed on as it is.
    if (e.is_object() && !e.contains("revoked_at")) {
      nlohmann::json copy = e;
      copy["revoked_at"] = nullptr;
      return zazu_json::read<zazu_core::slk::Slk>(copy.dump());
    }
    return zazu_json::read<zazu_core::slk::Slk>(e.dump());
  });
}

ReadList<zazu_wallet::Wallet> read_wallets(const nlohmann::json& data) {
  return read_each<zazu_wallet::Wallet>(data, [](const nlohmann::json& e) { return zazu_wallet::read_wallet(e.dump()); });
}

ReadList<zazu_wallet::TokenBalance> read_token_balances(const nlohmann::json& data) {
  return read_each<zazu_wallet::TokenBalance>(data, [](const nlohmann::json& e) {
    // The daemon names the whole-token amount `balance`; the record's own
    // name is `amount_ui`. Given under both names, the record is refused.
    if (e.is_object() && e.contains("balance")) {
      // Without this check the assignment below would silently replace `amount_ui`. The type is
      // spelled out because the lambda's returns must all deduce the same one.
      if (e.contains("amount_ui"))
        return std::expected<zazu_wallet::TokenBalance, zazu_json::Error>(
            std::unexpected(zazu_json::Error{"duplicate field `amount_ui`"}));
      nlohmann::json copy = e;
      copy["amount_ui"] = copy["balance"];
      copy.erase("balance");
      return zazu_wallet::read_token_balance(copy.dump());
    }
    return zazu_wallet::read_token_balance(e.dump());
  });
}

ReadList<zazu_db::AddressBookRow> read_contacts(const nlohmann::json& data) {
  return read_each<zazu_db::AddressBookRow>(
      data, [](const nlohmann::json& e) { return zazu_json::read<zazu_db::AddressBookRow>(e.dump()); });
}

}  // namespace zazu_tui::handlers
