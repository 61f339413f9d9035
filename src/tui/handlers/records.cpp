/*
 * Converts the daemon's typed list answers into the records and lookup maps the terminal UI keeps.
 * Conversions that can refuse an element run through one shared loop that collects items and
 * problems; the others are plain copies into a vector. The record conversions take the answer by
 * value and move its strings out, while the map builders only read it. A caller that needs both
 * from one answer therefore builds the map first, as the reload of the requests does with the
 * explorer links.
 */
#include "tui/handlers/records.hpp"

#include "base/time.hpp"
#include "json/json.hpp"

namespace zazu_tui::handlers {

namespace {

// Makes each element's record; an element `make` refuses (its text) is left
// out and reported.
template <class T, class A, class F>
ReadList<T> each_of(std::vector<A> answer, F make) {
  ReadList<T> out;
  out.items.reserve(answer.size());
  for (std::size_t i = 0; i < answer.size(); ++i) {
    // The element is moved into `make`, so nothing of a refused one remains but its error text and
    // its position in the answer, counted from 0.
    std::expected<T, std::string> r = make(std::move(answer[i]));
    if (r) {
      out.items.push_back(std::move(*r));
    } else {
      out.problems.push_back("element " + std::to_string(i) + ": " + r.error());
    }
  }
  return out;
}

// A time of an answer, or why it does not read ("invalid created_at: ...").
std::expected<zazu_base::UtcTime, std::string> time_of(std::string_view name, const std::string& text) {
  // The field's name is put in front of the parser's error, since a record can carry several times
  // and the report has to tell which one failed.
  auto t = zazu_base::parse_rfc3339_lenient(text);
  if (!t) return std::unexpected("invalid " + std::string(name) + ": " + t.error());
  return *t;
}

}  // namespace

ReadList<zazu_db::StoredRequest> requests_of(std::vector<zazu_proto::RequestResponse> answer) {
  return each_of<zazu_db::StoredRequest>(
      std::move(answer), [](zazu_proto::RequestResponse r) -> std::expected<zazu_db::StoredRequest, std::string> {
        zazu_db::StoredRequest out;
        auto received = time_of("received_at", r.received_at);
        if (!received) return std::unexpected(std::move(received.error()));
        out.received_at = *received;
        // No decision time is normal and leaves the field at its default. One that is present but
        // does not read refuses the whole request, rather than showing it as undecided.
        if (r.decided_at) {
          auto decided = time_of("decided_at", *r.decided_at);
          if (!decided) return std::unexpected(std::move(decided.error()));
          out.decided_at = *decided;
        }
        // The reason is taken only together with an outcome; a reason that arrives alone is
        // dropped. An outcome text that is not known refuses the request.
        if (r.outcome) {
          const auto outcome = zazu_db::request_outcome_from_text(*r.outcome);
          if (!outcome) return std::unexpected("invalid outcome: " + *r.outcome);
          out.outcome = *outcome;
          out.outcome_reason = std::move(r.outcome_reason);
        }
        out.id = std::move(r.id);
        out.action = std::move(r.action);
        out.description = std::move(r.description);
        out.status = r.status.value;
        out.tx_signature = std::move(r.tx_signature);
        // Filled by position, so the order here has to follow the order of the members of `facts`.
        out.facts = {std::move(r.wallet), std::move(r.amount), std::move(r.token), std::move(r.recipient),
                     std::move(r.to_token)};
        // The requests screen compares this number with the one it showed, to notice a request
        // asked again, and names it in an approval.
        out.revision = r.revision;
        if (r.dapp_answer) {
          // This `answer` is the parsed value, not the list of the enclosing function, which the
          // lambda does not capture.
          const auto answer = zazu_db::dapp_answer_from_text(*r.dapp_answer);
          if (!answer) return std::unexpected("invalid dapp_answer: " + *r.dapp_answer);
          out.dapp_answer = *answer;
        }
        return out;
      });
}

ReadList<zazu_core::slk::Slk> keys_of(std::vector<zazu_proto::SlkResponse> answer) {
  return each_of<zazu_core::slk::Slk>(
      std::move(answer), [](zazu_proto::SlkResponse r) -> std::expected<zazu_core::slk::Slk, std::string> {
        // All three times are read before the key is built. If several are bad, only the first in
        // this order is reported.
        auto from = time_of("valid_from", r.valid_from);
        if (!from) return std::unexpected(std::move(from.error()));
        auto until = time_of("valid_until", r.valid_until);
        if (!until) return std::unexpected(std::move(until.error()));
        auto created = time_of("created_at", r.created_at);
        if (!created) return std::unexpected(std::move(created.error()));
        // Members not assigned below keep their defaults, so a revoked key carries the flag but no
        // time of revocation.
        zazu_core::slk::Slk k;
        k.id = std::move(r.id);
        k.token = std::move(r.token);
        k.name = std::move(r.name);
        k.wallet_ids = std::move(r.wallet_ids);
        k.permissions = std::move(r.permissions);
        k.constraints = std::move(r.constraints);
        k.amount_used = std::move(r.amount_used);
        k.valid_from = *from;
        k.valid_until = *until;
        k.revoked = r.revoked;
        k.created_at = *created;
        return k;
      });
}

std::map<std::string, std::string> held_of(const std::vector<zazu_proto::SlkResponse>& answer) {
  std::map<std::string, std::string> out;
  for (const auto& r : answer) {
    std::string text;
    if (r.amount_held) text = *r.amount_held + " SOL";
    // An absent map becomes an empty one and the loop does not run. The temporary lives as long as
    // the loop, and tokens come in the order of their mints: with no SOL held, 5 of A and 2 of B
    // give "5 of A, 2 of B".
    for (const auto& [mint, amount] : r.token_amounts_held.value_or(std::map<std::string, std::string>{}))
      text += (text.empty() ? "" : ", ") + amount + " of " + mint;
    // `emplace` does not overwrite, so if an id came twice the first text would stay.
    if (!text.empty()) out.emplace(r.id, std::move(text));
  }
  return out;
}

std::vector<zazu_core::slk::SlkUsage> usage_of(std::vector<zazu_proto::SlkUsage> answer) {
  std::vector<zazu_core::slk::SlkUsage> out;
  // No entry can be refused here, so the result has the length and order of the answer and needs
  // no list of problems.
  out.reserve(answer.size());
  // The answer's entries are the key model's records.
  for (auto& u : answer) out.push_back(std::move(u));
  return out;
}

// `std::less<>` lets callers look up an id by any comparable string type without building a
// `std::string`. A request without a link has no entry, so a failed lookup is an ordinary case.
std::map<std::string, std::string, std::less<>> explorer_links_of(const std::vector<zazu_proto::RequestResponse>& answer) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& r : answer)
    if (r.explorer_url) out.emplace(r.id, *r.explorer_url);
  return out;
}

