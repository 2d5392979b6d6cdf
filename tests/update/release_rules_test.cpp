/*
 * Pins the rules that turn a release document into a normalised record, or refuse it. The
 * parse_release_payload tests start from a valid release, change or drop one field with the small
 * builders, wrap the result in a document and expect a record or an empty optional. The later
 * tests call the helper rules directly: text form, path ending, version clean-up and comparison,
 * boolean reading, hash check and artifact type. Nearly all of it is table-driven, and each
 * failing row prints its input or a label.
 */
#include "update/release_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "config/settings.h"

namespace orlamo {
namespace {

// Already in lower case, so it also serves as the expected result for an upper-case hash.
const std::string kSha(64, 'a');

// The optional fields are left out on purpose, so tests built on this also run through the
// defaults that the parser fills in.
JsonObject valid_release() {
  return JsonObject{
      {"version", "1.2.3"}, {"sha256", kSha}, {"size", 1000}, {"download_url", "/files/app.exe"}};
}

JsonObject document(const JsonObject& release, const JsonObject& status = "ok") {
  return JsonObject{{"status", status}, {"release", release}};
}

// Works on a fresh release each time, so table rows cannot affect one another. The key is
// overwritten if present and added if not.
JsonObject with(const char* key, JsonObject value) {
  JsonObject release = valid_release();
  release[key] = std::move(value);
  return release;
}

JsonObject without(const char* key) {
  JsonObject release = valid_release();
  release.erase(key);
  return release;
}

// Read from the settings instead of spelled out, so the expectations follow a changed default.
const std::string& default_exe() { return startup_settings().DEFAULT_APP_EXE_NAME; }

// Fields that are present are normalised where they stand, unknown ones such as "extra" are kept,
// and missing ones are appended in a fixed order.
TEST(ParseReleasePayload, BuildsTheRecordInPlaceAndAppended) {
  const std::string upper_sha(64, 'A');
  const JsonObject release = JsonObject::parse(R"({
    "extra": [1, 2], "size": " +42 ", "sha256": "  )" + upper_sha + R"(  ",
    "download_url": "  https://cdn.example.net/a.exe  ", "signature_b64": "c2ln",
    "version": "\ufeff 2.0 "})");
  // The status is matched after trimming and without regard to case.
  const JsonObject payload = document(release, " OK\t");
  // This copy shows below that parsing leaves the caller's document unchanged.
  const JsonObject before = payload;

  const auto record = parse_release_payload(payload);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(payload, before);
  // The exact key order is compared, which relies on JsonObject iterating in insertion order and
  // not alphabetically.
  std::vector<std::string> keys;
  for (const auto& item : record->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "extra", "size", "sha256", "download_url", "signature_b64", "version",
                      "artifact_type", "target_filename", "target_sha256", "required_update",
                      "minimum_supported_version", "update_message", "policy_updated_at"}));
  EXPECT_EQ((*record)["extra"], JsonObject::parse("[1, 2]"));
  EXPECT_EQ((*record)["signature_b64"], "c2ln");
  EXPECT_EQ((*record)["size"], 42);
  EXPECT_EQ((*record)["sha256"], kSha);
  EXPECT_EQ((*record)["download_url"], "https://cdn.example.net/a.exe");
  EXPECT_EQ((*record)["version"], "2.0");
  EXPECT_EQ((*record)["artifact_type"], "exe");
  EXPECT_EQ((*record)["target_filename"], default_exe());
  EXPECT_EQ((*record)["target_sha256"], "");
  EXPECT_EQ((*record)["required_update"], false);
  EXPECT_EQ((*record)["minimum_supported_version"], "");
  EXPECT_EQ((*record)["update_message"], "");
  // The status belongs to the surrounding document and must not leak into the record.
  EXPECT_FALSE(record->contains("status"));
}

