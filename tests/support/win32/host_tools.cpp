// Fixture tools run on the test machine by the host-side broker.
#include "support/host_tools.h"

#include <stdexcept>

#include "platform/utf8_path.h"
#include "support/win32/broker_connection.h"

namespace orlamo::test {

// Opens a broker connection for this one call and returns the tool's output; a nonzero status
// throws with that output in the message.
std::string run_host_tool(const std::string& tool, const std::vector<HostArg>& args,
                          const std::filesystem::path& cwd) {
  nlohmann::json list = nlohmann::json::array();
  for (const HostArg& arg : args) {
    if (arg.is_path) {
      // Paths go as {"path": ...} objects, which sets them apart from plain text, and in absolute
      // form, since the broker is another process with its own working folder.
      list.push_back({{"path", platform::path_to_utf8(std::filesystem::absolute(platform::path_from_utf8(arg.text)))}});
    } else {
      list.push_back(arg.text);
    }
  }
  nlohmann::json request{{"op", "run"}, {"tool", tool}, {"args", list}};
  if (!cwd.empty()) request["cwd"] = platform::path_to_utf8(std::filesystem::absolute(cwd));
  BrokerConnection connection(std::move(request));
  const auto reply = connection.read_reply();
  const std::string output = reply.value("output", "");
  // A reply without a status reads as -1 and so counts as a failure.
  if (reply.value("status", -1) != 0) {
    throw std::runtime_error(tool + " failed (status " + std::to_string(reply.value("status", -1)) +
                             "): " + output);
  }
  return output;
}

}  // namespace orlamo::test
