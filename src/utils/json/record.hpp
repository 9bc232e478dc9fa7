// Declared record readers and writers.
//
// A record type states its fields once, in written order:
//
//   static const json::RecordDesc<Foo>& record() {
//     static const json::RecordDesc<Foo> d{"struct Foo", {
//         json::field("name", &Foo::name, std::string("x")),   // absent -> "x"
//         json::required("id", &Foo::id),                      // absent -> "missing field `id`"
//     }};
//     return d;
//   }
//
// and `json::read_text<Foo>(text)`, `json::read_value<Foo>(json)` and `json::to_ordered(foo)`
// do the rest: objects or positional arrays, unknown keys skipped, duplicate keys rejected,
// missing fields defaulted, exact error texts.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "utils/json/json.hpp"

namespace tv::json {

template <class T, class Enable = void>
struct Codec;

template <class T>
struct FieldDesc {
  std::string_view key;
  std::function<Status(Reader&, T&)> read;
  std::function<OrderedJson(const T&)> write;
  std::function<void(T&)> set_default;  // empty: the field is required
  std::vector<std::string_view> aliases;  // further keys the field is read under
};

template <class T>
struct RecordDesc {
  std::string_view name;  // as errors show it, e.g. "struct AppConfig"
  std::vector<FieldDesc<T>> fields;
  // A positional array must then give every field ("invalid length N, expected ...").
  bool array_needs_all = false;
  // A positional array must give at least this many leading fields, even where later ones of
  // them have defaults (fields that have a default for a missing key but not for a short array).
  std::size_t array_min = 0;
};

template <class T>
concept DeclaredRecord = requires { { T::record() } -> std::same_as<const RecordDesc<T>&>; };

template <class T>
Status read_record(Reader& r, T& out, const RecordDesc<T>& d);

// ---- codecs ----

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& v) { return r.read_bool(v); }
  static OrderedJson write(bool v) { return v; }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& v) { return r.read_string(v); }
  static OrderedJson write(const std::string& v) { return v; }
};