TEST(ParseReleasePayload, RefusesDocumentsWithoutUsableRelease) {
  struct Case {
    const char* why;
    JsonObject payload;
  };
  // Each row has one defect, so a failure points at one rule. A size of 0.5 truncates to 0 and is
  // refused as not positive, while the text "12.5" is refused because text has to be a whole
  // number. 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"status okay", document(valid_release(), "okay")},
      {"no status", JsonObject{{"release", valid_release()}}},
      {"release list", document(JsonObject::array({valid_release()}))},
      {"no release", JsonObject{{"status", "ok"}}},
      {"63 digits", document(with("sha256", std::string(63, 'a')))},
      {"65 digits", document(with("sha256", std::string(65, 'a')))},
      {"g in hash", document(with("sha256", std::string(63, 'a') + "g"))},
      {"size 0", document(with("size", 0))},
      {"size -1", document(with("size", -1))},
      {"size 0.5", document(with("size", 0.5))},
      {"size abc", document(with("size", "abc"))},
      {"size 12.5 text", document(with("size", "12.5"))},
      {"size 0x10", document(with("size", "0x10"))},
      {"size two signs", document(with("size", "+-5"))},
      {"size list", document(with("size", JsonObject::array({5})))},
      {"size beyond 64 bits", document(with("size", "9223372036854775808"))},
      {"size huge number", document(with("size", 1e30))},
      {"no size", document(without("size"))},
      {"blank url", document(with("download_url", "   "))},
      {"no url", document(without("download_url"))},
      {"type .exe", document(with("artifact_type", ".exe"))},
      {"type msi", document(with("artifact_type", "msi"))},
      {"not an object", JsonObject::array()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_release_payload(c.payload).has_value()) << c.why;
  }
}

TEST(ParseReleasePayload, NormalisesFields) {
  // The field to set and the field to check are separate because some results are derived: without
  // a type, the ending of download_url decides artifact_type.
  struct Case {
    const char* key;
    JsonObject value;
    const char* out_key;
    JsonObject expected;
  };
  // A numeric size is truncated, so 42.9 gives 42, and true counts as 1. A malformed target_sha256
  // becomes empty, whereas a malformed sha256 makes the parser refuse the whole release. Long
  // texts are cut, not refused: 2500 characters of message become 2000.
  const Case cases[] = {
      {"size", " 42 ", "size", 42},
      {"size", 42.9, "size", 42},
      {"size", true, "size", 1},
      {"size", "9223372036854775807", "size", 9223372036854775807LL},
      {"sha256", std::string(64, 'F'), "sha256", std::string(64, 'f')},
      {"artifact_type", "ZIP", "artifact_type", "zip"},
      {"artifact_type", " 7zip ", "artifact_type", "7z"},
      {"download_url", "/get/app.7z?sig=1", "artifact_type", "7z"},
      {"download_url", "/get/app.zip;v=2", "artifact_type", "zip"},
      {"download_url", "/api/client/bootstrap/download", "artifact_type", "exe"},
      {"target_filename", "sub\\app.exe", "target_filename", "app.exe"},
      {"target_filename", "   ", "target_filename", default_exe()},
      {"target_sha256", "xyz", "target_sha256", ""},
      {"target_sha256", " " + std::string(64, 'B') + " ", "target_sha256", std::string(64, 'b')},
      {"required_update", "yes", "required_update", true},
      {"required_update", "ON", "required_update", true},
      {"required_update", 1, "required_update", true},
      {"required_update", "maybe", "required_update", false},
      {"required_update", 2, "required_update", false},
      {"minimum_supported_version", " v1.0 ", "minimum_supported_version", "v1.0"},
      {"update_message", std::string(2500, 'x'), "update_message", std::string(2000, 'x')},
      {"policy_updated_at", std::string(200, 'y'), "policy_updated_at", std::string(128, 'y')},
  };
  for (const auto& c : cases) {
    const auto record = parse_release_payload(document(with(c.key, c.value)));
    // The assertion has to stop the test here, since reading an empty optional on the next line
    // would be undefined.
    ASSERT_TRUE(record.has_value()) << c.key << "=" << c.value.dump();
    EXPECT_EQ((*record)[c.out_key], c.expected) << c.key << "=" << c.value.dump();
  }
  // Characters are code points: a Cyrillic text is cut at 2000 letters, not bytes.
  std::string cyrillic;
  for (int i = 0; i < 2001; ++i) cyrillic += "ж";
  const auto record = parse_release_payload(document(with("update_message", cyrillic)));
  ASSERT_TRUE(record.has_value());
  // The letter takes two bytes in UTF-8, so 2000 letters are 4000 bytes. A cut by bytes would give
  // 2000.
  EXPECT_EQ((*record)["update_message"].get<std::string>().size(), 4000u);
}

TEST(ParseReleasePayload, MalformedUrlWithoutTypeIsAValueError) {
  // The bracket that opens the IPv6 host is never closed. The URL is parsed to work out the
  // missing type, and the error reaches the caller as an exception, not as an empty optional.
  EXPECT_THROW(parse_release_payload(document(with("download_url", "http://[::1/x"))), ValueError);
  // With a type the URL is not parsed here.
  JsonObject release = with("download_url", "http://[::1/x");
  release["artifact_type"] = "exe";
  EXPECT_TRUE(parse_release_payload(document(release)).has_value());
}

