/*
 * Draws bytes from the platform's secure source and maps them to short names by rejection
 * sampling; the name check shares the alphabet and length with the generator, so the two stay in
 * step.
 */
#include "records/random_names.h"

#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/secure_random.h"

namespace orlamo {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  try {
    platform::fill_secure_random(bytes.data(), bytes.size());
  } catch (const std::system_error& error) {
    throw RuntimeError(std::string("secure random source failed: ") + error.what());
  }
  return bytes;
}

namespace {
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t kLength = 8;
}  // namespace

bool is_random_name_part(std::string_view text) noexcept {
  return text.size() == kLength && text.find_first_not_of(kAlphabet) == std::string_view::npos;
}

std::string random_name_part() {
  // Bytes at or above the largest multiple of 37 are rejected, so that every
  // character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string name;
  name.reserve(kLength);
  while (name.size() < kLength) {
    // Draws 16 bytes for 8 characters, so one round usually suffices despite rejections; otherwise
    // the outer loop draws again.
    for (unsigned char byte : secure_random_bytes(kLength * 2)) {
      if (byte >= kLimit) continue;
      // The limit is 222 = 6 * 37: byte 221 gives index 36, the last character.
      name += kAlphabet[byte % kAlphabet.size()];
      if (name.size() == kLength) break;
    }
  }
  return name;
}

}  // namespace orlamo
