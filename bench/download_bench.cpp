// Streams one URL through download_file_with_hash into a folder and prints
// "bytes=N sha256=HEX seconds=S mib_per_s=R"; the downloaded file is removed.
// Used by bench/run_download_bench.sh, which compares it with curl + sha256sum.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "log/log.h"
#include "server/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL TARGET_DIR\n", argv[0]);
    return 2;
  }
  orlamo::Logger logger("orlamo.bench");  // no outputs: entries are dropped
  constexpr std::int64_t kLimit = std::int64_t{4} << 30;
  try {
    const auto started = std::chrono::steady_clock::now();
    const auto result = orlamo::download_file_with_hash(argv[1], 12, kLimit, argv[2], logger);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::filesystem::remove(result.tmp_path);
    std::printf("bytes=%lld sha256=%s seconds=%.3f mib_per_s=%.1f\n",
                static_cast<long long>(result.size), result.sha256.c_str(), seconds,
                static_cast<double>(result.size) / 1048576.0 / seconds);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    return 1;
  }
}
