// On Windows libzip is linked in statically, as the HTTP library is.
#include "update/zip_api.h"

namespace orlamo::zip_detail {

const ZipApi& zip_api() {
  // The addresses come from the linked library, so nothing is opened and no load error can arise
  // here. Designated initialisers must follow the order of the members in ZipApi, and one left out
  // would be a null pointer.
  static const ZipApi api{
      .open = &::zip_open,
      .discard = &::zip_discard,
      .get_num_entries = &::zip_get_num_entries,
      .get_name = &::zip_get_name,
      .get_error = &::zip_get_error,
      .fopen_index = &::zip_fopen_index,
      .fread = &::zip_fread,
      .fclose = &::zip_fclose,
      .file_get_error = &::zip_file_get_error,
      .error_init_with_code = &::zip_error_init_with_code,
      .error_fini = &::zip_error_fini,
      .error_code_zip = &::zip_error_code_zip,
      .error_code_system = &::zip_error_code_system,
      .error_system_type = &::zip_error_system_type,
      .error_strerror = &::zip_error_strerror,
  };
  return api;
}

}  // namespace orlamo::zip_detail
