// Decryption of the encrypted local state format under the start-up key: any
// data either reads as plain data, or fails with one of the two format errors,
// or is a genuine encryption; and every encryption reads back, while a changed
// bit of it never does.
#include <string>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "records/local_state.h"

namespace {

using orlamo::fuzz::check;

// The decryption's outcome: the plaintext, or the message of its ValueError.
struct Outcome {
  bool failed = false;
  std::string text;
};

Outcome decrypt(std::string_view raw) {
  try {
    return {false, orlamo::decrypt_local_state_bytes(raw)};
  } catch (const orlamo::ValueError& e) {
    return {true, e.message()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orlamo::fuzz::init_settings_or_die();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = orlamo::fuzz::as_text(data, size);
  const bool has_magic = raw.starts_with(orlamo::LOCAL_STATE_MAGIC);

  const Outcome read = decrypt(raw);
  if (!has_magic) {
    check(!read.failed && read.text == raw, "data without the magic reads as itself");
  } else if (raw.size() < orlamo::kLocalStateHeaderSize) {
    check(read.failed && read.text == "encrypted_state_too_short", "a short header is too short");
  } else {
    check(!read.failed || read.text == "encrypted_state_mac_mismatch",
          "a full header fails only on its MAC");
    if (!read.failed) {
      check(read.text.size() == raw.size() - orlamo::kLocalStateHeaderSize,
            "the plaintext is as long as the ciphertext");
    }
  }

  const std::string sealed = orlamo::encrypt_local_state_bytes(raw);
  check(sealed.size() == raw.size() + orlamo::kLocalStateHeaderSize, "the header is 53 bytes");
  const Outcome opened = decrypt(sealed);
  check(!opened.failed && opened.text == raw, "an encryption reads back as its plaintext");

  // One changed bit, at a place the input chooses.
  std::string changed = sealed;
  const std::size_t at = size == 0 ? 0 : (data[0] * 131u + size) % changed.size();
  changed[at] = static_cast<char>(changed[at] ^ (1u << (size % 8)));
  const Outcome tampered = decrypt(changed);
  if (at < orlamo::LOCAL_STATE_MAGIC.size()) {
    check(!tampered.failed && tampered.text == changed, "a changed magic makes plain data");
  } else {
    check(tampered.failed && tampered.text == "encrypted_state_mac_mismatch",
          "a changed bit fails the MAC");
  }
  return 0;
}
