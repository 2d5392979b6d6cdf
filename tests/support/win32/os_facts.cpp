/*
 * Supplies the Windows forms of system error facts and text output for tests to compare against,
 * and detects Wine.
 */
#include "support/os_facts.h"

#include <windows.h>

namespace orlamo::test {

int refused_connection_errno() { return 10061; }

std::string refused_connection_message() { return "[WinError 10061] Connection refused"; }

std::string os_error_prefix(const OSError& error) {
  return "[WinError " + (error.winerror() ? std::to_string(*error.winerror()) : std::string("?")) + "] ";
}

// Drops a CR just before an LF and keeps the others: CR CR LF becomes CR LF.
std::string from_text_mode(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Wine's ntdll exports wine_get_version; the one in Windows does not.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace orlamo::test
