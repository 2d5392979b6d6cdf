// A fixture base whose tests share one private Xvfb display per test suite,
// exported as DISPLAY while the suite runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/xvfb.h"

namespace orlamo::test {

class XvfbTestSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<XvfbDisplay>();
    display_->export_to_environment();
  }
  static void TearDownTestSuite() { display_.reset(); }

 private:
  static inline std::unique_ptr<XvfbDisplay> display_;
};

}  // namespace orlamo::test
