// The HTTP library is opened at run time, on the first request.
#include <string>

#include "server/curl_api.h"

namespace orlamo::curl_detail {

const CurlApi& curl_api() {
  // A throwing initialiser leaves the table unset, so the next request retries.
  static const CurlApi api = [] {
    const std::string names[] = {kCurlLibraryName};
    return initialised(load_curl_api(names));
  }();
  return api;
}

}  // namespace orlamo::curl_detail
