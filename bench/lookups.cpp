// W2 and W2w: the same lookups in a read-only open and in an open for
// writing, which is how most programs open their files: a store that
// writes nothing back for lookups costs the same either way.
#include "bench.h"

namespace vzbench {

Sample lookup_step(const Data& d, const Store& st, const std::string& path, int cache,
                   OpenMode mode) {
  return run_isolated([&](std::string& msg) {
    auto kv = st.kv();
    bool opened = mode == OpenMode::kWrite ? kv->open_write(path, cache) : kv->open_read(path, cache);
    if (!opened) return msg = kv->error, false;
    for (uint32_t i : d.lookup) {
      uint32_t v = 0;
      bool found = false;
      if (!kv->get(d.key(i), &v, &found)) return msg = kv->error, false;
      if (!found || v != i) return msg = std::string("wrong lookup of ") + d.key(i), false;
    }
    return kv->close() || (msg = kv->error, false);
  });
}

}  // namespace vzbench
