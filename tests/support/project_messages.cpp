// Every test program starts every test with the same message setting: the
// project's message file, no message hook, printing on and no injected I/O
// faults. A test that changes one of them needs no clean-up of its own, and
// the child of a death test starts from the same setting.
#include <gtest/gtest.h>

#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

class ProjectMessages : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    vzmess_set_file(VZ_ERROR_FILE_PATH);
    vzmess_set_hook(nullptr);
    vzmess_print(TRUE);
    vzos::reset_faults();
  }
};

// Registered before main runs; GoogleTest owns the listener from here on.
[[maybe_unused]] const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProjectMessages);
  return true;
}();

}  // namespace
