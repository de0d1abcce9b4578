// Database files built byte by byte for the tests of the inspecting
// programs, from the header layout itself (not through the library's
// writer), so that the programs are checked against the file format.
#ifndef VZ_TESTS_CRAFT_H
#define VZ_TESTS_CRAFT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vzcraft {

using Bytes = std::vector<unsigned char>;

const uint32_t kMagic = 0x2AD01C66u;
const uint32_t kIdVram = 0x9D8C5ACBu;
const uint32_t kIdBtree = 0xC80CF07Bu;
const uint32_t kIdVbase = 0x61873253u;
const uint32_t kIdVbaxe = 0x53A45BA6u;
const uint32_t kIdOlay = 0x43F418C2u;
const uint32_t kIdDlay = 0x41EFBC16u;
const uint32_t kIdTbase = 0xBB755E7Fu;
const uint32_t kIdIbase = 0x6850B7CBu;
const uint32_t kIdPage = 0xCE6A6CEBu;
const uint32_t kIdAvld = 0x43B8BBE2u;

// 7 January 2001 and 12:35:00,50; 3 February 2002 and 23:59:59,99.
const int32_t kCreatedDay = 2001 * 512 + 1 * 32 + 7;
const int32_t kCreatedTime = 4530050;
const int32_t kUpdatedDay = 2002 * 512 + 2 * 32 + 3;
const int32_t kUpdatedTime = 8639999;

inline void put_u8(Bytes& b, size_t at, unsigned v) {
  if (b.size() < at + 1) b.resize(at + 1);
  b[at] = static_cast<unsigned char>(v);
}
inline void put_u16(Bytes& b, size_t at, unsigned v) {
  put_u8(b, at, v & 0xFF);
  put_u8(b, at + 1, (v >> 8) & 0xFF);
}
inline void put_u32(Bytes& b, size_t at, uint32_t v) {
  put_u16(b, at, v & 0xFFFF);
  put_u16(b, at + 2, (v >> 16) & 0xFFFF);
}
inline void put_text(Bytes& b, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) put_u8(b, at + i, static_cast<unsigned char>(s[i]));
}

// The common header, field by field at its file offsets.
struct Header {
  uint32_t magic = kMagic;
  uint32_t class_id = kIdPage;
  int16_t type_code = 11;
  uint32_t version = 20004;
  std::string build_date = "Jan  7 2001";  // at most 13 characters and the NUL
  std::string build_time = "12:34:56";     // at most 9 characters and the NUL
  int16_t compiler = 6;
  int32_t created = kCreatedDay;
  int32_t created_time = kCreatedTime;
  int32_t updated = kUpdatedDay;
  int32_t updated_time = kUpdatedTime;
  int32_t tail = 0;
  uint16_t header_size = 2048;
  uint32_t pages = 0;
  uint32_t first_empty = 0;
  uint32_t empty_pages = 0;
  uint16_t reserved = 0;
  uint16_t page_size = 2048;
  uint32_t records = 0;
  uint16_t flag_bytes = 0;
  uint16_t record_length = 0;
  uint16_t records_per_page = 0;
};

// Header region of header_size bytes, the rest of it zero.
inline Bytes header_bytes(const Header& h) {
  Bytes b(h.header_size, 0);
  put_u32(b, 0, h.magic);
  put_u32(b, 4, h.class_id);
  put_u16(b, 8, static_cast<uint16_t>(h.type_code));
  put_u32(b, 10, h.version);
  put_text(b, 16, h.build_date);
  put_text(b, 30, h.build_time);
  put_u16(b, 40, static_cast<uint16_t>(h.compiler));
  put_u32(b, 42, static_cast<uint32_t>(h.created));
  put_u32(b, 46, static_cast<uint32_t>(h.created_time));
  put_u32(b, 50, static_cast<uint32_t>(h.updated));
  put_u32(b, 54, static_cast<uint32_t>(h.updated_time));
  put_u32(b, 58, static_cast<uint32_t>(h.tail));
  put_u16(b, 62, h.header_size);
  put_u32(b, 64, h.pages);
  put_u32(b, 68, h.first_empty);
  put_u32(b, 72, h.empty_pages);
  put_u16(b, 76, h.reserved);
  put_u16(b, 78, h.page_size);
  put_u32(b, 80, h.records);
  put_u16(b, 84, h.flag_bytes);
  put_u16(b, 86, h.record_length);
  put_u16(b, 88, h.records_per_page);
  return b;
}

