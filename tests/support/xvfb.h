// A private X display for window tests: Xvfb on a free display number,
// started by the test and stopped (and waited for) when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>

namespace orlamo::test {

class XvfbDisplay {
 public:
  // Starts Xvfb and waits until it accepts clients. Throws std::runtime_error
  // when Xvfb cannot be started.
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", suitable for the DISPLAY variable.
  const std::string& name() const { return name_; }

  // Sets DISPLAY for this process (and so for the children it starts); the
  // previous value comes back when the object goes away.
  void export_to_environment();

 private:
  pid_t pid_ = -1;
  std::string name_;
  bool exported_ = false;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace orlamo::test
