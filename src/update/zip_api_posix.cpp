/*
 * Supplies the libzip table from the shared library, with the symbol lookup left to the library
 * object's own resolve. Everything happens inside the initialiser of a function-local static, so
 * concurrent first callers wait for one load. Code that needs libzip goes through the returned
 * table and does not link against it.
 */
#include "update/zip_api.h"

#include <exception>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/errors.h"

namespace orlamo::zip_detail {
namespace {

constexpr const char* kZipLibraryName = "libzip.so.4";

ZipApi load_zip_api() {
  try {
    const std::string names[] = {kZipLibraryName};
    const auto library = platform::DynamicLibrary::open_first(names);
    ZipApi api{};
    // Each name must belong to the slot beside it, and a new ZipApi member needs a line here, or
    // its pointer stays null from the initialisation above.
    library.resolve("zip_open", api.open);
    library.resolve("zip_discard", api.discard);
    library.resolve("zip_get_num_entries", api.get_num_entries);
    library.resolve("zip_get_name", api.get_name);
    library.resolve("zip_get_error", api.get_error);
    library.resolve("zip_fopen_index", api.fopen_index);
    library.resolve("zip_fread", api.fread);
    library.resolve("zip_fclose", api.fclose);
    library.resolve("zip_file_get_error", api.file_get_error);
    library.resolve("zip_error_init_with_code", api.error_init_with_code);
    library.resolve("zip_error_fini", api.error_fini);
    library.resolve("zip_error_code_zip", api.error_code_zip);
    library.resolve("zip_error_code_system", api.error_code_system);
    library.resolve("zip_error_system_type", api.error_system_type);
    library.resolve("zip_error_strerror", api.error_strerror);
    return api;
  } catch (const std::exception& error) {
    // One handler covers both opening and lookups, so callers see a single error type.
    throw OSError(std::string("ZIP library ") + kZipLibraryName + " cannot be loaded: " +
                  error.what());
  }
}

}  // namespace

const ZipApi& zip_api() {
  // A throwing initialiser leaves the table unset, so the next call retries.
  static const ZipApi api = load_zip_api();
  return api;
}

}  // namespace orlamo::zip_detail
