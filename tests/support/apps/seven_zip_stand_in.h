// A stand-in for the 7-Zip console program, for tests of how the launcher
// runs it. It passes every call on to the real program named by
// ORLAMO_TEST_7Z_REAL (output and exit code), except as these variables ask:
//   ORLAMO_TEST_7Z_LISTING=refuse  "l" prints a command-line error and exits 7;
//   ORLAMO_TEST_7Z_WRITER=FILE     "x" starts a writer (this program again)
//                                  and, once it runs, writes 40 MB into the
//                                  "-o" folder and waits a minute; with
//                                  ORLAMO_TEST_7Z_THEN=wait it only waits,
//                                  with ORLAMO_TEST_7Z_THEN=exit it exits 0 at
//                                  once. The writer puts its process id in
//                                  FILE.pid, then every 20 ms creates the "-o"
//                                  folder again if it is gone and appends a
//                                  line to FILE and to a file in that folder,
//                                  for a minute unless killed.
#pragma once

#include <string>
#include <vector>

namespace orlamo::test {

// The stand-in's whole run; `args` are its arguments in UTF-8, args[0] its
// own path. Returns the exit status.
int seven_zip_stand_in(const std::vector<std::string>& args);

}  // namespace orlamo::test
