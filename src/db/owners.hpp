#pragma once
// One owner per transaction: the table of owners (`transaction_owners`).
#include <expected>
#include <functional>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace zazu_db {

// One owner per transaction. A transaction's bytes, and so its signature,
// follow from what it does and the blockhash it carries: two equal transfers
// from one wallet built over one blockhash are one transaction, which the
// chain runs once. The table of owners keeps, for each signature the wallet
// signed to send, the one request, key use or send of a front end it
// belongs to; a signature is recorded for an owner only while no other owns
// it, in the same transaction that records it (also across a restart).
enum class SignatureOwner { Request, Use, Send };
// What recording a transaction's signature for its owner came to.
enum class SignatureRecord {
  Recorded,        // it is the owner's, recorded
  OwnedElsewhere,  // another request, key use or send owns it: nothing recorded
  NoSuchRow,       // no row has the owner's id: nothing recorded
};

// Claims `signature` for its owner (`kind` and `owner_id`) inside the
// caller's write transaction on the writer `c`: true when it is that
// owner's (claimed now, or before), false when another's (nothing changed).
std::expected<bool, DbError> claim_signature(Connection& c, std::string_view signature, SignatureOwner kind,
                                             std::string_view owner_id);

// Records a transaction's signature on its owner's row and claims it for
// that owner (`kind`, `owner_id`), in one synced write transaction: `write`
// runs the row's update on the writer (NoSuchRow when it changed no row).
// Nothing is written unless both hold.
std::expected<SignatureRecord, DbError> record_owned(const Pool& pool, std::string_view signature, SignatureOwner kind,
                                                     std::string_view owner_id, const WriteIn& write);

}  // namespace zazu_db
