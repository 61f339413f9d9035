/*
 * Compiles instructions into a legacy message, signs it, and converts legacy and version 0
 * messages and transactions to and from their wire bytes. Account keys stand in an order that lets
 * three header counts tell which of them sign and which are writable; compiling, signing and
 * is_writable_index all depend on that order. Writing goes through put_body and reading through
 * Reader and read_body, which must keep the same field order. Both parsers refuse trailing bytes
 * and then run check_message, so a parsed message has only indexes that point at an account.
 */
#include "solana/message.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace zazu_solana {

// Writes seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
// 0x02. Zero still takes one byte.
void append_compact_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  std::uint32_t v = value;
  while (true) {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v == 0) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

namespace {

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// A cursor over the input whose `ok` only ever turns from true to false, so a caller may read
// several fields and test it once. Values read before that test mean nothing when it fails.
struct Reader {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  bool ok = true;

  std::uint8_t u8() {
    if (pos >= in.size()) {
      ok = false;
      return 0;
    }
    return in[pos++];
  }
  // compact-u16 with the runtime's strictness: no redundant trailing zero
  // byte, no value above 0xffff.
  std::uint16_t compact() {
    std::uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint8_t b = u8();
      if (!ok) return 0;
      value |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) {
        // 0x80 0x00 would be a second spelling of 0; only the shortest form is accepted.
        if (b == 0 && i > 0) ok = false;
        // Three bytes carry 21 bits, so the value can be too large: ff ff 03 is 65535, ff ff 04 is
        // 81919.
        if (value > 0xffff) ok = false;
        return static_cast<std::uint16_t>(value);
      }
      // The third byte still asks for another, and a fourth is not allowed.
      if (i == 2) ok = false;
    }
    return 0;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> a{};
    if (in.size() - pos < N || pos > in.size()) {
      ok = false;
      return a;
    }
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(pos), N, a.begin());
    pos += N;
    return a;
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    // `pos` never passes the end, so the subtraction cannot wrap. The test comes before the vector
    // is made, so a length larger than the input allocates nothing.
    if (in.size() - pos < n) {
      ok = false;
      return {};
    }
    std::vector<std::uint8_t> v(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return v;
  }
  std::vector<std::uint8_t> short_vec_bytes() {
    const std::size_t n = compact();
    if (!ok) return {};
    return bytes(n);
  }
};

void put_short_vec(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> v) {
  append_compact_u16(out, static_cast<std::uint16_t>(v.size()));
  out.insert(out.end(), v.begin(), v.end());
}

// Writes the part that both message forms share; the version byte and the table lookups are left
// to the caller.
void put_body(std::vector<std::uint8_t>& out, const MessageHeader& h, const std::vector<Pubkey>& keys, const Hash& blockhash,
              const std::vector<CompiledInstruction>& ixs) {
  out.push_back(h.num_required_signatures);
  out.push_back(h.num_readonly_signed_accounts);
  out.push_back(h.num_readonly_unsigned_accounts);
  append_compact_u16(out, static_cast<std::uint16_t>(keys.size()));
  for (const auto& k : keys) out.insert(out.end(), k.bytes.begin(), k.bytes.end());
  out.insert(out.end(), blockhash.bytes.begin(), blockhash.bytes.end());
  append_compact_u16(out, static_cast<std::uint16_t>(ixs.size()));
  for (const auto& ix : ixs) {
    out.push_back(ix.program_id_index);
    put_short_vec(out, ix.accounts);
    put_short_vec(out, ix.data);
  }
}

