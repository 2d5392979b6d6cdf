#include "server/hashing_file_writer.h"

#include <string_view>
#include <system_error>

#include "platform/errors.h"

namespace orlamo {

namespace {

// Buffers in flight: enough to keep the receive going while a write waits
// for the disk, few enough to keep memory flat.
constexpr std::size_t kPieces = 8;
// Writeback is started for every step of this size, and the step kWritebackLag
// steps before it is waited for: the disk's queue stays deep while the dirty
// pages left for the final flush stay bounded.
constexpr std::uint64_t kWritebackStep = 8 * 1048576;
constexpr std::uint64_t kWritebackLag = 16;

}  // namespace

HashingFileWriter::HashingFileWriter(platform::File file) : file_(std::move(file)) {
  pieces_.resize(kPieces);
  for (Piece& piece : pieces_) piece.data = std::make_unique<char[]>(kBufferSize);
  try {
    writer_ = std::thread([this] { run(Stage::kWrite); });
    hasher_ = std::thread([this] { run(Stage::kHash); });
  } catch (const std::system_error& error) {
    stop_threads();
    throw RuntimeError(std::string("Download writer thread could not start: ") + error.what());
  }
}

HashingFileWriter::~HashingFileWriter() { stop_threads(); }

void HashingFileWriter::stop_threads() noexcept {
  {
    std::lock_guard lock(mutex_);
    // Whatever still waits is dropped: the caller gave up on the file.
    dropping_ = true;
  }
  work_ready_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
}

char* HashingFileWriter::buffer() {
  std::unique_lock lock(mutex_);
  // A buffer is free again once it has been written and hashed.
  room_ready_.wait(lock, [this] { return failure_ || filled_ - hashed_ < pieces_.size(); });
  if (failure_) std::rethrow_exception(failure_);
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
  work_ready_.notify_all();
}

std::string HashingFileWriter::finish() {
  {
    std::unique_lock lock(mutex_);
    room_ready_.wait(lock, [this] { return failure_ || hashed_ == filled_; });
    if (failure_) std::rethrow_exception(failure_);
    closing_ = true;
  }
  work_ready_.notify_all();
  writer_.join();
  hasher_.join();
  // The file is about to become the installed executable: make it durable first.
  file_.sync();
  file_.close();
  return digest_.hex_digest();
}

void HashingFileWriter::run(Stage stage) noexcept {
  // Each piece is written first and hashed after, as the bytes of one read;
  // the hash of one piece runs while the next is written or waits for the disk.
  std::size_t& done = stage == Stage::kWrite ? written_ : hashed_;
  const std::size_t& ready = stage == Stage::kWrite ? filled_ : written_;
  for (;;) {
    const Piece* piece = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return dropping_ || failure_ || done < ready || closing_; });
      if (dropping_ || failure_ || done == ready) return;
      piece = &pieces_[done % pieces_.size()];
    }
    try {
      if (stage == Stage::kWrite) {
        write_piece(*piece);
      } else {
        digest_.update(std::string_view(piece->data.get(), piece->size));
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      room_ready_.notify_all();
      work_ready_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++done;
    }
    work_ready_.notify_all();
    room_ready_.notify_all();
  }
}

void HashingFileWriter::write_piece(const Piece& piece) {
  file_.write_all(std::string_view(piece.data.get(), piece.size));
  offset_ += piece.size;
  while (offset_ - writeback_start_ >= kWritebackStep) {
    file_.start_writeback(writeback_start_, kWritebackStep);
    if (writeback_start_ >= kWritebackLag * kWritebackStep) {
      file_.finish_writeback(writeback_start_ - kWritebackLag * kWritebackStep, kWritebackStep);
    }
    writeback_start_ += kWritebackStep;
  }
}

}  // namespace orlamo
