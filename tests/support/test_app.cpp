/*
 * Locates the built test application, prepares the environment for a run of it and reads back the
 * JSON report it leaves. A test starts the program with test_app_environment(), then calls
 * wait_for_test_app_report(), which repeats read_test_app_report() until the file opens;
 * stop_and_wait() ends the run. The report path links the two sides, so both calls must be given
 * the same one.
 */
#include "support/test_app.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/utf8_path.h"
#include "platform/window_probe.h"
#include "support/child_process.h"

namespace orlamo::test {

namespace {

// Turns each pair of digits into one byte, so "0a41" gives a line feed and 'A'; empty text gives
// an empty string.
std::string from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("test app report: odd hex length");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

std::filesystem::path test_app_path() { return ORLAMO_TEST_APP_PATH; }

platform::Environment test_app_environment(const std::filesystem::path& report,
                                           const std::string& mode) {
  platform::Environment env = platform::Environment::current();
  env.set("ORLAMO_TEST_APP_REPORT", platform::path_to_utf8(report));
  env.set("ORLAMO_TEST_APP_MODE", mode);
  return env;
}

bool visible_window_within(long pid, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The body runs before the clock is checked, so even `ms` = 0 probes once.
  do {
    if (platform::has_visible_unowned_window(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::optional<TestAppReport> read_test_app_report(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Missing fields and wrong types reach the same handler as bad syntax, because at(), get() and
  // parse() throw from one exception base.
  try {
    const auto json = nlohmann::json::parse(text);
    TestAppReport report;
    report.pid = json.at("pid").get<long>();
    report.argv = json.at("argv").get<std::vector<std::string>>();
    report.cwd = json.at("cwd").get<std::string>();
    report.env = json.at("env").get<std::map<std::string, std::string>>();
    report.token_file_exists = json.at("token_file_exists").get<bool>();
    report.token_file_content = from_hex(json.at("token_file_hex").get<std::string>());
    report.open_fds = json.at("open_fds").get<std::vector<int>>();
    report.ignored_signals = json.at("ignored_signals").get<std::vector<int>>();
    report.blocked_signals = json.at("blocked_signals").get<std::vector<int>>();
    return report;
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("test app report " + path.string() + ": " + error.what());
  }
}

TestAppReport wait_for_test_app_report(const std::filesystem::path& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // A malformed report throws from here at once instead of being retried; only an absent file
    // keeps the loop going.
    if (auto report = read_test_app_report(path)) return *report;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("test app wrote no report to " + path.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void stop_and_wait(platform::Process& process) noexcept {
  // poll() comes first, so that a child already seen to have ended is not signalled by its id.
  if (!process.poll()) end_process(process.pid());
  process.wait();
}

}  // namespace orlamo::test
