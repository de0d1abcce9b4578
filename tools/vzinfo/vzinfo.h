// INFO: the probe class of the inspector. A paged file (PAGE) that accepts
// every class identifier, so that the common header of any database file
// can be read; it adds no fields and is only ever opened read-only by
// vzinfo (and by the tests and the fuzzer of the readers, which take it
// from here). Its own stamp and type code are PAGE's (11), never written.
#ifndef VZINFO_H
#define VZINFO_H

#include "vzpage.h"
#include "vztypes.h"

class INFO : public PAGE {
 public:
  INFO() {}
  ~INFO() override {}
  INFO(const INFO&) = delete;
  INFO& operator=(const INFO&) = delete;

  // Class check: every identifier is accepted. Result TRUE.
  int check_id(U32 /*class_id*/) override { return TRUE; }
};

#endif
