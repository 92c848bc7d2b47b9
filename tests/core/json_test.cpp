#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"

namespace ozo {
namespace {

using json::ObjectReader;
using json::Status;
using json::Value;

struct Inner {
  std::string name;
  std::optional<std::uint32_t> size;
};

Status read_json(const Value& v, Inner& out) {
  return ObjectReader(v).required("name", out.name).field("size", out.size).finish();
}

// May come as {"type":..,"version":..} or as ["fabric", "0.15"].
struct Loader {
  std::string type = "vanilla";
  std::string version;
};

Status read_json(const Value& v, Loader& out) {
  return ObjectReader(v, ObjectReader::Form::ObjectOrArray).field("type", out.type).field("version", out.version).finish();
}

struct JsonRec {
  std::uint32_t u32 = 7;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::uint8_t u8 = 0;
  std::string text = "default";
  std::optional<std::string> opt;
  bool flag = false;
  double ratio = 0;
  std::vector<Inner> list;
  std::map<std::string, Inner> map;
  std::optional<Inner> inner;
  Loader loader;
};

Status read_json(const Value& v, JsonRec& out) {
  return ObjectReader(v)
      .field("u32", out.u32)
      .field("i64", out.i64)
      .field("u64", out.u64)
      .field("u8", out.u8)
      .field("text", out.text)
      .field("opt", out.opt)
      .field("flag", out.flag)
      .field("ratio", out.ratio)
      .field("list", out.list)
      .field("map", out.map)
      .field("inner", out.inner)
      .field("loader", out.loader)
      .finish();
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: must succeed; else the exact error text, or "~part" for a substring
  std::function<void(const JsonRec&)> check = nullptr;
};

TEST(JsonRead, Table) {
  const std::vector<ReadCase> cases = {
      {"empty object keeps defaults", "{}", "",
       [](const JsonRec& r) {
         EXPECT_EQ(r.u32, 7u);
         EXPECT_EQ(r.text, "default");
         EXPECT_FALSE(r.opt);
         EXPECT_EQ(r.loader.type, "vanilla");
       }},
      {"unknown keys skipped, also repeated and of any type",
       R"({"zz":1,"u32":5,"zz":[{"a":null,"a":1}],"zz":"x","other":{"u32":"no"}})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.u32, 5u); }},
      {"duplicate known key", R"({"u32":1,"text":"a","u32":1})", "duplicate field `u32`"},
      {"duplicate key inside a nested record", R"({"inner":{"name":"a","name":"b"}})", "inner: duplicate field `name`"},
      {"null for an optional is absent", R"({"opt":null,"inner":null})", "",
       [](const JsonRec& r) {
         EXPECT_FALSE(r.opt);
         EXPECT_FALSE(r.inner);
       }},
      {"optional with a value", R"({"opt":"x"})", "", [](const JsonRec& r) { EXPECT_EQ(r.opt, "x"); }},
      {"null for a text field", R"({"text":null})", "text: invalid type: null, expected a string"},
      {"null for an integer field", R"({"u32":null})", "u32: invalid type: null, expected u32"},
      {"null for a list", R"({"list":null})", "list: invalid type: null, expected an array"},
      {"string where an integer is due", R"({"u32":"4"})", "u32: invalid type: string \"4\", expected u32"},
      {"u32 edges", R"({"u32":4294967295,"u8":255})", "",
       [](const JsonRec& r) {
         EXPECT_EQ(r.u32, 4294967295u);
         EXPECT_EQ(r.u8, 255);
       }},
      {"u32 zero", R"({"u32":0})", "", [](const JsonRec& r) { EXPECT_EQ(r.u32, 0u); }},
      {"u32 too big", R"({"u32":4294967296})", "u32: invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", R"({"u32":-1})", "u32: invalid value: integer `-1`, expected u32"},
      {"u8 too big", R"({"u8":256})", "u8: invalid value: integer `256`, expected u8"},
      {"i64 edges", R"({"i64":-9223372036854775808})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.i64, std::numeric_limits<std::int64_t>::min()); }},
      {"i64 max", R"({"i64":9223372036854775807})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.i64, std::numeric_limits<std::int64_t>::max()); }},
      {"i64 above max", R"({"i64":9223372036854775808})",
       "i64: invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 below min", R"({"i64":-9223372036854775809})",
       "i64: invalid value: integer `-9223372036854775809`, expected i64"},
      {"u64 max", R"({"u64":18446744073709551615})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.u64, std::numeric_limits<std::uint64_t>::max()); }},
      {"u64 above max", R"({"u64":18446744073709551616})",
       "u64: invalid value: integer `18446744073709551616`, expected u64"},
      {"fraction where an integer is due", R"({"u32":4.5})", "u32: invalid type: floating point `4.5`, expected u32"},
      {"12.0 where an integer is due", R"({"u32":12.0})", "u32: invalid type: floating point `12.0`, expected u32"},
      {"exponent where an integer is due", R"({"u32":1e3})",
       "u32: invalid type: floating point `1000.0`, expected u32"},
      {"a float field takes integers and exponents", R"({"ratio":12})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.ratio, 12.0); }},
      {"a float field takes an exponent", R"({"ratio":-2.5e-3})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.ratio, -2.5e-3); }},
      {"bool from an integer", R"({"flag":1})", "flag: invalid type: integer `1`, expected a boolean"},
      {"trailing blanks", "{\"u32\":3} \t\r\n ", "", [](const JsonRec& r) { EXPECT_EQ(r.u32, 3u); }},
      {"trailing text", "{} x", "~line 1, column 4"},
      {"second value", "{}{}", "~expected end of input"},
      {"trailing comma", "{\"u32\":1,}", "~line 1, column 10"},
      {"trailing form feed is not a blank", "{}\f", "~end of input"},
      {"NUL after the value", std::string("{}\0{", 4), "~NUL byte at line 1, column 3"},
      {"invalid UTF-8 in a string", "{\"text\":\"a\xC3\x28\"}", "~UTF-8"},
      {"invalid UTF-8 in a skipped value", "{\"zz\":\"\xFF\"}", "~UTF-8"},
      {"overlong UTF-8", "{\"text\":\"\xC0\xAF\"}", "~UTF-8"},
      {"UTF-8 encoded surrogate", "{\"text\":\"\xED\xA0\x80\"}", "~UTF-8"},
      {"bare non-ASCII text", "Привет", "~line 1, column 1"},
      {"huge unterminated string", "{\"text\":\"" + std::string(100000, 'y') + "\x01", "~column 100010"},
      {"unpaired surrogate escape", R"({"text":"\ud800"})", "~surrogate"},
      {"valid UTF-8 and escapes", R"({"text":"Привет \u00e9\ud83d\ude00\n"})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.text, "Привет \u00e9\U0001F600\n"); }},
      {"root is not an object", "[1]", "invalid type: array, expected an object"},
      {"positional array form", R"({"loader":["fabric","0.15.7"]})", "",
       [](const JsonRec& r) {
         EXPECT_EQ(r.loader.type, "fabric");
         EXPECT_EQ(r.loader.version, "0.15.7");
       }},
      {"short positional array keeps defaults", R"({"loader":[]})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.loader.type, "vanilla"); }},
      {"object form of the same record", R"({"loader":{"version":"1","type":"forge"}})", "",
       [](const JsonRec& r) { EXPECT_EQ(r.loader.type, "forge"); }},
      {"long positional array", R"({"loader":["a","b","c"]})", "loader: invalid length 3, expected at most 2 elements"},
      {"positional element of a wrong type", R"({"loader":["a",2]})",
       "loader.version: invalid type: integer `2`, expected a string"},
      {"array form where only objects are allowed", R"({"inner":["a",1]})",
       "inner: invalid type: array, expected an object"},
      {"nested record", R"({"inner":{"size":3,"name":"x"}})", "",
       [](const JsonRec& r) {
         ASSERT_TRUE(r.inner);
         EXPECT_EQ(r.inner->name, "x");
         EXPECT_EQ(r.inner->size, 3u);
       }},
      {"nested required field missing", R"({"inner":{"size":3}})", "inner: missing field `name`"},
      {"list", R"({"list":[{"name":"a"},{"name":"b","size":null}]})", "",
       [](const JsonRec& r) {
         ASSERT_EQ(r.list.size(), 2u);
         EXPECT_EQ(r.list[1].name, "b");
       }},
      {"one failing element fails the list", R"({"list":[{"name":"a"},{"name":"b","size":-3}]})",
       "list[1].size: invalid value: integer `-3`, expected u32"},
      {"map with a repeated id: the later entry wins", R"({"map":{"a":{"name":"1"},"b":{"name":"2"},"a":{"name":"3"}}})",
       "",
       [](const JsonRec& r) {
         ASSERT_EQ(r.map.size(), 2u);
         EXPECT_EQ(r.map.at("a").name, "3");
         EXPECT_EQ(r.map.at("b").name, "2");
       }},
      {"map entry failure names the id", R"({"map":{"a":{"name":"1"},"b c":{}}})", "map.b c: missing field `name`"},
      {"long strings are clipped in errors", "{\"u32\":\"" + std::string(500, 'x') + "\"}",
       "u32: invalid type: string \"" + std::string(60, 'x') + "…\", expected u32"},
      {"control characters stay escaped in errors", R"({"u32":"a\nb"})",
       "u32: invalid type: string \"a\\u000ab\", expected u32"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JsonRec> r = json::read<JsonRec>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r);
      std::string text = r.error().text();
      if (c.error[0] == '~') EXPECT_NE(text.find(c.error.substr(1)), std::string::npos) << text;
      else EXPECT_EQ(text, c.error);
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      EXPECT_TRUE(is_valid_utf8(text)) << text;
      EXPECT_LT(text.size(), 300u) << text;
    }
  }
}

TEST(JsonParse, KeepsMemberOrderRepeatsAndNumberKinds) {
  auto v = json::parse(R"({"b":1,"a":-2,"b":1.0,"c":1e2,"d":99999999999999999999,"e":[true,null,"s"]})");
  ASSERT_TRUE(v) << v.error().text();
  const json::Object& o = v->as_object();
  ASSERT_EQ(o.size(), 6u);
  std::vector<std::string> keys;
  for (const auto& m : o) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "c", "d", "e"}));
  EXPECT_EQ(o[0].value.type(), json::Type::Uint);
  EXPECT_EQ(o[1].value.type(), json::Type::Int);
  EXPECT_EQ(o[2].value.type(), json::Type::Float);
  EXPECT_EQ(o[3].value.type(), json::Type::Float);
  EXPECT_EQ(o[4].value.type(), json::Type::BigInt);
  EXPECT_EQ(o[4].value.as_double(), 1e20);
  EXPECT_EQ(o[5].value.as_array().size(), 3u);
  EXPECT_EQ(v->find("b")->as_uint(), 1u);
}

TEST(JsonParse, ErrorsNameLineAndColumnAndStayOneLine) {
  auto v = json::parse("{\n  \"a\": 1,\n  \"b\": tru\n}");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().text().find("line 3, column"), std::string::npos) << v.error().text();
  EXPECT_EQ(v.error().text().find("json.exception"), std::string::npos) << v.error().text();

  auto empty = json::parse("");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("line 1, column 1"), std::string::npos) << empty.error().text();

  auto ctl = json::parse("\"a\nb\"");
  ASSERT_FALSE(ctl);
  EXPECT_EQ(ctl.error().text().find('\n'), std::string::npos) << ctl.error().text();
}

TEST(JsonParse, HostileNestingIsAnErrorNotACrash) {
  std::string deep(200000, '[');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().text().find("nested deeper"), std::string::npos) << v.error().text();

  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(json::parse(ok));
}

using OJ = nlohmann::ordered_json;

TEST(JsonWrite, PrettyLayout) {
  OJ j = OJ::object();
  j["zeta"] = 1;
  j["alpha"] = OJ::array({1, "two", nullptr});
  j["empty_obj"] = OJ::object();
  j["empty_arr"] = OJ::array();
  j["nested"] = OJ::object();
  j["nested"]["x"] = OJ::object();
  j["nested"]["x"]["y"] = false;
  auto s = json::dump_pretty(j);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s,
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    null\n"
            "  ],\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_arr\": [],\n"
            "  \"nested\": {\n"
            "    \"x\": {\n"
            "      \"y\": false\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(*json::dump_pretty(OJ::object()), "{}");
  EXPECT_EQ(*json::dump_pretty(OJ("x")), "\"x\"");
}

TEST(JsonWrite, CompactEscapesAndKeepsUtf8) {
  OJ j = OJ::object();
  j["b"] = "Привет \"q\" \\ / \n\t\x01";
  j["a"] = OJ::array({-5, 18446744073709551615ull, OJ::object()});
  j["c"] = "\b\f\r\x1f\x7f 😀 \u2028";
  j["d"] = OJ::array({nullptr, true, false, -9223372036854775807LL - 1});
  auto s = json::dump_compact(j);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s,
            "{\"b\":\"Привет \\\"q\\\" \\\\ / \\n\\t\\u0001\",\"a\":[-5,18446744073709551615,{}],"
            "\"c\":\"\\b\\f\\r\\u001f\x7f 😀 \u2028\",\"d\":[null,true,false,-9223372036854775808]}");
  std::string quoted;
  json::append_quoted(quoted, "Привет \"q\"\n");
  EXPECT_EQ(quoted, "\"Привет \\\"q\\\"\\n\"");

  auto back = json::parse(*s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("b")->as_string(), "Привет \"q\" \\ / \n\t\x01");
}

TEST(JsonWrite, FloatsShortestRoundTrip) {
  struct F {
    double d;
    const char* text;
  };
  const F cases[] = {{0.1, "0.1"},     {1.0, "1.0"},     {100.0, "100.0"},   {-0.0, "-0.0"},
                     {1e300, "1e+300"}, {2.5e-8, "2.5e-08"}, {1.0 / 3, "0.3333333333333333"},
                     {5e-324, "5e-324"}, {1e-4, "0.0001"}, {1e15, "1e+15"},
                     {123456789012345678.0, "1.2345678901234568e+17"}};
  for (const F& f : cases) {
    SCOPED_TRACE(f.text);
    auto s = json::dump_compact(OJ(f.d));
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, f.text);
    auto back = json::parse(*s);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->type(), json::Type::Float);
    EXPECT_EQ(back->as_double(), f.d);
  }
  EXPECT_EQ(*json::dump_compact(OJ(std::nan(""))), "null");
}

TEST(JsonWrite, InvalidUtf8IsAnError) {
  OJ j = OJ::object();
  j["k"] = std::string("a\xFF");
  EXPECT_FALSE(json::dump_pretty(j));
  OJ k = OJ::object();
  k[std::string("\xC0\xAF")] = 1;
  EXPECT_FALSE(json::dump_compact(k));
}

}  // namespace
}  // namespace ozo
