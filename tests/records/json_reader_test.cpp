/*
 * Checks a JSON parser with texts it must accept, by comparing a dump of the result, and with
 * texts it must refuse, by the type and wording of the error. The helpers build inputs too long to
 * write out, and kMaxJsonDepth puts them exactly at the nesting limit or one level past it. Where
 * an expected dump is awkward to write by hand, JsonObject::parse serves as the reference.
 */
#include "records/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace orlamo {
namespace {

using ::testing::HasSubstr;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` levels alternating between objects and arrays: {"k":[{"k":[...]}]}.
std::string nested_mixed(std::size_t depth) {
  std::string text;
  for (std::size_t level = 0; level < depth; ++level) text += level % 2 == 0 ? "{\"k\":" : "[";
  text += '0';
  // Closes in reverse; comparing before the decrement lets the unsigned counter stop at 0 without
  // wrapping into the loop. Depth 2 gives {"k":[0]}.
  for (std::size_t level = depth; level-- > 0;) text += level % 2 == 0 ? '}' : ']';
  return text;
}

// A metadata answer whose release notes begin with `notes`, then `rest`.
std::string with_release_notes(std::string_view notes, std::string_view rest = "") {
  // Two objects are open when `notes` begins, so without "}}" in `rest` the text stays unclosed.
  std::string text = R"({"status": "ok", "release": {"notes": )";
  text += notes;
  text += rest;
  return text;
}

// An object of 40 members whose keys k0..k19 each come twice, the second time
// with another value, and then once more inside a nested object.
std::string many_repeated_keys() {
  std::string text = "{";
  for (int round = 0; round < 2; ++round) {
    for (int key = 0; key < 20; ++key) {
      text += "\"k" + std::to_string(key) + "\": " + std::to_string(round * 100 + key) + ", ";
    }
  }
  // Key k3 is first 3, then 103, and ends as {"k3":2}, still in fourth place.
  return text + "\"k3\": {\"k3\": 1, \"k3\": 2}}";
}

TEST(ParseJsonText, ValuesAndTheirOrderRoundTrip) {
  const struct {
    const char* name;
    std::string text;
    std::string dumped;
  } cases[] = {
      {"every kind of value",
       R"({"z": [1, {"b": null}], "a": 1.5, "t": true, "n": -3, "u": 18446744073709551615, "s": "\u00e9"})",
       "{\"z\":[1,{\"b\":null}],\"a\":1.5,\"t\":true,\"n\":-3,\"u\":18446744073709551615,\"s\":"
       "\"\xC3\xA9\"}"},
      {"a repeated key keeps its place and takes the last value",
       R"({"a": 1, "b": 2, "a": {"c": 3}})", R"({"a":{"c":3},"b":2})"},
      {"a top-level scalar", " 42 ", "42"},
      {"repeated keys in a large object", many_repeated_keys(),
       JsonObject::parse(many_repeated_keys()).dump()},
      {"arrays at the limit", nested_arrays(kMaxJsonDepth), nested_arrays(kMaxJsonDepth)},
      {"objects and arrays at the limit", nested_mixed(kMaxJsonDepth),
       JsonObject::parse(nested_mixed(kMaxJsonDepth)).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_json_text(c.text).dump(), c.dumped);
  }
}

TEST(ParseJsonText, MalformedTextIsAValueError) {
  // The 1000 is written out while the inputs use kMaxJsonDepth, so a new limit needs this text
  // changed too.
  const std::string too_deep = "nesting deeper than 1000 levels";
  const struct {
    const char* name;
    std::string text;
    std::string message_part;
  } cases[] = {
      {"empty", "", "parse error"},
      {"unclosed", "{\"a\": ", "parse error"},
      {"trailing data", "{} x", "parse error"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "BOM"},
      {"arrays one level too deep", nested_arrays(kMaxJsonDepth + 1), too_deep},
      {"objects and arrays one level too deep", nested_mixed(kMaxJsonDepth + 1), too_deep},
      // The depth is refused as it is reached, before the text is known to be broken.
      {"60,000 unclosed arrays inside a release", with_release_notes(std::string(60000, '[')),
       too_deep},
      {"60,000 nested arrays inside a release", with_release_notes(nested_arrays(60000), "}}"),
       too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler takes a ValueError; an exception of an unrelated type escapes and fails the
    // test.
    try {
      parse_json_text(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const ValueError& error) {
      EXPECT_THAT(error.message(), HasSubstr(c.message_part));
    }
  }
}

}  // namespace
}  // namespace orlamo
