/*
 * Checks that loading the crypto library either fails with an OSError naming the library and the
 * reason, or yields a shared table of functions that can be called.
 */
#include "config/crypto_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace orlamo::crypto_detail {
namespace {

TEST(CryptoApiTest, UnusableLibraryIsAClearOSError) {
  struct Case {
    std::string library;
    std::string reason_part;  // what the loader's reason must name
  };
  const std::vector<Case> cases = {
      {"libno-such-crypto.so.3", "libno-such-crypto.so.3"},
      // Loads, but is not the crypto library: the first missing function is named.
      {"libz.so.1", "OPENSSL_init_crypto"},
  };
  for (const Case& c : cases) {
    // A list with a single name leaves the loader no other candidate to fall back on.
    const std::string names[] = {c.library};
    try {
      load_crypto_api(names);
      ADD_FAILURE() << c.library << " loaded";
    } catch (const OSError& error) {
      const std::string prefix = "crypto library " + c.library + " cannot be loaded: ";
      EXPECT_TRUE(error.message().starts_with(prefix)) << error.message();
      // The search starts behind the prefix, because the prefix already contains the library name
      // and would satisfy the first case by itself.
      EXPECT_NE(error.message().find(c.reason_part, prefix.size()), std::string::npos)
          << error.message();
    }
  }
}

TEST(CryptoApiTest, TheSystemLibraryLoadsWithEveryFunction) {
  const CryptoApi& api = crypto_api();
  // Both calls must return the same object.
  EXPECT_EQ(&api, &crypto_api());
  EXPECT_NE(api.sha256(), nullptr);
  EVP_MD_CTX* context = api.md_ctx_new();
  ASSERT_NE(context, nullptr);
  api.md_ctx_free(context);
}

}  // namespace
}  // namespace orlamo::crypto_detail
