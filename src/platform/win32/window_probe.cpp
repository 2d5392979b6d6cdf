// The window test over the top-level windows that EnumWindows lists.
#include "platform/window_probe.h"

#include <windows.h>

namespace orlamo::platform {

namespace {

struct Search {
  DWORD pid;
  bool found;
};

BOOL CALLBACK enum_proc(HWND hwnd, LPARAM lparam) noexcept {
  auto& search = *reinterpret_cast<Search*>(lparam);
  if (!::IsWindowVisible(hwnd)) return TRUE;
  // Dialogs and tool windows have an owner: not the main window.
  if (::GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
  DWORD window_pid = 0;
  ::GetWindowThreadProcessId(hwnd, &window_pid);
  if (window_pid != search.pid) return TRUE;
  search.found = true;
  return FALSE;
}

}  // namespace

bool has_visible_unowned_window(long pid) noexcept {
  Search search{static_cast<DWORD>(pid), false};
  ::EnumWindows(&enum_proc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace orlamo::platform
