// The bytes of a database file's last commit, as a read-only open reads
// them: through its write-ahead log or journal while a writer has them
// (the data file alone holds its last commit only without either); any
// other file's bytes as they are.
#ifndef VZ_COMMITTED_H
#define VZ_COMMITTED_H

#include <string>
#include <vector>

#include "testutil.h"
#include "vzos.h"
#include "vzsnapshot.h"

namespace vztest {

inline std::vector<unsigned char> read_committed(const std::string& name) {
  FILE* data = vzos::open_file(name.c_str(), "rb", false, nullptr);
  if (!data) return read_file(name);
  int error = 0;
  FILE* view = SNAPSHOT::open_view(data, name, &error);
  if (!view) {
    vzos::fclose(data);
    return read_file(name);
  }
  std::vector<unsigned char> b;
  int64_t size = vzos::raw_size(view);
  if (size > 0) {
    b.resize(static_cast<size_t>(size));
    if (vzos::read_at(view, 0, b.data(), b.size(), vzos::kRaw) != vzos::VZ_RESULT::kOk) b.clear();
  }
  vzos::fclose(view);
  return b;
}

}  // namespace vztest

#endif
