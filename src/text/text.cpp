/*
 * Scans UTF-8 by hand for trimming, repairing, counting and cutting text. The UTF-8 work rests on
 * one validator, which returns a sequence's length or 0, and its callers decide what 0 means:
 * trimming stops, the repair functions replace or skip the bad run, and the counting functions
 * step over one byte. The ASCII case functions work on bytes alone. No function keeps state
 * between calls.
 */
#include "text/text.h"

#include <cstdint>

namespace orlamo {
namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is malformed
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, char32_t* out = nullptr) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    if (out) *out = b0;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
  // inside the text.
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    // E2 82 AC builds 0x2, then 0x82, then 0x20AC, the euro sign.
    value = (value << 6) | (b & 0x3F);
  }
  // C0 80 comes out as 0, below its minimum of 0x80, and is refused as overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (out) *out = value;
  return length;
}

// Length of a maximal invalid prefix to replace at once: the lead byte plus
// the continuation bytes that could still have belonged to it.
std::size_t invalid_run_length(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  // For E2 82 41, 3 bytes are expected, but 41 is no continuation byte, so the run is 2 and the
  // "A" is kept. A stray 80 or FF forms a run of 1.
  std::size_t expected = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  while (i < s.size() && i < pos + expected && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i - pos;
}

bool is_space(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

template <bool kReplace>
std::string decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = valid_sequence_length(bytes, pos);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      if constexpr (kReplace) out += "\xEF\xBF\xBD";
      pos += invalid_run_length(bytes, pos);
    }
  }
  return out;
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    char32_t c = 0;
    const std::size_t length = valid_sequence_length(text, begin, &c);
    if (length == 0 || !is_space(c)) break;
    begin += length;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t length = valid_sequence_length(text, start, &c);
    // The length must cover all the bytes stepped over. With a space followed by a stray 80, start
    // lands on the space but its length is 1, not 2, so nothing is cut.
    if (length != end - start || !is_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are 0x80 or above, so they never match and UTF-8 stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string utf8_replace_invalid(std::string_view bytes) { return decode<true>(bytes); }
std::string utf8_drop_invalid(std::string_view bytes) { return decode<false>(bytes); }

std::string utf8_prefix(std::string_view text, std::size_t max_code_points) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < max_code_points; ++count) {
    const std::size_t length = valid_sequence_length(text, pos);
    // A malformed byte counts as one code point, as in utf8_length(), so the two agree and the
    // loop moves on.
    pos += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, pos));
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const std::size_t length = valid_sequence_length(text, pos);
    pos += length == 0 ? 1 : length;
  }
  return count;
}

std::size_t utf8_decode_at(std::string_view text, std::size_t pos, char32_t& code_point) {
  return valid_sequence_length(text, pos, &code_point);
}

}  // namespace orlamo
