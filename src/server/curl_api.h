// libcurl, opened at run time on the first request rather than linked: the
// library and the dozens it pulls in (TLS, Kerberos, LDAP, ...) would
// otherwise be loaded by every launcher start, also those that never go online.
// The Windows build links a static libcurl instead and fills the same table.
#pragma once

#include <curl/curl.h>

#include <span>
#include <string>

namespace orlamo::curl_detail {

// The library's functions that the HTTP client calls, with their own types.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The run-time name of the library.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Opens the first loadable library of `names` and resolves every function.
// Throws OSError "HTTP library NAME cannot be loaded: REASON" (NAME the first
// of `names`) when none loads or one lacks a function. Does not initialise it.
CurlApi load_curl_api(std::span<const std::string> names);

// Runs the library's global set-up through `api` and returns it. Throws
// RuntimeError "HTTP client set-up failed: REASON" when that fails.
CurlApi initialised(CurlApi api);

// The process's library, loaded (or, when linked in, taken) and initialised
// on the first call. Throws
// what load_curl_api throws, or RuntimeError when the initialisation fails;
// a later call tries again.
const CurlApi& curl_api();

}  // namespace orlamo::curl_detail
