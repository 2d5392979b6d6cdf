// The scripted server started by the host-side broker: a wine process cannot
// wait for a Linux child, so the broker owns the server and relays its lines.
#include "support/server_channel.h"

#include "platform/utf8_path.h"
#include "support/test_server.h"
#include "support/win32/broker_connection.h"

namespace orlamo::test {

struct ServerChannel::Parts {
  explicit Parts(nlohmann::json request) : connection(std::move(request)) {}
  BrokerConnection connection;
};

ServerChannel::ServerChannel(const std::optional<TlsFiles>& tls) {
  nlohmann::json request{{"op", "server"}};
  if (tls) {
    request["tls"] = {{"cert", platform::path_to_utf8(tls->cert_file)}, {"key", platform::path_to_utf8(tls->key_file)}};
  }
  parts_ = std::make_unique<Parts>(std::move(request));
}

// Closing the connection makes the broker stop the server and wait for it.
ServerChannel::~ServerChannel() = default;

void ServerChannel::write_line(const std::string& line) { parts_->connection.write_line(line); }

std::string ServerChannel::read_line() { return parts_->connection.read_line(); }

}  // namespace orlamo::test
