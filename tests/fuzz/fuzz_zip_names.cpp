// Cleaning of stored zip entry names: whatever the name, every component is a
// plain Windows file name that stays inside the unpack folder, and cleaning
// the cleaned path again changes nothing.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "update/archive.h"

namespace {

constexpr std::string_view kNotInNames = "\\/:<>|\"?*";

bool plain_component(const std::string& part) {
  return !part.empty() && part != "." && part != ".." &&
         part.find_first_of(kNotInNames) == std::string::npos && part.back() != '.' &&
         part.back() != ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A stored name reaches the cleaning as a C string: it holds no zero byte.
  std::string raw(orlamo::fuzz::as_text(data, size));
  raw = raw.substr(0, raw.find('\0'));
  const std::vector<std::string> parts = orlamo::detail::clean_zip_entry_name(raw);
  std::string joined;
  for (const std::string& part : parts) {
    orlamo::fuzz::check(plain_component(part), "a cleaned component is a plain file name");
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  orlamo::fuzz::check(orlamo::detail::clean_zip_entry_name(joined) == parts,
                      "cleaning a cleaned name changes nothing");
  return 0;
}
