#include "server/hashing_file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "records/files.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

using test::TempDir;

// Hands `content` over in pieces of `piece` bytes.
void feed(HashingFileWriter& writer, const std::string& content, std::size_t piece) {
  for (std::size_t at = 0; at < content.size(); at += piece) {
    const std::size_t size = std::min(piece, content.size() - at);
    std::memcpy(writer.buffer(), content.data() + at, size);
    writer.commit(size);
  }
}

TEST(HashingFileWriter, WritesAndHashesEveryPieceInOrder) {
  // More pieces than buffers, across several writeback steps.
  std::string content;
  for (int i = 0; content.size() < 21 * 1048576; ++i)
    content += "piece " + std::to_string(i) + "\n";
  TempDir dir;
  const auto path = dir / "out";
  HashingFileWriter writer(*platform::File::create_new_private(path));
  feed(writer, content, HashingFileWriter::kBufferSize - 3);
  EXPECT_EQ(writer.finish(), file_sha256(path));
  EXPECT_TRUE(test::read_file(path) == content);
}

TEST(HashingFileWriter, FailedWriteReachesTheCaller) {
  // Every write to /dev/full fails with ENOSPC, as on a full disk.
  HashingFileWriter writer(platform::File::open_for_append("/dev/full"));
  try {
    feed(writer, std::string(8 * HashingFileWriter::kBufferSize, 'x'),
         HashingFileWriter::kBufferSize);
    writer.finish();
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value(), ENOSPC);
  }
}

TEST(HashingFileWriter, DroppingTheWriterMidwayEndsItsThread) {
  TempDir dir;
  HashingFileWriter writer(*platform::File::create_new_private(dir / "out"));
  feed(writer, std::string(3 * HashingFileWriter::kBufferSize, 'y'),
       HashingFileWriter::kBufferSize);
  // The destructor returns without finish(): nothing hangs or leaks.
}

}  // namespace
}  // namespace orlamo
