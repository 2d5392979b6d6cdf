// Release metadata and version rules: which metadata document describes a
// usable release, the release record built from it, and the small rules the
// update step applies to it. Pure functions: no files, network or logging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/files.h"

namespace orlamo {

// The text form of a JSON value: null, false, 0, "" and empty containers give
// empty text; a string is itself; a number its decimal text; true gives "true";
// a non-empty container its compact JSON.
std::string json_text_form(const JsonObject& value);

// The release record for a metadata document whose `status` is "ok" and whose
// `release` is a valid release: a copy of `release` with the eleven normalised
// keys set in place or appended. Nullopt when there is no usable release.
// Throws ValueError only when `artifact_type` is missing and `download_url`
// is not a parsable URL. The input is not changed.
std::optional<JsonObject> parse_release_payload(const JsonObject& payload);

// The `size` of a release as a signed 64-bit number: integers as they are,
// fractions cut toward zero, decimal texts with blanks and one sign, true as
// 1, absent/null/false/"" as 0. Nullopt for anything unreadable or out of range.
std::optional<std::int64_t> read_release_size(const JsonObject& raw);

// The last component of `path` read as a Windows path ("/" and "\" separate;
// drive and share prefixes, trailing separators and "." are not components).
// Empty when there is none.
std::string windows_path_last_component(std::string_view path);

// Text form, trimmed, leading U+FEFF removed, trimmed again.
std::string normalize_release_version(const JsonObject& raw);

// Booleans as they are; 1/true/yes/on and 0/false/no/off (trimmed, any case,
// numbers by their decimal text); `default_value` for anything else.
bool coerce_bool(const JsonObject& raw, bool default_value = false);

// Every maximal run of Unicode decimal digits (category Nd) of the trimmed
// text, as ASCII decimal digits without leading zeros ("0" for zero), so runs
// of any length stay exact.
std::vector<std::string> version_number_parts(std::string_view value);

// Compares two canonical digit strings of version_number_parts: <0, 0 or >0.
int compare_version_numbers(std::string_view a, std::string_view b) noexcept;

// Whether `current_version` is at least `minimum_version`: an empty minimum
// and equal texts pass; otherwise the number runs are compared, zero-padded.
bool is_version_at_least(std::string_view current_version, std::string_view minimum_version);

// Whether the trimmed text form is exactly 64 hexadecimal digits (any case).
bool is_valid_sha256(const JsonObject& value);

// "exe", "zip" or "7z" for a recognised type; empty text for an unrecognised
// one. An empty type is decided by the ending of `download_url`'s path.
// Throws ValueError when that URL has to be parsed and cannot be.
std::string normalize_artifact_type(const JsonObject& raw, std::string_view download_url = {});

}  // namespace orlamo
