/*
 * Checks how the HTTP library is loaded at run time: a library that is missing or lacks the needed
 * functions gives an OSError naming library and reason, and the system's own one gives a usable,
 * shared function table.
 */
#include "server/curl_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace orlamo::curl_detail {
namespace {

TEST(CurlApiTest, UnusableLibraryIsAClearOSError) {
  struct Case {
    std::string library;
    std::string reason_part;  // what the loader's reason must name
  };
  const std::vector<Case> cases = {
      {"libno-such-curl.so.4", "libno-such-curl.so.4"},
      // Loads, but is not the HTTP library: the first missing function is named.
      {"libz.so.1", "curl_global_init"},
  };
  for (const Case& c : cases) {
    const std::string names[] = {c.library};
    // Handlers are tried in order, so URLError is tested first to tell it from a plain OSError.
    try {
      load_curl_api(names);
      ADD_FAILURE() << c.library << " loaded";
    } catch (const URLError&) {
      ADD_FAILURE() << c.library << ": a local failure must not read as a network one";
    } catch (const OSError& error) {
      const std::string prefix = "HTTP library " + c.library + " cannot be loaded: ";
      EXPECT_TRUE(error.message().starts_with(prefix)) << error.message();
      // The search starts behind the prefix, which already contains the library name and would
      // otherwise satisfy the first case by itself.
      EXPECT_NE(error.message().find(c.reason_part, prefix.size()), std::string::npos)
          << error.message();
    }
  }
}

TEST(CurlApiTest, TheSystemLibraryLoadsWithEveryFunction) {
  const CurlApi& api = curl_api();
  EXPECT_EQ(&api, &curl_api());
  EXPECT_STREQ(api.easy_strerror(CURLE_OK), "No error");
  CURL* easy = api.easy_init();
  ASSERT_NE(easy, nullptr);
  api.easy_cleanup(easy);
}

}  // namespace
}  // namespace orlamo::curl_detail
