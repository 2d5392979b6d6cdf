// The 7-Zip program's job outlives no launcher: killed while 7-Zip runs, the
// launcher takes the whole tree with it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "start/seven_zip_program.h"
#include "support/child_process.h"

namespace orlamo::test {
namespace {

TEST_F(SevenZipProgramTest, AKilledLauncherTakesTheProgramsTreeWithIt) {
  // Below the folder limit: the writer, and then the stand-in, run until the
  // launcher ends.
  const WriterRun prepared = prepare_writer_run("64");
  const auto launcher = box_.start(server_args(prepared.args), prepared.env);
  for (int i = 0; i < 1000 && !writer_pid(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  LauncherSandbox::end_process_group(launcher);

  const std::optional<long> writer = writer_pid();
  ASSERT_TRUE(writer) << "the writer never started";
  EXPECT_TRUE(ended_within(*writer, std::chrono::seconds(5))) << "the writer outlived the launcher";
  if (!ended_within(*writer, std::chrono::milliseconds(0))) end_process(*writer);
}

}  // namespace
}  // namespace orlamo::test
