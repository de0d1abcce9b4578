// The kit every structure check is written with: one raw reader of a
// database file (its header bytes and its pages through one buffer of at
// most kRunBytes, every read checked against what the file holds), the
// role of each page in two bits (so a check remembers a few bits per page,
// whatever the file's size), the empty-page chain, and the check context a
// family's check gets from vz_check_file through the reader registry.
//
// A check reads a field only through these readers or from a buffer it
// has shown to be long enough; a structure that cannot be walked safely (a
// reference out of range, a cycle) is reported and not followed.
#ifndef VZCHECK_KIT_H
#define VZCHECK_KIT_H

#include <cstdio>
#include <string>
#include <vector>

#include "vzfindings.h"
#include "vzpage.h"
#include "vztypes.h"

namespace vzcheck {

std::string num(uint64_t v);
std::string page_text(U32 n);

// A database file opened for reading: the first header bytes and the
// paged layout, found sound by the paged file's own rule. readable() is
// false when the file cannot be read or is no database file of this
// library; ok() also when its layout cannot be right (a finding says why).
// Closes itself.
class RAW_FILE {
 public:
  // The header bytes held: the common fields and every class's fields.
  static constexpr U32 kHeaderBytes = page_fmt::kMinHeaderSize;
  // The most bytes read ahead in one go.
  static constexpr U32 kRunBytes = 128 * 1024;

  RAW_FILE(const char* name, VZ_FINDINGS& out);
  ~RAW_FILE();
  RAW_FILE(const RAW_FILE&) = delete;
  RAW_FILE& operator=(const RAW_FILE&) = delete;

  bool readable() const { return readable_; }
  bool ok() const { return ok_; }
  // Whether a writer holds the file (its lock, taken by another process).
  bool writer_holds() const;
  const std::string& name() const { return name_; }
  // Header fields at an offset below kHeaderBytes; 0 for a field that does
  // not lie inside the bytes read.
  U32 hdr_u32(int offset) const;
  U16 hdr_u16(int offset) const;
  U8 hdr_u8(int offset) const;
  // The kHeaderBytes header bytes read.
  const unsigned char* header() const { return hdr_; }
  const page_fmt::LAYOUT& layout() const { return layout_; }
  U32 page_size() const { return layout_.page_size; }
  U32 usable() const { return layout_.page_size - layout_.reserved; }
  U32 pages() const { return layout_.pages; }
  U32 header_size() const { return layout_.header_size; }
  int64_t size() const { return size_; }
  // Where the tail begins (behind the last page).
  uint64_t tail_at() const;
  // The bytes of page n (1 .. pages(); page_size() of them), valid until
  // the next call; null when n is no page or it cannot be read. Pages asked
  // for in file order are read a run at a time (at most kRunBytes).
  const unsigned char* page(U32 n);
  // Reads len bytes at a file offset; false (nothing read) when they do
  // not all lie inside the file.
  bool read_at(uint64_t offset, void* to, size_t len);

 private:
  std::string name_;
  FILE* f_;
  bool readable_;
  bool ok_;
  unsigned char hdr_[kHeaderBytes];
  page_fmt::LAYOUT layout_;
  int64_t size_;
  // The pages held: first_ .. first_ + held_ - 1 (one page, or a run read
  // ahead when the pages are asked for in file order).
  U32 first_;
  U32 held_;
  U32 last_asked_;
  std::vector<unsigned char> buf_;
};

// What each page of a file is. A check gives every page it accounts for
// one role; a page with two is reported.
enum PAGE_ROLE : unsigned char { kNoRole = 0, kNodePage, kDataPage, kEmptyPage };

class ROLES {
 public:
  // Pages 1 .. pages, none with a role yet.
  ROLES(U32 pages, VZ_FINDINGS& out);
  // Names the family's roles in findings (nothing, node, data, empty).
  void set_names(const char* node, const char* data, const char* empty);
  // Claims page n for a role: false (and a finding) when n is outside the
  // file or already has another role; true when it is n's role already or
  // newly given.
  bool claim(U32 n, PAGE_ROLE role, const char* what);
  PAGE_ROLE of(U32 n) const;
  U32 pages() const { return pages_; }
  // A finding for the pages without a role (the first few by number).
  void report_unclaimed();

 private:
  void set(U32 n, PAGE_ROLE role);
  U32 pages_;
  std::vector<unsigned char> bits_;  // two bits per page
  const char* names_[4];
  VZ_FINDINGS& out_;
};

// A bit for each of n things (cells, slots), for what a walk has met.
class BITS {
 public:
  explicit BITS(uint64_t n) : n_(n), bits_(static_cast<size_t>((n + 7) / 8), 0) {}
  uint64_t size() const { return n_; }
  bool test(uint64_t i) const { return i < n_ && (bits_[static_cast<size_t>(i / 8)] >> (i % 8)) & 1; }
  // Sets bit i; false when it was set already (or i is out of range).
  bool set(uint64_t i) {
    if (i >= n_ || test(i)) return false;
    bits_[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(1u << (i % 8));
    return true;
  }

 private:
  uint64_t n_;
  std::vector<unsigned char> bits_;
};

// What a family's check works with: the file, read and found sound in its
// paged layout, the page roles (the empty-page chain already claimed) and
// the findings.
struct CHECK {
  RAW_FILE& file;
  ROLES& roles;
  VZ_FINDINGS& out;
};

// Follows the chain of empty pages from the header, claiming them; every
// page of the chain an empty page, no cycle, the header's count.
void check_empty_chain(CHECK& c);

// Reads the named file through the kit and runs one family's check on it
// (its empty-page chain first), without the file-level checks of
// vz_check_file: for a store that checks its own files.
void check_file_as(const char* name, void (*check)(CHECK& c), VZ_FINDINGS& out);

}  // namespace vzcheck

#endif
