/*
 * Builds the telemetry JSON by joining strings, and reads back the map of upload offsets. Text
 * values pass through json_quote and floats through format_f32, so the line builders need no
 * escaping or finiteness checks of their own. Both snapshot forms come from one builder and differ
 * only in white space. The functions keep no state and touch no files; reading and writing is left
 * to the callers.
 */
#include "telemetry/records.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/json.h"
#include "core/utf8_text.h"

namespace ozo {

std::int64_t unix_seconds(WallTime t) {
  // The cast cuts toward zero, so half a second before 1970 already gives 0; the check below
  // covers earlier times.
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? s : 0;
}

// One second, n = 1'000'000'000, has 1000 whole milliseconds (0x3e8) and low bits 0x3b9aca00,
// which gives `s00000000000003e8-3b9aca00`. The fixed width makes ids of different milliseconds
// sort by time as plain text.
std::string session_id_from_nanos(unsigned __int128 n) {
  auto millis = static_cast<std::uint64_t>(n / 1'000'000);
  auto low = static_cast<std::uint64_t>(n);
  // Folds both halves of the low 64 bits into 32. Within one millisecond, different nanoseconds
  // still change the suffix.
  std::uint32_t mix = static_cast<std::uint32_t>(low) ^ std::rotl(static_cast<std::uint32_t>(low >> 32), 13);
  char buf[32];
  std::snprintf(buf, sizeof buf, "s%016llx-%08x", static_cast<unsigned long long>(millis), static_cast<unsigned>(mix));
  return buf;
}

std::string session_id_at(WallTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // A time before 1970 is taken as 0; converted directly, a negative count would become a huge
  // unsigned number.
  return session_id_from_nanos(ns > 0 ? static_cast<unsigned __int128>(ns) : 0);
}

std::string format_f32(float v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  // The sign of zero is kept, so that the text reads back as the same float.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits and exponent from the standard library, laid
  // out the way ryu's pretty printer does for f32.
  char buf[64];
  // The float overload matters: widened to double first, 0.1f would print as 0.10000000149011612.
  // The result is not null-terminated, hence the view built from `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // Splits the digits from the exponent: 12.5 arrives as `1.25e+01` and becomes digits `125` and
  // exponent 1.
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign, and would leave the exponent at 0.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  // value = digits * 10^k, with 10^(kk-1) <= value < 10^kk
  int length = static_cast<int>(digits.size());
  // For 12.5, kk = 2 and k = 2 - 3 = -1: 125 * 10^-1, between 10 and 100. kk is where the point
  // falls, counted from the first digit.
  int kk = exp10 + 1;
  int k = kk - length;
  // Whole numbers: 1500 has digits `15`, kk = 4, k = 2, and gives `1500.0`. The limit lets 1e12
  // through (kk = 13), while 1e13 goes to the exponent form.
  if (k >= 0 && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    // The point falls inside the digits: 12.5 is cut after two of them. k is negative here, so at
    // least one digit follows the point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    // 0.001 has digits `1` and kk = -2, so two zeros follow the point. The smallest power of ten
    // written this way is 0.000001 (kk = -5).
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Exponent form without plus sign or padding: digits `15` with kk = 21 give `1.5e20`, and a
    // single digit gets no point, as in `1e-7`.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, valid_utf8_lossy(text));
  return out;
}

std::string event_line(std::int64_t at, std::string_view category, std::string_view level, std::string_view msg) {
  std::string out = "{\"at\":" + std::to_string(at);
  out += ",\"category\":" + json_quote(category);
  out += ",\"level\":" + json_quote(level);
  out += ",\"msg\":" + json_quote(msg);
  out += '}';
  return out;
}

std::string metrics_line(const MetricsSample& s) {
  std::string out = "{\"at\":" + std::to_string(s.at);
  out += ",\"cpu_total_pct\":" + format_f32(s.cpu_total_pct);
  out += ",\"ram_free_mb\":" + std::to_string(s.ram_free_mb);
  out += ",\"ram_used_mb\":" + std::to_string(s.ram_used_mb);
  out += ",\"launcher_cpu_pct\":" + format_f32(s.launcher_cpu_pct);
  out += ",\"launcher_ram_mb\":" + std::to_string(s.launcher_ram_mb);
  // Absent game values are written as null, not left out, so each line has the same keys.
  out += ",\"mc_cpu_pct\":" + (s.mc_cpu_pct ? format_f32(*s.mc_cpu_pct) : std::string("null"));
  out += ",\"mc_ram_mb\":" + (s.mc_ram_mb ? std::to_string(*s.mc_ram_mb) : std::string("null"));
  out += '}';
  return out;
}

namespace {

// The pretty form puts each key on its own line, two blanks in; non-empty
// arrays open one level deeper, as serde's pretty printer does.
std::string snapshot_json(const SystemSnapshot& s, bool pretty) {
  // In the compact form these are all empty except the colon, so the code below serves both
  // layouts.
  const std::string nl = pretty ? "\n" : "";
  const std::string ind1 = pretty ? "  " : "";
  const std::string ind2 = pretty ? "    " : "";
  const std::string ind3 = pretty ? "      " : "";
  const std::string colon = pretty ? ": " : ":";

  // The items must already be finished JSON, as they are inserted without quoting. An empty list
  // is `[]` in both forms.
  auto array = [&](const std::vector<std::string>& items) {
    if (items.empty()) return std::string("[]");
    std::string out = "[" + nl;
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += ind2 + items[i];
      if (i + 1 < items.size()) out += ",";
      out += nl;
    }
    return out + ind1 + "]";
  };
  std::vector<std::string> displays;
  for (const auto& d : s.displays) {
    // The array puts the opening brace at the second level, so the keys go to the third and the
    // closing brace back to the second.
    displays.push_back("{" + nl + ind3 + "\"width\"" + colon + std::to_string(d.width) + "," + nl + ind3 + "\"height\"" +
                       colon + std::to_string(d.height) + "," + nl + ind3 + "\"scale_factor\"" + colon +
                       format_f32(d.scale_factor) + nl + ind2 + "}");
  }
  std::vector<std::string> gpus;
  for (const auto& g : s.gpus) gpus.push_back(json_quote(g));

  // The rows are written in this order, so a new snapshot field needs its row at the matching
  // place.
  const std::pair<const char*, std::string> fields[] = {
      {"os_name", json_quote(s.os_name)},
      {"os_version", json_quote(s.os_version)},
      {"kernel_version", json_quote(s.kernel_version)},
      {"host_name", json_quote(s.host_name)},
      {"cpu_brand", json_quote(s.cpu_brand)},
      {"cpu_cores_physical", std::to_string(s.cpu_cores_physical)},
      {"cpu_cores_logical", std::to_string(s.cpu_cores_logical)},
      {"cpu_freq_mhz", std::to_string(s.cpu_freq_mhz)},
      {"ram_total_mb", std::to_string(s.ram_total_mb)},
      {"ram_available_mb", std::to_string(s.ram_available_mb)},
      {"launcher_version", json_quote(s.launcher_version)},
      {"launcher_exe_path", json_quote(s.launcher_exe_path)},
      {"locale", json_quote(s.locale)},
      {"disk_free_gb", std::to_string(s.disk_free_gb)},
      {"displays", array(displays)},
      {"gpus", array(gpus)},
      {"hwid", json_quote(s.hwid)},
      {"collected_at", std::to_string(s.collected_at)},
  };
  std::string out = "{" + nl;
  const std::size_t n = std::size(fields);
  for (std::size_t i = 0; i < n; ++i) {
    out += ind1 + "\"" + fields[i].first + "\"" + colon + fields[i].second;
    if (i + 1 < n) out += ",";
    out += nl;
  }
  return out + "}";
}

}  // namespace

std::string snapshot_json_compact(const SystemSnapshot& s) { return snapshot_json(s, false); }
std::string snapshot_json_indented(const SystemSnapshot& s) { return snapshot_json(s, true); }

UploadOffsets parse_offsets(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return {};
  UploadOffsets out;
  // One bad entry discards the rest too: `{"a":10,"b":"x"}` gives an empty map, not `a` alone.
  for (const auto& m : doc->as_object()) {
    // A repeated key makes the file ambiguous; start over rather than guess.
    if (m.value.type() != json::Type::Uint || !out.emplace(m.key, m.value.as_uint()).second) return {};
  }
  return out;
}

std::string offsets_json(const UploadOffsets& offsets) {
  if (offsets.empty()) return "{}";
  std::string out = "{\n";
  std::size_t i = 0;
  // The map iterates in key order, so equal offsets give identical text.
  for (const auto& [key, value] : offsets) {
    out += "  " + json_quote(key) + ": " + std::to_string(value);
    if (++i < offsets.size()) out += ",";
    out += "\n";
  }
  return out + "}";
}

}  // namespace ozo
