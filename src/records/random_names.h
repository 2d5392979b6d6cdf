// Randomness from the operating system's cryptographically secure source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlamo {

// `count` random bytes. Throws RuntimeError when the source fails.
std::string secure_random_bytes(std::size_t count);

// Eight characters from a-z, 0-9 and "_": the random part of temporary names.
std::string random_name_part();

// Whether `text` could have come from random_name_part().
bool is_random_name_part(std::string_view text) noexcept;

}  // namespace orlamo
