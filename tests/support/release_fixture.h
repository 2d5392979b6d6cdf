// Release files and the metadata documents that describe them, and release
// signatures made by the openssl tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/files.h"

namespace orlamo::test {

struct ReleaseFile {
  std::filesystem::path path;
  std::string sha256;  // of the release file itself
  std::int64_t size = 0;
};

// Describes an existing file.
ReleaseFile describe_release(const std::filesystem::path& path);

// {"status": "ok", "release": {version, sha256, size, download_url,
// artifact_type}}; callers add or change release fields afterwards.
JsonObject release_metadata(const ReleaseFile& release, const std::string& download_url,
                            const std::string& artifact_type, const std::string& version);

// Signs `payload` with the RSA private key in `key_pem_path` (RSA-PSS,
// SHA-256, maximum salt length) through the openssl tool; base64 result.
std::string openssl_pss_sign_b64(const std::filesystem::path& key_pem_path, const std::string& payload);

// Makes an RSA 2048 key pair with the openssl tool; returns the public key PEM.
std::string make_rsa_key(const std::filesystem::path& private_key_path);

}  // namespace orlamo::test
