/*
 * Parses JSON text into a Value tree, reads the tree into C++ values, and writes ordered JSON back
 * to text. `parse` runs the library's event parser, and DomBuilder places each value in the
 * container on top of its stack. Readers then check the type of a Value before taking it, and
 * ObjectReader keeps a lookup error until `finish` hands it out. A ReadError collects its path
 * from the inside outwards as it passes up through the callers. On output, invalid UTF-8 is an
 * error for whole documents but is replaced when a single string is quoted.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/utf8_text.h"

namespace ozo::json {

namespace {

// Deeper documents are refused: the DOM is freed and read by recursion.
constexpr std::size_t kMaxDepth = 512;

// Shortest round-trip text of a double, always with a fraction or an
// exponent so that it reads back as a float.
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? end : buf);
  // 1.0 prints as "1" and becomes "1.0". The letters also match "1e+30", "inf" and "nan", which
  // are left as they are.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// At most `max` bytes of `s`, cut on a UTF-8 boundary.
std::string_view clip(std::string_view s, std::size_t max, bool& clipped) {
  clipped = s.size() > max;
  if (!clipped) return s;
  // s[n] is the first byte dropped. While it continues a character, the cut moves back, so a
  // two-byte character straddling the limit is left out whole.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The library quotes the whole token it last read, which can be a huge
// string; keep its end, where the fault is.
std::string clip_last_read(std::string_view detail) {
  constexpr std::string_view kOpen = "; last read: '";
  // The first opening mark and the last closing one are used, since the quoted token may contain
  // the same text.
  std::size_t start = detail.find(kOpen);
  if (start == std::string_view::npos) return std::string(detail);
  start += kOpen.size();
  std::size_t end = detail.rfind("'; expected ");
  if (end == std::string_view::npos || end < start) end = detail.rfind('\'');
  if (end == std::string_view::npos || end < start || end - start <= 40) return std::string(detail);
  // Keeps the last 40 bytes, then moves forward to a character start: a token of 100 bytes is
  // shown from byte 60 on.
  std::size_t keep = end - 40;
  while (keep < end && (static_cast<unsigned char>(detail[keep]) & 0xC0) == 0x80) ++keep;
  return std::string(detail.substr(0, start)) + "…" + std::string(detail.substr(keep));
}

// Receives the parser's events in document order; returning false from a handler stops the parse.
class DomBuilder {
 public:
  using J = nlohmann::json;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(J::number_integer_t i) { return put(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(J::number_unsigned_t u) { return put(Value(static_cast<std::uint64_t>(u))); }
  // 18446744073709551616, one more than 64 bits hold, has no point or exponent and so keeps its
  // digits as a big integer, while 1e3 stays a float.
  bool number_float(J::number_float_t d, const J::string_t& text) {
    // The lexer falls back to a float for integers beyond 64 bits.
    if (text.find_first_of(".eE") == std::string::npos) return put(Value::big_int(text));
    return put(Value(static_cast<double>(d)));
  }
  bool string(J::string_t& s) { return put(Value(std::move(s))); }
  bool binary(J::binary_t&) { return false; }  // never produced by the JSON lexer
  bool start_object(std::size_t) { return open(Value(Object{})); }
  bool key(J::string_t& k) {
    // Adds the member with a null value, which the next event fills through slot(). Duplicate keys
    // are all kept here; ObjectReader refuses them when such a field is looked up.
    stack_.back()->as_object().push_back(Member{std::move(k), Value()});
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // The library's text is "[tag] parse error at line L, column C: detail",
    // where L and C lie past the offending byte; name that byte instead.
    if (what.starts_with('[')) {
      if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    // The quoted bytes may be cut inside a character or be the invalid UTF-8
    // itself; error texts must stay printable.
    error_ = valid_utf8_lossy(clip_last_read(what)) + " " + where(position == 0 ? 0 : position - 1);
    return false;
  }

  // "at line L, column C" of a byte offset (columns count characters).
  std::string where(std::size_t offset) const {
    // An error at the end of the input can point past the text.
    offset = std::min(offset, text_.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  explicit DomBuilder(std::string_view text) : text_(text) {}

  Value root;
  // Set by a syntax error or by the depth limit; `parse` has a general text for a failure that
  // left it empty.
  std::optional<std::string> error_;

 private:
  // Where the next value belongs: the root, a new element of the open array, or the member that
  // key() has just added.
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->is_array()) return &top->as_array().emplace_back();
    return &top->as_object().back().value;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value container) {
    // Tested before a slot is made. With 512 containers open, the next one is refused.
    if (stack_.size() >= kMaxDepth) {
      error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    Value* s = slot();
    *s = std::move(container);
    stack_.push_back(s);
    return true;
  }

  std::string_view text_;
  // Open containers, outermost first. The pointers stay valid because a container gains no new
  // element while one of its children is still open, so no vector holding an open container
  // reallocates.
  std::vector<Value*> stack_;
};

}  // namespace

double Value::as_double() const {
  switch (type_) {
    case Type::Int: return static_cast<double>(as_int());
    case Type::Uint: return static_cast<double>(as_uint());
    // Gives a double near the full digits, so precision beyond its mantissa is lost.
    case Type::BigInt: return std::strtod(as_string().c_str(), nullptr);
    // Throws for a value that is not a number, so callers check is_number first.
    default: return std::get<double>(data_);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  // Among duplicate keys the first one wins; unlike ObjectReader, this does not report them.
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

std::string Value::describe() const {
  bool clipped = false;
  switch (type_) {
    case Type::Null: return "null";
    case Type::Bool: return as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Int: return "integer `" + std::to_string(as_int()) + "`";
    case Type::Uint: return "integer `" + std::to_string(as_uint()) + "`";
    case Type::BigInt: return "integer `" + std::string(clip(as_string(), 40, clipped)) + (clipped ? "…`" : "`");
    case Type::Float: return "floating point `" + float_text(std::get<double>(data_)) + "`";
    case Type::String: {
      // The limit counts bytes before escaping, so the text shown can be longer than 60.
      std::string_view shown = clip(as_string(), 60, clipped);
      // Escaped so that the error stays one printable line.
      std::string out = "string \"";
      for (unsigned char c : shown) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + (clipped ? "…\"" : "\"");
    }
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

// The type takes part, so an Int 1, a Uint 1 and a Float 1.0 are all unequal.
bool Value::operator==(const Value& o) const { return type_ == o.type_ && data_ == o.data_; }

Result<Value> parse(std::string_view text) {
  DomBuilder b(text);
  // The library takes a NUL byte for the end of the input; JSON has no place
  // for a raw one anywhere.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return fail("unexpected NUL byte " + b.where(nul));
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return fail(b.error_.value_or("invalid JSON"));
  // The tree is a member of the builder, so without the move it would be copied.
  return std::move(b.root);
}

// ---------------------------------------------------------------------------

ReadError&& ReadError::in_field(std::string_view key) && {
  // Each caller puts its step in front, because the error starts at the innermost value. "name",
  // then element 2, then "items" builds ".items[2].name", which text() shows without the leading
  // dot.
  path_.insert(0, std::string(".").append(key));
  return std::move(*this);
}

ReadError&& ReadError::in_element(std::size_t index) && {
  path_.insert(0, "[" + std::to_string(index) + "]");
  return std::move(*this);
}

std::string ReadError::text() const {
  if (path_.empty()) return message_;
  std::string_view p = path_;
  if (p.front() == '.') p.remove_prefix(1);
  return std::string(p) + ": " + message_;
}

std::unexpected<ReadError> invalid_type(const Value& v, std::string_view expected) {
  return error("invalid type: " + v.describe() + ", expected " + std::string(expected));
}

std::unexpected<ReadError> invalid_value(const Value& v, std::string_view expected) {
  return error("invalid value: " + v.describe() + ", expected " + std::string(expected));
}

// On a type mismatch `out` keeps its previous value, as in the readers below.
Status read_json(const Value& v, bool& out) {
  if (v.type() != Type::Bool) return invalid_type(v, "a boolean");
  out = v.as_bool();
  return {};
}

Status read_json(const Value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.as_string();
  return {};
}

// Integers are accepted as well, so 3 reads as 3.0.
Status read_json(const Value& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.as_double();
  return {};
}

Status read_json(const Value& v, float& out) {
  if (!v.is_number()) return invalid_type(v, "f32");
  out = static_cast<float>(v.as_double());
  return {};
}

Status read_json(const Value& v, Value& out) {
  out = v;
  return {};
}

// A constructor cannot return a failure, so it is stored for finish(). With an error stored here
// lookup must not be called, since it treats whatever is not an array as an object.
ObjectReader::ObjectReader(const Value& v, Form form) : value_(v) {
  if (v.is_object()) return;
  if (form == Form::ObjectOrArray) {
    if (!v.is_array()) error_ = invalid_type(v, "an object or an array").error();
  } else {
    error_ = invalid_type(v, "an object").error();
  }
}

const Value* ObjectReader::lookup(std::string_view key, bool required) {
  if (value_.is_array()) {
    const Array& items = value_.as_array();
    // In array form fields go by position, so the order of lookups is part of the format and the
    // key serves only the error text. The index advances even past the end, which lets finish()
    // know how many elements were expected.
    std::size_t i = next_index_++;
    if (i < items.size()) return &items[i];
  } else {
    const Value* found = nullptr;
    for (const Member& m : value_.as_object()) {
      // The scan goes on after a match, because a second member of the same name is an error.
      if (m.key != key) continue;
      if (found) {
        error_ = ReadError("duplicate field `" + std::string(key) + "`");
        return nullptr;
      }
      found = &m.value;
    }
    if (found) return found;
  }
  // An optional field that is absent gives null without an error; a field present with a JSON null
  // gives a pointer to that value.
  if (required) error_ = ReadError("missing field `" + std::string(key) + "`");
  return nullptr;
}

Status ObjectReader::finish() {
  // Moves the stored error out, so call this once, after the last lookup.
  if (error_) return std::unexpected(std::move(*error_));
  // With three lookups, an array of five elements fails with "invalid length 5, expected at most 3
  // elements". Members of an object that were not looked up are not reported.
  if (value_.is_array() && value_.as_array().size() > next_index_)
    return error("invalid length " + std::to_string(value_.as_array().size()) + ", expected at most " +
                 std::to_string(next_index_) + " elements");
  return {};
}

// ---------------------------------------------------------------------------

namespace {

using OJ = nlohmann::ordered_json;

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  // Bad bytes become the replacement character, so invalid UTF-8 does not throw here. Other
  // non-ASCII text is written as it is, not escaped.
  out += OJ(std::string(text)).dump(-1, ' ', false, OJ::error_handler_t::replace);
}

namespace {

Result<std::string> dump(const OJ& v, int indent) {
  try {
    // By default the library throws on invalid UTF-8; the catch below turns that into an ordinary
    // failure. An indent of -1 writes everything on one line.
    return v.dump(indent);
  } catch (const OJ::type_error&) {
    // The library's one complaint about a value it holds.
    return fail("invalid UTF-8 in a string");
  }
}

}  // namespace

Result<std::string> dump_compact(const nlohmann::ordered_json& v) { return dump(v, -1); }
Result<std::string> dump_pretty(const nlohmann::ordered_json& v) { return dump(v, 2); }

}  // namespace ozo::json
