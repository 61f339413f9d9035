#include "proto/answers.hpp"

namespace zazu_json {

bool Codec<zazu_proto::TransactionEntry>::read(const Reader& r, std::uint32_t& i, zazu_proto::TransactionEntry& out) {
  // A chain record carries its amount as a text; a stored row as a number or null.
  bool chain = false;
  const Token& t = r.tok(i);
  if (t.kind == Kind::ObjBegin) {
    std::uint32_t j = i + 1;
    while (r.tok(j).kind == Kind::Str) {
      const bool is_amount = r.str(r.tok(j)) == "amount";
      ++j;
      if (is_amount) {
        chain = r.tok(j).kind == Kind::Str;
        break;
      }
      if (!r.skip(j)) return false;
    }
  }
  if (chain) {
    zazu_proto::ChainTransaction c;
    if (!Codec<zazu_proto::ChainTransaction>::read(r, i, c)) return false;
    out = std::move(c);
    return true;
  }
  zazu_proto::StoredTransaction s;
  if (!Codec<zazu_proto::StoredTransaction>::read(r, i, s)) return false;
  out = std::move(s);
  return true;
}

}  // namespace zazu_json
