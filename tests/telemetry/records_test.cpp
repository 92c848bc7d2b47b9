/*
 * Pins the exact text that telemetry writes and reads back: session ids, floats, event and metrics
 * lines, the system snapshot and the upload offsets. Expected strings are compared byte for byte,
 * so a change of key order, spacing or number format fails here. Several tests also feed the text
 * back through a parser, which catches output that looks right but is not valid JSON. The tests
 * need no clock or files, since times and samples are passed in as values.
 */
#include "telemetry/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace ozo {
namespace {

// An id is "s", 16 hex digits of milliseconds, a dash and 8 hex digits mixed from the nanoseconds:
// 1 + 16 + 1 + 8 = 26 characters.
TEST(SessionId, FromFixedNanoseconds) {
  struct Case {
    unsigned __int128 nanos;
    const char* id;
  };
  // Values past 64 bits show where the cuts happen. For two64 + 5 the division by 1000000 still
  // uses all bits, giving 0x10c6f7a0b5ed. For two64 * 1000000 + 999999 the milliseconds come to
  // exactly 2^64, which is cut to 0, while the low 64 bits hold 999999, or 0xf423f.
  const unsigned __int128 two64 = static_cast<unsigned __int128>(1) << 64;
  const Case cases[] = {
      {0, "s0000000000000000-00000000"},
      {1, "s0000000000000000-00000001"},
      {1734000000123456789ull, "s00000193ba743c7b-1318ce17"},
      // Beyond 64 bits: the mix takes the low 64 bits only.
      {two64 + 5, "s000010c6f7a0b5ed-00000005"},
      // Milliseconds are cut to 64 bits.
      {two64 * 1000000 + 999999, "s0000000000000000-000f423f"},
  };
  for (const auto& c : cases) {
    std::string id = session_id_from_nanos(c.nanos);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(id.size(), 26u);
  }
}

// A time before the epoch is clamped to 0 rather than wrapped into a huge unsigned number.
TEST(SessionId, ClockBefore1970GivesZeros) {
  EXPECT_EQ(session_id_at(WallTime(std::chrono::seconds(-86400))), "s0000000000000000-00000000");
  EXPECT_EQ(session_id_at(WallTime(std::chrono::nanoseconds(1734000000123456789ll))), "s00000193ba743c7b-1318ce17");
  EXPECT_EQ(unix_seconds(WallTime(std::chrono::seconds(-5))), 0);
  EXPECT_EQ(unix_seconds(WallTime(std::chrono::milliseconds(-500))), 0);
  // Fractions of a second are dropped, not rounded: .999 stays in the same second.
  EXPECT_EQ(unix_seconds(WallTime(std::chrono::milliseconds(1700000000999))), 1700000000);
}

// The text is the shortest decimal that reads back as the same float, with ".0" added to whole
// numbers in plain notation.
TEST(TelemetryNumbers, Float32ShortestForms) {
  struct Case {
    float value;
    const char* text;
  };
  // The switch to exponents lies between 1e12 and 1e13 at the top and between 0.000001 and 1e-7 at
  // the bottom. 123456789 is stored as 123456792, but the digits 12345679 are enough to identify
  // that float, so the last place is filled with 0. NaN and the infinities become null because
  // JSON has no numbers for them.
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {100.0f, "100.0"},
      {-2.5f, "-2.5"},
      {0.1f, "0.1"},
      {100.0f / 3.0f, "33.333332"},
      {123456789.0f, "123456790.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e20f, "1.5e20"},
      {0.00001f, "0.00001"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      // This comparison treats -0.0 and 0.0 as equal, so only the text check above guards the
      // sign.
      EXPECT_EQ(std::strtof(format_f32(c.value).c_str(), nullptr), c.value) << c.text;
    }
  }
}

TEST(TelemetryLines, EventLinesStayOnOneLine) {
  struct Case {
    std::string msg;
    std::string json;
  };
  // Quotes, backslashes and control characters below 0x20 are escaped, while 0x7f and valid UTF-8
  // pass through unchanged. The stray byte 0xff becomes the replacement character U+FFFD, so the
  // line stays valid UTF-8.
  const Case cases[] = {
      {"telemetry initialized", "\"telemetry initialized\""},
      {"say \"hi\" \\ bye\nnext\r\tend", "\"say \\\"hi\\\" \\\\ bye\\nnext\\r\\tend\""},
      {"Minecraft завершён", "\"Minecraft завершён\""},
      {std::string("bell\x01\x1f\x7f", 7), "\"bell\\u0001\\u001f\x7f\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    std::string line = event_line(1700000000, "launcher", "info", c.msg);
    EXPECT_EQ(line, "{\"at\":1700000000,\"category\":\"launcher\",\"level\":\"info\",\"msg\":" + c.json + "}");
    // A raw newline would split one record into two lines; the escaped form is a backslash
    // followed by the letter n.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed) << line;
  }
  EXPECT_EQ(event_line(0, "panic", "error", ""), "{\"at\":0,\"category\":\"panic\",\"level\":\"error\",\"msg\":\"\"}");
}

// Game figures that are not set keep their keys and are written as null, so the set of keys is the
// same in both lines.
TEST(TelemetryLines, MetricsLines) {
  MetricsSample s;
  s.at = 1700000005;
  s.cpu_total_pct = 12.5f;
  s.ram_free_mb = 8000;
  s.ram_used_mb = 7925;
  s.launcher_cpu_pct = 0.1f;
  s.launcher_ram_mb = 120;
  EXPECT_EQ(metrics_line(s),
            "{\"at\":1700000005,\"cpu_total_pct\":12.5,\"ram_free_mb\":8000,\"ram_used_mb\":7925,"
            "\"launcher_cpu_pct\":0.1,\"launcher_ram_mb\":120,\"mc_cpu_pct\":null,\"mc_ram_mb\":null}");
  s.mc_cpu_pct = 250.0f;
  s.mc_ram_mb = 3072;
  // A float that is not finite also turns into null, even in a field that is not optional.
  s.cpu_total_pct = std::numeric_limits<float>::quiet_NaN();
  s.launcher_cpu_pct = std::numeric_limits<float>::infinity();
  EXPECT_EQ(metrics_line(s),
            "{\"at\":1700000005,\"cpu_total_pct\":null,\"ram_free_mb\":8000,\"ram_used_mb\":7925,"
            "\"launcher_cpu_pct\":null,\"launcher_ram_mb\":120,\"mc_cpu_pct\":250.0,\"mc_ram_mb\":3072}");
}

// Leaves displays and gpus unset, so the exact texts below show them as "[]". The quotes in
// cpu_brand make both forms prove their escaping.
SystemSnapshot sample_snapshot() {
  SystemSnapshot s;
  s.os_name = "Debian GNU/Linux";
  s.os_version = "12 (6.1.0-18-amd64)";
  s.kernel_version = "6.1.0-18-amd64";
  s.host_name = "box";
  s.cpu_brand = "CPU \"X\"";
  s.cpu_cores_physical = 4;
  s.cpu_cores_logical = 8;
  s.cpu_freq_mhz = 2400;
  s.ram_total_mb = 15925;
  s.ram_available_mb = 8000;
  s.launcher_version = "0.1.36";
  s.launcher_exe_path = "/opt/ozo/ozo-launcher";
  s.locale = "ru_RU.UTF-8";
  s.disk_free_gb = 120;
  s.hwid = "pending";
  s.collected_at = 1700000000;
  return s;
}

TEST(TelemetrySnapshot, IndentedAndCompactForms) {
  auto s = sample_snapshot();
  EXPECT_EQ(snapshot_json_indented(s),
            "{\n"
            "  \"os_name\": \"Debian GNU/Linux\",\n"
            "  \"os_version\": \"12 (6.1.0-18-amd64)\",\n"
            "  \"kernel_version\": \"6.1.0-18-amd64\",\n"
            "  \"host_name\": \"box\",\n"
            "  \"cpu_brand\": \"CPU \\\"X\\\"\",\n"
            "  \"cpu_cores_physical\": 4,\n"
            "  \"cpu_cores_logical\": 8,\n"
            "  \"cpu_freq_mhz\": 2400,\n"
            "  \"ram_total_mb\": 15925,\n"
            "  \"ram_available_mb\": 8000,\n"
            "  \"launcher_version\": \"0.1.36\",\n"
            "  \"launcher_exe_path\": \"/opt/ozo/ozo-launcher\",\n"
            "  \"locale\": \"ru_RU.UTF-8\",\n"
            "  \"disk_free_gb\": 120,\n"
            "  \"displays\": [],\n"
            "  \"gpus\": [],\n"
            "  \"hwid\": \"pending\",\n"
            "  \"collected_at\": 1700000000\n"
            "}");
  EXPECT_EQ(snapshot_json_compact(s),
            "{\"os_name\":\"Debian GNU/Linux\",\"os_version\":\"12 (6.1.0-18-amd64)\",\"kernel_version\":"
            "\"6.1.0-18-amd64\",\"host_name\":\"box\",\"cpu_brand\":\"CPU \\\"X\\\"\",\"cpu_cores_physical\":4,"
            "\"cpu_cores_logical\":8,\"cpu_freq_mhz\":2400,\"ram_total_mb\":15925,\"ram_available_mb\":8000,"
            "\"launcher_version\":\"0.1.36\",\"launcher_exe_path\":\"/opt/ozo/ozo-launcher\",\"locale\":"
            "\"ru_RU.UTF-8\",\"disk_free_gb\":120,\"displays\":[],\"gpus\":[],\"hwid\":\"pending\","
            "\"collected_at\":1700000000}");
}

// Parses the text instead of comparing it, so it checks structure and values but not the layout of
// filled lists.
TEST(TelemetrySnapshot, FilledListsStayValidJson) {
  auto s = sample_snapshot();
  s.displays = {{1920, 1080, 1.25f}, {800, 600, 1.0f}};
  s.gpus = {"GPU A", "GPU B"};
  for (const auto& text : {snapshot_json_indented(s), snapshot_json_compact(s)}) {
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    const json::Value* displays = v->find("displays");
    // Stops here if the key is missing, before the pointer is used.
    ASSERT_TRUE(displays && displays->is_array());
    ASSERT_EQ(displays->as_array().size(), 2u);
    EXPECT_EQ(displays->as_array()[0].find("scale_factor")->as_double(), 1.25);
    EXPECT_EQ(v->find("gpus")->as_array()[1].as_string(), "GPU B");
  }
}

// Parsing is all or nothing: a single bad value, duplicate key or trailing text yields an empty
// map, not the entries read so far. Whitespace after the object is accepted.
TEST(UploadOffsetsFile, ReadsOnlyObjectsOfUnsignedIntegers) {
  EXPECT_EQ(parse_offsets("{\n  \"events\": 10,\n  \"custom\": 3\n}  \n"),
            (UploadOffsets{{"events", 10}, {"custom", 3}}));
  EXPECT_EQ(parse_offsets("{}"), UploadOffsets{});
  // The largest unsigned 64-bit value must survive exactly; one more, in the bad list below, is
  // rejected rather than wrapped or rounded.
  EXPECT_EQ(parse_offsets("{\"metrics\": 18446744073709551615}"), (UploadOffsets{{"metrics", 18446744073709551615ull}}));
  for (const char* bad : {"", "[]", "{\"a\":-1}", "{\"a\":1.5}", "{\"a\":\"1\"}", "{\"a\":null}", "{\"a\":1} x",
                          "{\"a\":1,\"a\":2}", "{\"a\":18446744073709551616}", "{\"a\":1", "\xff"})
    EXPECT_EQ(parse_offsets(bad), UploadOffsets{}) << bad;
}

TEST(UploadOffsetsFile, WritesTheIndentedForm) {
  EXPECT_EQ(offsets_json({}), "{}");
  EXPECT_EQ(offsets_json({{"events", 10}, {"metrics", 5}}), "{\n  \"events\": 10,\n  \"metrics\": 5\n}");
  // A key containing quotes shows that the writer escapes keys and the reader undoes it.
  UploadOffsets round{{"launcher_log", 1}, {"odd \"key\"", 2}};
  EXPECT_EQ(parse_offsets(offsets_json(round)), round);
}

}  // namespace
}  // namespace ozo
