#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/errors.h"
#include "platform/utf8_path.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {
namespace {

// The C++ library writes a system code's text in the one-byte code page, and
// for a text with inserts (as 193 has) only "Unknown error code": every such
// text reaches the launcher as the system's own, in UTF-8, with the path as
// given.
TEST(SystemCodesWin32Test, SystemErrorsCarryTheSystemsOwnTextInUtf8) {
  const std::string path = "C:\\Иван\\7zr.exe";
  const std::error_code code(ERROR_BAD_EXE_FORMAT, std::system_category());
  const std::string text = windows_error_text(ERROR_BAD_EXE_FORMAT);
  ASSERT_NE(text.find("%1"), std::string::npos) << text;

  const OSError error = OSError::from_error_code(code, path);
  EXPECT_EQ(error.message(), "[WinError 193] " + text + ": '" + path + "'");
  EXPECT_EQ(error.winerror(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(error.errno_value(), ENOEXEC);

  ErrorPtr captured;
  try {
    throw std::filesystem::filesystem_error("cannot start process", path_from_utf8(path), code);
  } catch (...) {
    captured = capture_current_error();
  }
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(captured->kind(), "filesystem_error");
  EXPECT_EQ(captured->message(),
            "filesystem error: cannot start process: " + text + " [" + path + "]");
}

}  // namespace
}  // namespace orlamo::platform