bool read_body(Reader& r, MessageHeader& h, std::vector<Pubkey>& keys, Hash& blockhash, std::vector<CompiledInstruction>& ixs) {
  h.num_required_signatures = r.u8();
  h.num_readonly_signed_accounts = r.u8();
  h.num_readonly_unsigned_accounts = r.u8();
  const std::size_t nkeys = r.compact();
  if (!r.ok) return false;
  // Keys are added as they are read, with no space reserved for the claimed count, and the loop
  // ends at the first one missing. A count of 65535 before a short input therefore costs little.
  for (std::size_t i = 0; i < nkeys && r.ok; ++i) keys.push_back(Pubkey{r.fixed<32>()});
  blockhash = Pubkey{r.fixed<32>()};
  const std::size_t nix = r.compact();
  for (std::size_t i = 0; i < nix && r.ok; ++i) {
    CompiledInstruction ix;
    ix.program_id_index = r.u8();
    ix.accounts = r.short_vec_bytes();
    ix.data = r.short_vec_bytes();
    ixs.push_back(std::move(ix));
  }
  return r.ok;
}

}  // namespace

// Collects every key once with its combined rights, orders the keys by group, then rewrites each
// instruction with one-byte indexes into that list.
std::expected<LegacyMessage, Error> compile_legacy_message(std::span<const Instruction> instructions, const Pubkey& payer,
                                                           const Hash& recent_blockhash) {
  struct Meta {
    bool signer = false;
    bool writable = false;
  };
  // The map merges duplicates and iterates in byte order, so the same input gives the same message
  // each time.
  std::map<Pubkey, Meta> metas;
  metas[payer] = Meta{true, true};
  for (const auto& ix : instructions) {
    // Leaves the rights of a key already present alone; a new program id starts as neither signer
    // nor writable.
    metas.try_emplace(ix.program_id);
    for (const auto& a : ix.accounts) {
      auto& m = metas[a.pubkey];
      // Rights only grow: a key that signs in one instruction and is writable in another ends up
      // as both, for the whole message.
      m.signer = m.signer || a.is_signer;
      m.writable = m.writable || a.is_writable;
    }
  }
  // Indexes are one byte, so 256 keys (0 to 255) are the most they can reach.
  if (metas.size() > 256) return fail("Transaction has too many account keys");

  LegacyMessage msg;
  msg.recent_blockhash = recent_blockhash;
  msg.account_keys.push_back(payer);
  auto add_group = [&](bool signer, bool writable) {
    std::size_t n = 0;
    for (const auto& [key, m] : metas) {
      if (key == payer) continue;
      if (m.signer == signer && m.writable == writable) {
        msg.account_keys.push_back(key);
        ++n;
      }
    }
    return n;
  };
  // The order of these calls is the order of the keys: signers before the others, writable before
  // read-only in each half. The 1 is the payer, which add_group skips because it already stands
  // first. With a payer, one read-only signer, two writable accounts and one program, the header
  // becomes 2, 1, 1 over five keys.
  const std::size_t writable_signers = add_group(true, true) + 1;
  const std::size_t readonly_signers = add_group(true, false);
  add_group(false, true);
  const std::size_t readonly_unsigned = add_group(false, false);
  msg.header.num_required_signatures = static_cast<std::uint8_t>(writable_signers + readonly_signers);
  msg.header.num_readonly_signed_accounts = static_cast<std::uint8_t>(readonly_signers);
  msg.header.num_readonly_unsigned_accounts = static_cast<std::uint8_t>(readonly_unsigned);

  // Each key looked up here went into the map above, so the search always finds it.
  auto index_of = [&](const Pubkey& k) {
    return static_cast<std::uint8_t>(std::find(msg.account_keys.begin(), msg.account_keys.end(), k) - msg.account_keys.begin());
  };
  for (const auto& ix : instructions) {
    CompiledInstruction c;
    c.program_id_index = index_of(ix.program_id);
    for (const auto& a : ix.accounts) c.accounts.push_back(index_of(a.pubkey));
    c.data = ix.data;
    msg.instructions.push_back(std::move(c));
  }
  return msg;
}

std::vector<std::uint8_t> serialize(const LegacyMessage& m) {
  std::vector<std::uint8_t> out;
  out.reserve(3 + 1 + 32 * m.account_keys.size() + 32 + 64);
  put_body(out, m.header, m.account_keys, m.recent_blockhash, m.instructions);
  return out;
}

