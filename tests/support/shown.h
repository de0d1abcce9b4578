// Messages in the storage classes' tests: collected instead of printed, so
// that a test can ask which numbers were shown, or sent to standard error,
// where a death test looks for them.
#ifndef VZ_SHOWN_H
#define VZ_SHOWN_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace vztest {

// The texts shown while collect is the message hook, in order.
inline std::vector<std::string> g_shown;

// Message hook that keeps each text in g_shown.
inline void collect(const char* text) { g_shown.push_back(text); }

// True when a text in g_shown contains the digits of number.
inline bool shown(int number) {
  std::string digits = std::to_string(number);
  for (const std::string& s : g_shown)
    if (s.find(digits) != std::string::npos) return true;
  return false;
}

// Message hook for death tests: the text goes to standard error.
inline void to_stderr(const char* text) { std::fputs(text, stderr); }

// Fixture: messages collected into an empty g_shown (every test starts with
// the project's message file, see project_messages.cpp), no injected I/O
// faults while the fixture's objects are destroyed.
class CollectingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_set_hook(collect);
    g_shown.clear();
    vzos::reset_faults();
  }
  void TearDown() override {
    vzos::reset_faults();
    vzmess_set_hook(nullptr);
  }
};

}  // namespace vztest

#endif
