// wmain: the arguments arrive as UTF-16, whatever the code page.
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "support/apps/seven_zip_stand_in.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(orlamo::platform::to_utf8(argv[i]));
  return orlamo::test::seven_zip_stand_in(args);
}
