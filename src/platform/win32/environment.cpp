#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace orlamo::platform {

Environment Environment::current() {
  Environment copy;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return copy;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    // Hidden per-drive variables ("=C:=C:\dir") begin with "=": the name
    // ends at the next one.
    const auto equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) continue;
    copy.entries_.emplace_back(to_utf8(text.substr(0, equals)), to_utf8(text.substr(equals + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return copy;
}

bool Environment::same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() == b.size() && a == b) return true;
  try {
    const std::wstring wide_a = to_wide(a);
    const std::wstring wide_b = to_wide(b);
    // Ordinal comparison with the system's upper-case table, as the
    // environment functions compare names.
    return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                  static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
  } catch (...) {
    return false;
  }
}

}  // namespace orlamo::platform
