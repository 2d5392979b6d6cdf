// URI references as RFC 3986 defines them: parsing, component access,
// reference resolution (section 5.2) and recomposition (section 5.3).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlamo {

// One parsed URI reference. It owns its text; every component view points into
// it and lives as long as the Uri. The scheme is lower-cased at parse time,
// everything else stays as written. Move-only.
class Uri {
 public:
  // Parses `text` as a URI reference (absolute or relative). Throws ValueError
  // naming the text and the position when the parser rejects it.
  static Uri parse(std::string_view text);

  Uri(Uri&& other) noexcept;
  Uri& operator=(Uri&& other) noexcept;
  ~Uri();

  // The parsed text with its scheme lower-cased.
  std::string_view text() const noexcept;

  // Lower-case scheme; empty when the reference has none.
  std::string_view scheme() const noexcept;
  // Whether "//" introduces an authority (possibly empty, as in "file:///x").
  bool has_authority() const noexcept;
  // The whole authority as written: user information, host and port.
  std::string_view authority() const noexcept;
  // The text before the "@" of the authority; absent without an "@".
  std::optional<std::string_view> user_info() const noexcept;
  // The host as written; an IP literal without its brackets.
  std::string_view host() const noexcept;
  // The port digits as written; empty when none are given.
  std::string_view port_text() const noexcept;
  // The path as written (after the authority, before "?" and "#").
  std::string_view path() const noexcept;
  // The query without its "?"; absent when there is no "?", empty for "a?".
  std::optional<std::string_view> query() const noexcept;
  // The fragment without its "#"; absent when there is no "#".
  std::optional<std::string_view> fragment() const noexcept;

  // This reference resolved against `base` (RFC 3986 section 5.2, strict:
  // a scheme equal to the base's is not dropped). Throws ValueError when
  // `base` has no scheme.
  Uri resolve(const Uri& base) const;

  // The reference recomposed from its components (RFC 3986 section 5.3).
  std::string to_string() const;

 private:
  struct Impl;
  explicit Uri(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlamo
