// Process entry on Windows: a windowed program whose command line arrives as
// UTF-16 (wmain), with standard streams that may be missing.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "start/process_entry.h"

namespace {

// A windowed program started without a console or redirection has no
// standard streams; writes to them would fail or reach a reused handle, so
// they are bound to the null device. Inherited streams stay as they are.
void bind_missing_stream(DWORD id, FILE* stream, const wchar_t* mode) {
  const HANDLE current = ::GetStdHandle(id);
  if (current != nullptr && current != INVALID_HANDLE_VALUE) return;
  if (::_wfreopen(L"NUL", mode, stream) == nullptr) return;
  ::SetStdHandle(id, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bind_missing_stream(STD_INPUT_HANDLE, stdin, L"r");
  bind_missing_stream(STD_OUTPUT_HANDLE, stdout, L"w");
  bind_missing_stream(STD_ERROR_HANDLE, stderr, L"w");
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(orlamo::platform::to_utf8(argv[i]));
  return orlamo::run_process(std::move(args));
}
