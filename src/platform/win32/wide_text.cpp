/*
 * Converts text between UTF-8 and UTF-16 in pieces whose lengths fit the system's int parameters.
 * Each piece is measured by one call and converted by a second straight into the end of the
 * result. The cut points are moved back so that a character is not divided between two pieces.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

#include <climits>

namespace orlamo::platform {

namespace {

// The conversion functions take int lengths; longer texts go in pieces that
// end on a character boundary.
constexpr std::size_t kPiece = INT_MAX / 4;

std::size_t utf8_piece_end(std::string_view text, std::size_t from) {
  std::size_t end = from + kPiece;
  if (end >= text.size()) return text.size();
  while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::size_t utf16_piece_end(std::wstring_view text, std::size_t from) {
  std::size_t end = from + kPiece;
  if (end >= text.size()) return text.size();
  // A low surrogate at the cut belongs to the unit before it, so the whole pair moves to the next
  // piece.
  if (text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;
  return end;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = utf8_piece_end(text, from);
    const int in_size = static_cast<int>(end - from);
    // With an explicit length no closing NUL is counted or written.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data() + from, in_size, nullptr, 0);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data() + from, in_size, out.data() + at, size);
    from = end;
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = utf16_piece_end(text, from);
    const int in_size = static_cast<int>(end - from);
    // A UTF-16 unit needs at most 3 UTF-8 bytes, so a full piece of 536870911 units gives at most
    // 1610612733 bytes, which still fits an int.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data() + from, in_size, nullptr, 0,
                                           nullptr, nullptr);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, text.data() + from, in_size, out.data() + at, size, nullptr,
                          nullptr);
    from = end;
  }
  return out;
}

}  // namespace orlamo::platform
