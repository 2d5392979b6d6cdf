/* The floor of any launcher: start the program with posix_spawn and wait for
   it, nothing else. Built static by bench/run_start_bench.sh and timed beside
   the launcher. */
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pid_t pid;
  if (posix_spawn(&pid, argv[1], 0, 0, argv + 1, environ) != 0) return 127;
  int status;
  if (waitpid(pid, &status, 0) < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
