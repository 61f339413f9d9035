/*
 * Ties a transaction signature to a single owner by letting the insert into `transaction_owners`
 * decide who came first. `record_owned` opens the transaction, runs the caller's row update, then
 * has `claim_signature` take the signature on the same connection, and commits only at the end.
 */
#include "db/owners.hpp"

#include "db/rows.hpp"

namespace zazu_db {
namespace {

// A signature's claim for its owner: taken when free, then read back.
constexpr std::string_view kClaimSignature =
    "INSERT INTO transaction_owners (signature, kind, owner_id) VALUES (?1, ?2, ?3) ON CONFLICT(signature) DO NOTHING";
constexpr std::string_view kSignatureOwnedBy =
    "SELECT 1 FROM transaction_owners WHERE signature = ?1 AND kind = ?2 AND owner_id = ?3";

// The stored text of an owner's kind.
std::string_view owner_kind_text(SignatureOwner kind) {
  // These texts are stored and compared again on read-back; changing one would make an owner's
  // earlier claims look like another's.
  switch (kind) {
    case SignatureOwner::Request: return "request";
    case SignatureOwner::Use: return "use";
    case SignatureOwner::Send: return "send";
  }
  return "send";
}

}  // namespace

std::expected<bool, DbError> claim_signature(Connection& c, std::string_view signature, SignatureOwner kind,
                                             std::string_view owner_id) {
  const std::string_view k = owner_kind_text(kind);
  if (auto r = run_sql(c, kClaimSignature, signature, k, owner_id); !r) return std::unexpected(std::move(r.error()));
  // One change means a fresh claim. Zero means the signature has a row already: ("send", "7")
  // claiming twice still gets true from the read-back, while ("use", "7") gets false.
  if (c.changes() == 1) return true;
  auto st = c.prepare(kSignatureOwnedBy);
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(signature).bind(k).bind(owner_id);
  return st->step();
}

std::expected<SignatureRecord, DbError> record_owned(const Pool& pool, std::string_view signature, SignatureOwner kind,
                                                     std::string_view owner_id, const WriteIn& write) {
  auto tx = Transaction::begin_immediate(pool, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  // Nothing written unless both hold: the transaction rolls back.
  if (auto r = write(c); !r) return std::unexpected(std::move(r.error()));
  // Read before the claim, whose own insert would overwrite the count.
  if (c.changes() != 1) return SignatureRecord::NoSuchRow;
  auto own = claim_signature(c, signature, kind, owner_id);
  if (!own) return std::unexpected(std::move(own.error()));
  if (!*own) return SignatureRecord::OwnedElsewhere;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return SignatureRecord::Recorded;
}

}  // namespace zazu_db
