// Plain file primitives for atomic record writes and streamed reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orlamo::platform {

// An open file descriptor, closed when the object goes away. Every failing
// operation throws OSError carrying errno and the path.
class File {
 public:
  // Opens an existing file for reading bytes.
  static File open_for_reading(const std::filesystem::path& path);
  // Opens an existing regular file (links followed) for reading bytes without
  // ever waiting: a FIFO, a pipe, a device, a socket or a folder is refused
  // with OSError before anything is read from it.
  static File open_regular_for_reading(const std::filesystem::path& path);
  // Creates `path` new and exclusively, for writing, readable and writable by
  // its owner only. nullopt when something already exists under that name.
  static std::optional<File> create_new_private(const std::filesystem::path& path);
  // Opens `path` for appending, creating it empty when it is missing. Every
  // write goes to the end of the file, also when another process appends.
  static File open_for_append(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes silently; call close() to learn about a failing close.
  ~File();

  // Up to `size` bytes into `buffer`; 0 only at the end of the file.
  std::size_t read_some(char* buffer, std::size_t size);
  // Writes every byte of `data`, retrying short writes.
  void write_all(std::string_view data);
  // The file's current size in bytes.
  std::uint64_t size() const;
  // Forces the written content to stable storage.
  void sync();
  // Starts writing the range's dirty pages to disk and returns without waiting,
  // so that a later sync() has little left to do. Only a hint: durability
  // still needs sync(). Does nothing where the system offers no such call.
  void start_writeback(std::uint64_t offset, std::uint64_t length) noexcept;
  // Waits until the range's writeback, started before, has reached the disk,
  // starting it where it has not begun (bounds the dirty pages a large write
  // leaves behind). Only a hint, like start_writeback().
  void finish_writeback(std::uint64_t offset, std::uint64_t length) noexcept;
  // Closes the descriptor; further calls do nothing.
  void close();

 private:
  File(int descriptor, std::filesystem::path path) noexcept;

  int descriptor_ = -1;
  std::filesystem::path path_;
};

// Renames `from` to `to` in one atomic step, replacing a file at `to`.
// Throws OSError (a folder at `to` fails too).
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file at `from` a second name `to` in the same folder (a hard
// link), so that `from` stays in place throughout. Where the file system
// refuses links, `to` becomes a copy with the same permission bits, flushed to
// stable storage. Nothing may exist at `to`. Throws OSError; a failed copy
// leaves nothing at `to`.
void link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Forces the content of the file at `path`, whoever wrote it, to stable
// storage, so that a rename that puts it in place of another file is never
// kept by a power loss without its data. Cheap when the data is there already.
// Throws OSError.
void sync_file(const std::filesystem::path& path);

// Throws OSError naming `path` when the file there cannot lose its name now.
// On Windows that is a file that some process holds open without delete
// sharing: none of its names can be renamed over or deleted, so a second name
// given to it could not be taken back either. POSIX has no such holds; there
// it checks nothing. The answer may change as soon as it is given.
void check_replaceable(const std::filesystem::path& path);

// Forces the folder's entries (names created, renamed or deleted in it) to
// stable storage, so that a power loss keeps a finished rename. Throws
// OSError. Does nothing where the system keeps folders durable by itself.
void sync_folder(const std::filesystem::path& folder);

// Deletes the file at `path` (never a folder). False when it failed or nothing
// was there.
bool remove_file(const std::filesystem::path& path) noexcept;

}  // namespace orlamo::platform
