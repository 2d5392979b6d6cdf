#include "platform/case_mapping.h"

#include <exception>
#include <locale>

namespace orlamo::platform {

namespace {

// Case mapping of the full Unicode range where the C library offers it,
// ASCII only otherwise.
const std::locale& lower_case_locale() {
  static const std::locale locale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

}  // namespace

char32_t lower_case_code_point(char32_t code) noexcept {
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(lower_case_locale());
  return static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(code)));
}

}  // namespace orlamo::platform
