// Unicode lower-casing of single characters, the way the system's own file
// names compare without regard to case.
#pragma once

namespace orlamo::platform {

// The lower-case form of `code`, or `code` itself where it has none or the
// system offers no mapping for it. Never fails.
char32_t lower_case_code_point(char32_t code) noexcept;

}  // namespace orlamo::platform
