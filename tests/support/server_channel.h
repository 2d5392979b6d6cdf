// The line channel to one running scripted update server
// (test_update_server.py): on POSIX the server is a child process reached
// through its pipes; on Windows, where a test runs under wine and cannot wait
// for a Linux program, it is started by the host-side broker
// (test_host_broker.py) and reached over TCP on 127.0.0.1.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace orlamo::test {

struct TlsFiles;

class ServerChannel {
 public:
  // Starts the server (HTTPS with `tls`). Throws std::runtime_error when it
  // cannot be started.
  explicit ServerChannel(const std::optional<TlsFiles>& tls);
  // Stops the server and waits for it.
  ~ServerChannel();
  ServerChannel(const ServerChannel&) = delete;
  ServerChannel& operator=(const ServerChannel&) = delete;

  // Sends one line (without its line feed). Throws std::runtime_error when
  // the server is gone.
  void write_line(const std::string& line);
  // The next line from the server, without its line feed. Throws
  // std::runtime_error when none comes within 30 s or the server is gone.
  std::string read_line();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace orlamo::test
