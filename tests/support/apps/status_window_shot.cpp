// Shows the status window during a download on the display in DISPLAY and
// saves a picture of it: status_window_shot OUT.png. Exit 0 when saved.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ui/status_window.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  orlamo::StatusWindow window(true);
  if (!window.enabled()) {
    std::fprintf(stderr, "no window: is DISPLAY set and Tk installed?\n");
    return 1;
  }
  // A few refreshes, so that the window is mapped and fully drawn.
  for (int i = 0; i < 5; ++i) {
    window.set_download_progress(524288, 1048576);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string id = window.eval_for_test("wm frame .");
  std::string import = "import";
  std::string option = "-window";
  char* args[] = {import.data(), option.data(), id.data(), argv[1], nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "import", nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "cannot run import (ImageMagick)\n");
    return 1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  window.close();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
