/*
 * Walks the text one UTF-8 sequence at a time and builds a printable literal from it. Ordinary
 * characters are copied as their original bytes, while the chosen quote, the backslash and
 * unprintable characters become escapes. A malformed byte is escaped alone and the walk resumes at
 * the next byte, so the loop keeps moving.
 */
#include "text/quoted_literal.h"

#include <cstdio>

#include "text/text.h"

namespace orlamo {
namespace {

// Characters that would be invisible or move the text around when printed.
bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF;
}

std::string hex_escape(char32_t c) {
  // The longest form, \U and eight digits, takes 11 bytes with its NUL.
  char buffer[16];
  if (c <= 0xFF) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  return buffer;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // The text it's gets double quotes and needs no escape; a text with both kinds gets single
  // quotes, and its single quotes are escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t length = utf8_decode_at(text, pos, c);
    if (length == 0) {
      out += hex_escape(0xDC00 + static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    if (c == '\\' || c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (is_invisible(c)) {
      out += hex_escape(c);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  out += quote;
  return out;
}

}  // namespace orlamo
