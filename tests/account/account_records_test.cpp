/*
 * Feeds JSON texts to the account parsers and checks the records that come out. Records may arrive
 * as an object with named keys or as an array with values in field order, and both forms are
 * covered. Absent keys fall back to defaults and unknown keys are skipped, while a wrong value
 * fails the whole parse, even deep inside a list. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include "account/account_records.h"

namespace ozo {
namespace {

TEST(AccountRecords, AccountMeReadsObjectsAndTheArrayForm) {
  auto empty = parse_account_me("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AccountMe{});

  // Mixes the tolerated cases in one body: null for an optional field, a negative time, and an
  // unknown key whose nested value has to be skipped as a whole.
  auto full = parse_account_me(
      R"({"id": 7, "username": "frog", "email": null, "last_login_at": -5, "hwid_hash": "ab",
          "unknown": {"nested": [1, 2]}, "favorite_instance_id": "swamp", "is_admin": true})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->id, 7);
  EXPECT_EQ(full->username, "frog");
  EXPECT_FALSE(full->email);
  EXPECT_EQ(full->last_login_at, -5);
  EXPECT_EQ(full->hwid_hash, "ab");
  EXPECT_EQ(full->favorite_instance_id, "swamp");
  EXPECT_TRUE(full->is_admin);

  // Three values fill the first three fields by position; the fields after them keep their
  // defaults, as the email and created_at checks show.
  auto array = parse_account_me(R"([12, "frog", "Frog"])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->id, 12);
  EXPECT_EQ(array->username, "frog");
  EXPECT_EQ(array->minecraft_username, "Frog");
  EXPECT_FALSE(array->email);
  EXPECT_EQ(array->created_at, 0);

  std::string twenty_two = "[1";
  for (int i = 1; i < 22; ++i) twenty_two += ", null";
  twenty_two += "]";
  EXPECT_FALSE(parse_account_me(twenty_two)) << "22 values for 21 fields";
}

TEST(AccountRecords, ReadErrorsFailTheWholeRecord) {
  // Each body has one fault. 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // can hold, and "{} x" has text after a complete value.
  const char* bad[] = {
      R"({"username": null})",            // null for a field that is not optional
      R"({"mc_sessions_week": 2.0})",     // a fraction
      R"({"created_at": 1e3})",           // an exponent
      R"({"id": 1, "id": 2})",            // a repeated key
      R"({"pirra_balance": 9223372036854775808})",
      R"({} x)",
      "",
  };
  for (const char* body : bad) EXPECT_FALSE(parse_account_me(body)) << body;
}

TEST(AccountRecords, StatisticsAndSessions) {
  auto stats = parse_account_stats(
      R"({"total_playtime_seconds": 5400, "per_server": [{"instance_id": "a", "playtime_seconds": 60, "x": null},
          {"name": "B"}]})");
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->total_playtime_seconds, 5400);
  EXPECT_EQ(stats->total_sessions, 0);
  ASSERT_EQ(stats->per_server.size(), 2u);
  // Comparing the whole struct also proves that the name and the two last numbers, absent from the
  // input, stay at their defaults.
  EXPECT_EQ(stats->per_server[0], (PerServerStat{"a", "", 60, 0, 0}));
  EXPECT_EQ(stats->per_server[1].name, "B");

  auto array_stats = parse_account_stats(R"([3600, 2])");
  ASSERT_TRUE(array_stats);
  EXPECT_EQ(array_stats->total_sessions, 2);

  // A fault inside one element fails the outer record. A null list is refused too, although a list
  // left out, as in the two-value array above, is accepted.
  for (const char* bad : {R"({"per_server": [{"playtime_seconds": 12.5}]})", R"({"per_server": [{"name": null}]})",
                          R"({"per_server": [{"sessions": 1, "sessions": 2}]})", R"({"per_server": null})",
                          R"({"per_server": [["a", "b"]]})"})
    EXPECT_FALSE(parse_account_stats(bad)) << bad;

  // One list holds both forms: the first item is an object with two keys, the second an array
  // giving eight values in field order.
  auto sessions = parse_account_sessions(
      R"({"items": [{"kind": "web", "current": true}, ["id-1", "launcher", "ua", "10.0.0.1", 1, 2, 3, false]]})");
  ASSERT_TRUE(sessions) << sessions.error().text();
  ASSERT_EQ(sessions->items.size(), 2u);
  EXPECT_EQ(sessions->items[0].kind, "web");
  EXPECT_TRUE(sessions->items[0].current);
  EXPECT_EQ(sessions->items[0].id, "");
  EXPECT_EQ(sessions->items[1], (SessionItem{"id-1", "launcher", "ua", "10.0.0.1", 1, 2, 3, false}));
  EXPECT_EQ(parse_account_sessions("{}")->items.size(), 0u);
  // The outer brackets are the record and the inner ones its first field, an empty item list.
  EXPECT_EQ(parse_account_sessions("[[]]")->items.size(), 0u) << "the array form of the record";

  for (const char* bad : {R"({"items": [{"current": null}]})", R"({"items": [{"id": 5}]})",
                          R"({"items": [{"kind": "a", "kind": "b"}]})", R"({"items": [[1,2,3,4,5,6,7,8,9]]})",
                          R"({"items": [{"last_used_at": 1.5}]})"})
    EXPECT_FALSE(parse_account_sessions(bad)) << bad;
}

// The accepted forms are an object with a "transactions" key, a bare list of transactions, and the
// record's array form, whose first value is that list. So "[tx, tx]" holds two transactions while
// "[[tx]]" holds one.
TEST(AccountRecords, HistoryReadsItsThreeForms) {
  const std::string tx = R"({"id": 1, "delta": -40, "balance_after": 60, "reason": "purchase", "created_at": 5})";
  struct Case {
    std::string body;
    std::size_t count;
  } ok[] = {
      {R"({"transactions": []})", 0},
      {R"({"other": 1})", 0},
      {"[]", 0},
      {"[" + tx + "," + tx + "]", 2},
      {R"({"transactions": [)" + tx + "]}", 1},
      {"[[" + tx + "]]", 1},
  };
  for (const auto& c : ok) {
    auto h = parse_history(c.body);
    ASSERT_TRUE(h) << c.body << ": " << h.error().text();
    EXPECT_EQ(h->transactions.size(), c.count) << c.body;
  }
  EXPECT_EQ(parse_history("[" + tx + "]")->transactions[0].ref_text, "") << "ref_text may be absent";

  // The fourth body leaves out created_at and fails, unlike a missing ref_text, which becomes an
  // empty text.
  const char* bad[] = {
      R"({"transactions": null})",
      R"({"transactions": {}})",
      R"([{"id": 1, "delta": 10.5, "balance_after": 1, "reason": "x", "created_at": 1}])",
      R"([{"id": 1, "delta": 1, "balance_after": 1, "reason": "x"}])",
      R"([{"id": 1, "delta": 1, "balance_after": 1, "reason": null, "created_at": 1}])",
  };
  for (const char* body : bad) EXPECT_FALSE(parse_history(body)) << body;
}

}  // namespace
}  // namespace ozo
