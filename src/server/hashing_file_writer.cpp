#include "server/hashing_file_writer.h"

#include <string_view>
#include <system_error>

#include "platform/errors.h"

namespace orlamo {

namespace {

// Buffers in flight: enough to keep the receive going while a write waits
// for the disk, few enough to keep memory flat.
constexpr std::size_t kPieces = 4;
// Writeback is started for every step of this size and the step before it is
// waited for, so that at most two steps of dirty pages wait for the final flush.
constexpr std::uint64_t kWritebackStep = 8 * 1048576;

}  // namespace

HashingFileWriter::HashingFileWriter(platform::File file) : file_(std::move(file)) {
  pieces_.resize(kPieces);
  for (Piece& piece : pieces_) piece.data = std::make_unique<char[]>(kBufferSize);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    throw RuntimeError(std::string("Download writer thread could not start: ") + error.what());
  }
}

HashingFileWriter::~HashingFileWriter() {
  {
    std::lock_guard lock(mutex_);
    // Whatever still waits is dropped: the caller gave up on the file.
    dropping_ = true;
  }
  work_ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HashingFileWriter::rethrow_failure_locked() {
  if (failure_) std::rethrow_exception(failure_);
}

char* HashingFileWriter::buffer() {
  std::unique_lock lock(mutex_);
  room_ready_.wait(lock, [this] { return failure_ || filled_ - written_ < pieces_.size(); });
  rethrow_failure_locked();
  taken_ = true;
  return pieces_[filled_ % pieces_.size()].data.get();
}

void HashingFileWriter::commit(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (!taken_) return;
    pieces_[filled_ % pieces_.size()].size = size;
    ++filled_;
    taken_ = false;
  }
  work_ready_.notify_one();
}

std::string HashingFileWriter::finish() {
  {
    std::unique_lock lock(mutex_);
    room_ready_.wait(lock, [this] { return failure_ || written_ == filled_; });
    rethrow_failure_locked();
    closing_ = true;
  }
  work_ready_.notify_all();
  thread_.join();
  // The file is about to become the installed executable: make it durable first.
  file_.sync();
  file_.close();
  return digest_.hex_digest();
}

void HashingFileWriter::run() noexcept {
  for (;;) {
    const Piece* piece = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return dropping_ || closing_ || written_ < filled_; });
      if (dropping_ || written_ == filled_) return;
      piece = &pieces_[written_ % pieces_.size()];
    }
    try {
      write_piece(*piece);
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      room_ready_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++written_;
    }
    room_ready_.notify_all();
  }
}

void HashingFileWriter::write_piece(const Piece& piece) {
  const std::string_view bytes(piece.data.get(), piece.size);
  file_.write_all(bytes);
  digest_.update(bytes);
  offset_ += piece.size;
  while (offset_ - writeback_start_ >= kWritebackStep) {
    file_.start_writeback(writeback_start_, kWritebackStep);
    if (writeback_start_ >= kWritebackStep) {
      file_.finish_writeback(writeback_start_ - kWritebackStep, kWritebackStep);
    }
    writeback_start_ += kWritebackStep;
  }
}

}  // namespace orlamo
