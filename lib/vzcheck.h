// The check of a database file of this library, as a library call (the
// vzcheck program is a front end to it): the common header and the paged
// layout, the lock file and a journal of uncommitted changes, then the
// structure of the file's store family, through the reader registry. The
// check never writes; recovery (vz_recover_file) is a separate call.
#ifndef VZCHECK_H
#define VZCHECK_H

#include <string>
#include <vector>

#include "vzfindings.h"

// Results of vz_check_file.
enum {
  VZ_CHECK_CLEAN = 0,       // no finding
  VZ_CHECK_FINDINGS = 1,    // findings in out
  VZ_CHECK_UNREADABLE = 2   // not a database file of this library, or unreadable (in out)
};

// Checks the named file. Findings go to out, one line each in plain words;
// notes (a live writer holds the file, and so the structure may be caught
// mid-change) go to notes when given. Result: one of VZ_CHECK_*.
int vz_check_file(const char* name, VZ_FINDINGS& out, std::vector<std::string>* notes = nullptr);

// Recovers the named file when no live writer holds it: removes a stale
// lock file and rolls a journal of uncommitted changes back (for a file of
// a VBAXE pair, the other file of the pair too; for a member of a group
// commit that a crash cut short, every member). What it did
// or why it did nothing goes to notes. TRUE when the file is now free of
// both, FALSE when a writer holds it or a step failed.
int vz_recover_file(const char* name, std::vector<std::string>& notes);

#endif
