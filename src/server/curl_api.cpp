/*
 * Fills a table of libcurl function pointers at run time and runs the library's global set-up
 * through it. Loading comes first, since the set-up and its error text are both reached through
 * the table. Either step reports failure by throwing, so a caller never receives a partly filled
 * or uninitialised table from it.
 */
#include "server/curl_api.h"

#include <exception>

#include "config/crypto_setup.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"

namespace orlamo::curl_detail {

CurlApi load_curl_api(std::span<const std::string> names) {
  try {
    const auto library = platform::DynamicLibrary::open_first(names);
    // The type of each field gives resolve the signature to use, so a name must be paired with its
    // own field.
    CurlApi api{};
    library.resolve("curl_global_init", api.global_init);
    library.resolve("curl_easy_init", api.easy_init);
    library.resolve("curl_easy_cleanup", api.easy_cleanup);
    library.resolve("curl_easy_setopt", api.easy_setopt);
    library.resolve("curl_easy_getinfo", api.easy_getinfo);
    library.resolve("curl_easy_pause", api.easy_pause);
    library.resolve("curl_easy_strerror", api.easy_strerror);
    library.resolve("curl_multi_init", api.multi_init);
    library.resolve("curl_multi_cleanup", api.multi_cleanup);
    library.resolve("curl_multi_add_handle", api.multi_add_handle);
    library.resolve("curl_multi_remove_handle", api.multi_remove_handle);
    library.resolve("curl_multi_perform", api.multi_perform);
    library.resolve("curl_multi_info_read", api.multi_info_read);
    library.resolve("curl_multi_poll", api.multi_poll);
    library.resolve("curl_multi_strerror", api.multi_strerror);
    library.resolve("curl_slist_append", api.slist_append);
    library.resolve("curl_slist_free_all", api.slist_free_all);
    return api;
  } catch (const std::exception& error) {
    // The message names the first candidate even when a later one was opened but lacked a
    // function; the appended reason carries the detail.
    const std::string name = names.empty() ? std::string(kCurlLibraryName) : names.front();
    throw OSError("HTTP library " + name + " cannot be loaded: " + error.what());
  }
}

CurlApi initialised(CurlApi api) {
  // The library's TLS takes its settings from the configuration read here.
  load_crypto_configuration();
  // Must follow the configuration call above, or TLS would be set up without those settings.
  if (const CURLcode result = api.global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK) {
    throw RuntimeError(std::string("HTTP client set-up failed: ") + api.easy_strerror(result));
  }
  return api;
}

}  // namespace orlamo::curl_detail
