#include "model/model_json.hpp"

#include "base/ascii.hpp"
#include "base/uuid.hpp"
#include "base/time.hpp"

namespace zazu_wallet {
namespace {

// UUID text, kept lower-case.
struct UuidText {
  std::string text;
};
// An RFC 3339 date-time, converted to UTC.
struct TimeText {
  UtcTime time{};
};

}  // namespace
}  // namespace zazu_wallet

namespace zazu_json {

template <>
struct Codec<zazu_wallet::UuidText> {
  static constexpr std::string_view kExpected = "a UUID string";
  static std::string expected() { return std::string(kExpected); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_wallet::UuidText& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    const std::string_view s = r.str(t);
    if (!zazu_base::is_uuid_text(s)) return r.fail(t, "invalid UUID text: " + std::string(s));
    out.text = zazu_base::ascii_lower(s);
    ++i;
    return true;
  }
};

template <>
struct Codec<zazu_wallet::TimeText> {
  static constexpr std::string_view kExpected = "a formatted date and time string";
  static std::string expected() { return std::string(kExpected); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_wallet::TimeText& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    auto parsed = zazu_base::parse_rfc3339_lenient(r.str(t));
    if (!parsed) return r.fail(t, parsed.error());
    out.time = *parsed;
    ++i;
    return true;
  }
};

}  // namespace zazu_json

namespace zazu_wallet {
namespace {

using zazu_json::field;
using zazu_json::kDefault;

struct WalletJson {
  UuidText id;
  std::string name;
  Network network = Network::Solana;
  std::string public_address;
  std::string private_key_hash;
  TimeText created_at;
  std::uint64_t balance = 0;
  ProtectionLevel protection_level = ProtectionLevel::Password;
  std::uint64_t unlock_timeout_secs = 0;
  std::optional<std::string> custom_cluster;
  std::optional<std::string> custom_rpc_url;
  std::uint64_t auto_refresh_secs = 0;
  std::optional<std::string> key_file_path;
  bool pinned = false;
  static constexpr auto json_table() {
    using T = WalletJson;
    return zazu_json::table<T>(
        "Wallet", field("id", &T::id), field("name", &T::name), field("network", &T::network),
        field("public_address", &T::public_address).also_read_as("address"),
        field("private_key_hash", &T::private_key_hash, kDefault),
        field("created_at", &T::created_at), field("balance", &T::balance),
        field("protection_level", &T::protection_level), field("unlock_timeout_secs", &T::unlock_timeout_secs),
        field("custom_cluster", &T::custom_cluster), field("custom_rpc_url", &T::custom_rpc_url),
        field("auto_refresh_secs", &T::auto_refresh_secs, kDefault), field("key_file_path", &T::key_file_path),
        field("pinned", &T::pinned, kDefault));
  }
};

Wallet from_json(WalletJson&& j) {
  Wallet w;
  w.id = std::move(j.id.text);
  w.name = std::move(j.name);
  w.network = j.network;
  w.public_address = std::move(j.public_address);
  w.private_key_hash = std::move(j.private_key_hash);
  w.created_at = j.created_at.time;
  w.balance = j.balance;
  w.protection_level = j.protection_level;
  w.unlock_timeout_secs = j.unlock_timeout_secs;
  w.custom_cluster = std::move(j.custom_cluster);
  w.custom_rpc_url = std::move(j.custom_rpc_url);
  w.auto_refresh_secs = j.auto_refresh_secs;
  w.key_file_path = std::move(j.key_file_path);
  w.pinned = j.pinned;
  return w;
}

struct TokenBalanceJson {
  std::string mint;
  std::string token_account;
  std::uint64_t amount = 0;
  std::string amount_ui;
  std::uint8_t decimals = 0;
  std::optional<std::string> symbol;
  std::optional<std::string> name;
  static constexpr auto json_table() {
    using T = TokenBalanceJson;
    return zazu_json::table<T>("TokenBalance", field("mint", &T::mint), field("token_account", &T::token_account),
                               field("amount", &T::amount), field("amount_ui", &T::amount_ui),
                               field("decimals", &T::decimals), field("symbol", &T::symbol), field("name", &T::name));
  }
};

}  // namespace

std::expected<Wallet, zazu_json::Error> read_wallet(std::string_view json) { return zazu_json::read<Wallet>(json); }

std::expected<TokenBalance, zazu_json::Error> read_token_balance(std::string_view json) {
  return zazu_json::read<TokenBalance>(json);
}

}  // namespace zazu_wallet

namespace zazu_json {

std::string Codec<zazu_wallet::Wallet>::expected() { return "struct Wallet"; }

bool Codec<zazu_wallet::Wallet>::read(const Reader& r, std::uint32_t& i, zazu_wallet::Wallet& out) {
  const Token& t = r.tok(i);
  zazu_wallet::WalletJson j;
  if (t.kind == Kind::ObjBegin) {
    if (!read_object(r, i, j)) return false;
  } else if (t.kind == Kind::ArrBegin) {
    std::uint32_t k = i + 1;
    if (!read_elements(r, k, j, Naming{"struct ", "Wallet"})) return false;
    i = k;
  } else {
    return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, "struct Wallet");
  }
  out = zazu_wallet::from_json(std::move(j));
  return true;
}

std::string Codec<zazu_wallet::TokenBalance>::expected() { return "struct TokenBalance"; }

bool Codec<zazu_wallet::TokenBalance>::read(const Reader& r, std::uint32_t& i, zazu_wallet::TokenBalance& out) {
  zazu_wallet::TokenBalanceJson j;
  if (!Codec<zazu_wallet::TokenBalanceJson>::read(r, i, j)) return false;
  out = {std::move(j.mint), std::move(j.token_account), j.amount, std::move(j.amount_ui), j.decimals,
         std::move(j.symbol), std::move(j.name)};
  return true;
}

void Codec<zazu_wallet::TokenBalance>::write(std::string& out, const zazu_wallet::TokenBalance& v) {
  write_record(out, zazu_wallet::TokenBalanceJson{v.mint, v.token_account, v.amount, v.amount_ui, v.decimals,
                                                  v.symbol, v.name});
}

}  // namespace zazu_json
