/*
 * Checks how a list of transactions is read from parsed JSON: one test for the values and their
 * order, one for the errors. A single bad element fails the list, and the error names both the
 * element's index and the cause.
 */
#include "account/pirra_tx.h"

#include <gtest/gtest.h>

namespace ozo {
namespace {

// The text has to parse as JSON first, so the returned status is about the content of the elements
// and not about JSON syntax.
json::Status read_recent(std::string_view text, std::vector<PirraTx>& out) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return parse_balance_recent(*v, out);
}

TEST(PirraTx, ReadsElementsInOrderWithRefTextDefaulted) {
  std::vector<PirraTx> txs;
  // The second element shuffles its keys, adds unknown ones, omits ref_text and uses the lowest
  // 64-bit id, so reading must go by key name and cover the full signed range.
  auto st = read_recent(R"([
    {"id": 1, "delta": -50, "balance_after": 950, "reason": "topup", "ref_text": "p-1", "created_at": 1700000000},
    {"created_at": 5, "reason": "gift", "balance_after": 10, "delta": 10, "id": -9223372036854775808,
     "extra": {"nested": [null, 1.5]}, "another": null}
  ])",
                        txs);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(txs.size(), 2u);
  EXPECT_EQ(txs[0], (PirraTx{1, -50, 950, "topup", "p-1", 1700000000}));
  EXPECT_EQ(txs[1], (PirraTx{INT64_MIN, 10, 10, "gift", "", 5}));
}

TEST(PirraTx, OneBadElementFailsTheWholeList) {
  // Stands at index 0 before each faulty element, so the error has to point at "[1]".
  const std::string good = R"({"id":1,"delta":1,"balance_after":1,"reason":"r","created_at":1})";
  struct Case {
    const char* name;
    std::string element;
    // A part of the expected error, usually the field at fault; the full wording stays free to
    // change.
    const char* error_part;
  } cases[] = {
      {"no created_at", R"({"id":1,"delta":1,"balance_after":1,"reason":"r"})", "missing field `created_at`"},
      {"fractional delta", R"({"id":1,"delta":10.5,"balance_after":1,"reason":"r","created_at":1})", "delta"},
      {"exponent id", R"({"id":1e3,"delta":1,"balance_after":1,"reason":"r","created_at":1})", "id"},
      {"null reason", R"({"id":1,"delta":1,"balance_after":1,"reason":null,"created_at":1})", "reason"},
      {"null ref_text", R"({"id":1,"delta":1,"balance_after":1,"reason":"r","ref_text":null,"created_at":1})",
       "ref_text"},
      {"id beyond i64", R"({"id":9223372036854775808,"delta":1,"balance_after":1,"reason":"r","created_at":1})", "id"},
      {"repeated key", R"({"id":1,"id":2,"delta":1,"balance_after":1,"reason":"r","created_at":1})", "duplicate"},
      {"not an object", R"([1,1,1,"r","",1])", "struct PirraTx"},
  };
  for (const auto& c : cases) {
    std::vector<PirraTx> txs;
    auto st = read_recent("[" + good + "," + c.element + "]", txs);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().text().find(c.error_part), std::string::npos) << c.name << ": " << st.error().text();
    EXPECT_NE(st.error().text().find("[1]"), std::string::npos) << c.name << ": " << st.error().text();
  }
}

}  // namespace
}  // namespace ozo
