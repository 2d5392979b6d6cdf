#include "platform/case_mapping.h"

#include <windows.h>

namespace orlamo::platform {

char32_t lower_case_code_point(char32_t code) noexcept {
  // The C runtime here has no Unicode locale; the system's own table is the
  // one its file names use. Characters beyond the BMP go as a surrogate pair.
  wchar_t units[2];
  DWORD count = 1;
  if (code < 0x10000) {
    units[0] = static_cast<wchar_t>(code);
  } else if (code <= 0x10FFFF) {
    const char32_t offset = code - 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (offset >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    count = 2;
  } else {
    return code;
  }
  CharLowerBuffW(units, count);
  if (count == 1) return units[0];
  return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) +
         (static_cast<char32_t>(units[1]) - 0xDC00);
}

}  // namespace orlamo::platform
