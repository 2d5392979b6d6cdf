// One connection to the host-side test broker (test_host_broker.py), which
// CTest starts for the run and names in ORLAMO_TEST_BROKER (its state file:
// port and secret). Lines are JSON objects; see the broker for the protocol.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace orlamo::test {

class BrokerConnection {
 public:
  // Connects and sends `request` with the secret added as the first line.
  // Throws std::runtime_error when the broker cannot be reached.
  explicit BrokerConnection(nlohmann::json request);
  // Closing the connection ends the broker's job for it.
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  // Sends one line (a line feed is added). Throws std::runtime_error.
  void write_line(const std::string& line);
  // The next line, without its line feed. Throws std::runtime_error when
  // none comes within 30 s or the broker closed the connection.
  std::string read_line();
  // read_line() parsed; a reply with "error" throws std::runtime_error.
  nlohmann::json read_reply();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace orlamo::test
