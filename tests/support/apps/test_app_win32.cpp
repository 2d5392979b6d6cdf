// Stand-in for the launched application on Windows, a windowed program; its
// contract is in support/test_app.h. "open_fds" and the signal lists are
// always empty here (Windows has no descriptor list or signals), and the
// window modes use user32 windows: "transient" shows only a window owned by
// a hidden one. The process ends when it is terminated or its linger time is
// over.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/apps/hex_text.h"
#include "support/win32/wide_text.h"

namespace {

std::wstring env_or(const wchar_t* name, const wchar_t* fallback) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? value : fallback;
}

std::string read_whole(const wchar_t* path, bool& exists) {
  std::string bytes;
  FILE* in = _wfopen(path, L"rb");
  exists = in != nullptr;
  if (in == nullptr) return bytes;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  std::fclose(in);
  return bytes;
}

void write_report(int argc, wchar_t** argv) {
  const std::wstring report_path = env_or(L"ORLAMO_TEST_APP_REPORT", L"");
  if (report_path.empty()) return;
  nlohmann::json report;
  report["pid"] = static_cast<long>(GetCurrentProcessId());
  report["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) report["argv"].push_back(orlamo::test::from_wide(argv[i]));
  wchar_t cwd[MAX_PATH * 4];
  const DWORD cwd_length = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  report["cwd"] = orlamo::test::from_wide(std::wstring_view(cwd, cwd_length));
  report["env"] = nlohmann::json::object();
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::string text = orlamo::test::from_wide(entry);
      const auto equals = text.find('=', 1);
      // Any spelling: Windows names compare without regard to case.
      if (equals == std::string::npos || _strnicmp(text.c_str(), "TRESKAPP_", 9) != 0) continue;
      report["env"][text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  bool token_exists = false;
  std::string token_bytes;
  if (const wchar_t* token_file = _wgetenv(L"TRESKAPP_START_TOKEN_FILE")) {
    token_bytes = read_whole(token_file, token_exists);
  }
  report["token_file_exists"] = token_exists;
  report["open_fds"] = nlohmann::json::array();
  report["token_file_hex"] = orlamo::test::to_hex(token_bytes);
  // Windows has no signals to inherit.
  report["ignored_signals"] = nlohmann::json::array();
  report["blocked_signals"] = nlohmann::json::array();

  const std::string text = report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::wstring temp_path = report_path + L".part";
  if (FILE* out = _wfopen(temp_path.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    MoveFileExW(temp_path.c_str(), report_path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

HWND make_window(int x, HWND owner) {
  return CreateWindowExW(0, L"OrlamoTestApp", L"orlamo test app", WS_OVERLAPPEDWINDOW, x, 10, 200, 120,
                         owner, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Answers messages (so the process counts as idle for input) until the linger
// time is over.
void linger(bool pump) {
  const long linger_ms = std::wcstol(env_or(L"ORLAMO_TEST_APP_LINGER_MS", L"30000").c_str(), nullptr, 10);
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(linger_ms);
  for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
    if (!pump) {
      Sleep(static_cast<DWORD>(until - now));
      continue;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  write_report(argc, argv);

  const std::wstring mode = env_or(L"ORLAMO_TEST_APP_MODE", L"exit");
  if (mode == L"exit") return 0;
  if (mode.starts_with(L"exit:")) return _wtoi(mode.c_str() + 5);
  if (mode == L"sleep") {
    // Never reads its messages: WaitForInputIdle runs out.
    linger(false);
    return 0;
  }

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OrlamoTestApp";
  RegisterClassW(&window_class);
  if (mode == L"window" || mode.starts_with(L"window:")) {
    const long delay_ms = mode == L"window" ? 0 : std::wcstol(mode.c_str() + 7, nullptr, 10);
    const HWND window = make_window(10, nullptr);
    const ULONGLONG show_at = GetTickCount64() + static_cast<ULONGLONG>(delay_ms);
    // Idle for input from the start, shown only after the delay.
    while (GetTickCount64() < show_at) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
    // An explicit show: the start-up record's SW_HIDE applies only to a
    // first show that asks for the default.
    ShowWindow(window, SW_SHOW);
  } else if (mode == L"hidden") {
    make_window(10, nullptr);
  } else if (mode == L"transient") {
    const HWND owner = make_window(10, nullptr);
    ShowWindow(make_window(300, owner), SW_SHOW);
  } else {
    return 2;
  }
  linger(true);
  return 0;
}
