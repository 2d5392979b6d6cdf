// The status lines the update step shows, read from a real status window
// under Xvfb while the step downloads over two candidates.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/status_window.h"
#include "support/desktop_user.h"
#include "support/log_capture.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xvfb.h"
#include "update/update_step.h"

namespace orlamo {
namespace {

using test::ScriptedResponse;

// Every (status, detail) pair the window showed, one per set_status call:
// the detail is written after the status line.
constexpr const char* kRecordStatusLines =
    "set ::seen {}\n"
    "trace add variable ::orlamo_detail write "
    "{apply {{args} {lappend ::seen [list $::orlamo_status $::orlamo_detail]}}}";

TEST(UpdateStepWindow, StatusLinesFollowTheDownloadAttempts) {
  test::XvfbDisplay display;
  display.export_to_environment();
  test::TempDir dir;
  test::write_file(dir / "release.bin", "new build\n");
  const test::ReleaseFile release = test::describe_release(dir / "release.bin");
  test::TestUpdateServer server;
  server.expect("GET", "/api/client/bootstrap/latest",
                ScriptedResponse::text(test::release_metadata(release, "/r.exe", "exe", "2.0").dump()));
  server.expect("GET", "/r.exe", ScriptedResponse::status_only(503));
  ScriptedResponse file;
  file.body_file = release.path;
  server.expect("GET", "/api/client/bootstrap/download", file);

  StatusWindow ui(true);
  ASSERT_TRUE(ui.enabled());
  ui.eval_for_test(kRecordStatusLines);
  test::CapturingLogger log;
  LauncherConfig cfg{};
  cfg.server_base_url = server.base_url();
  cfg.metadata_path = "/api/client/bootstrap/latest";
  cfg.timeout_sec = 5;
  cfg.max_download_bytes = 1 << 20;
  {
    // The executable is missing, so the update is required: Yes goes ahead.
    test::MessageBoxAnswerer yes("Return");
    update_if_needed(cfg, {.app_dir = dir.path(),
                           .target_exe = dir / "Tresk.exe",
                           .state_path = dir / "start_state.json",
                           .version_path = dir / "Tresk.version",
                           .logger = log.logger(),
                           .ui = &ui});
    EXPECT_EQ(yes.title(), "Требуется обновление");
  }

  // One entry per run of equal status lines (progress calls repeat theirs).
  std::vector<std::pair<std::string, std::string>> shown;
  const std::string count = ui.eval_for_test("llength $::seen");
  for (int i = 0; i < std::stoi(count); ++i) {
    const std::string index = std::to_string(i);
    std::string status = ui.eval_for_test("lindex $::seen " + index + " 0");
    std::string detail = ui.eval_for_test("lindex $::seen " + index + " 1");
    if (shown.empty() || shown.back().first != status) {
      shown.emplace_back(std::move(status), std::move(detail));
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Установка соединения...", ""},
      {"Проверка последней версии...", ""},
      {"Подготовка к загрузке обновления...", ""},
      {"Загрузка обновления...", "Подключение к серверу..."},
      {"Проблема со связью...",
       "Пробуем снова. Если ошибка повторяется, проверьте интернет и перезапустите лаунчер."},
      {"Загрузка обновления...", "Подключение к серверу..."},
      {"Установка обновления...", ""},
      {"Обновление завершено", "Запуск приложения..."},
  };
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(ui.eval_for_test(".frame.progress cget -value"), "100");
  ui.close();
}

}  // namespace
}  // namespace orlamo
