// The one strict JSON reader and the one JSON writer of the launcher.
//
// Reading: `parse` builds a small DOM that keeps object members in their
// order, repeated keys included, and keeps integer literals apart from
// floats. Records are then bound by field name:
//
//   json::Status read_json(const json::Value& v, Session& out) {
//     json::ObjectReader r(v);
//     r.required("token", out.token);
//     r.field("display_name", out.display_name);  // std::optional: null = absent
//     return r.finish();
//   }
//   Result<std::vector<Session>> list = json::read<std::vector<Session>>(body);
//
// Keys a record does not read are skipped (they may repeat); a key it reads
// that appears twice, a missing required key, a wrong type and an integer out
// of range are errors. On error the target may be partly written.
//
// Writing: build a nlohmann::ordered_json (members keep insertion order) and
// render it with `dump_compact` or `dump_pretty`.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace ozo::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in document order, repeated keys kept

enum class Type : std::uint8_t {
  Null,
  Bool,
  Int,     // negative integer literal (fits i64)
  Uint,    // non-negative integer literal (fits u64)
  BigInt,  // integer literal beyond the 64-bit ranges; its digits are kept
  Float,   // literal with a fraction or an exponent
  String,
  Array,
  Object,
};

class Value {
 public:
  Value() = default;
  // Defined below Member: constructing the variant needs it complete.
  explicit Value(bool b);
  explicit Value(std::int64_t i);
  explicit Value(std::uint64_t u);
  explicit Value(double d);
  explicit Value(std::string s);
  explicit Value(Array a);
  explicit Value(Object o);
  static Value big_int(std::string digits);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_integer() const { return type_ == Type::Int || type_ == Type::Uint || type_ == Type::BigInt; }
  bool is_number() const { return is_integer() || type_ == Type::Float; }

  // Accessors: the type must match (checked by the caller).
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(data_); }  // String, or BigInt digits
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // First member named `key`, or null when there is none or this is not an
  // object. Records go through ObjectReader, which also rejects repeats.
  const Value* find(std::string_view key) const;

  // "integer `-1`", "string \"4\"", "null", ... for error texts.
  std::string describe() const;

  bool operator==(const Value&) const;

 private:
  Type type_ = Type::Null;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value(bool b) : type_(Type::Bool), data_(b) {}
inline Value::Value(std::int64_t i) : type_(i < 0 ? Type::Int : Type::Uint) {
  if (i < 0) data_ = i;
  else data_ = static_cast<std::uint64_t>(i);
}
inline Value::Value(std::uint64_t u) : type_(Type::Uint), data_(u) {}
inline Value::Value(double d) : type_(Type::Float), data_(d) {}
inline Value::Value(std::string s) : type_(Type::String), data_(std::move(s)) {}
inline Value::Value(Array a) : type_(Type::Array), data_(std::move(a)) {}
inline Value::Value(Object o) : type_(Type::Object), data_(std::move(o)) {}
inline Value Value::big_int(std::string digits) {
  Value v(std::move(digits));
  v.type_ = Type::BigInt;
  return v;
}

// Parses one JSON text. Only blanks (space, tab, CR, LF) may follow the
// value; invalid UTF-8 is an error. Error texts name line and column.
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------
// Record reading

// A mapping error and where it happened ("list[2].loader").
class ReadError {
 public:
  explicit ReadError(std::string message) : message_(std::move(message)) {}
  ReadError&& in_field(std::string_view key) &&;
  ReadError&& in_element(std::size_t index) &&;
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }
  std::string text() const;  // "path: message", or the message at the root

 private:
  std::string message_;
  std::string path_;
};

using Status = std::expected<void, ReadError>;

inline std::unexpected<ReadError> error(std::string message) { return std::unexpected(ReadError(std::move(message))); }
// "invalid type: string \"4\", expected u32"
std::unexpected<ReadError> invalid_type(const Value& v, std::string_view expected);
// "invalid value: integer `-1`, expected u32"
std::unexpected<ReadError> invalid_value(const Value& v, std::string_view expected);

namespace detail {
template <class I>
constexpr const char* int_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}
}  // namespace detail

template <class I>
concept Integer = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>;

