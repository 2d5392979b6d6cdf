/*
 * Converts between bytes and padded standard base64, with nettle doing the bulk conversion.
 * Encoding goes straight to nettle; decoding first checks length, padding and alphabet itself, so
 * that nettle gets only whole groups. Two small mapping helpers, inverse to each other, serve the
 * alphabet test and the rewriting of the last character.
 */
#include "text/base64.h"

#include <nettle/base64.h>

namespace orlamo {
namespace {

int sextet_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

char char_of(int sextet) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return kAlphabet[sextet];
}

}  // namespace

bool is_base64_alphabet(char c) noexcept { return sextet_of(c) >= 0; }

std::string encode_base64(std::string_view bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return out;
}

std::optional<std::string> decode_padded_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  // The count stops at 3, which is enough to refuse "A===" and "====" here.
  if (padding > 2) return std::nullopt;
  std::string data(text.substr(0, text.size() - padding));
  for (const char c : data) {
    if (!is_base64_alphabet(c)) return std::nullopt;
  }
  // The library refuses set leftover bits; they carry no data, so they are
  // cleared first.
  if (padding > 0 && !data.empty()) {
    // With one "=", three characters give 18 bits for 2 bytes and leave 2; with two, 12 bits for 1
    // byte leave 4. In "QR==", R is 17 and is masked to 16, so the text decodes like "QQ==" to
    // "A".
    const int unused_bits = padding == 1 ? 2 : 4;
    data.back() = char_of(sextet_of(data.back()) & ~((1 << unused_bits) - 1));
  }
  data.append(padding, '=');
  std::string out(BASE64_DECODE_LENGTH(data.size()), '\0');
  base64_decode_ctx context;
  base64_decode_init(&context);
  std::size_t size = out.size();
  if (!base64_decode_update(&context, &size, reinterpret_cast<std::uint8_t*>(out.data()),
                            data.size(), data.data()) ||
      !base64_decode_final(&context)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace orlamo
