// QA: a scoped memory block. The object owns a block of the size given at
// construction and frees it when it goes out of scope; when the block cannot
// be had, the program ends (exit code 12) after the message
// "Fatal Error QA: OUT OF MEMORY.".
#ifndef VZQA_H
#define VZQA_H

#include <cstddef>

class QA {
 public:
  // Allocates size bytes (a size of 0 still gives a valid block).
  explicit QA(size_t size);
  ~QA();
  QA(const QA&) = delete;
  QA& operator=(const QA&) = delete;

  // The block (null after release()).
  operator char*() const { return block_; }
  // Frees the block now.
  void release();

 private:
  char* block_;  // the owned block, or null once released
};

#endif
