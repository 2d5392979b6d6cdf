// Prints a record file of the launcher (state or version file) as the launcher
// reads it, decrypted: the demo shows what each run recorded.
#include <cstdio>
#include <string>

#include "records/files.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "json" && std::string(argv[1]) != "text")) {
    std::fprintf(stderr, "usage: %s json|text FILE\n", argv[0]);
    return 2;
  }
  const std::string out = std::string(argv[1]) == "json"
                              ? orlamo::load_json_file(argv[2]).dump(2)
                              : orlamo::read_text_file(argv[2]);
  std::fputs(out.c_str(), stdout);
  if (out.empty() || out.back() != '\n') {
    std::fputc('\n', stdout);
  }
  return 0;
}
