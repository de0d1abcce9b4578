// QA: the scoped memory block.
#include "vzqa.h"

#include <cstdlib>

#include "vzmess.h"

// malloc(0) may return null, which the check below would take for memory running out.
QA::QA(size_t size) : block_(static_cast<char*>(std::malloc(size ? size : 1))) {
  if (!block_) vz_exit_fatal_text("Fatal Error QA: OUT OF MEMORY.");
}

QA::~QA() { std::free(block_); }

void QA::release() {
  std::free(block_);
  block_ = nullptr;
}
