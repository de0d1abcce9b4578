// Stream I/O of the storage classes' tests, counted and failed through the
// fault counters of the platform layer (vzos::faults).
#ifndef VZ_IOFAULTS_H
#define VZ_IOFAULTS_H

#include <gtest/gtest.h>

#include <functional>

#include "vzos.h"
#include "vzos_faults.h"
#include "vztypes.h"

namespace vztest {

// The number of stream reads (or writes) that run takes.
inline long reads_taken(const std::function<void()>& run) {
  vzos::faults().reads_left = 1L << 40;
  run();
  long used = (1L << 40) - vzos::faults().reads_left;
  vzos::reset_faults();
  return used;
}
inline long writes_taken(const std::function<void()>& run) {
  vzos::faults().writes_left = 1L << 40;
  run();
  long used = (1L << 40) - vzos::faults().writes_left;
  vzos::reset_faults();
  return used;
}

// Opens name read-only with a fresh STORE again and again, letting more and
// more stream reads succeed (n = from, from + step, ... below to) until an
// open succeeds. True as soon as a failed open leaves the error number
// `number`. Every failed open must leave the store closed (checked).
template <class STORE>
bool read_failure_reports(int number, const char* name, int kB, long from = 0, long to = 400,
                          long step = 1) {
  for (long n = from; n < to; n += step) {
    STORE s;
    s.read_only(TRUE);
    vzos::faults().reads_left = n;
    int r = s.open(name, kB);
    vzos::reset_faults();
    if (r == 1) return false;
    EXPECT_FALSE(s.is_open()) << "reads left " << n;
    if (s.error_nr() == number) return true;
  }
  return false;
}

}  // namespace vztest

#endif
