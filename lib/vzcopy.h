// Copy: a consistent copy of database files at their last commit, also
// while a writer in another process changes and commits them (the vzcopy
// program is a front end to this call). The files of one store that a
// writer commits as one (a VBAXE pair, a generated class's record file and
// its index files) are copied together, all at one commit.
//
// The sources are read as a read-only open reads them (vzsnapshot.h):
// nothing of them changes, no lock file is made and no writer waits. Each
// copy is the committed file byte for byte, with no journal: it opens
// with its class and checks clean where the source's last commit does.
#ifndef VZCOPY_H
#define VZCOPY_H

#include <string>
#include <vector>

// Error numbers (names in vzerr.h):
//   kCopySource   9470  a source cannot be opened or read
//   kCopyExists   9471  a target exists already (it is left as it is)
//   kCopyTarget   9472  a target cannot be made or written (what was made is removed)
//   kCopyBusy     9473  a writer committed during every one of the tries
//   kCopyArgs     9474  sources and targets differ in number, or none is given

// Why a copy failed.
struct VZ_COPY_ERROR {
  int number = 0;    // one of the numbers above, 0 after success
  std::string text;  // the composed message, one line
};

// Copies sources[i] to targets[i] for every i, all at one commit of the
// sources. A target must not exist; targets are made with mode 0644 and
// synced. Result 1; 0 with err (when given) filled, and no target left.
int vz_copy(const std::vector<std::string>& sources, const std::vector<std::string>& targets,
            VZ_COPY_ERROR* err = nullptr);

#endif
