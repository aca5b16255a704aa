/*
 * Installs the test platform, then runs all registered GoogleTest tests.
 */
#include <gtest/gtest.h>

#include "support/test_platform.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  vt::test::InstallTestPlatform();
  return RUN_ALL_TESTS();
}
