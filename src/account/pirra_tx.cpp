/*
 * Turns parsed JSON into transaction records: the object reader demands each key except ref_text,
 * and the list parser relies on the read_json overload for vectors.
 */
#include "account/pirra_tx.h"

namespace ozo {

json::Status read_json(const json::Value& v, PirraTx& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct PirraTx");
  return json::ObjectReader(v)
      .required("id", out.id)
      .required("delta", out.delta)
      .required("balance_after", out.balance_after)
      .required("reason", out.reason)
      .field("ref_text", out.ref_text)
      .required("created_at", out.created_at)
      .finish();
}

json::Status parse_balance_recent(const json::Value& v, std::vector<PirraTx>& out) { return read_json(v, out); }

}  // namespace ozo
