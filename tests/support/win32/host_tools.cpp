// Fixture tools run on the test machine by the host-side broker.
#include "support/host_tools.h"

#include <stdexcept>

#include "support/path_text.h"
#include "support/win32/broker_connection.h"

namespace orlamo::test {

std::string run_host_tool(const std::string& tool, const std::vector<HostArg>& args,
                          const std::filesystem::path& cwd) {
  nlohmann::json list = nlohmann::json::array();
  for (const HostArg& arg : args) {
    if (arg.is_path) {
      list.push_back({{"path", utf8_text(std::filesystem::absolute(utf8_path(arg.text)))}});
    } else {
      list.push_back(arg.text);
    }
  }
  nlohmann::json request{{"op", "run"}, {"tool", tool}, {"args", list}};
  if (!cwd.empty()) request["cwd"] = utf8_text(std::filesystem::absolute(cwd));
  BrokerConnection connection(std::move(request));
  const auto reply = connection.read_reply();
  const std::string output = reply.value("output", "");
  if (reply.value("status", -1) != 0) {
    throw std::runtime_error(tool + " failed (status " + std::to_string(reply.value("status", -1)) +
                             "): " + output);
  }
  return output;
}

}  // namespace orlamo::test
