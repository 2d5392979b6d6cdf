/*
 * Chooses the executable in an unpacked tree by comparing lower-cased UTF-8 names. The tree is
 * walked once into a list of regular files, which is then searched for the wanted name and,
 * failing that, for a lone ".exe". The comparison decodes each valid sequence to a code point,
 * lowers it and encodes it again. Both the wanted name and the file names pass through the same
 * conversion, so they stay comparable even where bytes are malformed.
 */
#include <system_error>

#include "text/text.h"
#include "update/archive.h"
#include "platform/case_mapping.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequence_length(std::string_view text) {
  // The text must not be empty. The lead byte gives the claimed length: 0xD0 shifted right by 5 is
  // 6, so 2 bytes. A continuation byte fits no case and gives 0.
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  if (length == 0 || length > text.size()) return 0;
  const std::string_view sequence = text.substr(0, length);
  // The lead byte says nothing about the bytes after it, so the sequence counts as well formed
  // only if the replacement leaves it as it was.
  return utf8_replace_invalid(sequence) == sequence ? length : 0;
}

char32_t decode(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence.front());
  if (sequence.size() == 1) return lead;
  // The mask drops the length bits of the lead byte. For D0 9F it is 0x1F, leaving 0x10; the loop
  // then adds six bits: 0x10 << 6 | 0x1F = 0x41F.
  char32_t code = lead & (0x7F >> sequence.size());
  for (std::size_t k = 1; k < sequence.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
  }
  return code;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  const int tail = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  static constexpr unsigned char kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  // The reverse of decode: 0x41F has one tail byte, so the lead is 0xC0 | 0x10 = 0xD0 and the tail
  // 0x80 | 0x1F = 0x9F.
  out += static_cast<char>(kLeadMarks[tail] | (code >> (6 * tail)));
  for (int k = tail - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3F));
}

// Lower-cases UTF-8 text code point by code point; malformed bytes stay as
// they are, so names that are not UTF-8 still compare byte for byte.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    if (length == 0) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    append_utf8(out, platform::lower_case_code_point(decode(text.substr(0, length))));
    text.remove_prefix(length);
  }
  return out;
}

// The last component of a Windows-style path: "\" and "/" separate, a drive
// prefix is dropped.
std::string_view last_component(std::string_view path) {
  // "C:x.exe" becomes "x.exe". A path that ends in a separator gives an empty component, for which
  // the caller picks nothing.
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Continuation bytes are skipped, so a five-letter Cyrillic folder name counts as 5 and not as
    // 10.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Every regular file below `root_dir`; links are neither followed nor taken,
// so a link in an unpacked tree can never become the installed executable.
std::vector<std::filesystem::path> regular_files_below(const std::filesystem::path& root_dir) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root_dir, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    // is_regular_file looks through a link at what it points to, so the second test is what keeps
    // links out.
    if (it->is_regular_file(status_error) && !it->is_symlink(status_error)) {
      files.push_back(it->path());
    }
  }
  return files;
}

}  // namespace

std::optional<std::filesystem::path> pick_extracted_target(const std::filesystem::path& root_dir,
                                                            std::string_view target_filename) {
  const std::string wanted = lower_case(trim(last_component(target_filename)));
  if (wanted.empty()) return std::nullopt;
  const std::vector<std::filesystem::path> files = regular_files_below(root_dir);

  std::optional<std::filesystem::path> best;
  std::size_t best_length = 0;
  for (const std::filesystem::path& file : files) {
    if (lower_case(platform::path_to_utf8(file.filename())) != wanted) continue;
    const std::size_t length = code_points(platform::path_to_utf8(file));
    // The strict comparison keeps the file met first when two paths are equally long; which one
    // that is depends on the order of the directory walk.
    if (!best || length < best_length) {
      best = file;
      best_length = length;
    }
  }
  if (best) return best;

  if (!wanted.ends_with(".exe")) return std::nullopt;
  std::optional<std::filesystem::path> only_exe;
  for (const std::filesystem::path& file : files) {
    if (!to_lower_ascii(platform::path_to_utf8(file.filename())).ends_with(".exe")) continue;
    // A second ".exe" makes the choice ambiguous, so nothing is picked rather than a guess.
    if (only_exe) return std::nullopt;
    only_exe = file;
  }
  return only_exe;
}

}  // namespace orlamo
