#include "support/win32/broker_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/line_reader.h"

namespace orlamo::test {
namespace {

struct Endpoint {
  int port = 0;
  std::string secret;
};

Endpoint broker_endpoint() {
  const char* state_file = std::getenv("ORLAMO_TEST_BROKER");
  if (state_file == nullptr || *state_file == '\0') {
    throw std::runtime_error("ORLAMO_TEST_BROKER is not set: run the tests through CTest, which starts the test broker");
  }
  std::ifstream in(state_file, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("test broker state file missing: ") + state_file);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const auto state = nlohmann::json::parse(text);
  return {state.at("port").get<int>(), state.at("secret").get<std::string>()};
}

void start_winsock() {
  // The static runs WSAStartup once per process and keeps the outcome, so after a failure each
  // later call throws too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

}  // namespace

struct BrokerConnection::Parts {
  SOCKET socket = INVALID_SOCKET;
  // The lambda keeps `this`, so a Parts must stay at one address; BrokerConnection holds it by
  // unique_ptr.
  LineReader lines{[this](int left_ms) { return receive(left_ms); }};

  std::string receive(int left_ms) {
    WSAPOLLFD waiter{socket, POLLRDNORM, 0};
    // Silence for left_ms gives empty text, while a closed connection throws below, so the two
    // cases stay distinct.
    if (WSAPoll(&waiter, 1, left_ms) <= 0) return {};
    char buffer[4096];
    const int n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the test broker closed the connection");
    return std::string(buffer, static_cast<std::size_t>(n));
  }
};

BrokerConnection::BrokerConnection(nlohmann::json request) : parts_(std::make_unique<Parts>()) {
  start_winsock();
  const Endpoint endpoint = broker_endpoint();
  parts_->socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (parts_->socket == INVALID_SOCKET) throw std::runtime_error("socket failed");
  // The launcher under test must not hold the connection open.
  SetHandleInformation(reinterpret_cast<HANDLE>(parts_->socket), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(endpoint.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so a failed connect closes the socket
  // here.
  if (::connect(parts_->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(parts_->socket);
    parts_->socket = INVALID_SOCKET;
    throw std::runtime_error("cannot reach the test broker on port " + std::to_string(endpoint.port));
  }
  // `request` is the constructor's own copy, so the caller's object does not gain the secret.
  request["secret"] = endpoint.secret;
  // dump() without an indent gives a single line, with line feeds inside strings escaped, as the
  // line protocol needs.
  write_line(request.dump());
}

BrokerConnection::~BrokerConnection() {
  if (parts_->socket != INVALID_SOCKET) ::closesocket(parts_->socket);
}

void BrokerConnection::write_line(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    // send() may take just part of the buffer, so the loop goes on from `done` until the line feed
    // is out too.
    const int n = ::send(parts_->socket, line.data() + done, static_cast<int>(line.size() - done), 0);
    if (n <= 0) throw std::runtime_error("the test broker connection is gone");
    done += static_cast<std::size_t>(n);
  }
}

std::string BrokerConnection::read_line() { return parts_->lines.next("the test broker did not answer"); }

nlohmann::json BrokerConnection::read_reply() {
  auto reply = nlohmann::json::parse(read_line());
  if (reply.contains("error")) throw std::runtime_error("test broker: " + reply["error"].dump());
  return reply;
}

}  // namespace orlamo::test
