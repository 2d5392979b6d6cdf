#include <stdlib.h>
#include <windows.h>

#include "support/scoped_env.h"
#include "support/win32/wide_text.h"

namespace orlamo::test {

// Both copies: the C runtime's (where an empty value means removal) and the
// process environment block, which can hold an empty value.
void set_process_env(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = to_wide(name);
  const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace orlamo::test
