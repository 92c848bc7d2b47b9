// One transaction of the platform currency, as the balance answer and the
// wallet history carry it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace ozo {

struct PirraTx {
  std::int64_t id = 0;
  std::int64_t delta = 0;          // change of the balance
  std::int64_t balance_after = 0;  // balance after the change
  std::string reason;              // reason code
  std::string ref_text;            // absent: empty
  std::int64_t created_at = 0;     // Unix seconds
  bool operator==(const PirraTx&) const = default;
};

// Objects only; unknown keys are skipped, a null text is an error.
json::Status read_json(const json::Value& v, PirraTx& out);

// A JSON array of transactions in array order; one bad element fails it all.
json::Status parse_balance_recent(const json::Value& v, std::vector<PirraTx>& out);

}  // namespace ozo
