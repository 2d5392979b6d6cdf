#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "update/archive.h"
#include "update/zip_api.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace {

using zip_detail::zip_api;

constexpr std::string_view kForbiddenNameChars = ":<>|\"?*";
constexpr std::size_t kChunkSize = 64 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* archive) const noexcept { zip_api().discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const noexcept { zip_api().fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// What a reader failure says, copied out of libzip's error record.
struct ZipFailure {
  int code = 0;
  int system_type = ZIP_ET_NONE;
  int system_code = 0;
  std::string text;
};

ZipFailure describe(zip_error_t* error) {
  return ZipFailure{zip_api().error_code_zip(error), zip_api().error_system_type(error),
                    zip_api().error_code_system(error), zip_api().error_strerror(error)};
}

ZipFailure describe_code(int code) {
  zip_error_t error;
  zip_api().error_init_with_code(&error, code);
  ZipFailure failure = describe(&error);
  zip_api().error_fini(&error);
  return failure;
}

// Damaged or foreign data is BadZipFile, a failed system call OSError,
// anything else RuntimeError.
[[noreturn]] void throw_zip_failure(const ZipFailure& failure, const std::string& subject) {
  if (failure.code == ZIP_ER_NOZIP || failure.code == ZIP_ER_INCONS || failure.code == ZIP_ER_CRC) {
    throw BadZipFile(failure.text + ": " + subject);
  }
  if (failure.code == ZIP_ER_NOENT) throw OSError::from_errno(ENOENT, subject);
  if (failure.system_type == ZIP_ET_SYS && failure.system_code != 0) {
    throw OSError::from_errno(failure.system_code, subject);
  }
  throw RuntimeError(failure.text + ": " + subject);
}

Archive open_archive(const std::filesystem::path& archive_path) {
  int code = 0;
  zip_t* archive = zip_api().open(platform::path_to_utf8(archive_path).c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr)
    throw_zip_failure(describe_code(code), platform::path_to_utf8(archive_path));
  return Archive(archive);
}

void make_folders(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(dir));
}

std::string_view drop_drive_or_unc(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') return name.substr(2);
  if (name.size() >= 3 && name[0] == '\\' && name[1] == '\\' && name[2] != '\\') {
    // "\\server\share\rest" or "\\?\UNC\server\share\rest": the prefix runs up
    // to the separator after the share; a prefix without it is all there is.
    const std::size_t start = name.substr(0, 8) == "\\\\?\\UNC\\" ? 8 : 2;
    const std::size_t server_end = name.find('\\', start);
    if (server_end == std::string_view::npos) return {};
    const std::size_t share_end = name.find('\\', server_end + 1);
    if (share_end == std::string_view::npos) return {};
    return name.substr(share_end);
  }
  return name;
}

std::string clean_component(std::string_view raw) {
  std::string part(raw);
  for (char& c : part) {
    if (kForbiddenNameChars.find(c) != std::string_view::npos) c = '_';
  }
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  return part;
}

bool is_folder_entry(std::string_view raw_name) {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
}

std::filesystem::path join_below(const std::filesystem::path& dest_dir,
                                 const std::vector<std::string>& parts) {
  std::filesystem::path out = dest_dir;
  for (const std::string& part : parts) out /= platform::path_from_utf8(part);
  return out;
}

// The bytes an extraction may still write; what the entries' headers claim
// never counts, only what the reader delivers.
class WriteBudget {
 public:
  explicit WriteBudget(std::int64_t max_bytes) noexcept : max_bytes_(max_bytes) {}
  // Throws the limit error when `count` more bytes would go over the limit.
  void take(std::int64_t count) {
    if (count > max_bytes_ - written_) throw detail::extraction_limit_error(max_bytes_);
    written_ += count;
  }

 private:
  std::int64_t max_bytes_;
  std::int64_t written_ = 0;
};

// Writes one entry's data as a new regular file. Nothing but the entries of
// this archive exists below the folder, and the file is created exclusively
// without following links, so the data lands exactly at `path`.
void write_entry(zip_t* archive, zip_uint64_t index, const std::string& raw_name,
                 const std::filesystem::path& path, WriteBudget& budget) {
  make_folders(path.parent_path());
  platform::remove_file(path);  // a later entry of the same name overwrites
  std::optional<platform::File> out = platform::File::create_new_private(path);
  if (!out) throw OSError::from_errno(EEXIST, platform::path_to_utf8(path));

  Entry entry(zip_api().fopen_index(archive, index, 0));
  if (!entry) throw_zip_failure(describe(zip_api().get_error(archive)), raw_name);
  std::array<char, kChunkSize> buffer{};
  for (;;) {
    const zip_int64_t count = zip_api().fread(entry.get(), buffer.data(), buffer.size());
    if (count < 0) throw_zip_failure(describe(zip_api().file_get_error(entry.get())), raw_name);
    if (count == 0) break;
    budget.take(count);
    out->write_all(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  const int closed = zip_api().fclose(entry.release());
  if (closed != 0) throw_zip_failure(describe_code(closed), raw_name);
  out->close();
}

}  // namespace

std::vector<std::string> detail::clean_zip_entry_name(std::string_view raw_name) {
  std::string name(raw_name);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = drop_drive_or_unc(name);
  std::vector<std::string> parts;
  while (true) {
    const std::size_t separator = rest.find('\\');
    const std::string_view component = rest.substr(0, separator);
    if (!component.empty() && component != "." && component != "..") {
      std::string cleaned = clean_component(component);
      if (!cleaned.empty()) parts.push_back(std::move(cleaned));
    }
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return parts;
}

void extract_zip_archive(const std::filesystem::path& archive_path,
                         const std::filesystem::path& dest_dir, std::int64_t max_bytes) {
  Archive archive = open_archive(archive_path);
  WriteBudget budget(max_bytes);
  const zip_int64_t count = zip_api().get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw names: the stored bytes, not a decoded or rewritten form.
    const char* stored = zip_api().get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (stored == nullptr) {
      throw_zip_failure(describe(zip_api().get_error(archive.get())),
                        platform::path_to_utf8(archive_path));
    }
    const std::string raw_name(stored);
    const std::vector<std::string> parts = detail::clean_zip_entry_name(raw_name);
    if (is_folder_entry(raw_name)) {
      make_folders(join_below(dest_dir, parts));
      continue;
    }
    if (parts.empty()) throw ValueError("Empty filename.");
    // A symbolic link entry is written like any file: its stored data (the
    // link text) becomes the content of a regular file, never a link.
    write_entry(archive.get(), index, raw_name, join_below(dest_dir, parts), budget);
  }
}

}  // namespace orlamo
