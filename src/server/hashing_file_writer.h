// Writes a stream into a file and hashes it on threads of their own, so that
// the caller's thread only receives: the receive, the write (and its wait for
// the disk) and the digest then run side by side instead of one after the
// other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "records/sha256.h"

namespace orlamo {

// Owns the file from construction on. One thread (the caller's) fills buffers
// and hands them over; one thread of the writer's writes each to the file and
// another then adds it to the SHA-256, in the order handed over. Dirty pages
// are sent to disk while the stream goes on, so that the final flush is short.
class HashingFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 1048576;

  // Starts the writer's threads. Throws RuntimeError when the digest or a
  // thread cannot be set up.
  explicit HashingFileWriter(platform::File file);
  // Stops the threads; what was not yet written is dropped. The file is closed.
  ~HashingFileWriter();
  HashingFileWriter(const HashingFileWriter&) = delete;
  HashingFileWriter& operator=(const HashingFileWriter&) = delete;

  // A free buffer of kBufferSize bytes, waiting while every buffer is still
  // being written. Throws the writer's first failure (OSError of a write).
  char* buffer();
  // Hands the first `size` bytes of the buffer from buffer() over.
  void commit(std::size_t size);
  // Waits until everything is written and hashed, forces the file to disk,
  // closes it and returns the digest as 64 lower-case hex digits. Throws the
  // first failure of a write, the flush or the close.
  std::string finish();

 private:
  struct Piece {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  enum class Stage { kWrite, kHash };
  void run(Stage stage) noexcept;
  void write_piece(const Piece& piece);
  void stop_threads() noexcept;

  platform::File file_;
  Sha256 digest_;
  std::vector<Piece> pieces_;
  // Ring positions, hashed_ <= written_ <= filled_: pieces [written_, filled_)
  // wait to be written, [hashed_, written_) to be hashed; `taken_` says the
  // caller holds pieces_[filled_ % size].
  std::size_t filled_ = 0;
  std::size_t written_ = 0;
  std::size_t hashed_ = 0;
  bool taken_ = false;
  bool closing_ = false;   // finish(): end once everything is written
  bool dropping_ = false;  // destruction: end now
  std::exception_ptr failure_;
  std::uint64_t offset_ = 0;
  std::uint64_t writeback_start_ = 0;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable room_ready_;
  std::thread writer_;
  std::thread hasher_;
};

}  // namespace orlamo
