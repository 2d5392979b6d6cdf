// The update question answered in the status window under Xvfb, as a person
// would: a declined optional update starts the local executable, a declined
// required update ends the run with 6 after its error box.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "start/end_to_end.h"
#include "support/desktop_user.h"
#include "support/xvfb.h"

namespace orlamo::test {
namespace {

class UpdateQuestionWindowTest : public EndToEndTest {
 protected:
  // The display is a member, so it is already constructed when this body runs, and the launcher
  // started later inherits its address from the environment.
  UpdateQuestionWindowTest() { display_.export_to_environment(); }

  // The launcher with its window, in the background while the test answers.
  std::future<StartRun> start_with_window() {
    // An older executable and version 1.0 give the launcher something to update from. The caller
    // must have served the metadata before this starts the run.
    install_older_app();
    write_text_file_atomic(box_.version_path(), "1.0\n");
    // box_.run returns only when the launcher has ended, and the launcher waits for an answer, so
    // the two need separate threads.
    return std::async(std::launch::async, [this] {
      return box_.run({"--server-base-url", server_.base_url(), "--allow-http"});
    });
  }

  XvfbDisplay display_;
};

TEST_F(UpdateQuestionWindowTest, DeclinedOptionalUpdateStartsTheLocalExecutable) {
  serve_metadata(exe_metadata());
  std::future<StartRun> run = start_with_window();
  // Escape stands for "no"; the title checked next tells the optional question from the required
  // one.
  MessageBoxAnswerer no("Escape");
  EXPECT_EQ(no.title(), "Доступно обновление");
  const StartRun result = run.get();
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  const JsonObject state = box_.state();
  // Compares the whole list of keys, so an error field written for a mere skip would fail here.
  EXPECT_EQ(json_keys(state),
            (std::vector<std::string>{"last_check_utc", "current_version", "current_sha256", "required_update",
                                      "minimum_supported_version", "last_result"}));
  EXPECT_EQ(state["last_result"], "optional_update_skipped");
  // The version file must keep the old number, since nothing was installed.
  EXPECT_EQ(box_.version_text(), "1.0\n");
  EXPECT_TRUE(box_.app_report());
}

TEST_F(UpdateQuestionWindowTest, DeclinedRequiredUpdateEndsWithSix) {
  JsonObject metadata = exe_metadata();
  metadata["release"]["required_update"] = true;
  serve_metadata(metadata);
  std::future<StartRun> run = start_with_window();
  MessageBoxAnswerer no("Escape");
  EXPECT_EQ(no.title(), "Требуется обновление");
  // A second box follows the declined question. It has to be closed too, or the launcher would not
  // exit and get() below would keep waiting.
  MessageBoxAnswerer fatal_box("Return");
  EXPECT_TRUE(fatal_box.title());
  const StartRun result = run.get();
  EXPECT_EQ(result.exit_code, 6) << result.stderr_text;
  const JsonObject state = box_.state();
  // The same keys as after a declined optional update, followed by the two error fields.
  EXPECT_EQ(json_keys(state),
            (std::vector<std::string>{"last_check_utc", "current_version", "current_sha256", "required_update",
                                      "minimum_supported_version", "last_result", "last_error",
                                      "last_error_type"}));
  EXPECT_EQ(state["required_update"], true);
  EXPECT_EQ(state["last_result"], "required_update_declined");
  EXPECT_EQ(state["last_error"], "Доступна новая версия ПО. Необходимо обновление.");
  EXPECT_EQ(state["last_error_type"], "MandatoryUpdateError");
  EXPECT_FALSE(box_.app_report());
  // The question comes before the download, so declining must leave the file unrequested.
  EXPECT_TRUE(server_.requests_for(kExePath).empty());
}

}  // namespace
}  // namespace orlamo::test