std::map<std::string, zazu_config::WalletNetwork, std::less<>> networks_of(
    const std::vector<zazu_proto::WalletResponse>& answer) {
  std::map<std::string, zazu_config::WalletNetwork, std::less<>> out;
  for (const auto& r : answer) {
    // A wallet with no cluster, or one that does not parse, is skipped without a report. Callers
    // have to expect a wallet id that is missing from the map.
    if (!r.cluster) continue;
    auto cluster = zazu_config::wallet::parse_network(*r.cluster);
    if (!cluster) continue;
    zazu_config::WalletNetwork n;
    n.cluster = *cluster;
    n.rpc_url = r.rpc_url.value_or("");
    // An empty custom address counts as none, just like an absent one.
    n.own_rpc = r.custom_rpc_url && !r.custom_rpc_url->empty();
    n.explorer_tx_url = r.explorer_tx_url.value_or("");
    // The network the endpoint serves, or why it is not known.
    n.chain_id = r.dapp_chain_id.value_or("");
    // An empty chain id is treated like an absent one. The reason is filled in only then, so a
    // known chain id leaves `chain_unknown` at its default.
    if (n.chain_id.empty()) n.chain_unknown = r.dapp_chain_unknown.value_or("the daemon did not say");
    out.emplace(r.id, std::move(n));
  }
  return out;
}

ReadList<zazu_wallet::Wallet> wallets_of(std::vector<zazu_proto::WalletResponse> answer) {
  return each_of<zazu_wallet::Wallet>(
      std::move(answer), [](zazu_proto::WalletResponse r) -> std::expected<zazu_wallet::Wallet, std::string> {
        // The creation time is the only field that can refuse a wallet; the others are taken as
        // they come.
        auto created = time_of("created_at", r.created_at);
        if (!created) return std::unexpected(std::move(created.error()));
        // Every member by its name: a member added to the wallet does not
        // build here until it is taken from the answer. The key's hash
        // never leaves the daemon.
        static_assert(zazu_json::member_count<zazu_wallet::Wallet>() == 14,
                      "the terminal's wallet list takes every member of Wallet");
        // A member left out of this list would quietly take its default, which is why the count
        // above is asserted. The names have to stay in the order the struct declares them.
        return zazu_wallet::Wallet{.id = std::move(r.id),
                                   .name = std::move(r.name),
                                   .network = r.network,
                                   .public_address = std::move(r.address),
                                   .private_key_hash = {},
                                   .created_at = *created,
                                   .balance = r.balance,
                                   .protection_level = r.protection_level,
                                   .unlock_timeout_secs = r.unlock_timeout_secs,
                                   .custom_cluster = std::move(r.custom_cluster),
                                   .custom_rpc_url = std::move(r.custom_rpc_url),
                                   .auto_refresh_secs = r.auto_refresh_secs,
                                   .key_file_path = std::move(r.key_file_path),
                                   .pinned = r.pinned};
      });
}

ReadList<zazu_proto::StoredTransaction> history_of(std::vector<zazu_proto::TransactionEntry> answer) {
  return each_of<zazu_proto::StoredTransaction>(
      std::move(answer), [](zazu_proto::TransactionEntry e) -> std::expected<zazu_proto::StoredTransaction, std::string> {
        // `get_if` gives null when the entry holds another form, so that case falls through to the
        // refusal. The row is moved out of the lambda's own copy of the entry.
        if (auto* row = std::get_if<zazu_proto::StoredTransaction>(&e)) return std::move(*row);
        return std::unexpected(std::string("not a stored history row"));
      });
}

std::vector<zazu_wallet::TokenBalance> tokens_of(std::vector<zazu_proto::TokenBalanceResponse> answer) {
  std::vector<zazu_wallet::TokenBalance> out;
  out.reserve(answer.size());
  // Filled by position: a change in the order of the record's members has to be followed here.
  for (auto& t : answer)
    out.push_back({std::move(t.mint), std::move(t.token_account), t.amount, std::move(t.balance), t.decimals,
                   std::move(t.symbol), std::move(t.name)});
  return out;
}

std::vector<zazu_db::AddressBookRow> contacts_of(std::vector<zazu_proto::AddressBookResponse> answer) {
  std::vector<zazu_db::AddressBookRow> out;
  out.reserve(answer.size());
  // Also filled by position; the closing 0 takes the place of the time the contact was added.
  for (auto& c : answer)
    out.push_back({c.id, std::move(c.name), std::move(c.address), std::move(c.network), std::move(c.memo), 0});
  return out;
}

}  // namespace zazu_tui::handlers
