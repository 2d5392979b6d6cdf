// A streamed SHA-256, for file hashes and downloads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sha256_ctx;

namespace orlamo {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest as 64 lower-case hex digits; call once, at the end.
  std::string hex_digest();

 private:
  std::unique_ptr<sha256_ctx> context_;
};

}  // namespace orlamo
