// Strict base64 of release signatures, checked against a plain reading of the
// rules: every text is either rejected or decoded to exactly its bytes.
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "update/signature.h"

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The reference: alphabet characters only, then at most two "=" that end the
// text, the whole a non-empty multiple of four.
std::optional<std::vector<unsigned char>> reference_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = text.size();
  const std::size_t padding = text.size() - data_end;
  if (padding > 2 || data_end == 0) return std::nullopt;
  if (text.substr(data_end).find_first_not_of('=') != std::string_view::npos) return std::nullopt;
  std::vector<unsigned char> out;
  unsigned bits = 0;
  int bit_count = 0;
  for (const char c : text.substr(0, data_end)) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orlamo::fuzz::as_text(data, size);
  const auto decoded = orlamo::detail::decode_base64_strict(text);
  const auto expected = reference_decode(text);
  orlamo::fuzz::check(decoded.has_value() == expected.has_value(),
                      "strict base64 accepts exactly the well-formed texts");
  if (decoded) orlamo::fuzz::check(*decoded == *expected, "strict base64 decodes every byte");
  return 0;
}
