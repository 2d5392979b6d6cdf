// A streamed SHA-256 over OpenSSL, for file hashes and downloads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orlamo {

class Sha256 {
 public:
  // Throws RuntimeError when the digest cannot be set up.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Throws RuntimeError when OpenSSL fails.
  void update(std::string_view data);
  // The digest as 64 lower-case hex digits; call once, at the end.
  std::string hex_digest();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace orlamo
