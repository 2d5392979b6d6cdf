/*
 * Fills a table of libzip function pointers by opening the shared library at run time and looking
 * up each function by name. The first zip_api() call does this work and later calls return the
 * same table. Failures while opening or looking up are turned into one OSError.
 */
#include "update/zip_api.h"

#include <exception>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/errors.h"

namespace orlamo::zip_detail {
namespace {

constexpr const char* kZipLibraryName = "libzip.so.4";

// The pointer type is deduced from the table slot, which takes it from libzip's own header. The
// cast hides a mismatch from the compiler, so name and slot must be paired correctly by hand.
template <typename Function>
void resolve(const platform::DynamicLibrary& library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(library.symbol(name));
}

ZipApi load_zip_api() {
  try {
    const std::string names[] = {kZipLibraryName};
    const auto library = platform::DynamicLibrary::open_first(names);
    ZipApi api{};
    resolve(library, "zip_open", api.open);
    resolve(library, "zip_discard", api.discard);
    resolve(library, "zip_get_num_entries", api.get_num_entries);
    resolve(library, "zip_get_name", api.get_name);
    resolve(library, "zip_get_error", api.get_error);
    resolve(library, "zip_fopen_index", api.fopen_index);
    resolve(library, "zip_fread", api.fread);
    resolve(library, "zip_fclose", api.fclose);
    resolve(library, "zip_file_get_error", api.file_get_error);
    resolve(library, "zip_error_init_with_code", api.error_init_with_code);
    resolve(library, "zip_error_fini", api.error_fini);
    resolve(library, "zip_error_code_zip", api.error_code_zip);
    resolve(library, "zip_error_code_system", api.error_code_system);
    resolve(library, "zip_error_system_type", api.error_system_type);
    resolve(library, "zip_error_strerror", api.error_strerror);
    return api;
  } catch (const std::exception& error) {
    // Keeps the underlying reason as the end of the message.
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
