// The pieces the structure checks of the position-tree stores (AVLd, DLAY,
// IBASE, OLAY) share: a read-only view of a paged file's raw bytes, the
// walk of a disk AVL tree and its free-slot chain, the walk of the data
// pages against their index, the empty-page chain, and the rule that every
// page is exactly one of node page, data page or empty page.
//
// Every byte read is checked before use; a structure that cannot be walked
// safely (a reference out of range, a cycle) is reported and not followed.
#ifndef VZDPAGE_CHECK_H
#define VZDPAGE_CHECK_H

#include <cstdio>
#include <string>
#include <vector>

#include "vzfindings.h"
#include "vztypes.h"

namespace vzcheck {

// A paged file opened for reading. ok() is false when the file cannot be
// read or its paged-file fields cannot be right (a finding says why).
class RAW_FILE {
 public:
  RAW_FILE(const char* name, VZ_FINDINGS& out);
  ~RAW_FILE();
  RAW_FILE(const RAW_FILE&) = delete;
  RAW_FILE& operator=(const RAW_FILE&) = delete;

  bool ok() const { return ok_; }
  U32 hdr_u32(int offset) const;
  U16 hdr_u16(int offset) const;
  U32 page_size() const { return page_size_; }
  U32 usable() const { return usable_; }
  U32 pages() const { return pages_; }
  U32 header_size() const { return header_size_; }
  // Bytes of page n (1 .. pages()), valid until the next call; null when
  // it cannot be read.
  const unsigned char* page(U32 n);
  // Reads len bytes at a file offset; false when they are not all there.
  bool read_at(uint64_t offset, void* to, size_t len);

 private:
  FILE* f_;
  bool ok_;
  unsigned char hdr_[256];
  U32 page_size_, usable_, pages_, header_size_;
  U32 cached_;
  std::vector<unsigned char> buf_;
};

// What each page of the file is, for the rule that it is exactly one.
enum PAGE_ROLE : unsigned char { kNoRole = 0, kNodePage, kDataPage, kEmptyPage };

class ROLES {
 public:
  ROLES(U32 pages, VZ_FINDINGS& out) : roles_(pages + 1, kNoRole), out_(out) {}
  // Claims page n for a role: false (and a finding) when n is outside the
  // file or already has another role; true when it is n's role already or
  // newly given.
  bool claim(U32 n, PAGE_ROLE role, const char* what);
  PAGE_ROLE of(U32 n) const { return n < roles_.size() ? static_cast<PAGE_ROLE>(roles_[n]) : kNoRole; }
  // A finding for each page without a role.
  void report_unclaimed();

 private:
  std::vector<unsigned char> roles_;
  VZ_FINDINGS& out_;
};

// One index entry: a position and the page it names.
struct ENTRY {
  U32 key;
  S32 page;
};

// Walks the disk AVL tree whose header fields start at offset 90: node
// references, parent links, balance, key order; then its free-slot chain.
// Node pages are claimed; entries receive the nodes in key order. False
// when the tree cannot be walked completely.
bool check_tree(RAW_FILE& f, ROLES& roles, std::vector<ENTRY>& entries, VZ_FINDINGS& out);

// Follows the chain of empty pages from header offsets 68 and 72.
void check_empty_chain(RAW_FILE& f, ROLES& roles, VZ_FINDINGS& out);

// Follows the data pages from the first data page (header offset 110):
// links both ways, byte counts, the last data page (126) and the number of
// data bytes (118); each page's first position must be the key of the
// index entry in the same place. Returns the number of data bytes found.
uint64_t check_data_pages(RAW_FILE& f, ROLES& roles, const std::vector<ENTRY>& entries, bool last_known,
                          VZ_FINDINGS& out);

// The whole data layer (tree, data pages, empty pages, page roles), as the
// data layer and the indexed record base keep it. Returns the number of
// data bytes found.
uint64_t check_layer(RAW_FILE& f, VZ_FINDINGS& out);

std::string page_text(U32 n);

}  // namespace vzcheck

#endif
