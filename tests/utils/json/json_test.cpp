/*
 * Pins down how record descriptions drive reading and writing of JSON: defaults, required keys,
 * alias keys, nesting limits, number formatting and the exact error texts. Four sample structs
 * each describe their fields once in a static record(), and read_text, read_value and to_ordered
 * work from that description. The tests compare whole error strings, so a change of wording or of
 * the reported column shows up here.
 */
#include <gtest/gtest.h>

#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::json {
namespace {

struct Inner {
  std::string host;
  std::uint16_t port = 0;
  static const RecordDesc<Inner>& record() {
    // The field order matters twice: a JSON array fills the fields by position, and output follows
    // the same order.
    static const RecordDesc<Inner> d{"struct Inner", {
        field("host", &Inner::host, std::string("127.0.0.1")),
        field("port", &Inner::port, std::uint16_t{7890}),
    }};
    return d;
  }
};

struct Outer {
  std::string name;
  bool flag = false;
  std::uint32_t count = 0;
  double size = 0;
  Inner inner;
  std::optional<std::vector<std::string>> list;
  std::map<std::string, bool> tools;
  static const RecordDesc<Outer>& record() {
    // The defaults given here, not the member initialisers, apply when a key is absent: flag
    // starts as false in the struct but reads as true from "{}".
    static const RecordDesc<Outer> d{"struct Outer", {
        field("name", &Outer::name, std::string("dark")),
        field("flag", &Outer::flag, true),
        field("count", &Outer::count, std::uint32_t{1000}),
        field("size", &Outer::size, 600.0),
        field_with("inner", &Outer::inner, [] { return Inner{"127.0.0.1", 7890}; }),
        field("list", &Outer::list),
        field("tools", &Outer::tools),
    }};
    return d;
  }
};

struct Needy {
  std::string id;
  std::string text;
  static const RecordDesc<Needy>& record() {
    static const RecordDesc<Needy> d{"struct Needy", {required("id", &Needy::id), field("text", &Needy::text)}};
    return d;
  }
};

TEST(JsonRecord, ReadsObjectsAndDefaults) {
  // The unknown key "zz" is skipped together with its nested value. The inner object gives only a
  // port, so its host comes from Inner's own default.
  auto r = read_text<Outer>(R"({"count": 5, "inner": {"port": 1}, "zz": [1, {"a": null}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "dark");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->count, 5u);
  EXPECT_EQ(r->size, 600.0);
  EXPECT_EQ(r->inner.host, "127.0.0.1");
  EXPECT_EQ(r->inner.port, 1);
  EXPECT_FALSE(r->list.has_value());

  // With "inner" absent altogether, the value comes from the field_with function instead of from
  // Inner's field defaults.
  auto whole = read_text<Outer>("{}");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->inner.port, 7890);

  // An array fills the fields in order, and the ones past its end take their defaults: "h" becomes
  // host and port stays 7890.
  auto arr = read_text<Inner>(R"([ "h" ])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->host, "h");
  EXPECT_EQ(arr->port, 7890);

  // A whole number is accepted for a double field, while a fraction for an integer field is an
  // error, as the count cases below show.
  auto integer_float = read_text<Outer>(R"({"size": 1500})");
  ASSERT_TRUE(integer_float);
  EXPECT_EQ(integer_float->size, 1500.0);

  // In a map field a repeated key is allowed and the last value wins. A repeated key of a record
  // is an error instead.
  auto dup_map = read_text<Outer>(R"({"tools": {"sou": true, "sou": false}})");
  ASSERT_TRUE(dup_map);
  EXPECT_FALSE(dup_map->tools.at("sou"));
}

TEST(JsonRecord, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count bytes from 1, and an error points at the last character read. In {"name":null}
  // the null spans columns 9 to 12, so 12 is reported, but in {"list":{}} the brace at column 9
  // has not been consumed yet, so the column is 8. Empty input gives column 0. Values of unknown
  // keys such as "x" must still be valid JSON.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{} \n x", "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"inner":null})", "invalid type: null, expected struct Inner at line 1 column 13"},
      {R"({"inner":{"port":70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 22"},
      {R"({"inner":{"port":"1"}})", "invalid type: string \"1\", expected u16 at line 1 column 20"},
      {R"({"count":1000.5})", "invalid type: floating point `1000.5`, expected u32 at line 1 column 15"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"inner":{"host":"a","host":"b"}})", "duplicate field `host` at line 1 column 27"},
      {R"({"list":[null]})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"list":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"tools":null})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"tools":{"a":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {R"({"inner":["h", 1, 2]})", "trailing characters at line 1 column 19"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a" "b"})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Outer>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonRecord, RequiredFieldsAndLengths) {
  // A missing key can only be known at the closing brace, which is column 12 here.
  auto missing = read_text<Needy>(R"({"text":"a"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `id` at line 1 column 12");
  // An empty array is too short for a record with a required field, and the message gives the full
  // field count rather than naming the field.
  auto short_array = read_text<Needy>("[]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 0, expected struct Needy with 2 elements at line 1 column 2");
  auto from_value = read_value<Needy>(Json::object({{"id", 3}}));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error(), "invalid type: integer `3`, expected a string");
}

