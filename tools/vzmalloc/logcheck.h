// The log checking of vzmalloc: reading an allocation log into a B-tree of
// one signed counter per address, and reporting the addresses whose
// counters do not balance. The program (main.cpp) owns the tree, its
// temporary file and the log stream; these functions only use them.
#ifndef VZMALLOC_LOGCHECK_H
#define VZMALLOC_LOGCHECK_H

#include <cstdio>

#include "vzbtree.h"
#include "vztypes.h"

// The bookkeeping tree: keys of 9 address characters and the NUL, data the
// S32 counter (allocations minus releases).
constexpr int VZMALLOC_KEY_SIZE = 10;
constexpr int VZMALLOC_DATA_SIZE = 4;

// Reads the log line by line into the tree (defined with the sizes above,
// open, without multiple keys) and returns the number of counted lines. A
// line is at most 99 characters: longer ones arrive in pieces, each counted
// as a line of its own. Writes the progress text to standard output. A read
// error ends the reading; the caller tests the stream.
U32 read_log(FILE* log, BTREEa& tree);

// Writes an UNMATCHED line for every key whose counter is not 0, in key
// order, to standard output; returns how many were written.
int report_unmatched(BTREEa& tree);

#endif