std::vector<std::uint8_t> serialize(const V0Message& m) {
  std::vector<std::uint8_t> out;
  // The set top bit marks a versioned message and the low seven bits hold the version, here 0.
  out.push_back(0x80);
  put_body(out, m.header, m.account_keys, m.recent_blockhash, m.instructions);
  append_compact_u16(out, static_cast<std::uint16_t>(m.address_table_lookups.size()));
  for (const auto& l : m.address_table_lookups) {
    out.insert(out.end(), l.account_key.bytes.begin(), l.account_key.bytes.end());
    put_short_vec(out, l.writable_indexes);
    put_short_vec(out, l.readonly_indexes);
  }
  return out;
}

std::vector<std::uint8_t> serialize(const VersionedMessage& m) {
  return std::visit([](const auto& x) { return serialize(x); }, m);
}

namespace {
std::expected<VersionedMessage, Error> read_message(Reader& r) {
  if (r.pos >= r.in.size()) return fail("message is empty");
  const std::uint8_t first = r.in[r.pos];
  // A legacy message has no version byte: this first byte is already its signer count, so it is
  // left for read_body to read. The version byte below is skipped instead.
  if ((first & 0x80) == 0) {
    LegacyMessage m;
    if (!read_body(r, m.header, m.account_keys, m.recent_blockhash, m.instructions)) return fail("message is truncated or malformed");
    return m;
  }
  const std::uint8_t version = first & 0x7f;
  if (version != 0) return fail("unsupported message version " + std::to_string(version));
  r.pos++;
  V0Message m;
  if (!read_body(r, m.header, m.account_keys, m.recent_blockhash, m.instructions)) return fail("message is truncated or malformed");
  const std::size_t n = r.compact();
  for (std::size_t i = 0; i < n && r.ok; ++i) {
    AddressTableLookup l;
    l.account_key = Pubkey{r.fixed<32>()};
    l.writable_indexes = r.short_vec_bytes();
    l.readonly_indexes = r.short_vec_bytes();
    m.address_table_lookups.push_back(std::move(l));
  }
  // Also catches a lookup count that could not be read, since the loop then does not run.
  if (!r.ok) return fail("message is truncated or malformed");
  return m;
}

std::expected<void, Error> check_message(const VersionedMessage& vm) {
  const auto& h = header_of(vm);
  const auto& keys = static_keys_of(vm);
  // Signers are counted from the front and read-only non-signers from the back, so the two must
  // not overlap. Together with the second condition this keeps the subtractions in
  // is_writable_index from going below zero.
  if (static_cast<std::size_t>(h.num_required_signatures) + h.num_readonly_unsigned_accounts > keys.size() ||
      h.num_readonly_signed_accounts > h.num_required_signatures)
    return fail("message header does not match its accounts");
  // Instruction indexes run on past the static keys into the accounts loaded from lookup tables.
  // Five static keys with two writable and one read-only lookup make 0 to 7 valid.
  std::size_t total = keys.size();
  if (auto* v0 = std::get_if<V0Message>(&vm))
    for (const auto& l : v0->address_table_lookups) total += l.writable_indexes.size() + l.readonly_indexes.size();
  for (const auto& ix : instructions_of(vm)) {
    if (ix.program_id_index >= total) return fail("instruction refers to a missing account");
    for (auto a : ix.accounts)
      if (a >= total) return fail("instruction refers to a missing account");
  }
  return {};
}
}  // namespace

std::expected<VersionedMessage, Error> parse_versioned_message(std::span<const std::uint8_t> bytes) {
  Reader r{bytes};
  auto m = read_message(r);
  if (!m) return m;
  // Refused so that the parsed message accounts for each byte given.
  if (r.pos != bytes.size()) return fail("message has trailing bytes");
  if (auto c = check_message(*m); !c) return std::unexpected(c.error());
  return m;
}