struct Aliased {
  std::string base_url;
  std::optional<std::uint64_t> debounce;
  static const RecordDesc<Aliased>& record() {
    // also() adds further accepted keys to a field. Error texts and output keep using the field's
    // own key.
    static const RecordDesc<Aliased> d{"struct Aliased", {
        also({"baseUrl"}, required("base_url", &Aliased::base_url)),
        also({"watchDebounceMs", "_debounce"}, field("debounce", &Aliased::debounce)),
    }};
    return d;
  }
};

TEST(JsonRecord, AliasKeys) {
  for (const char* text : {R"({"baseUrl":"a","_debounce":5})", R"({"base_url":"a","watchDebounceMs":5})"}) {
    auto r = read_text<Aliased>(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->base_url, "a");
    EXPECT_EQ(r->debounce, 5u);
  }
  // Key matching is case sensitive: "BaseUrl" counts as an unknown key, so it is skipped and
  // base_url is then missing at the closing brace.
  const std::pair<const char*, const char*> errors[] = {
      // Two keys of one field are a duplicate, named by the field's own key.
      {R"({"baseUrl":"a","base_url":"b"})", "duplicate field `base_url` at line 1 column 25"},
      {R"({"base_url":"a","debounce":1,"_debounce":2})", "duplicate field `debounce` at line 1 column 40"},
      {R"({"watchDebounceMs":1})", "missing field `base_url` at line 1 column 21"},
      {R"({"BaseUrl":"a"})", "missing field `base_url` at line 1 column 15"},
  };
  for (const auto& [text, error] : errors) {
    auto r = read_text<Aliased>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // Written under the field's own key.
  EXPECT_EQ(to_ordered(Aliased{"x", std::nullopt}).dump(), R"({"base_url":"x","debounce":null})");
}

TEST(JsonRecord, DepthLimit) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  // 128 levels is the deepest nesting allowed, not one too many.
  std::string limit = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(limit));
  // The 129th opening bracket is refused as soon as it is reached, hence column 129, before any
  // closing bracket is seen.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonWrite, PrettyOrderAndNumbers) {
  // The input names size before name, yet the output follows the record's field order and includes
  // the defaulted fields. The control character comes back as an escape, while the non-ASCII name
  // is written as it is.
  Outer o = *read_text<Outer>(R"({"size": 1500, "name": "暗", "list": ["a\u0001"]})");
  EXPECT_EQ(to_pretty(to_ordered(o)),
            "{\n  \"name\": \"暗\",\n  \"flag\": true,\n  \"count\": 1000,\n  \"size\": 1500.0,\n"
            "  \"inner\": {\n    \"host\": \"127.0.0.1\",\n    \"port\": 7890\n  },\n"
            "  \"list\": [\n    \"a\\u0001\"\n  ],\n  \"tools\": {}\n}");
  struct Num {
    double v;
    const char* text;
  };
  // Whole doubles keep a ".0" so that they stay floating point when read again. Very large and
  // very small values switch to an exponent without a plus sign or padding zeros: 1e20 and 1.5e-7,
  // but 0.00012 is still written out.
  for (auto [v, text] : {Num{600, "600.0"}, Num{0.1, "0.1"}, Num{1e20, "1e20"}, Num{1.5e-7, "1.5e-7"},
                         Num{123456.789, "123456.789"}, Num{0.00012, "0.00012"}, Num{-2.5, "-2.5"}}) {
    EXPECT_EQ(format_double(v), text);
  }
  // A plain Json object sorts its keys, so "a" comes before "b" here, unlike the field order that
  // to_ordered keeps.
  EXPECT_EQ(to_compact(Json::object({{"b", 1}, {"a", {1, 2}}})), R"({"a":[1,2],"b":1})");
}

}  // namespace
}  // namespace tv::json