// Conversions. User records add `Status read_json(const Value&, T&)` in their
// own namespace; it is found by argument-dependent lookup.
Status read_json(const Value& v, bool& out);
Status read_json(const Value& v, std::string& out);
Status read_json(const Value& v, double& out);
Status read_json(const Value& v, float& out);
Status read_json(const Value& v, Value& out);
template <Integer I>
Status read_json(const Value& v, I& out);
template <class T>
Status read_json(const Value& v, std::optional<T>& out);
template <class T, class A>
Status read_json(const Value& v, std::vector<T, A>& out);
template <class T, class C, class A>
Status read_json(const Value& v, std::map<std::string, T, C, A>& out);

template <Integer I>
Status read_json(const Value& v, I& out) {
  switch (v.type()) {
    case Type::Int:
      if (std::in_range<I>(v.as_int())) {
        out = static_cast<I>(v.as_int());
        return {};
      }
      return invalid_value(v, detail::int_name<I>());
    case Type::Uint:
      if (std::in_range<I>(v.as_uint())) {
        out = static_cast<I>(v.as_uint());
        return {};
      }
      return invalid_value(v, detail::int_name<I>());
    case Type::BigInt:
      return invalid_value(v, detail::int_name<I>());
    default:
      return invalid_type(v, detail::int_name<I>());
  }
}

// null is absent; anything else must be a T.
template <class T>
Status read_json(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (auto st = read_json(v, item); !st) return st;
  out = std::move(item);
  return {};
}

// One failing element fails the whole list.
template <class T, class A>
Status read_json(const Value& v, std::vector<T, A>& out) {
  if (!v.is_array()) return invalid_type(v, "an array");
  const Array& items = v.as_array();
  out.clear();
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto st = read_json(items[i], out.emplace_back()); !st) return std::unexpected(std::move(st.error()).in_element(i));
  }
  return {};
}

// An object of id -> T; when an id repeats, the later entry wins.
template <class T, class C, class A>
Status read_json(const Value& v, std::map<std::string, T, C, A>& out) {
  if (!v.is_object()) return invalid_type(v, "an object");
  out.clear();
  for (const Member& m : v.as_object()) {
    T item{};
    if (auto st = read_json(m.value, item); !st) return std::unexpected(std::move(st.error()).in_field(m.key));
    out.insert_or_assign(m.key, std::move(item));
  }
  return {};
}

// Binds the fields of one record. Calls after the first error do nothing;
// `finish` returns that error.
class ObjectReader {
 public:
  enum class Form {
    Object,
    // Also accepts an array of the fields in the order they are bound; the
    // array may be shorter (missing fields keep their defaults) but not longer.
    ObjectOrArray,
  };

  explicit ObjectReader(const Value& v, Form form = Form::Object);

  // An absent key keeps `out` as it is.
  template <class T>
  ObjectReader& field(std::string_view key, T& out) {
    bind(key, out, false);
    return *this;
  }
  // An absent key is "missing field `key`".
  template <class T>
  ObjectReader& required(std::string_view key, T& out) {
    bind(key, out, true);
    return *this;
  }

  bool ok() const { return !error_; }
  Status finish();

 private:
  template <class T>
  void bind(std::string_view key, T& out, bool required) {
    if (error_) return;
    const Value* v = lookup(key, required);
    if (!v) return;
    if (auto st = read_json(*v, out); !st) error_ = std::move(st.error()).in_field(key);
  }
  const Value* lookup(std::string_view key, bool required);

  const Value& value_;
  std::size_t next_index_ = 0;  // for the array form
  std::optional<ReadError> error_;
};

// Reads a T from a parsed value, or parses `text` first; errors come back as
// one line ("list[2].size: invalid value: integer `-3`, expected u32").
template <class T>
Result<T> read_value(const Value& v) {
  T out{};
  if (auto st = read_json(v, out); !st) return fail(st.error().text());
  return out;
}

template <class T>
Result<T> read(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_value<T>(*v);
}

// ---------------------------------------------------------------------------
// Writing (nlohmann::ordered_json in, text out)

// No whitespace between tokens.
// Appends `text` as a JSON string literal (quotes, standard escapes, UTF-8
// kept as is). The caller guarantees valid UTF-8.
void append_quoted(std::string& out, std::string_view text);

Result<std::string> dump_compact(const nlohmann::ordered_json& v);

// Two spaces per level, ": " after keys, one member or element per line,
// "{}" and "[]" when empty, no final newline.
Result<std::string> dump_pretty(const nlohmann::ordered_json& v);

// Both are the library's own dump: strings stay UTF-8 with the standard
// escapes (invalid UTF-8 is an error), floats in their shortest round-trip
// form with a fraction or an exponent always present, NaN and infinities as
// null.

}  // namespace ozo::json
