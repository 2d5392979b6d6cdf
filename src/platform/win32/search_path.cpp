#include "platform/search_path.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace orlamo::platform {

namespace {

// A drive-letter path ("C:\tools") or a UNC path ("\\server\share"); a
// relative entry or one like "C:tools" would depend on the current folder.
bool is_full_path(std::wstring_view entry) {
  if (entry.size() >= 3 && entry[1] == L':' && (entry[2] == L'\\' || entry[2] == L'/')) return true;
  return entry.size() >= 3 && (entry[0] == L'\\' || entry[0] == L'/') &&
         (entry[1] == L'\\' || entry[1] == L'/');
}

bool is_file(const std::filesystem::path& candidate) {
  const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring path_variable() {
  std::wstring value(1024, L'\0');
  for (;;) {
    const DWORD size =
        ::GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) return {};
    if (size < value.size()) {
      value.resize(size);
      return value;
    }
    value.resize(size);
  }
}

// The entries split at ";" outside double quotes, the quotes removed (an
// entry may be quoted to hold a ";").
std::vector<std::wstring> path_entries(std::wstring_view value) {
  std::vector<std::wstring> entries(1);
  bool quoted = false;
  for (const wchar_t c : value) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

}  // namespace

// Only programs proper: a bare name gets ".exe", and a batch file, which the
// system would hand to the command shell, is never chosen.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name) noexcept {
  try {
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
    std::wstring file = to_wide(name);
    const std::wstring lower = [&] {
      std::wstring copy = file;
      for (wchar_t& c : copy) c = static_cast<wchar_t>(::towlower(c));
      return copy;
    }();
    if (!lower.ends_with(L".exe")) file += L".exe";
    for (const std::wstring& entry : path_entries(path_variable())) {
      if (!is_full_path(entry)) continue;
      std::filesystem::path candidate = std::filesystem::path(entry) / file;
      if (is_file(candidate)) return candidate;
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace orlamo::platform