// Zero, false and empty containers give the same empty text as null, so 0 does not become "0".
// Other values keep their form, and the spaces of " a " are not trimmed here.
TEST(JsonTextForm, FalsyValuesAreEmpty) {
  for (const JsonObject& value : {JsonObject(), JsonObject(false), JsonObject(0), JsonObject(0.0),
                                  JsonObject(""), JsonObject::array(), JsonObject::object()}) {
    EXPECT_EQ(json_text_form(value), "") << value.dump();
  }
  EXPECT_EQ(json_text_form(" a "), " a ");
  EXPECT_EQ(json_text_form(-12), "-12");
  EXPECT_EQ(json_text_form(42.5), "42.5");
  EXPECT_EQ(json_text_form(true), "true");
}

TEST(WindowsPathLastComponent, FollowsWindowsPathRules) {
  // Both slashes separate components. A drive such as "C:" or a share such as \\server\share is a
  // root and not a name, so alone it gives an empty result. Trailing separators and "." components
  // are ignored, so "dir/app.exe/." still gives app.exe.
  const std::pair<const char*, const char*> cases[] = {
      {"dist/app.exe", "app.exe"},
      {"C:\\tools\\app.exe", "app.exe"},
      {"C:app.exe", "app.exe"},
      {"\\\\server\\share\\dir\\app.exe", "app.exe"},
      {"//server/share/app.exe", "app.exe"},
      {"\\\\server\\share", ""},
      {"dir\\app.exe\\\\", "app.exe"},
      {"dir/app.exe/.", "app.exe"},
      {"./app.exe", "app.exe"},
      {"/app.exe", "app.exe"},
      {".", ""},
      {"C:", ""},
      {"C:\\", ""},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(windows_path_last_component(path), expected) << path;
  }
}

// Spaces and byte order marks (EF BB BF in UTF-8) are removed from the front even when they are
// mixed and repeated, but a mark at the end stays. A number goes through its text form, so 3 gives
// "3".
TEST(NormalizeReleaseVersion, TrimsAndDropsLeadingByteOrderMarks) {
  EXPECT_EQ(normalize_release_version(" \xEF\xBB\xBF\xEF\xBB\xBF v1.2 RC  "), "v1.2 RC");
  EXPECT_EQ(normalize_release_version(JsonObject()), "");
  EXPECT_EQ(normalize_release_version(3), "3");
  EXPECT_EQ(normalize_release_version("1.0\xEF\xBB\xBF"), "1.0\xEF\xBB\xBF");
}

TEST(CoerceBool, FirstMatchWins) {
  struct Case {
    JsonObject raw;
    bool default_value;
    bool expected;
  };
  // Text is matched after trimming and without regard to case, and of the numbers just the
  // integers 1 and 0 are recognised. Whatever else comes in falls back to the default: 1.0 with
  // default false stays false, which shows that a floating-point 1.0 is not taken for the integer
  // 1.
  const Case cases[] = {
      {true, false, true},
      {false, true, false},
      {JsonObject(), true, true},
      {"TRUE ", false, true},
      {" off", true, false},
      {"", true, true},
      {1, false, true},
      {0, true, false},
      {2, false, false},
      {1.5, true, true},
      {1.0, false, false},
      {"maybe", true, true},
      {JsonObject::array({1}), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coerce_bool(c.raw, c.default_value), c.expected)
        << c.raw.dump() << " default " << c.default_value;
  }
}

// The parts are kept as text, so a run of 30 digits cannot overflow. Leading zeros are dropped,
// but a run of zeros keeps one: "007.000" gives 7 and 0.
TEST(VersionNumberParts, RunsOfUnicodeDecimalDigits) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(version_number_parts("1.2.3"), (Parts{"1", "2", "3"}));
  EXPECT_EQ(version_number_parts("1-2-3"), (Parts{"1", "2", "3"}));
  EXPECT_EQ(version_number_parts("build1-2-rc3"), (Parts{"1", "2", "3"}));
  EXPECT_EQ(version_number_parts("007.000"), (Parts{"7", "0"}));
  // The literal is split because a hex escape takes in all the hex digits that follow; joined,
  // \xFF2 would be read as one escape.
  EXPECT_EQ(version_number_parts("1\xFF"
                                 "2\xE0\x80"),
            (Parts{"1", "2"}));  // malformed bytes separate
  EXPECT_EQ(version_number_parts("   "), Parts{});
  EXPECT_EQ(version_number_parts("beta"), Parts{});
  // Arabic-Indic ١٢ and fullwidth ３ are digits; superscript ² is not (category No).
  EXPECT_EQ(version_number_parts("\u0661\u0662.\uFF13\u00B2"), (Parts{"12", "3"}));
  // Mathematical digits outside the basic plane.
  EXPECT_EQ(version_number_parts("\U0001D7D9.\U0001D7CE"), (Parts{"1", "0"}));
  EXPECT_EQ(version_number_parts("123456789012345678901234567890"),
            (Parts{"123456789012345678901234567890"}));
}

