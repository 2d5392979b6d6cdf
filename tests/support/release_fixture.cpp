// Release files, metadata documents and openssl-made signatures for update tests.
#include "support/release_fixture.h"

#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace orlamo::test {

namespace fs = std::filesystem;

ReleaseFile describe_release(const fs::path& path) {
  return {path, file_sha256(path), static_cast<std::int64_t>(fs::file_size(path))};
}

JsonObject release_metadata(const ReleaseFile& release, const std::string& download_url,
                            const std::string& artifact_type, const std::string& version) {
  JsonObject fields = JsonObject::object();
  fields["version"] = version;
  fields["sha256"] = release.sha256;
  fields["size"] = release.size;
  fields["download_url"] = download_url;
  fields["artifact_type"] = artifact_type;
  JsonObject metadata = JsonObject::object();
  metadata["status"] = "ok";
  metadata["release"] = fields;
  return metadata;
}

std::string make_rsa_key(const fs::path& private_key_path) {
  const fs::path public_path = private_key_path.string() + ".pub";
  run_shell_or_throw("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                     shell_quote(private_key_path.string()) + " 2>/dev/null");
  run_shell_or_throw("openssl pkey -in " + shell_quote(private_key_path.string()) + " -pubout -out " +
                     shell_quote(public_path.string()));
  return read_file(public_path);
}

std::string openssl_pss_sign_b64(const fs::path& key_pem_path, const std::string& payload) {
  const fs::path dir = key_pem_path.parent_path();
  const fs::path payload_path = dir / "payload.bin";
  const fs::path signature_path = dir / "payload.sig";
  const fs::path b64_path = dir / "payload.sig.b64";
  write_file(payload_path, payload);
  run_shell_or_throw("openssl dgst -sha256 -sign " + shell_quote(key_pem_path.string()) +
                     " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:max -out " +
                     shell_quote(signature_path.string()) + " " + shell_quote(payload_path.string()));
  run_shell_or_throw("openssl base64 -A -in " + shell_quote(signature_path.string()) + " -out " +
                     shell_quote(b64_path.string()));
  return read_file(b64_path);
}

}  // namespace orlamo::test
