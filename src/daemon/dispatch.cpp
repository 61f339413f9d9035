// The client socket's command dispatch: one arm per command. Each arm takes
// the service state's lock it needs, does its work on the blocking pool (the
// operations talk to SQLite and Solana JSON-RPC) and builds the one answer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>

#include "base/runtime.hpp"
#include "daemon/client_listener.hpp"
#include "daemon/texts.hpp"
#include "db/time.hpp"
#include "service/service.hpp"
#include "solana/base58.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/amounts.hpp"
#include "wallet/model.hpp"

namespace vevad::client_listener {

namespace asio = boost::asio;
namespace cmd = zazu_proto::cmd;
using zazu_proto::DaemonResponse;
using zazu_service::ServiceState;
using zazu_wallet::Wallet;
using json = nlohmann::json;

namespace {

// Passed as the first argument of the telemetry call in the shutdown arm.
constexpr const char* kTarget = "vevad::client_listener";

// Serialises the data here and hands it on as raw JSON text, so the response carries finished text
// instead of a json tree. `data` is taken by value, so callers can move large arrays in.
DaemonResponse ok(const std::string& id, json data) { return DaemonResponse::ok(id, zazu_json::RawJson{zazu_json::dump(data)}); }

// An absent value becomes JSON null, so the key stays in the object and a client can tell "not
// set" from an empty text.
json opt_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The list form of a wallet. Its keys are what clients parse, and they differ from those of
// `wallet_details`: the lamports are under `balance` here, and the enum texts come from
// `to_string`, not `debug_name`.
json wallet_response(const Wallet& w) {
  json o = json::object();
  o["id"] = w.id;
  o["name"] = w.name;
  o["address"] = w.public_address;
  o["network"] = std::string(zazu_wallet::to_string(w.network));
  o["balance"] = w.balance;
  // The same amount twice: `balance` is the whole number of lamports, this one is its text in SOL.
  // 1500000000 lamports are 1.5 SOL.
  o["balance_sol"] = zazu_service::sol_amount_text(w.balance);
  o["protection_level"] = std::string(zazu_wallet::to_string(w.protection_level));
  o["custom_cluster"] = opt_text(w.custom_cluster);
  o["custom_rpc_url"] = opt_text(w.custom_rpc_url);
  o["auto_refresh_secs"] = w.auto_refresh_secs;
  o["key_file_path"] = opt_text(w.key_file_path);
  o["pinned"] = w.pinned;
  o["created_at"] = zazu_db::format_rfc3339(w.created_at);
  o["unlock_timeout_secs"] = w.unlock_timeout_secs;
  return o;
}

// The single-wallet form, with the lamports under `balance_lamports`. It leaves out the key file
// path, the creation time and the unlock timeout, which `wallet_response` includes. A field added
// to one form does not show up in the other.
json wallet_details(const Wallet& w) {
  json o = json::object();
  o["id"] = w.id;
  o["name"] = w.name;
  o["address"] = w.public_address;
  o["network"] = std::string(zazu_wallet::debug_name(w.network));
  o["balance_lamports"] = w.balance;
  o["balance_sol"] = zazu_service::sol_amount_text(w.balance);
  o["custom_cluster"] = opt_text(w.custom_cluster);
  o["custom_rpc_url"] = opt_text(w.custom_rpc_url);
  o["auto_refresh_secs"] = w.auto_refresh_secs;
  o["protection_level"] = std::string(zazu_wallet::debug_name(w.protection_level));
  o["pinned"] = w.pinned;
  return o;
}

// Full Unicode lower-casing is not needed here: every accepted name is
// ASCII, and a text with other letters matches none of them either way.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Only the bytes of A to Z change: 'S' is 18 places after 'A' and becomes 's', 18 after 'a'. The
  // bytes of a multi-byte UTF-8 letter lie outside that range and pass through as they are.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts the full name or the ticker in any letter case: "SOL" becomes "sol" and gives Solana.
// With `solana_only`, "btc" gives nullopt just as an unknown word does, so the caller answers both
// with the same text.
std::optional<zazu_wallet::Network> network_of(std::string_view text, bool solana_only) {
  const auto l = ascii_lower(text);
  if (l == "solana" || l == "sol") return zazu_wallet::Network::Solana;
  if (solana_only) return std::nullopt;
  if (l == "bitcoin" || l == "btc") return zazu_wallet::Network::Bitcoin;
  if (l == "ethereum" || l == "eth") return zazu_wallet::Network::Ethereum;
  return std::nullopt;
}

// The wallet a reference names, or the answer that refuses it.
std::expected<Wallet, DaemonResponse> resolve(const ServiceState& s, const std::string& id, const std::string& ref) {
  // Two kinds of failure are kept apart: the lookup itself failing, which passes on the service's
  // error, and a lookup that worked but did not settle on one wallet, which is answered with a
  // text that quotes the reference.
  auto found = s.find_wallet(ref);
  if (!found) return std::unexpected(err_response(id, found.error()));
  switch (found->lookup) {
    case ServiceState::Lookup::Found: return std::move(found->wallet);
    case ServiceState::Lookup::NotFound:
      return std::unexpected(err_response(id, texts::kWalletRefPrefix + ref + texts::kWalletRefNotFound));
    case ServiceState::Lookup::Ambiguous:
      return std::unexpected(err_response(id, texts::kWalletRefPrefix + ref + texts::kWalletRefAmbiguous));
  }
  // Reached only if `lookup` holds none of the listed values; the reference is then refused as not
  // found, so no path leaves without an answer.
  return std::unexpected(err_response(id, texts::kWalletRefPrefix + ref + texts::kWalletRefNotFound));
}

// For operations that return nothing on success: the answer is an object with the one given key
// set to true, such as {"deleted": true}. A failure passes on the service's error text.
DaemonResponse from_result(const std::string& id, const zazu_service::Result<void>& r, const char* member) {
  if (!r) return err_response(id, r.error());
  return ok(id, json{{member, true}});
}

// Runs `job` on the blocking pool and resumes the caller on its own
// executor with the answer. Not a coroutine itself: the job is moved
// straight into the posted work.
template <class F>
asio::awaitable<DaemonResponse> blocking(DaemonContext& ctx, F job) {
  // The pool is passed as a pointer and the job by move, so the started operation owns what it
  // runs. The completion signature has a single DaemonResponse and no error slot, hence failures
  // must travel inside the response.
  return asio::async_initiate<decltype(asio::use_awaitable), void(DaemonResponse)>(
      [](auto handler, asio::thread_pool* pool, F fn) {
        // The handler can only be moved, and so the lambda holding it is `mutable` and moves it on
        // once more below.
        asio::post(*pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
          DaemonResponse result;
          try {
            result = fn();
          } catch (const std::exception& e) {
            // An exception must not leave the pool thread, and the waiting coroutine needs an
            // answer to resume. The id is left empty because this template does not know it;
            // `read_job` and `write_job` fill it in.
            result = DaemonResponse::failure({}, std::string(texts::kTaskFailed) + e.what());
          }
          // Taken before the handler is moved into the next lambda; afterwards the handler would
          // no longer hold its executor.
          auto ex = asio::get_associated_executor(handler);
          // Going back through the executor makes the coroutine continue there and not on the pool
          // thread, which is free again as soon as this is posted.
          asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, &ctx.runtime->blocking, std::move(job));
}

std::string not_available(std::string_view name) { return std::string(name) + texts::kNotAvailableSuffix; }

// After an unlock: the secrets are wiped once their time is up.
void schedule_unlock_expiry(std::shared_ptr<DaemonContext> ctx, std::uint64_t secs) {
  // Zero starts no timer, and neither does a time above ten years: 10 * 365 * 24 * 3600 =
  // 315360000 seconds. The upper bound also keeps a huge count from overflowing when it is
  // converted to the clock's finer ticks.
  if (secs == 0 || secs > 10ull * 365 * 24 * 3600) return;
  // Captures nothing and takes its data as parameters, which are kept in the coroutine's frame.
  // Captures would belong to the lambda object, which is gone when this function returns, long
  // before the timer fires.
  auto task = [](std::shared_ptr<DaemonContext> ctx, std::uint64_t secs) -> asio::awaitable<void> {
    // The extra 50 ms put the purge a little after the deadline and not on its edge.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(secs) + std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    // The purge changes the shared state, so it waits for the write lock and cannot run while a
    // job holds the read lock, for instance in the middle of a send.
    auto guard = co_await ctx->shared->lock.write();
    ctx->shared->state.purge_expired_unlocks();
  };
  // Bound before `ctx` is moved: the order in which call arguments are evaluated is not fixed, so
  // reading it through `ctx` in the call below could come after the move.
  auto& io = ctx->runtime->io;
  asio::co_spawn(io, task(std::move(ctx), secs), asio::detached);
}

}  // namespace

DaemonResponse err_response(std::string id, std::string message) {
  return DaemonResponse::failure(std::move(id), std::move(message));
}

// `command` is taken by value and so lives in this coroutine's frame until the answer is returned.
// The jobs rely on that: many capture `a`, a pointer into it, or `s` by reference, and are awaited
// here before the frame ends.
asio::awaitable<DaemonResponse> dispatch(zazu_proto::DaemonCommand command, std::shared_ptr<DaemonContext> ctx) {
  const std::string id = command.id;
  auto& shared = *ctx->shared;
  ServiceState& s = shared.state;

  // Arms that take the read lock and run one blocking job.
  auto read_job = [&](auto job) -> asio::awaitable<DaemonResponse> {
    // The guard stays in the coroutine's frame while the job runs on the pool, so the lock covers
    // the whole job and is released only after the answer is back. Waiting for it suspends the
    // coroutine instead of blocking its thread.
    auto guard = co_await shared.lock.read();
    auto r = co_await blocking(*ctx, std::move(job));
    // Sets the id even where the job already did, because the answer made from an exception in
    // `blocking` has none and the client could not match it to its request.
    r.id = id;
    co_return r;
  };
  // As `read_job`, but exclusive: for the arms that change the unlocked secrets held in memory. It
  // waits for running read jobs, which may be in the middle of a network call.
  auto write_job = [&](auto job) -> asio::awaitable<DaemonResponse> {
    auto guard = co_await shared.lock.write();
    auto r = co_await blocking(*ctx, std::move(job));
    r.id = id;
    co_return r;
  };

  auto& action = command.action;

  if (std::holds_alternative<cmd::WalletList>(action)) {
    auto job = [&s, id] {
      auto all = s.list_wallets();
      if (!all) return err_response(id, all.error());
      json arr = json::array();
      for (const auto& w : *all) arr.push_back(wallet_response(w));
      return ok(id, std::move(arr));
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletDetails>(&action)) {
    auto job = [&s, id, ref = a->wallet_id] {
      auto w = resolve(s, id, ref);
      if (!w) return w.error();
      return ok(id, wallet_details(*w));
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletCreate>(&action)) {
    // Checked before any lock is taken, so a bad network name is refused at once. Creating accepts
    // all three networks, importing only Solana.
    auto net = network_of(a->network, false);
    if (!net) co_return err_response(id, texts::kUnknownNetwork + a->network);
    auto job = [&s, id, a, net] {
      // A missing password and an empty one reach the service alike, as an empty view.
      auto w = s.create_wallet(a->name, a->password ? std::string_view(*a->password) : std::string_view(), *net);
      if (!w) return err_response(id, w.error());
      return ok(id, json{{"id", w->id},
                         {"name", w->name},
                         {"address", w->public_address},
                         {"network", std::string(zazu_wallet::debug_name(w->network))}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletImport>(&action)) {
    auto net = network_of(a->network, true);
    if (!net) co_return err_response(id, texts::kUnknownNetwork + a->network);
    if (!a->seed_phrase && !a->private_key) co_return err_response(id, texts::kProvideSecret);
    auto job = [&s, id, a, net] {
      const std::string_view pw = a->password ? std::string_view(*a->password) : std::string_view();
      // The seed phrase wins when both secrets are given. The private key can be dereferenced in
      // the other branch because the check above has refused a request with neither.
      auto w = a->seed_phrase ? s.import_wallet(a->name, *a->seed_phrase, pw, *net)
                              : s.import_wallet_from_private_key(a->name, *a->private_key, pw, *net);
      if (!w) return err_response(id, w.error());
      return ok(id, json{{"id", w->id}, {"name", w->name}, {"address", w->public_address}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletDelete>(&action)) {
    // The write lock: the wallet's unlocked secrets go with it.
    auto job = [&s, id, ref = a->wallet_id] {
      auto w = resolve(s, id, ref);
      if (!w) return w.error();
      return from_result(id, s.delete_wallet(w->id), "deleted");
    };
    co_return co_await write_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletBalance>(&action)) {
    auto job = [&s, id, ref = a->wallet_id] {
      auto w = resolve(s, id, ref);
      if (!w) return w.error();
      // Starts from the stored balance. If the fetch fails, the client still gets a successful
      // answer with this value; if it works, the new value is answered and stored, and a failure
      // to store it does not change the answer.
      std::uint64_t balance = w->balance;
      if (auto b = s.get_sol_balance(w->id)) {
        balance = *b;
        (void)s.wallet_db.update_balance(w->id, balance);
      }
      return ok(id, json{{"wallet_id", w->id},
                         {"name", w->name},
                         {"balance_lamports", balance},
                         {"balance_sol", zazu_service::sol_amount_text(balance)}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletSend>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      // Asks for the password before the amount is looked at, and names the resolved wallet id, so
      // that the client can unlock it and send the command again. The read lock is held from this
      // check through the send, so the timed purge cannot run between them.
      if (!s.is_wallet_unlocked(w->id)) return DaemonResponse::password_required(id, w->id);
      if (!zazu_wallet::rpc::is_amount_text(a->amount)) return err_response(id, texts::kInvalidAmount);
      // The amount goes on as the client's own text; the check above looks only at its form, not
      // at the wallet's balance.
      auto sig = s.send_sol(w->id, a->recipient, a->amount);
      if (!sig) return err_response(id, sig.error());
      return ok(id, json{{"signature", *sig}, {"amount", a->amount}, {"recipient", a->recipient}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletTokenSend>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      if (!s.is_wallet_unlocked(w->id)) return DaemonResponse::password_required(id, w->id);
      if (!zazu_wallet::rpc::is_amount_text(a->amount)) return err_response(id, texts::kInvalidAmount);
      auto sig = s.send_token(w->id, a->mint, a->recipient, a->amount);
      if (!sig) return err_response(id, sig.error());
      return ok(id, json{{"signature", *sig}, {"mint", a->mint}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletSwap>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      // Same order as in the send arms: wallet, then unlocked, then amount. A locked wallet with a
      // malformed amount is therefore answered with the password request.
      if (!s.is_wallet_unlocked(w->id)) return DaemonResponse::password_required(id, w->id);
      if (!zazu_wallet::rpc::is_amount_text(a->amount)) return err_response(id, texts::kInvalidAmount);
      auto sig = s.swap(w->id, a->input_mint, a->output_mint, a->amount, a->slippage_bps, a->platform);
      if (!sig) return err_response(id, sig.error());
      return ok(id, json{{"input_mint", a->input_mint}, {"output_mint", a->output_mint}, {"signature", *sig}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletTokenList>(&action)) {
    auto job = [&s, id, ref = a->wallet_id] {
      auto w = resolve(s, id, ref);
      if (!w) return w.error();
      auto tokens = s.get_token_balances(w->id);
      if (!tokens) return err_response(id, tokens.error());
      json arr = json::array();
      // `amount` and `balance` are two forms of one holding, the second from `amount_ui`. Symbol
      // and name may be unknown and are then null.
      for (const auto& t : *tokens)
        arr.push_back(json{{"mint", t.mint},
                           {"token_account", t.token_account},
                           {"amount", t.amount},
                           {"balance", t.amount_ui},
                           {"decimals", t.decimals},
                           {"symbol", opt_text(t.symbol)},
                           {"name", opt_text(t.name)}});
      return ok(id, std::move(arr));
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletTransactions>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      auto txs = s.get_transactions(w->id, a->limit);
      if (!txs) return err_response(id, txs.error());
      json arr = json::array();
      // The entries are moved, not copied, which is fine because `txs` is local to the job and not
      // read again.
      for (auto& t : *txs) arr.push_back(std::move(t));
      return ok(id, std::move(arr));
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::UnlockWallet>(&action)) {
    // Written by the job on the pool thread and read here only after the job has been awaited, so
    // the two do not overlap. It stays 0 if the unlock fails.
    std::uint64_t timeout = 0;
    auto job = [&s, id, a, &timeout] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      auto r = s.unlock_wallet(w->id, a->password);
      if (r) timeout = s.config.wallet.default_unlock_timeout_secs;
      return from_result(id, r, "unlocked");
    };
    auto reply = co_await write_job(std::move(job));
    // Runs after `write_job` has finished and released its lock. The timer gets its own share of
    // the context, so it can outlive this command and its connection.
    if (reply.status == zazu_proto::DaemonResponseStatus::Ok) schedule_unlock_expiry(ctx, timeout);
    co_return reply;
  }
  if (auto* a = std::get_if<cmd::WalletUpdateSettings>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      return from_result(id, s.update_wallet_settings(w->id, a->cluster, a->custom_rpc_url, a->auto_refresh_secs),
                         "updated");
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletRename>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      return from_result(id, s.rename_wallet(w->id, a->new_name), "renamed");
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletExportSeed>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      // The password is handed over with each export; this arm does not ask whether the wallet is
      // unlocked.
      auto r = s.export_wallet_seed(w->id, a->password);
      if (!r) return err_response(id, r.error());
      return ok(id, json{{"seed_phrase", std::string(r->seed_phrase.view())},
                         {"private_key", zazu_solana::base58_encode(std::span<const std::uint8_t>(
                                             r->private_key.data(), r->private_key.size()))}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletChangeProtection>(&action)) {
    // The write lock: the wallet's unlocked secrets are wiped on success.
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      return from_result(id,
                         s.change_wallet_protection(w->id, a->old_password, a->new_password, a->protection_level,
                                                    a->key_file_path),
                         "changed");
    };
    co_return co_await write_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletPin>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      // Goes straight to the wallet database and not through a service operation, so the error is
      // a database one and gets its prefix here.
      if (auto r = s.wallet_db.update_wallet_pinned(w->id, a->pinned); !r)
        return err_response(id, texts::kFailedToUpdatePin + r.error().text());
      return ok(id, json{{"pinned", a->pinned}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletCloseTokenAccount>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      auto sig = s.close_token_account(w->id, a->token_account);
      if (!sig) return err_response(id, sig.error());
      return ok(id, json{{"signature", *sig}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (auto* a = std::get_if<cmd::WalletAirdrop>(&action)) {
    auto job = [&s, id, a] {
      auto w = resolve(s, id, a->wallet_id);
      if (!w) return w.error();
      auto sig = s.airdrop(w->id, a->amount_sol);
      if (!sig) return err_response(id, sig.error());
      return ok(id, json{{"signature", *sig}});
    };
    co_return co_await read_job(std::move(job));
  }
  if (std::holds_alternative<cmd::DaemonStatus>(action)) {
    // Only reads a few fields, so it builds the answer in place under the read lock without the
    // blocking pool. It still has to wait while a write job runs.
    auto guard = co_await shared.lock.read();
    co_return ok(id, json{{"status", "running"}, {"pid", ctx->pid}, {"device_name", s.device_name}});
  }
  if (std::holds_alternative<cmd::DaemonShutdown>(action)) {
    // The connection starts the shutdown once this answer is written.
    zazu_telemetry::info(kTarget, texts::kShutdownRequested);
    co_return ok(id, json{{"message", texts::kShutdownInitiated}});
  }
  if (std::holds_alternative<cmd::Subscribe>(action)) {
    // Only the acknowledgement; no lock is taken and no state is touched in this arm.
    co_return ok(id, json{{"subscribed", true}});
  }
  // Reached by an action that matched none of the arms above, so a new command type is answered
  // with its name and the "not available" text until it gets an arm.
  co_return err_response(id, not_available(zazu_proto::action_name(action)));
}

}  // namespace vevad::client_listener
