// The status window's toolkit reads Tcl code only from its own folders. Tcl
// files planted where Tcl's default searches look (lib under the current
// folder or under the application folder's parent, the folders named by
// TCLLIBPATH, the module path variables, TCL_LIBRARY and TK_LIBRARY) never
// run, and the window still appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "support/desktop_user.h"
#include "support/launcher_run.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/xvfb.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

// One of each kind of file that Tcl's searches run from a folder: package
// indexes in its subfolders, an autoload index (whose version 2.0 form is
// evaluated as a whole), a Tk module newer than the real Tk, straight and
// under a module root, and the script libraries of Tcl and Tk. Each writes
// "<its own path>.ran" when it runs.
void plant_tcl_files(const fs::path& folder) {
  for (const std::string name : {"x/pkgIndex.tcl", "tclIndex", "Tk-8.6.99.tm",
                                 "tcl8/8.6/Tk-8.6.99.tm", "tk8.6/tk.tcl", "init.tcl", "tk.tcl"}) {
    const fs::path file = folder / name;
    fs::create_directories(file.parent_path());
    const std::string header = name == "tclIndex" ? "# Tcl autoload index file, version 2.0\n" : "";
    write_file(file, header + "close [open {" + platform::path_to_utf8(file) + ".ran} w]\n");
  }
}

std::vector<std::string> planted_files_that_ran(const fs::path& root) {
  std::vector<std::string> ran;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".ran") ran.push_back(entry.path().string());
  }
  return ran;
}

TEST(ToolkitSearch, PlantedTclFilesNeverRunAndTheWindowAppears) {
  process_display().export_to_environment();
  enum class Place { kCurrentFolder, kAppFolderParent, kVariable };
  struct Case {
    std::string name;  // for kVariable: the variable that names the planted folder
    Place place;
  };
  const std::vector<Case> cases{
      {"lib in the current folder", Place::kCurrentFolder},  // Tcl's lib without an executable name
      {"lib in the application folder's parent", Place::kAppFolderParent},  // with one
      {"TCLLIBPATH", Place::kVariable},
      {"TCL8_6_TM_PATH", Place::kVariable},
      {"TCL8.6_TM_PATH", Place::kVariable},
      {"TCL_LIBRARY", Place::kVariable},
      {"TK_LIBRARY", Place::kVariable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherSandbox box;
    box.install_test_app();
    const fs::path current = box.root() / "current";
    fs::create_directories(current);
    box.set_working_dir(current);
    std::map<std::string, std::string> env{{"ORLAMO_TEST_APP_MODE", "window:1500"},
                                           {"ORLAMO_TEST_APP_LINGER_MS", "500"}};
    switch (c.place) {
      case Place::kCurrentFolder:
        plant_tcl_files(current / "lib");
        break;
      case Place::kAppFolderParent:
        plant_tcl_files(box.app_dir().parent_path() / "lib");
        break;
      case Place::kVariable:
        plant_tcl_files(box.root() / "planted");
        env[c.name] = platform::path_to_utf8(box.root() / "planted");
        break;
    }

    const pid_t pid = box.start({"--skip-update"}, env);
    // The launcher waits for the application's window (1.5 s) with its own shown.
    const bool window_shown = visible_window_within(pid, 10000);
    const StartRun run = box.finish(pid);
    EXPECT_TRUE(window_shown);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(planted_files_that_ran(box.root()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orlamo::test
