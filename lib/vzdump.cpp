// vz_dump: the content of any store's file as text, through each class's
// public calls on a read-only open (the VRAM's handles through its heap
// scan, as the class hands out no list of them).
#include "vzdump.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vzavld.h"
#include "vzbtree.h"
#include "vzdlay.h"
#include "vzdump_text.h"
#include "vzerr.h"
#include "vzfindings.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzreaders.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"
#include "vzvram_check.h"

namespace {

using namespace dump_text;

// Page buffer of the read-only opens: the walks read every page once.
constexpr int kReadKb = 256;
// Text is handed to the stream in pieces of about this size.
constexpr size_t kFlushAt = 1 << 16;

// The text under way, gathered in a buffer and written in pieces; the
// first failed write is kept.
class OUT {
 public:
  explicit OUT(FILE* f) : f_(f), buf_(kFlushAt + 4096) {}
  void put(char c) {
    room(1);
    buf_[len_++] = c;
  }
  void put(const char* s) {
    const size_t n = std::strlen(s);
    room(n);
    std::memcpy(&buf_[len_], s, n);
    len_ += n;
  }
  void number(long long v) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", v);
    room(static_cast<size_t>(n));
    std::memcpy(&buf_[len_], digits, static_cast<size_t>(n));
    len_ += static_cast<size_t>(n);
  }
  void number(U32 v) {
    // Record numbers and handles: the most frequent numbers, without printf.
    char digits[12];
    int n = 0;
    do {
      digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    room(static_cast<size_t>(n));
    std::memcpy(&buf_[len_], digits + sizeof digits - n, static_cast<size_t>(n));
    len_ += static_cast<size_t>(n);
  }
  void field(const char* name, long long value) {
    put(name);
    put('=');
    number(value);
    put('\n');
  }
  void line(const char* s) {
    put(s);
    put('\n');
  }
  void quoted(const void* p, size_t n) {
    room(quoted_room(n));
    len_ = static_cast<size_t>(
        write_quoted(&buf_[len_], static_cast<const unsigned char*>(p), n) - buf_.data());
  }
  // Ends a line and writes when enough has gathered.
  void end_line() {
    put('\n');
    if (len_ >= kFlushAt) flush();
  }
  void flush() {
    if (len_ > 0 && std::fwrite(buf_.data(), 1, len_, f_) != len_) failed_ = true;
    len_ = 0;
  }
  bool finish() {
    flush();
    if (std::fflush(f_) != 0) failed_ = true;
    return !failed_;
  }

 private:
  // Makes room for n more bytes: writes what is there, grows for a piece
  // longer than the buffer.
  void room(size_t n) {
    if (len_ + n <= buf_.size()) return;
    flush();
    if (n > buf_.size()) buf_.resize(n);
  }

  FILE* f_;
  std::vector<char> buf_;  // the text not yet written
  size_t len_ = 0;         // bytes of it in use
  bool failed_ = false;
};

int fail(VZ_DUMP_ERROR* err, int number, const char* p1, const char* p2 = nullptr) {
  if (err) {
    err->number = number;
    err->line = 0;
    std::string t = vzmess_compose(vzmess_text(number), p1, p2);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    err->text = t;
  }
  return 0;
}

int store_failed(VZ_DUMP_ERROR* err, const char* name, int store_error) {
  return fail(err, vzerr::kDumpStore, name, std::to_string(store_error).c_str());
}

// The first lines of every header; a B-tree gives its page size as its
// node size instead (page_size 0).
void head(OUT& o, const char* cls, int type_code, U32 page_size) {
  o.line(kFirstLine);
  std::string c = std::string(kClass) + "=" + cls;
  o.line(c.c_str());
  o.field(kTypeCode, type_code);
  if (page_size) o.field(kPageSize, page_size);
}

// The file's user-data area up to its last nonzero byte, when there is one.
void user_data(OUT& o, BASE& db, const char* field) {
  std::vector<unsigned char> d(BASE::max_data_in_header());
  if (!db.header_2_data(d.data(), static_cast<U32>(d.size()))) {
    db.error_nr();  // a header without the area: nothing to carry
    return;
  }
  size_t n = d.size();
  while (n > 0 && d[n - 1] == 0) --n;
  if (n == 0) return;
  o.put(field);
  o.put('=');
  o.quoted(d.data(), n);
  o.put('\n');
}

template <class DB>
bool open_read_only(DB& db, const char* name) {
  db.read_only(TRUE);
  return db.open(name, kReadKb) != 0;
}

int dump_tbase(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  TBASE t;
  if (!open_read_only(t, name)) return store_failed(err, name, t.error_nr());
  head(o, "TBASE", t.type_code(), t.page_size());
  o.field(kRecordSize, t.lengthrec());
  user_data(o, t, kUserData);
  o.field(kRecords, t.numrec());
  o.line(kHeaderEnd);
  std::vector<char> rec(t.lengthrec());
  for (S32 n = 1; n <= t.numrec(); ++n) {
    const char* p = t.locate_rec(n);
    if (!p) return store_failed(err, name, t.error_nr());
    std::memcpy(rec.data(), p, rec.size());
    o.number(static_cast<U32>(n));
    o.put(t.is_delet(n) ? " D " : " - ");
    o.quoted(rec.data(), rec.size());
    o.end_line();
  }
  t.close();
  return 1;
}

// The values of one key: its own first (the one find gives), the others
// in byte order, as the tree's ring keeps no order a load could repeat.
void key_line(OUT& o, const std::vector<unsigned char>& key, std::vector<std::string>& values) {
  o.quoted(key.data(), key.size());
  if (values.size() > 2) std::sort(values.begin() + 1, values.end());
  for (const std::string& v : values) {
    o.put(' ');
    o.quoted(v.data(), v.size());
  }
  o.end_line();
  values.clear();
}

template <class TREE>
int dump_btree(const char* name, const char* cls, OUT& o, VZ_DUMP_ERROR* err) {
  TREE t;
  if (!open_read_only(t, name)) return store_failed(err, name, t.error_nr());
  head(o, cls, t.type_code(), 0);
  o.field(kKeySize, t.key_size());
  o.field(kDataSize, t.data_size());
  o.field(kMultipleKeys, t.multiple_keys());
  o.field(kNodeSize, t.node_size());
  user_data(o, t, kUserData);
  o.field(kKeys, t.numkeys());
  o.line(kHeaderEnd);
  const size_t k = static_cast<size_t>(t.key_size());
  const size_t d = static_cast<size_t>(t.data_size());
  std::vector<unsigned char> key(k), last(k), data(d + 1);
  std::vector<std::string> values;
  S32 keys = 0;
  int r = t.min_dat(data.data());
  while (r > 0) {
    if (!t.current_key(key.data())) break;
    if (!t.multiple_keys()) {
      // One value a key: the line goes out at once.
      o.quoted(key.data(), k);
      if (d > 0) {
        o.put(' ');
        o.quoted(data.data(), d);
      }
      o.end_line();
      ++keys;
    } else {
      if (keys == 0 || std::memcmp(key.data(), last.data(), k) != 0) {
        if (keys > 0) key_line(o, last, values);
        ++keys;
        last = key;
      }
      values.emplace_back(reinterpret_cast<const char*>(data.data()), d);
    }
    r = t.skip_dat(1, data.data());
  }
  if (keys > 0 && t.multiple_keys()) key_line(o, last, values);
  const int e = t.error_nr();
  if (e != 0 || keys != t.numkeys()) return store_failed(err, name, e ? e : vzerr::kBtreeBadNode);
  t.close();
  return 1;
}

int dump_vram(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  // The scan is an open of its own: it and the store's open must read one
  // commit of a file a writer changes, so the store's is still current
  // after the scan.
  CHUNK_SCAN scan;
  VRAM v;
  for (int tries = 0;; ++tries) {
    if (!open_read_only(v, name)) return store_failed(err, name, v.error_nr());
    scan = CHUNK_SCAN();
    scan.keep_used = true;  // the dump lists every chunk
    VZ_FINDINGS found;
    bool scanned = vz_scan_vram(name, scan, found) && found.lines.empty();
    if (v.open_commit_current() || tries == VZ_REOPEN_TRIES) {
      if (!scanned) return store_failed(err, name, vzerr::kVramDamaged);
      break;
    }
    v.close();
  }
  if (scan.used.size() != v.allocations()) return store_failed(err, name, vzerr::kVramDamaged);
  head(o, "VRAM", v.type_code(), v.page_size());
  o.field(kMaxChunkSize, v.max_chunk_size());
  o.field(kBasketShift, v.basket_shift());
  o.field(kSwitch, v.switch_value());
  user_data(o, v, kUserData);
  o.field(kChunks, v.allocations());
  o.line(kHeaderEnd);
  std::vector<char> buf(v.max_chunk_size() + 1u);
  for (const auto& used : scan.used) {
    const int n = v.read_chunk(used.first, buf.data(), v.max_chunk_size());
    if (n < 0) return store_failed(err, name, v.error_nr());
    o.number(used.first);
    o.put(' ');
    o.quoted(buf.data(), static_cast<size_t>(n));
    o.end_line();
  }
  v.close();
  return 1;
}

// A variable-length record line: its number, then D or its bytes.
template <class DB>
bool variable_records(DB& db, U32 records, U16 max, OUT& o) {
  std::vector<char> buf(max + 1u);
  for (U32 n = 1; n <= records; ++n) {
    o.number(n);
    if (db.is_delet(n)) {
      o.put(' ');
      o.put(kDeleted);
    } else {
      const int len = db.read_rec(n, buf.data(), max);
      if (len < 0) return false;
      o.put(' ');
      o.quoted(buf.data(), static_cast<size_t>(len));
    }
    o.end_line();
  }
  return true;
}

int dump_vbase(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  VBASE v;
  if (!open_read_only(v, name)) return store_failed(err, name, v.error_nr());
  head(o, "VBASE", v.type_code(), v.page_size());
  o.field(kMaxRecordSize, v.max_record_size());
  o.field(kRelocate, v.relocate());
  user_data(o, v, kUserData);
  o.field(kRecords, v.records());
  o.line(kHeaderEnd);
  if (!variable_records(v, v.records(), v.max_record_size(), o))
    return store_failed(err, name, v.error_nr());
  v.close();
  return 1;
}

int dump_vbaxe(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  VBAXE x;
  x.read_only(TRUE);
  if (!x.open(name, kReadKb)) return store_failed(err, name, x.error_nr());
  head(o, "VBAXE", x.type_code(), x.index_file().page_size());
  o.field(kDataPageSize, x.data_file().page_size());
  o.field(kMaxRecordSize, x.data_file().max_chunk_size());
  o.field(kBasketShift, x.data_file().basket_shift());
  user_data(o, x.index_file(), kUserData);
  user_data(o, x.data_file(), kDataUserData);
  o.field(kRecords, x.records());
  o.line(kHeaderEnd);
  if (!variable_records(x, x.records(), x.data_file().max_chunk_size(), o))
    return store_failed(err, name, x.error_nr());
  x.close();
  return 1;
}

int dump_avld(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  AVLd t;
  if (!open_read_only(t, name)) return store_failed(err, name, t.error_nr());
  head(o, "AVLd", t.type_code(), t.page_size());
  user_data(o, t, kUserData);
  o.field(kNodes, t.nodes());
  o.line(kHeaderEnd);
  U32 key = 0, nodes = 0;
  S32 payload = 0;
  for (int r = t.first_pos(&key, &payload); r; r = t.next_pos(&key, &payload)) {
    ++nodes;
    o.number(key);
    o.put(' ');
    o.number(static_cast<long long>(payload));
    o.end_line();
  }
  const int e = t.error_nr();
  if (e != 0 || nodes != t.nodes()) return store_failed(err, name, e ? e : vzerr::kAvlBadTree);
  t.close();
  return 1;
}

// The run of bytes in lines of kRunBytes, each with its first position.
template <class RUN>
int dump_run(RUN& db, const char* name, const char* cls, OUT& o, VZ_DUMP_ERROR* err) {
  head(o, cls, db.type_code(), db.page_size());
  user_data(o, db, kUserData);
  o.field(kBytes, db.size());
  o.line(kHeaderEnd);
  std::vector<char> buf(kRunBytes * 1024);
  for (U32 pos = 1; pos <= db.size();) {
    const U32 want = static_cast<U32>(std::min<size_t>(buf.size(), db.size() - pos + 1));
    if (db.read_bytes(pos, buf.data(), want) != want) return store_failed(err, name, db.error_nr());
    for (U32 i = 0; i < want; i += kRunBytes) {
      o.number(pos + i);
      o.put(' ');
      o.quoted(buf.data() + i, std::min<size_t>(kRunBytes, want - i));
      o.end_line();
    }
    pos += want;
  }
  db.close();
  return 1;
}

int dump_dlay(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  DLAY d;
  if (!open_read_only(d, name)) return store_failed(err, name, d.error_nr());
  return dump_run(d, name, "DLAY", o, err);
}

int dump_olay(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  OLAY d;
  if (!open_read_only(d, name)) return store_failed(err, name, d.error_nr());
  return dump_run(d, name, "OLAY", o, err);
}

int dump_ibase(const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  IBASE b;
  if (!open_read_only(b, name)) return store_failed(err, name, b.error_nr());
  head(o, "IBASE", b.type_code(), b.page_size());
  o.field(kRecordSize, b.record_size());
  o.field(kOverhead, b.record_overhead());
  user_data(o, b, kUserData);
  o.field(kRecords, b.num_records());
  o.line(kHeaderEnd);
  std::vector<char> rec(static_cast<size_t>(b.record_size()) + 1);
  for (U32 n = 1; n <= b.num_records(); ++n) {
    if (!b.read_rec(n, rec.data())) return store_failed(err, name, b.error_nr());
    o.number(n);
    o.put(' ');
    o.quoted(rec.data(), static_cast<size_t>(b.record_size()));
    o.end_line();
  }
  b.close();
  return 1;
}

int dump_by_type(int type, const char* name, OUT& o, VZ_DUMP_ERROR* err) {
  switch (type) {
    case VZ_TYPE_TBASE: return dump_tbase(name, o, err);
    case VZ_TYPE_BTREEA: return dump_btree<BTREEa>(name, "BTREEa", o, err);
    case VZ_TYPE_BTREEB: return dump_btree<BTREEb>(name, "BTREEb", o, err);
    case VZ_TYPE_BTREEC: return dump_btree<BTREEc>(name, "BTREEc", o, err);
    case VZ_TYPE_BTREED: return dump_btree<BTREEd>(name, "BTREEd", o, err);
    case VZ_TYPE_BTREEF: return dump_btree<BTREEf>(name, "BTREEf", o, err);
    case VZ_TYPE_BTREEI: return dump_btree<BTREEi>(name, "BTREEi", o, err);
    case VZ_TYPE_BTREEL: return dump_btree<BTREEl>(name, "BTREEl", o, err);
    case VZ_TYPE_VRAM: return dump_vram(name, o, err);
    case VZ_TYPE_VBASE: return dump_vbase(name, o, err);
    case VZ_TYPE_VBASEI:
    case VZ_TYPE_VBASED: return dump_vbaxe(name, o, err);
    case VZ_TYPE_AVLD: return dump_avld(name, o, err);
    case VZ_TYPE_DLAY: return dump_dlay(name, o, err);
    case VZ_TYPE_IBASE: return dump_ibase(name, o, err);
    case VZ_TYPE_OLAY: return dump_olay(name, o, err);
    default: return fail(err, vzerr::kDumpUnknown, name);
  }
}

// The type code of the file, or of the VBAXE pair when name is their base.
int type_of(const char* name) {
  int type = vz_probe_type_code(name);
  if (type == 0) {
    const std::string index = std::string(name) + ".vbi";
    if (vz_probe_type_code(index.c_str()) == VZ_TYPE_VBASEI) type = VZ_TYPE_VBASEI;
  }
  return type;
}

}  // namespace

int vz_dump(const char* name, FILE* out, VZ_DUMP_ERROR* err) {
  if (err) *err = VZ_DUMP_ERROR();
  if (!name || !out) return fail(err, vzerr::kDumpUnknown, name ? name : "");
  OUT o(out);
  if (!dump_by_type(type_of(name), name, o, err)) {
    o.flush();
    return 0;
  }
  o.line(kDataEnd);
  if (!o.finish()) return fail(err, vzerr::kDumpWrite, name);
  return 1;
}
