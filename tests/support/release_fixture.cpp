// Release files, metadata documents and openssl-made signatures for update tests.
#include "support/release_fixture.h"

#include "support/host_tools.h"
#include "support/temp_dir.h"

namespace orlamo::test {

namespace fs = std::filesystem;

// Hashes and measures the file as it is now, so call this after the last change to it; file_size
// throws when the file is missing.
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

// The public key goes beside the private one with ".pub" appended: key.pem gives key.pem.pub. It
// is derived from the private key file, so genpkey has to run first.
std::string make_rsa_key(const fs::path& private_key_path) {
  fs::path public_path = private_key_path;
  public_path += ".pub";
  run_host_tool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                            private_key_path});
  run_host_tool("openssl", {"pkey", "-in", private_key_path, "-pubout", "-out", public_path});
  return read_file(public_path);
}

// Works through payload.bin, payload.sig and payload.sig.b64 in the key's folder. Each call
// overwrites them, so calls that share a folder must not run at the same time.
std::string openssl_pss_sign_b64(const fs::path& key_pem_path, const std::string& payload) {
  const fs::path dir = key_pem_path.parent_path();
  const fs::path payload_path = dir / "payload.bin";
  const fs::path signature_path = dir / "payload.sig";
  const fs::path b64_path = dir / "payload.sig.b64";
  write_file(payload_path, payload);
  run_host_tool("openssl", {"dgst", "-sha256", "-sign", key_pem_path, "-sigopt", "rsa_padding_mode:pss",
                            "-sigopt", "rsa_pss_saltlen:max", "-out", signature_path, payload_path});
  // -A writes the base64 text as a single line.
  run_host_tool("openssl", {"base64", "-A", "-in", signature_path, "-out", b64_path});
  return read_file(b64_path);
}

}  // namespace orlamo::test
