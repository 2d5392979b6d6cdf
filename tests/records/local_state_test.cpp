/*
 * Pins the encrypted local state format to bytes computed elsewhere, then checks its edges by
 * round trips and by damage. The layout is a 5-byte magic, 16 bytes of salt, a 32-byte MAC and
 * then the ciphertext, so the header takes 53 bytes. The detail functions take the key, and for
 * encryption the salt, as arguments, which makes their output repeatable; the last test uses the
 * public functions, which choose these themselves. Data without the magic is returned as it is,
 * while data with it must be long enough and match its MAC.
 */
#include "records/local_state.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace orlamo {
namespace {

// Reads two digits at a time and drops an odd last one; std::stoi throws when a pair does not
// start with a hex digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Computed once by an independent few-line Python implementation (hashlib,
// hmac) for the key text "T3JsYW1vIGZpeGVkIHRlc3Qga2V5IHRleHQsIGZvcnR5IGJ5dGVzIQ==":
// the key is the SHA-256 of its 40 decoded bytes.
const LocalStateKey kKey = [] {
  // The 64 hex digits give 32 bytes. std::copy does not check the room in the key, so this text
  // must not grow beyond the key's size.
  const std::string bytes =
      from_hex("319af4bff4410ee0470bc7470905fe8f61b27f8430abd035dbe2ebb99e69625a");
  LocalStateKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}();
const std::string kSalt = from_hex("101112131415161718191a1b1c1d1e1f");
// 65 bytes: two full keystream blocks and one byte of a third.
const std::string kPlain =
    "{\n  \"token\": \"abc\",\n  \"note\": \"Привет, мир\",\n  \"n\": 70\n}";
// 118 bytes: the 53-byte header and 65 bytes of ciphertext, one for each byte of kPlain.
const std::string kEncrypted = from_hex(
    "4f524c4531101112131415161718191a1b1c1d1e1fe48efc3ad7098aaa1de371a589860f8e9af43d0e5c2516"
    "1c53518a9d3bdf7d79d07b6a10024aaeb92421823a766f7301fca8c8f513fb9b47a1eec8600713f369cab9"
    "080a567ab0fb05e9208cfa9dbb3bcf1823bd60b20b87339d22a6df7152b16a");

// Turns the outcome into text, so that a test can compare the exact error; "no error" means the
// data was accepted.
std::string decrypt_message(std::string_view raw, const LocalStateKey& key = kKey) {
  try {
    detail::decrypt_local_state_bytes(raw, key);
  } catch (const ValueError& error) {
    return error.message();
  }
  return "no error";
}

TEST(LocalStateFormat, MatchesIndependentImplementation) {
  ASSERT_EQ(kPlain.size(), 65u);
  EXPECT_EQ(detail::encrypt_local_state_bytes(kPlain, kSalt, kKey), kEncrypted);
  EXPECT_EQ(detail::decrypt_local_state_bytes(kEncrypted, kKey), kPlain);
}

TEST(LocalStateFormat, BlockBoundariesRoundTripOnOneKeystream) {
  // XOR with zero bytes gives the keystream itself, here 65 bytes of it to compare the shorter
  // ones with.
  const std::string long_stream = detail::xor_with_keystream(std::string(65, '\0'), kSalt, kKey);
  // The sizes lie on and just past the edges of the 32-byte blocks, and include the empty text.
  for (std::size_t size : {0u, 1u, 32u, 33u, 64u}) {
    SCOPED_TRACE(size);
    const std::string plain(size, 'p');
    const std::string encrypted = detail::encrypt_local_state_bytes(plain, kSalt, kKey);
    EXPECT_EQ(encrypted.size(), kLocalStateHeaderSize + size);
    EXPECT_EQ(detail::decrypt_local_state_bytes(encrypted, kKey), plain);
    // Every length uses the same keystream, cut to that length.
    EXPECT_EQ(detail::xor_with_keystream(std::string(size, '\0'), kSalt, kKey),
              long_stream.substr(0, size));
  }
}

TEST(LocalStateFormat, DataWithoutMagicPassesThrough) {
  // "ORLE" is one byte short of the magic, and "ORLE2" differs from it in the last byte.
  for (const std::string raw : {"", "ORLE", "{\"a\": 1}", "orle1 lower case", "ORLE2xxxxxxxx"}) {
    EXPECT_EQ(detail::decrypt_local_state_bytes(raw, kKey), raw);
  }
  std::string changed_magic = kEncrypted;
  changed_magic[4] = '2';
  EXPECT_EQ(detail::decrypt_local_state_bytes(changed_magic, kKey), changed_magic);
}

TEST(LocalStateFormat, ShortDataWithMagicIsTooShort) {
  EXPECT_EQ(decrypt_message("ORLE1"), "encrypted_state_too_short");
  // 52 bytes, one less than a header.
  EXPECT_EQ(decrypt_message(kEncrypted.substr(0, kLocalStateHeaderSize - 1)),
            "encrypted_state_too_short");
  // Plain data that happens to start with the magic is taken as encrypted.
  EXPECT_EQ(decrypt_message("ORLE1 is a plain note"), "encrypted_state_too_short");
}

TEST(LocalStateFormat, AnyChangeBehindTheMagicFailsTheMac) {
  // The offsets are the first and last byte of each region: salt 5 to 20, MAC 21 to 52, ciphertext
  // 53 to 117.
  const struct {
    const char* region;
    std::size_t offset;
  } flips[] = {{"salt first", 5},  {"salt last", 20},        {"mac first", 21},
               {"mac last", 52},   {"ciphertext first", 53}, {"ciphertext last", 117}};
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.region);
    std::string tampered = kEncrypted;
    tampered[flip.offset] = static_cast<char>(tampered[flip.offset] ^ 0x01);
    EXPECT_EQ(decrypt_message(tampered), "encrypted_state_mac_mismatch");
  }
  // A changed length is caught by the MAC too, since the data is still longer than the header.
  EXPECT_EQ(decrypt_message(kEncrypted.substr(0, kEncrypted.size() - 1)),
            "encrypted_state_mac_mismatch");
  EXPECT_EQ(decrypt_message(kEncrypted + "x"), "encrypted_state_mac_mismatch");
  LocalStateKey other_key = kKey;
  other_key[0] ^= 0x80;
  EXPECT_EQ(decrypt_message(kEncrypted, other_key), "encrypted_state_mac_mismatch");
}

TEST(LocalStateFormat, FreshSaltForEveryEncryption) {
  const std::string first = encrypt_local_state_bytes("same");
  const std::string second = encrypt_local_state_bytes("same");
  // Offset 5 with length 16 is the salt. What follows from 21 on, MAC and ciphertext, must differ
  // as well although the plain text is the same.
  EXPECT_NE(first.substr(5, 16), second.substr(5, 16));
  EXPECT_NE(first.substr(21), second.substr(21));
  EXPECT_EQ(decrypt_local_state_bytes(first), "same");
  EXPECT_EQ(decrypt_local_state_bytes(second), "same");
}

}  // namespace
}  // namespace orlamo
