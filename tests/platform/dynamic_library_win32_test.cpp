/*
 * Exercises the loading of a library from a list of candidates: the first that loads wins, and if
 * none does, the error names each one tried. It also shows that a bare file name is not resolved
 * through the current folder.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

#include "platform/dynamic_library.h"
#include "platform/utf8_path.h"
#include "platform/win32/windows_error.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

TEST(DynamicLibraryWin32Test, LoadsTheFirstThatLoadsAndNamesEveryFailure) {
  test::TempDir dir;
  const std::string missing = path_to_utf8(dir / "tcl86.dll");
  const std::string names[] = {missing, "no-such-library.dll", "kernel32.dll"};
  const DynamicLibrary library = DynamicLibrary::open_first(names);
  EXPECT_EQ(library.name(), "kernel32.dll");
  // decltype takes the exact function type from the Windows header, calling convention included,
  // so the resolved pointer can be called directly.
  decltype(&::GetCurrentProcessId) get_pid = nullptr;
  library.resolve("GetCurrentProcessId", get_pid);
  EXPECT_EQ(get_pid(), ::GetCurrentProcessId());
  EXPECT_THROW(library.symbol("NoSuchFunction"), std::runtime_error);

  try {
    // The span covers only the first two names and leaves out kernel32.dll, so each candidate
    // fails.
    DynamicLibrary::open_first(std::span(names, 2));
    ADD_FAILURE() << "loaded a missing library";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_NE(text.find("no-such-library.dll"), std::string::npos) << text;
  }
}

TEST(DynamicLibraryWin32Test, ABareNameIsNotLookedUpInTheCurrentFolder) {
  test::TempDir dir;
  // Not a real library: a loader that looked here would report a bad image
  // instead of a missing module.
  test::write_file(dir / "planted.dll", "MZ not a library");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string names[] = {"planted.dll"};
  std::string text;
  try {
    DynamicLibrary::open_first(names);
  } catch (const std::runtime_error& error) {
    text = error.what();
  }
  // The current folder belongs to the whole process. It is put back before the check and before
  // dir is destroyed, as Windows does not remove a folder that is in use as the current one.
  std::filesystem::current_path(before);
  EXPECT_EQ(text, "cannot load any of the libraries tried: planted.dll: " +
                      windows_error_text(ERROR_MOD_NOT_FOUND));
}

}  // namespace
}  // namespace orlamo::platform