// The return types spelled out in this and the next three lambdas matter: without them the lambda
// would return a copy, and the reference handed back would dangle.
const MessageHeader& header_of(const VersionedMessage& m) {
  return std::visit([](const auto& x) -> const MessageHeader& { return x.header; }, m);
}
const std::vector<Pubkey>& static_keys_of(const VersionedMessage& m) {
  return std::visit([](const auto& x) -> const std::vector<Pubkey>& { return x.account_keys; }, m);
}
const Hash& blockhash_of(const VersionedMessage& m) {
  return std::visit([](const auto& x) -> const Hash& { return x.recent_blockhash; }, m);
}
const std::vector<CompiledInstruction>& instructions_of(const VersionedMessage& m) {
  return std::visit([](const auto& x) -> const std::vector<CompiledInstruction>& { return x.instructions; }, m);
}

// Reads a key's rights from its position, for a header that agrees with its keys. With header 2,
// 1, 1 and five keys, 0, 2 and 3 are writable, 1 and 4 are not. An account loaded from a lookup
// table gives false here whatever its rights, so a caller must judge it from the lookups.
bool is_writable_index(const MessageHeader& h, std::size_t num_static_keys, std::size_t index) {
  if (index >= num_static_keys) return false;
  if (index < h.num_required_signatures) return index < static_cast<std::size_t>(h.num_required_signatures - h.num_readonly_signed_accounts);
  return index < num_static_keys - h.num_readonly_unsigned_accounts;
}

// Signs the serialized message once per required signer, in the order of the leading account keys,
// since a signature belongs to a key by position. The header must match the keys, as
// compile_legacy_message makes it. Null entries and keypairs that no signer needs are passed over;
// one missing keypair fails the whole call.
std::expected<Transaction, Error> sign_legacy(LegacyMessage message, std::span<const Keypair* const> signers) {
  const auto bytes = serialize(message);
  Transaction tx;
  const std::size_t n = message.header.num_required_signatures;
  for (std::size_t i = 0; i < n; ++i) {
    const Pubkey& key = message.account_keys[i];
    const Keypair* found = nullptr;
    for (const Keypair* kp : signers)
      if (kp && kp->pubkey() == key) found = kp;
    if (!found) return fail("no keypair for signer " + key.to_base58());
    tx.signatures.push_back(found->sign(bytes));
  }
  tx.message = std::move(message);
  return tx;
}

namespace {

// The signatures (compact count, then each), then the message: the wire form
// of a legacy and of a versioned transaction alike.
template <class Tx>
std::vector<std::uint8_t> serialize_signed(const Tx& tx) {
  std::vector<std::uint8_t> out;
  append_compact_u16(out, static_cast<std::uint16_t>(tx.signatures.size()));
  for (const auto& s : tx.signatures) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  // The type of the message picks the overload, so a version 0 message gets its version byte and
  // lookups here.
  const auto m = serialize(tx.message);
  out.insert(out.end(), m.begin(), m.end());
  return out;
}

}  // namespace

std::vector<std::uint8_t> serialize(const Transaction& tx) { return serialize_signed(tx); }

std::vector<std::uint8_t> serialize(const VersionedTransaction& tx) { return serialize_signed(tx); }

std::expected<VersionedTransaction, Error> parse_versioned_transaction(std::span<const std::uint8_t> bytes) {
  Reader r{bytes};
  const std::size_t n = r.compact();
  if (!r.ok) return fail("transaction is truncated or malformed");
  VersionedTransaction tx;
  for (std::size_t i = 0; i < n && r.ok; ++i) tx.signatures.push_back(Signature{r.fixed<64>()});
  if (!r.ok) return fail("transaction is truncated or malformed");
  // The same reader goes on where the signatures ended, so the test for trailing bytes covers the
  // whole transaction.
  auto m = read_message(r);
  if (!m) return std::unexpected(m.error());
  if (r.pos != bytes.size()) return fail("transaction has trailing bytes");
  if (auto c = check_message(*m); !c) return std::unexpected(c.error());
  tx.message = std::move(*m);
  return tx;
}

}  // namespace zazu_solana
