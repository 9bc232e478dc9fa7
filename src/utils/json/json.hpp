// Strict JSON reading and the project's JSON writers.
//
// `Reader` is a pull reader over UTF-8 text that reports errors the way every stored record and
// command argument of this system reports them ("missing field `x` at line 1 column 2"). Records
// are read through a declared field table (`Record<T>`, see record.hpp), never by hand-written
// per-field code. The DOM type for free-form values is nlohmann's: `Json` keeps object keys in
// ascending byte order, `OrderedJson` in insertion order.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tv::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

using Status = std::expected<void, std::string>;

inline constexpr int kMaxDepth = 128;

class Reader {
 public:
  // `with_positions` false drops " at line L column C" from errors, as for values that arrive
  // already parsed (command arguments).
  explicit Reader(std::string_view text, bool with_positions = true);

  // Next non-whitespace byte without consuming it, or -1 at the end of the text.
  int peek();
  bool at_end() { return peek() < 0; }
  // Consumes one byte (after peek()).
  void bump() { ++pos_; }

  // Errors. `error` places the position after the last consumed byte, `peek_error` on the next.
  std::string error(std::string_view message) const;
  std::string peek_error(std::string_view message) const;
  // "invalid type: <what is next>, expected <expected>": consumes the offending scalar.
  std::string invalid_type(std::string_view expected);
  std::string invalid_value(std::string_view unexpected, std::string_view expected) const;
  // Appends the position after the last consumed byte to a message raised by a visitor.
  std::string at_here(std::string_view message) const { return error(message); }

  // Scalars.
  Status read_bool(bool& out);
  Status read_string(std::string& out);
  // Integers: the JSON number must be an integer within [min, max]; `expected` names the type
  // ("u16", "u32", "u64", "i64").
  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  Status read_double(double& out);
  // Consumes a null and returns true when the next value is null.
  std::expected<bool, std::string> take_null();

  // Containers. `on_key` / `on_element` must consume the value. The element callback gets its
  // index. `begin_*` checks the opening byte and the depth; callers that need to decide on the
  // kind first use peek().
  template <class F>
  Status object(F&& on_key);
  template <class F>
  Status array(F&& on_element);

  // Low-level container steps, used by record readers that read arrays by position.
  Status enter();  // depth check for '{' or '[' about to be consumed
  void leave() { --depth_; }
  // Inside an array after '[' or after an element: true when another element follows (consumes
  // the separating comma), false when the array closes (does not consume ']').
  std::expected<bool, std::string> array_has_next(bool first);
  Status array_end();  // consumes ']' or reports trailing elements
  std::expected<bool, std::string> object_next_key(bool first, std::string& key);
  Status object_colon();
  Status object_end();

  // Reads any value into a DOM (later duplicate keys replace earlier ones).
  Status read_value(Json& out);
  Status skip_value();

  // After the top value: only whitespace may follow.
  Status finish();

  std::size_t offset() const { return pos_; }
  // False for values that arrived already parsed (see the constructor).
  bool with_positions() const { return with_positions_; }

 private:
  std::string at(std::string_view message, std::size_t index) const;
  Status parse_string_raw(std::string& out);
  // Parses a number at the cursor. Sets kind: 0 unsigned, 1 signed, 2 float.
  Status parse_number(int& kind, std::uint64_t& u, std::int64_t& i, double& d);
  Status parse_ident(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool with_positions_;
};

// Parses exactly one JSON value (with only whitespace around it) into a DOM.
std::expected<Json, std::string> parse(std::string_view text);

// Writers. Pretty output uses two blanks per level, "key": value, [] and {} for empty
// containers, non-ASCII characters raw and floats in shortest round-trip form with ".0".
std::string to_pretty(const OrderedJson& value);
std::string to_pretty(const Json& value);
std::string to_compact(const OrderedJson& value);
std::string to_compact(const Json& value);

// The same value as a DOM with sorted keys, built directly (no text in between).
Json to_value(const OrderedJson& value);

// Appends `text` as a JSON string literal (quotes, and escapes for `"`, `\` and control bytes).
void append_string(std::string& out, std::string_view text);

// Float text in shortest round-trip form, always with a fraction or an exponent (600 -> 600.0).
std::string format_double(double value);

}  // namespace tv::json


namespace tv::json {

template <class F>
Status Reader::object(F&& on_key) {
  if (peek() != '{') return std::unexpected(invalid_type("a map"));
  if (auto st = enter(); !st) return st;
  bump();
  std::string key;
  for (bool first = true;; first = false) {
    auto more = object_next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto st = object_colon(); !st) return st;
    if (auto st = on_key(key); !st) return st;
  }
  leave();
  return object_end();
}

template <class F>
Status Reader::array(F&& on_element) {
  if (peek() != '[') return std::unexpected(invalid_type("a sequence"));
  if (auto st = enter(); !st) return st;
  bump();
  for (std::size_t index = 0;; ++index) {
    auto more = array_has_next(index == 0);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto st = on_element(index); !st) return st;
  }
  leave();
  return array_end();
}

}  // namespace tv::json
