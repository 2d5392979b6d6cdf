// libzip, opened at run time on the first extraction rather than linked: it
// and the compression libraries it pulls in would otherwise be loaded by
// every launcher start, also those that never unpack anything. The Windows
// build links a static libzip instead and fills the same table.
#pragma once

#include <zip.h>

namespace orlamo::zip_detail {

// The libzip functions the extractor calls, with their own types.
struct ZipApi {
  decltype(&::zip_open) open;
  decltype(&::zip_discard) discard;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_get_error) get_error;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_error) file_get_error;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_code_zip) error_code_zip;
  decltype(&::zip_error_code_system) error_code_system;
  decltype(&::zip_error_system_type) error_system_type;
  decltype(&::zip_error_strerror) error_strerror;
};

// The process's libzip, loaded on the first call (or, when linked in, taken).
// Throws OSError "ZIP library libzip.so.4 cannot be loaded: REASON" when it
// cannot be loaded or lacks a function; a later call tries again.
const ZipApi& zip_api();

}  // namespace orlamo::zip_detail