// Header followed by its zero pages and tail: a complete file.
inline Bytes file_bytes(const Header& h) {
  Bytes b = header_bytes(h);
  b.resize(static_cast<size_t>(h.header_size) +
               static_cast<size_t>(h.pages) * h.page_size + static_cast<size_t>(h.tail),
           0);
  return b;
}

// A fixed-length record file of n records of record_length bytes, all
// present, with the page size the library chooses for short records.
inline Header tbase(uint32_t n, uint16_t record_length, uint16_t page_size = 2048) {
  Header h;
  h.class_id = kIdTbase;
  h.type_code = 7;
  h.page_size = page_size;
  h.records = n;
  h.flag_bytes = 1;
  h.record_length = record_length;
  h.records_per_page = static_cast<uint16_t>(page_size / (record_length + 1));
  h.pages = n == 0 ? 1 : (n - 1) / h.records_per_page + 1;
  return h;
}

// B-tree header extension (offsets 90 to 117).
struct Btree {
  uint16_t data_size = 4;
  uint16_t key_size = 10;
  int32_t free_node = 0;
  uint16_t index_degree = 35;
  uint16_t data_degree = 35;
  int32_t keys = 0;
  int32_t root = 0;
  uint16_t levels = 0;
  uint16_t multiple = 0;
  uint32_t free_cell = 0;
};

// A B-tree file with 512-byte nodes, key size 10, data size 4 and the given
// text keys (at most 9 characters, ascending, at most 35) in one leaf under
// one root; each key's data is its position (1, 2, ...).
inline Bytes btree_file(int16_t type_code, const std::vector<std::string>& keys,
                        Btree* ext_out = nullptr) {
  const uint16_t node = 511;
  Header h;
  h.class_id = kIdBtree;
  h.type_code = type_code;
  h.page_size = 512;
  h.flag_bytes = 1;
  h.record_length = node;
  h.records_per_page = 1;
  Btree t;
  if (!keys.empty()) {
    h.records = 2;
    h.pages = 2;
    t.keys = static_cast<int32_t>(keys.size());
    t.root = 2;
    t.levels = 2;
  }
  Bytes b = file_bytes(h);
  put_u16(b, 90, t.data_size);
  put_u16(b, 92, t.key_size);
  put_u32(b, 94, static_cast<uint32_t>(t.free_node));
  put_u16(b, 98, t.index_degree);
  put_u16(b, 100, t.data_degree);
  put_u32(b, 102, static_cast<uint32_t>(t.keys));
  put_u32(b, 106, static_cast<uint32_t>(t.root));
  put_u16(b, 110, t.levels);
  put_u16(b, 112, t.multiple);
  put_u32(b, 114, t.free_cell);
  if (!keys.empty()) {
    // Node n is record n, alone on page n; its deleted flag follows it.
    const size_t leaf = h.header_size;
    const size_t root = h.header_size + h.page_size;
    put_u32(b, leaf + 4, 1);
    put_u8(b, leaf + 16, static_cast<unsigned>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      const size_t at = leaf + 17 + i * 14;
      put_text(b, at, keys[i]);
      put_u32(b, at + 10, static_cast<uint32_t>(i + 1));
    }
    put_u32(b, root + 4, 2);
    put_u8(b, root + 16, 1);
    put_text(b, root + 17, keys.back());
    put_u32(b, root + 27, 1);
  }
  if (ext_out) *ext_out = t;
  return b;
}

}  // namespace vzcraft

#endif