TEST(IsVersionAtLeast, WorkedExamples) {
  struct Case {
    const char* current;
    const char* minimum;
    bool expected;
  };
  // Missing parts count as zero, so 1.0 meets 1.0.0 but 1.2 does not meet 1.2.0.1. Every digit run
  // counts, so 1.0-rc2 is read as 1, 0, 2 and ranks above 1.0. An empty minimum is met by 1.2.0.
  // When the minimum has no digits, as in "beta", the rows expect an exact, case-sensitive match.
  const Case cases[] = {
      {"1.2.0", "", true},
      {"", "1.0", false},
      {"beta", "beta", true},
      {"Beta", "beta", false},
      {"1.0", "beta", false},
      {"1.0", "1.0.0", true},
      {"1.0.1", "1.0", true},
      {"1.2", "1.2.0.1", false},
      {"1.10", "1.9", true},
      {"2.0", "10.0", false},
      {"v2.1", "2.1.0", true},
      {"V1.0", "v1.0", true},
      {"1.0-rc2", "1.0", true},
      {"1.0", "1.0-rc2", false},
      {"2024.01.15", "2024.1.15", true},
      {"\xEF\xBB\xBF 1.2 ", "1.2", true},
      // Beyond 64 bits the runs still compare as numbers.
      {"1.99999999999999999999", "1.100000000000000000000", false},
      {"1.100000000000000000000", "1.99999999999999999999", true},
      {"18446744073709551617", "18446744073709551616", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_version_at_least(c.current, c.minimum), c.expected)
        << "'" << c.current << "' >= '" << c.minimum << "'";
  }
}

// Surrounding whitespace and upper case are accepted, while a wrong length, a digit outside the
// hex range or null is not.
TEST(IsValidSha256, SixtyFourHexDigitsAfterTrimming) {
  EXPECT_TRUE(is_valid_sha256(" " + std::string(32, 'A') + std::string(32, '0') + "\n"));
  EXPECT_FALSE(is_valid_sha256(std::string(63, 'a')));
  EXPECT_FALSE(is_valid_sha256(std::string(63, 'a') + "g"));
  EXPECT_FALSE(is_valid_sha256(JsonObject()));
}

TEST(NormalizeArtifactType, NamedTypesAndUrlEndings) {
  struct Case {
    JsonObject raw;
    const char* url;
    const char* expected;
  };
  // A given type wins over the URL, so "7zip" with x.zip gives 7z. An unknown type gives an empty
  // result and does not fall back to the URL. With no type, the ending of the URL's path decides,
  // without its query, fragment or last-segment parameters, and exe is the default. The ftp row
  // keeps ";type=i" in the path, so it does not end in .zip and comes out as exe.
  const Case cases[] = {
      {"exe", "", "exe"},
      {"Binary", "", "exe"},
      {".7Z", "", "7z"},
      {"7zip", "x.zip", "7z"},
      {".zip", "", "zip"},
      {"7-zip", "", ""},
      {"tar.gz", "", ""},
      {".exe", "", ""},
      {"", "/files/App.ZIP", "zip"},
      {JsonObject(), "/get/app.7z?sig=1", "7z"},
      {"", "/get/app.zip;v=2", "zip"},
      {"", "https://h/get/app.7z;x#f", "7z"},
      {"", "https://h/dir;x/app", "exe"},
      {"", "/api/client/bootstrap/download", "exe"},
      {"", "", "exe"},
      // Parameters are split off only for http, https and no scheme.
      {"", "ftp://h/app.zip;type=i", "exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_artifact_type(c.raw, c.url), c.expected) << c.raw.dump() << " " << c.url;
  }
  // The empty type forces the URL to be parsed, which is where the unclosed bracket is noticed.
  EXPECT_THROW(normalize_artifact_type("", "http://[::1/x"), ValueError);
}

}  // namespace
}  // namespace orlamo
