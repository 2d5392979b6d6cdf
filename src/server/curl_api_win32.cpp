// On Windows the HTTP library is linked in statically: a DLL beside the
// launcher would be one more file to ship and to keep from being swapped.
#include "server/curl_api.h"

namespace orlamo::curl_detail {

const CurlApi& curl_api() {
  // A throwing initialiser leaves the table unset, so the next request retries.
  static const CurlApi api = initialised(CurlApi{
      .global_init = &::curl_global_init,
      .easy_init = &::curl_easy_init,
      .easy_cleanup = &::curl_easy_cleanup,
      .easy_setopt = &::curl_easy_setopt,
      .easy_getinfo = &::curl_easy_getinfo,
      .easy_pause = &::curl_easy_pause,
      .easy_strerror = &::curl_easy_strerror,
      .multi_init = &::curl_multi_init,
      .multi_cleanup = &::curl_multi_cleanup,
      .multi_add_handle = &::curl_multi_add_handle,
      .multi_remove_handle = &::curl_multi_remove_handle,
      .multi_perform = &::curl_multi_perform,
      .multi_info_read = &::curl_multi_info_read,
      .multi_poll = &::curl_multi_poll,
      .multi_strerror = &::curl_multi_strerror,
      .slist_append = &::curl_slist_append,
      .slist_free_all = &::curl_slist_free_all,
  });
  return api;
}

}  // namespace orlamo::curl_detail
