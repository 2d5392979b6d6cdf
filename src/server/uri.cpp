#include "server/uri.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/errors.h"

namespace orlamo {

namespace {

std::string_view range_view(const UriTextRangeA& range) noexcept {
  if (range.first == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

std::optional<std::string_view> optional_range(const UriTextRangeA& range) noexcept {
  if (range.first == nullptr) return std::nullopt;
  return range_view(range);
}

// Owns a structure that uriparser filled in; frees its members once.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (filled_) uriFreeUriMembersA(&uri_);
  }
  UriUriA* get() noexcept { return &uri_; }
  const UriUriA* get() const noexcept { return &uri_; }
  void mark_filled() noexcept { filled_ = true; }

 private:
  UriUriA uri_{};
  bool filled_ = false;
};

// A URL text for an error message, which is logged and stored: the query and
// fragment may hold tickets and the user information a password, so both go.
std::string redacted(std::string_view text) {
  const auto cut = text.find_first_of("?#");
  std::string out(text.substr(0, cut));
  if (cut != std::string_view::npos && text[cut] == '?' && cut + 1 < text.size() &&
      text[cut + 1] != '#') {
    out += "?...";
  }
  if (const auto slashes = out.find("//"); slashes != std::string::npos) {
    const auto authority_end = out.find('/', slashes + 2);
    const auto at = out.rfind('@', authority_end);
    if (at != std::string::npos && at >= slashes + 2) out.erase(slashes + 2, at - slashes - 1);
  }
  return out;
}

std::string recompose(const UriUriA& uri) {
  int chars = 0;
  if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) {
    throw ValueError("Cannot recompose URL");
  }
  std::string out(static_cast<std::size_t>(chars) + 1, '\0');
  int written = 0;
  if (uriToStringA(out.data(), &uri, chars + 1, &written) != URI_SUCCESS) {
    throw ValueError("Cannot recompose URL");
  }
  out.resize(static_cast<std::size_t>(written > 0 ? written - 1 : 0));
  return out;
}

// uriparser recomposes an IPv6 host from its parsed bytes, fully expanded
// ("[0000:...:0001]"). As an IP-future range the host is written back as
// given, brackets included, and resolution copies it the same way.
void keep_ip6_as_written(UriUriA& uri) noexcept {
  if (uri.hostData.ip6 == nullptr) return;
  std::free(uri.hostData.ip6);  // allocated by uriparser's default (malloc) manager
  uri.hostData.ip6 = nullptr;
  uri.hostData.ipFuture = uri.hostText;
}

}  // namespace

// The text lives here, on the heap, because uriparser's ranges point into it.
struct Uri::Impl {
  std::string text;
  ParsedUri parsed;
  std::size_t path_begin = 0;
  std::size_t path_end = 0;
  std::size_t authority_begin = 0;
  std::size_t authority_end = 0;
  bool has_authority = false;
};

Uri::Uri(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Uri::Uri(Uri&& other) noexcept = default;
Uri& Uri::operator=(Uri&& other) noexcept = default;
Uri::~Uri() = default;

Uri Uri::parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  impl->text.assign(text);
  const char* first = impl->text.data();
  const char* after_last = first + impl->text.size();
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(impl->parsed.get(), first, after_last, &error_pos) != URI_SUCCESS) {
    // A failed parse frees its own members.
    const auto position = error_pos != nullptr ? error_pos - first : 0;
    throw ValueError("Invalid URL '" + redacted(text) + "': syntax error at position " +
                     std::to_string(position));
  }
  impl->parsed.mark_filled();
  keep_ip6_as_written(*impl->parsed.get());

  // Lower-casing in place keeps every range valid: same bytes, same length.
  const UriUriA& uri = *impl->parsed.get();
  std::size_t pos = 0;
  if (uri.scheme.first != nullptr) {
    const auto begin = static_cast<std::size_t>(uri.scheme.first - first);
    const auto end = static_cast<std::size_t>(uri.scheme.afterLast - first);
    for (std::size_t i = begin; i < end; ++i) {
      impl->text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(impl->text[i])));
    }
    pos = end + 1;
  }
  // For a text the parser accepted, RFC 3986 appendix B splits the rest exactly.
  const std::string_view whole = impl->text;
  if (whole.substr(pos, 2) == "//") {
    impl->has_authority = true;
    impl->authority_begin = pos + 2;
    impl->authority_end = std::min(whole.find_first_of("/?#", impl->authority_begin), whole.size());
    pos = impl->authority_end;
  } else {
    impl->authority_begin = impl->authority_end = pos;
  }
  impl->path_begin = pos;
  impl->path_end = std::min(whole.find_first_of("?#", pos), whole.size());
  return Uri(std::move(impl));
}

std::string_view Uri::text() const noexcept { return impl_->text; }

std::string_view Uri::scheme() const noexcept { return range_view(impl_->parsed.get()->scheme); }

bool Uri::has_authority() const noexcept { return impl_->has_authority; }

std::string_view Uri::authority() const noexcept {
  return std::string_view(impl_->text)
      .substr(impl_->authority_begin, impl_->authority_end - impl_->authority_begin);
}

std::optional<std::string_view> Uri::user_info() const noexcept {
  return optional_range(impl_->parsed.get()->userInfo);
}

std::string_view Uri::host() const noexcept { return range_view(impl_->parsed.get()->hostText); }

std::string_view Uri::port_text() const noexcept {
  return range_view(impl_->parsed.get()->portText);
}

std::string_view Uri::path() const noexcept {
  return std::string_view(impl_->text)
      .substr(impl_->path_begin, impl_->path_end - impl_->path_begin);
}

std::optional<std::string_view> Uri::query() const noexcept {
  return optional_range(impl_->parsed.get()->query);
}

std::optional<std::string_view> Uri::fragment() const noexcept {
  return optional_range(impl_->parsed.get()->fragment);
}

Uri Uri::resolve(const Uri& base) const {
  ParsedUri resolved;
  const int rc = uriAddBaseUriExA(resolved.get(), impl_->parsed.get(), base.impl_->parsed.get(),
                                  URI_RESOLVE_STRICTLY);
  if (rc != URI_SUCCESS) {
    if (rc == URI_ERROR_ADDBASE_REL_BASE) {
      throw ValueError("Cannot resolve '" + redacted(impl_->text) +
                       "' against a base URL without scheme: '" + redacted(base.impl_->text) + "'");
    }
    throw ValueError("Cannot resolve '" + redacted(impl_->text) + "' against '" +
                     redacted(base.impl_->text) + "'");
  }
  resolved.mark_filled();
  // The result points into both inputs; recomposing gives it its own text.
  return parse(recompose(*resolved.get()));
}

std::string Uri::to_string() const { return recompose(*impl_->parsed.get()); }

}  // namespace orlamo
