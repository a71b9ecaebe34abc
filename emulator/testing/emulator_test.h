// EmulatorTest: the base of test fixtures that talk to a local emulator. One
// emulator serves a whole test suite (starting it costs more than a test) and
// is reset before every test, so no test sees another's faults, data or
// request log.
//
//   class WidgetTest : public quillmere::testing::EmulatorTest {};
//   TEST_F(WidgetTest, X) {
//     emulator_->InjectFault(FaultSpec("status").Status(503));
//     ... point the client at emulator_->https_url(), trusting emulator_->ca_file() ...
//   }
//
// A fixture that needs more per suite or per test calls these first from
// its own SetUpTestSuite / SetUp. Use from the test's main thread only (see
// EmulatorProcess).
#ifndef QUILLMERE_EMULATOR_TESTING_EMULATOR_TEST_H_
#define QUILLMERE_EMULATOR_TESTING_EMULATOR_TEST_H_

#include "emulator/testing/emulator_process.h"
#include "gtest/gtest.h"

namespace quillmere::testing {

class EmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = new EmulatorProcess(); }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }
  void SetUp() override { emulator_->Reset(); }

  static inline EmulatorProcess* emulator_ = nullptr;
};

}  // namespace quillmere::testing

#endif  // QUILLMERE_EMULATOR_TESTING_EMULATOR_TEST_H_
