/*
 * Turns JSON text into wallet and token holding records, and token holdings back into JSON. Two
 * private tables tie JSON keys to record members; FormCodec works through a table to read or
 * write, and the Codec specializations at the end make that available to the JSON library. The two
 * read functions enter through zazu_json::read, which returns to those specializations. Wallet ids
 * and creation times go through their own codecs, as they need checking or converting beyond plain
 * text.
 */
#include "model/model_json.hpp"

#include "base/ascii.hpp"
#include "base/uuid.hpp"
#include "base/time.hpp"

namespace zazu_wallet {
namespace {

// A wallet's id: UUID text, kept lower-case.
struct WalletIdCodec {
  static constexpr std::string_view kExpected = "a UUID string";
  static std::string expected() { return std::string(kExpected); }
  // A faulty token reports its own fault, a sound token of another kind a type error. `out` and
  // `i` change on success only, so a refused id leaves both as they were.
  static bool read(const zazu_json::Reader& r, std::uint32_t& i, std::string& out) {
    const zazu_json::Token& t = r.tok(i);
    if (t.kind != zazu_json::Kind::Str) return t.kind == zazu_json::Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    const std::string_view s = r.str(t);
    if (!zazu_base::is_uuid_text(s)) return r.fail(t, "invalid UUID text: " + std::string(s));
    out = zazu_base::ascii_lower(s);
    ++i;
    return true;
  }
};

// A wallet's creation time: an RFC 3339 date-time, converted to UTC.
struct WalletTimeCodec {
  static constexpr std::string_view kExpected = "a formatted date and time string";
  static std::string expected() { return std::string(kExpected); }
  // A time of 12:00 at offset +02:00 is kept as 10:00 UTC. When parsing fails, the parser's own
  // message becomes the error, placed at this token.
  static bool read(const zazu_json::Reader& r, std::uint32_t& i, UtcTime& out) {
    const zazu_json::Token& t = r.tok(i);
    if (t.kind != zazu_json::Kind::Str) return t.kind == zazu_json::Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    auto parsed = zazu_base::parse_rfc3339_lenient(r.str(t));
    if (!parsed) return r.fail(t, parsed.error());
    out = *parsed;
    ++i;
    return true;
  }
};

using zazu_json::field;
using zazu_json::kDefault;

// The JSON form of a wallet, read straight into the record.
struct WalletForm {
  static constexpr auto json_table() {
    using T = Wallet;
    // The order of entries matters: a wallet given as an array is matched by position. Network and
    // protection level take their exact stored texts, so "sol" is refused here though
    // network_from_str accepts it.
    return zazu_json::table<T>(
        "Wallet", field("id", &T::id).coded_by<WalletIdCodec>(), field("name", &T::name),
        field("network", &T::network), field("public_address", &T::public_address).also_read_as("address"),
        field("private_key_hash", &T::private_key_hash, kDefault),
        field("created_at", &T::created_at).coded_by<WalletTimeCodec>(), field("balance", &T::balance),
        field("protection_level", &T::protection_level), field("unlock_timeout_secs", &T::unlock_timeout_secs),
        field("custom_cluster", &T::custom_cluster), field("custom_rpc_url", &T::custom_rpc_url),
        field("auto_refresh_secs", &T::auto_refresh_secs, kDefault), field("key_file_path", &T::key_file_path),
        field("pinned", &T::pinned, kDefault));
  }
};
// A member added to Wallet without an entry above stops the build here.
static_assert(zazu_json::names_every_member<WalletForm>(), "every member of Wallet is in its JSON form");

struct TokenBalanceForm {
  static constexpr auto json_table() {
    using T = TokenBalance;
    // `amount_ui` is taken as written, not worked out again from `amount` and `decimals`, and an
    // absent symbol is not looked up as TokenBalance::create does.
    return zazu_json::table<T>("TokenBalance", field("mint", &T::mint), field("token_account", &T::token_account),
                               field("amount", &T::amount), field("amount_ui", &T::amount_ui),
                               field("decimals", &T::decimals), field("symbol", &T::symbol), field("name", &T::name));
  }
};
static_assert(zazu_json::names_every_member<TokenBalanceForm>(), "every member of TokenBalance is in its JSON form");

}  // namespace

std::expected<Wallet, zazu_json::Error> read_wallet(std::string_view json) { return zazu_json::read<Wallet>(json); }

std::expected<TokenBalance, zazu_json::Error> read_token_balance(std::string_view json) {
  return zazu_json::read<TokenBalance>(json);
}

}  // namespace zazu_wallet

namespace zazu_json {

// Defined here, not in the header, because WalletForm is visible in this source file alone.
std::string Codec<zazu_wallet::Wallet>::expected() { return FormCodec<zazu_wallet::WalletForm, zazu_wallet::Wallet>::expected(); }

bool Codec<zazu_wallet::Wallet>::read(const Reader& r, std::uint32_t& i, zazu_wallet::Wallet& out) {
  return FormCodec<zazu_wallet::WalletForm, zazu_wallet::Wallet>::read(r, i, out);
}

std::string Codec<zazu_wallet::TokenBalance>::expected() {
  return FormCodec<zazu_wallet::TokenBalanceForm, zazu_wallet::TokenBalance>::expected();
}

bool Codec<zazu_wallet::TokenBalance>::read(const Reader& r, std::uint32_t& i, zazu_wallet::TokenBalance& out) {
  return FormCodec<zazu_wallet::TokenBalanceForm, zazu_wallet::TokenBalance>::read(r, i, out);
}

void Codec<zazu_wallet::TokenBalance>::write(std::string& out, const zazu_wallet::TokenBalance& v) {
  FormCodec<zazu_wallet::TokenBalanceForm, zazu_wallet::TokenBalance>::write(out, v);
}

}  // namespace zazu_json
