/*
 * Draws bytes from OpenSSL's generator and maps them to eight-character names; when the generator
 * fails, a RuntimeError leaves the function and no partial result is returned.
 */
#include "launcher/random_names.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "platform/errors.h"

namespace orlamo {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // RAND_bytes takes its length as an int, so a larger request is split.
    const std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done),
                   static_cast<int>(chunk)) != 1) {
      char reason[256] = "unknown error";
      if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
      }
      // Drops what is left in this thread's error queue, so a later OpenSSL call is not blamed for
      // it.
      ERR_clear_error();
      throw RuntimeError(std::string("secure random source failed: ") + reason);
    }
    done += chunk;
  }
  return bytes;
}

std::string random_name_part() {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
  constexpr std::size_t kLength = 8;
  // Bytes at or above the largest multiple of 37 are rejected, so that every
  // character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string name;
  name.reserve(kLength);
  while (name.size() < kLength) {
    for (unsigned char byte : secure_random_bytes(kLength * 2)) {
      // The limit is 222, six times 37; without this test, bytes 222 to 255 would favour the first
      // 34 characters. If fewer than eight of the sixteen bytes pass, the outer loop draws again.
      if (byte >= kLimit) continue;
      name += kAlphabet[byte % kAlphabet.size()];
      if (name.size() == kLength) break;
    }
  }
  return name;
}

}  // namespace orlamo
