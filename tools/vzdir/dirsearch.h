// VZDIR: walks the entries of one directory for the directory lister. The
// vzDATE part holds the last-write date of the current entry; the FILE_NAME
// part holds the directory as its default directory and the current entry's
// name as its name text. The object owns the listing it took of the
// directory; nothing on disk is changed.
#ifndef VZDIR_DIRSEARCH_H
#define VZDIR_DIRSEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "vzdate.h"
#include "vzfname.h"
#include "vzos.h"

class VZDIR : public vzDATE, public FILE_NAME {
 public:
  // Closed, zero date, empty name.
  VZDIR();
  // Closes an open object.
  ~VZDIR() override;
  VZDIR(const VZDIR&) = delete;
  VZDIR& operator=(const VZDIR&) = delete;

  // Makes directory the default directory and reads its entries (regular
  // files and directories, hidden names left out, sorted by name).
  // Result: TRUE; FALSE if already open or the directory cannot be read.
  int open(const char* directory);
  // Moves to the next entry: its name becomes the name text, its last-write
  // date the date. Result: TRUE; FALSE when closed or no entry is left.
  int next();
  // 0 when closed or before the first entry, 1 for a directory, 2 for a file.
  int kind() const;
  // Size in bytes of the current entry (0 for a directory), also of a file
  // that cannot be read; -1 when there is no current entry.
  int64_t size() const;
  // Result: TRUE if it was open, else FALSE.
  int close();

 private:
  int first_call_;                        // TRUE until the walk has been started
  std::vector<vzos::DirEntry> entries_;   // the directory's entries, the search record
  size_t current_;                        // index of the current entry in entries_
  std::string directory_;                 // the directory listed, ending with '/'
  int open_;                              // TRUE while open
};

#endif
