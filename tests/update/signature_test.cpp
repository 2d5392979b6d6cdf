/*
 * Checks verify_release_signature against keys and signatures made by the openssl tool, and the
 * exact bytes of signature_payload. The suite creates its key files once in a shared folder; each
 * signing helper writes the payload there, runs openssl and returns the signature as base64 for
 * verify. Since the helpers reuse the same file names, a signature has to be read before the next
 * one is made. The tests cover accepted key types, changed payloads, malformed base64 and unusable
 * inputs.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/host_tools.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;

// Has the length of a SHA-256 in hex. Hash and size are merely signed as text; no file with these
// values is needed.
const std::string kSha(64, 'c');
constexpr std::int64_t kSize = 1048576;
constexpr const char* kUrl = "https://example.com/api/client/bootstrap/download";

// Keys and signatures come from the openssl tool, not from the code under test.
class ReleaseSignature : public ::testing::Test {
 protected:
  // Runs once for the suite because generating RSA keys is slow. The folder must exist first, as
  // openssl runs inside it.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             "rsa2048.pem"});
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072", "-out",
             "rsa3072.pem"});
    openssl({"genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             "rsapss.pem"});
    openssl({"genpkey", "-algorithm", "ED25519", "-out", "ed25519.pem"});
    openssl({"genpkey", "-algorithm", "ED448", "-out", "ed448.pem"});
    openssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "ec.pem"});
    openssl({"genpkey", "-algorithm", "X25519", "-out", "x25519.pem"});
    for (const char* key : {"rsa2048", "rsa3072", "rsapss", "ed25519", "ed448", "ec", "x25519"}) {
      openssl(
          {"pkey", "-in", std::string(key) + ".pem", "-pubout", "-out", std::string(key) + ".pub"});
    }
    // The same key as rsa2048.pub in the other PEM form, so one signature fits both files.
    openssl({"rsa", "-in", "rsa2048.pem", "-RSAPublicKey_out", "-out", "rsa2048.pkcs1.pub"});
  }
  // Deletes the key folder when the suite ends rather than during static destruction.
  static void TearDownTestSuite() { dir_.reset(); }

  // Runs in the key folder, which is why the callers can pass bare file names.
  static std::string openssl(const std::vector<std::string>& args) {
    return test::run_host_tool("openssl", {args.begin(), args.end()}, dir_->path());
  }

  static std::string public_key(const std::string& name) { return test::read_file(*dir_ / name); }

  // RSA-PSS over the SHA-256 digest of the payload, with the given salt length.
  static std::string sign_rsa(const std::string& key, const std::string& payload,
                              const std::string& salt = "max") {
    // openssl signs the finished 32-byte digest here. "max" means all the room the key leaves: for
    // 2048 bits that is 256 - 32 - 2 = 222 salt bytes, for 3072 bits 384 - 32 - 2 = 350.
    test::write_file(*dir_ / "payload.bin", payload);
    openssl({"dgst", "-sha256", "-binary", "-out", "digest.bin", "payload.bin"});
    openssl({"pkeyutl", "-sign", "-inkey", key + ".pem", "-in", "digest.bin", "-out", "sig.bin",
             "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:" + salt, "-pkeyopt",
             "digest:sha256"});
    return base64_of_signature();
  }

  // Ed25519, Ed448 and ECDSA sign the payload file itself (ECDSA hashes it).
  static std::string sign_raw(const std::string& key, const std::string& payload) {
    test::write_file(*dir_ / "payload.bin", payload);
    // -rawin hands over the message itself instead of a digest made beforehand.
    openssl({"pkeyutl", "-sign", "-inkey", key + ".pem", "-rawin", "-in", "payload.bin", "-out",
             "sig.bin"});
    return base64_of_signature();
  }

  static std::string base64_of_signature() {
    // -A gives one line without breaks. A line end after it has to go, since the strict decoder
    // refuses a signature followed by "\n".
    std::string text = openssl({"base64", "-A", "-in", "sig.bin"});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  static bool verify(const std::string& pem, const std::string& signature,
                     const std::string& payload) {
    return verify_release_signature(
        {.pubkey_pem = pem, .signature_b64 = signature, .payload = payload});
  }

  static const std::string& payload() {
    // Built on first use, when the test is running and kSha is certain to be initialized.
    static const std::string kPayload = signature_payload("1.2.3", kSha, kSize, kUrl);
    return kPayload;
  }

  static std::unique_ptr<test::TempDir> dir_;
};

std::unique_ptr<test::TempDir> ReleaseSignature::dir_;

// An empty version keeps its line feed, so the fields cannot shift, and text beyond ASCII goes in
// as its UTF-8 bytes.
TEST(SignaturePayload, FourFieldsEachEndedByALineFeed) {
  EXPECT_EQ(signature_payload("1.0", "ab", 5, "https://h/x"), "1.0\nab\n5\nhttps://h/x\n");
  EXPECT_EQ(signature_payload("", "ab", 120, "u"), "\nab\n120\nu\n");
  EXPECT_EQ(signature_payload("версия", "ab", 1, "u"), "версия\nab\n1\nu\n");
}

TEST_F(ReleaseSignature, RsaPssWithMaximumSaltVerifies) {
  // An RSA key marked for PSS only ("RSASSA-PSS" key info) is an RSA key too.
  for (const char* key : {"rsa2048", "rsa3072", "rsapss"}) {
    const std::string signature = sign_rsa(key, payload());
    EXPECT_TRUE(verify(public_key(std::string(key) + ".pub"), signature, payload())) << key;
  }
  // The PKCS #1 "RSA PUBLIC KEY" block is read too.
  EXPECT_TRUE(verify(public_key("rsa2048.pkcs1.pub"), sign_rsa("rsa2048", payload()), payload()));
}

TEST_F(ReleaseSignature, RsaSignatureWithAShorterSaltFails) {
  // The salt is 32 bytes where the verifier expects the maximum of 222, so an otherwise correct
  // signature is refused.
  EXPECT_FALSE(verify(public_key("rsa2048.pub"), sign_rsa("rsa2048", payload(), "32"), payload()));
}

TEST_F(ReleaseSignature, EdwardsKeysVerifyThePayloadItself) {
  for (const char* key : {"ed25519", "ed448"}) {
    const std::string signature = sign_raw(key, payload());
    EXPECT_TRUE(verify(public_key(std::string(key) + ".pub"), signature, payload())) << key;
  }
  // The signature is valid for its own key but has 114 bytes, whereas Ed25519 signatures have 64.
  EXPECT_FALSE(verify(public_key("ed25519.pub"), sign_raw("ed448", payload()), payload()));
}

TEST_F(ReleaseSignature, OtherKeyTypesFail) {
  // This signature does match its key and payload; it is refused for the key type alone.
  EXPECT_FALSE(verify(public_key("ec.pub"), sign_raw("ec", payload()), payload()));
  // A key that cannot sign, given an otherwise valid signature.
  EXPECT_FALSE(verify(public_key("x25519.pub"), sign_raw("ed25519", payload()), payload()));
}

TEST_F(ReleaseSignature, ChangedPayloadFieldsFail) {
  const std::string pem = public_key("rsa2048.pub");
  const std::string signature = sign_rsa("rsa2048", payload());
  // Makes sure the unchanged payload verifies, so that the failures below come from the changes.
  ASSERT_TRUE(verify(pem, signature, payload()));
  // Covers spelling as well as values: upper-case hash letters, a size with a leading zero,
  // another host, one line feed too many and one too few. A signature covers bytes, so fields of
  // equal meaning do not count as equal.
  const std::string changed[] = {
      signature_payload("1.2.4", kSha, kSize, kUrl),
      signature_payload("1.2.3", std::string(64, 'C'), kSize, kUrl),
      "1.2.3\n" + kSha + "\n0" + std::to_string(kSize) + "\n" + kUrl + "\n",
      signature_payload("1.2.3", kSha, kSize,
                        "http://localhost:8000/api/client/bootstrap/download"),
      payload() + "\n",
      payload().substr(0, payload().size() - 1),
  };
  for (const auto& other : changed) {
    EXPECT_FALSE(verify(pem, signature, other)) << other;
  }
}

TEST_F(ReleaseSignature, Base64IsDecodedStrictly) {
  const std::string pem = public_key("ed25519.pub");
  const std::string signature = sign_raw("ed25519", payload());
  ASSERT_TRUE(verify(pem, signature, payload()));
  // 64 bytes are 21 groups of three and one byte over, which gives 88 characters with "==" at the
  // end. The cases below rely on that ending.
  ASSERT_TRUE(signature.ends_with("=="));  // 64 bytes: two padding characters

  // Breaks the text through line feeds, blanks, missing, extra or misplaced padding and foreign
  // characters. "A===" leaves a single character, 6 bits, too few for a byte. A lenient decoder
  // that skips such characters would accept several of these.
  const std::string broken[] = {
      signature.substr(0, 40) + "\n" + signature.substr(40),
      signature + "\n",
      " " + signature,
      signature.substr(0, signature.size() - 2),
      signature.substr(0, signature.size() - 1),
      signature + "=",
      std::string("=").append(signature, 0, signature.size() - 1),
      signature.substr(0, 4) + "=" + signature.substr(5),
      signature.substr(0, signature.size() - 4) + "A===",
      signature.substr(0, signature.size() - 2) + "\xC3\xA9",
      std::string("-").append(signature, 1),  // URL-safe alphabet
      std::string("_").append(signature, 1),
  };
  for (const auto& text : broken) {
    EXPECT_FALSE(verify(pem, text, payload())) << text;
  }
}

// Bad input gives false rather than an exception, whether the key or the signature is at fault. In
// the last case a 2048-bit key's signature of 256 bytes meets a 3072-bit key, which needs 384.
TEST_F(ReleaseSignature, MissingOrUnreadableInputsFail) {
  const std::string signature = sign_rsa("rsa2048", payload());
  EXPECT_FALSE(verify("", signature, payload()));
  EXPECT_FALSE(verify(public_key("rsa2048.pub"), "", payload()));
  EXPECT_FALSE(verify("   \n", signature, payload()));
  EXPECT_FALSE(verify("-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n",
                      signature, payload()));
  // A private key is no public key.
  EXPECT_FALSE(verify(public_key("rsa2048.pem"), signature, payload()));
  // A signature of the wrong length for the key.
  EXPECT_FALSE(verify(public_key("rsa3072.pub"), signature, payload()));
}

}  // namespace
}  // namespace orlamo
