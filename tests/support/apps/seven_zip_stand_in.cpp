/*
 * Chooses one of four behaviours from the environment and the command word, and forwards whatever
 * matches none of the special cases. In the writer case the same executable runs as two processes:
 * the extracting one starts a copy of itself with the writer role set, then polls for the pid file
 * that the copy publishes. Both sides derive that file's name from the same beat path, so the
 * suffix must stay equal in both functions.
 */
#include "support/apps/seven_zip_stand_in.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/captured_run.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/this_process.h"
#include "platform/utf8_path.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr auto kLifetime = std::chrono::minutes(1);

std::string env(const char* name) { return platform::get_env(name).value_or(""); }

// The folder of the "-o" argument.
fs::path output_folder(const std::vector<std::string>& args) {
  // The folder is joined to the switch: "-o/tmp/out" yields "/tmp/out". Without such an argument
  // the path is empty.
  for (const std::string& arg : args) {
    if (arg.starts_with("-o")) return platform::path_from_utf8(arg.substr(2));
  }
  return {};
}

void append_line(const fs::path& file) { std::ofstream(file, std::ios::app) << "x\n"; }

int write_until_killed(const fs::path& folder, const fs::path& beat) {
  append_line(beat);
  fs::path pid_file = beat;
  pid_file += ".pid";
  fs::path temp = pid_file;
  temp += ".tmp";
  // The temporary stream closes at the end of this statement, so the id is fully written before
  // the rename makes it visible to pollers.
  std::ofstream(temp) << platform::current_process_id();
  fs::rename(temp, pid_file);
  for (const auto until = steady_clock::now() + kLifetime; steady_clock::now() < until;) {
    std::error_code ignored;
    // The folder may be vanishing at this moment; a failure is ignored and the next round tries
    // again.
    fs::create_directories(folder, ignored);
    append_line(folder / "late.txt");
    append_line(beat);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

int extract_with_writer(const std::vector<std::string>& args, const std::string& beat) {
  const fs::path folder = output_folder(args);
  platform::Environment writer_env = platform::Environment::current();
  // Without the role, the copy would take the folder for a command and pass it on to the real
  // program.
  writer_env.set("ORLAMO_TEST_7Z_ROLE", "writer");
  platform::Process::start({platform::path_to_utf8(platform::current_executable_path()),
                            platform::path_to_utf8(folder), beat},
                           {}, writer_env);
  // Goes on only once the writer runs.
  fs::path pid_file = platform::path_from_utf8(beat);
  pid_file += ".pid";
  for (const auto until = steady_clock::now() + std::chrono::seconds(10);
       !fs::exists(pid_file) && steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string then = env("ORLAMO_TEST_7Z_THEN");
  if (then == "exit") return 0;
  // Any other value, unset included, writes the big file before waiting.
  if (then != "wait") {
    std::ofstream(folder / "big.bin", std::ios::binary) << std::string(40'000'000, '\0');
  }
  std::this_thread::sleep_for(kLifetime);
  return 0;
}

int pass_on(const std::vector<std::string>& args) {
  std::vector<std::string> real_args = args;
  real_args.front() = env("ORLAMO_TEST_7Z_REAL");
  const platform::CapturedRunResult result = platform::run_captured(
      platform::path_from_utf8(real_args.front()), real_args, fs::current_path(), kLifetime);
  // Output appears only after the real program has ended, since it is captured first.
  std::fwrite(result.output.data(), 1, result.output.size(), stdout);
  return result.exit_code;
}

}  // namespace

int seven_zip_stand_in(const std::vector<std::string>& args) {
  if (env("ORLAMO_TEST_7Z_ROLE") == "writer" && args.size() == 3) {
    return write_until_killed(platform::path_from_utf8(args[1]), platform::path_from_utf8(args[2]));
  }
  const std::string command = args.size() > 1 ? args[1] : "";
  if (command == "l" && env("ORLAMO_TEST_7Z_LISTING") == "refuse") {
    std::printf("Command Line Error:\nUnsupported command:\nl\n");
    return 7;
  }
  if (command == "x" && !env("ORLAMO_TEST_7Z_WRITER").empty()) {
    return extract_with_writer(args, env("ORLAMO_TEST_7Z_WRITER"));
  }
  return pass_on(args);
}

}  // namespace orlamo::test
