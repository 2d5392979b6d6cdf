/*
 * Hands the arguments over unchanged, as the bytes main received.
 */
#include <string>
#include <vector>

#include "support/apps/seven_zip_stand_in.h"

int main(int argc, char** argv) {
  return orlamo::test::seven_zip_stand_in(std::vector<std::string>(argv, argv + argc));
}