template <class U>
struct Codec<U, std::enable_if_t<std::is_integral_v<U> && std::is_unsigned_v<U> && !std::is_same_v<U, bool>>> {
  static constexpr const char* name() {
    if constexpr (sizeof(U) == 1) return "u8";
    else if constexpr (sizeof(U) == 2) return "u16";
    else if constexpr (sizeof(U) == 4) return "u32";
    else return "u64";
  }
  static Status read(Reader& r, U& v) {
    std::uint64_t x;
    if (auto st = r.read_unsigned(x, std::numeric_limits<U>::max(), name()); !st) return st;
    v = static_cast<U>(x);
    return {};
  }
  static OrderedJson write(U v) { return static_cast<std::uint64_t>(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && std::is_signed_v<I>>> {
  static constexpr const char* name() {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  }
  static Status read(Reader& r, I& v) {
    std::int64_t x;
    if (auto st = r.read_signed(x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name()); !st) return st;
    v = static_cast<I>(x);
    return {};
  }
  static OrderedJson write(I v) { return static_cast<std::int64_t>(v); }
};

template <>
struct Codec<double> {
  static Status read(Reader& r, double& v) { return r.read_double(v); }
  static OrderedJson write(double v) { return v; }
};

template <>
struct Codec<Json> {
  static Status read(Reader& r, Json& v) { return r.read_value(v); }
  static OrderedJson write(const Json& v) { return OrderedJson::parse(v.dump()); }
};

template <class E>
struct Codec<std::optional<E>> {
  static Status read(Reader& r, std::optional<E>& v) {
    auto is_null = r.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
      v.reset();
      return {};
    }
    E inner{};
    if (auto st = Codec<E>::read(r, inner); !st) return st;
    v = std::move(inner);
    return {};
  }
  static OrderedJson write(const std::optional<E>& v) { return v ? Codec<E>::write(*v) : OrderedJson(nullptr); }
};

template <class E>
struct Codec<std::vector<E>> {
  static Status read(Reader& r, std::vector<E>& v) {
    v.clear();
    return r.array([&](std::size_t) -> Status {
      E element{};
      if (auto st = Codec<E>::read(r, element); !st) return st;
      v.push_back(std::move(element));
      return {};
    });
  }
  static OrderedJson write(const std::vector<E>& v) {
    OrderedJson a = OrderedJson::array();
    for (const auto& e : v) a.push_back(Codec<E>::write(e));
    return a;
  }
};

// Maps: a later duplicate key replaces the earlier value.
template <class E>
struct Codec<std::map<std::string, E>> {
  static Status read(Reader& r, std::map<std::string, E>& v) {
    v.clear();
    return r.object([&](const std::string& key) -> Status {
      E element{};
      if (auto st = Codec<E>::read(r, element); !st) return st;
      v[key] = std::move(element);
      return {};
    });
  }
  static OrderedJson write(const std::map<std::string, E>& v) {
    OrderedJson o = OrderedJson::object();
    // The keys are unique already: appended without the ordered map's look-up, which is linear.
    auto& members = static_cast<std::vector<std::pair<const std::string, OrderedJson>>&>(o.get_ref<OrderedJson::object_t&>());
    members.reserve(v.size());
    for (const auto& [k, e] : v) members.emplace_back(k, Codec<E>::write(e));
    return o;
  }
};

template <DeclaredRecord T>
struct Codec<T> {
  static Status read(Reader& r, T& v) { return read_record(r, v, T::record()); }
  static OrderedJson write(const T& v) {
    OrderedJson o = OrderedJson::object();
    for (const auto& f : T::record().fields) o[std::string(f.key)] = f.write(v);
    return o;
  }
};

// Unit enums read from their variant names. Specialise `EnumVariants<E>` with
//   static constexpr std::array<std::pair<std::string_view, E>, N> list{...};
// The texts follow the two ways an enum arrives: from text a non-string is "expected value", from an
// already parsed value "invalid type: ..., expected string or map"; the map form {"name": null} is
// accepted as the same variant.
template <class E>
struct EnumVariants;

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires { EnumVariants<E>::list; };

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
template <class List>
std::string expected_variants(const List& list) {
  if (list.empty()) return "there are no variants";
  if (list.size() == 1) return fmt::format("`{}`", list[0].first);
  if (list.size() == 2) return fmt::format("`{}` or `{}`", list[0].first, list[1].first);
  std::string out = "one of ";
  for (std::size_t i = 0; i < list.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", list[i].first);
  return out;
}

template <DeclaredEnum E>
struct Codec<E> {
  static Status variant(Reader& r, const std::string& name, E& v) {
    for (const auto& [text, value] : EnumVariants<E>::list)
      if (text == name) {
        v = value;
        return {};
      }
    return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected {}", name, expected_variants(EnumVariants<E>::list))));
  }
  static Status read(Reader& r, E& v) {
    int c = r.peek();
    if (c == '"') {
      std::string name;
      if (auto st = r.read_string(name); !st) return st;
      return variant(r, name, v);
    }
    if (c == '{') {
      std::size_t keys = 0;
      auto st = r.object([&](const std::string& key) -> Status {
        if (++keys > 1) return std::unexpected(r.error("invalid value: map, expected map with a single key"));
        if (auto s = variant(r, key, v); !s) return s;
        auto is_null = r.take_null();
        if (!is_null) return std::unexpected(is_null.error());
        if (!*is_null) return std::unexpected(r.invalid_type("unit variant"));
        return {};
      });
      if (!st) return st;
      if (keys == 0) return std::unexpected(r.error("invalid value: map, expected map with a single key"));
      return {};
    }
    if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (!r.with_positions()) return std::unexpected(r.invalid_type("string or map"));
    return std::unexpected(r.peek_error("expected value"));
  }
  static OrderedJson write(E v) {
    for (const auto& [text, value] : EnumVariants<E>::list)
      if (value == v) return std::string(text);
    return nullptr;
  }
};

// ---- field declarations ----

template <class C = void, class T, class M>
FieldDesc<T> field(std::string_view key, M T::*member, M default_value) {
  using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldDesc<T>{
      key,
      [member](Reader& r, T& t) { return Use::read(r, t.*member); },
      [member](const T& t) { return Use::write(t.*member); },
      [member, default_value](T& t) { t.*member = default_value; },
      {},
  };
}

// Default computed at read time (e.g. a fresh timestamp or a built list).
template <class C = void, class T, class M, class F>
  requires std::is_invocable_r_v<M, F>
FieldDesc<T> field_with(std::string_view key, M T::*member, F make_default) {
  using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldDesc<T>{
      key,
      [member](Reader& r, T& t) { return Use::read(r, t.*member); },
      [member](const T& t) { return Use::write(t.*member); },
      [member, make_default](T& t) { t.*member = make_default(); },
      {},
  };
}

// Absent -> the member type's own default (empty text, 0, false, nullopt, default record).
template <class C = void, class T, class M>
FieldDesc<T> field(std::string_view key, M T::*member) {
  return field_with<C>(key, member, [] { return M{}; });
}

template <class C = void, class T, class M>
FieldDesc<T> required(std::string_view key, M T::*member) {
  using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldDesc<T>{
      key,
      [member](Reader& r, T& t) { return Use::read(r, t.*member); },
      [member](const T& t) { return Use::write(t.*member); },
      {},
      {},
  };
}

// The field also read under each of `keys` (it is written under its own key). Two of its keys in
// one object are a duplicate of the field.
template <class T>
FieldDesc<T> also(std::initializer_list<std::string_view> keys, FieldDesc<T> field) {
  field.aliases.insert(field.aliases.end(), keys.begin(), keys.end());
  return field;
}

// ---- record reading ----

template <class T>
Status read_record(Reader& r, T& out, const RecordDesc<T>& d) {
  const auto n = d.fields.size();
  std::vector<bool> seen(n, false);
  int c = r.peek();
  if (c == '{') {
    if (auto st = r.enter(); !st) return st;
    r.bump();
    std::string key;
    for (bool first = true;; first = false) {
      auto more = r.object_next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::size_t index = n;
      for (std::size_t i = 0; i < n && index == n; ++i) {
        const auto& f = d.fields[i];
        if (f.key == key || std::find(f.aliases.begin(), f.aliases.end(), key) != f.aliases.end()) index = i;
      }
      if (index < n && seen[index]) {
        if (r.peek() == '}') r.bump();
        return std::unexpected(r.error(fmt::format("duplicate field `{}`", d.fields[index].key)));
      }
      if (auto st = r.object_colon(); !st) return st;
      if (index == n) {
        if (auto st = r.skip_value(); !st) return st;
        continue;
      }
      seen[index] = true;
      if (auto st = d.fields[index].read(r, out); !st) return st;
    }
    r.leave();
    r.bump();  // the closing brace seen by object_next_key
    for (std::size_t i = 0; i < n; ++i) {
      if (seen[i]) continue;
      if (!d.fields[i].set_default) return std::unexpected(r.error(fmt::format("missing field `{}`", d.fields[i].key)));
      d.fields[i].set_default(out);
    }
    return {};
  }
  if (c == '[') {
    if (auto st = r.enter(); !st) return st;
    r.bump();
    std::size_t i = 0;
    for (; i < n; ++i) {
      auto more = r.array_has_next(i == 0);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto st = d.fields[i].read(r, out); !st) return st;
    }
    if (i < n) {
      bool needs_all = d.array_needs_all || i < d.array_min;
      for (std::size_t k = i; k < n && !needs_all; ++k)
        if (!d.fields[k].set_default) needs_all = true;
      if (needs_all) {
        r.bump();  // the closing bracket
        return std::unexpected(r.error(fmt::format("invalid length {}, expected {} with {} elements", i, d.name, n)));
      }
      for (std::size_t k = i; k < n; ++k) d.fields[k].set_default(out);
    }
    if (i == n && !r.with_positions() && r.peek() == ',') {
      // A parsed value knows its length: report extra elements by count, as values do.
      std::size_t total = n;
      while (true) {
        auto more = r.array_has_next(false);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto st = r.skip_value(); !st) return st;
        ++total;
      }
      return std::unexpected(r.error(fmt::format("invalid length {}, expected fewer elements in array", total)));
    }
    r.leave();
    return r.array_end();
  }
  if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
  return std::unexpected(r.invalid_type(d.name));
}

// ---- entry points ----

// Reads `text` as exactly one value of T (whitespace around it only).
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  Reader r(text);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return std::unexpected(st.error());
  if (auto st = r.finish(); !st) return std::unexpected(st.error());
  return out;
}

// Reads an already parsed value (command arguments): same rules, errors without positions.
template <class T>
std::expected<T, std::string> read_value(const Json& value) {
  std::string text = to_compact(value);
  Reader r(text, false);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return std::unexpected(st.error());
  return out;
}

template <class T>
OrderedJson to_ordered(const T& value) {
  return Codec<T>::write(value);
}

}  // namespace tv::json
