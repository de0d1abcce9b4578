// The checker kit (see vzcheck_kit.h).
#include "vzcheck_kit.h"

#include <cstring>

#include "vzbase.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzos.h"
#include "vzsnapshot.h"
#include "vzsystab.h"

using vz_detail::VZ_RESULT;

namespace vzcheck {

std::string num(uint64_t v) { return std::to_string(v); }
std::string page_text(U32 n) { return "page " + num(n); }

namespace {

// The finding for a layout the paged file refuses.
std::string layout_text(page_fmt::LAYOUT_FAULT fault, const page_fmt::LAYOUT& l, int64_t size) {
  using namespace page_fmt;
  switch (fault) {
    case kLayoutSound: break;
    case kLayoutPageSize: return "the page size " + num(l.page_size) + " is impossible (1 to 32768)";
    case kLayoutReserved: return "the reserved bytes per page (" + num(l.reserved) + ") fill the page";
    case kLayoutHeaderSize:
      return "the header size " + num(l.header_size) + " is below the common fields' " + num(kMinHeaderSize);
    case kLayoutChainRoom: return "an empty-page chain in pages too small to hold its links";
    case kLayoutChainBeyond:
      return "the empty-page chain starts at page " + num(l.first_empty) + " and counts " + num(l.empty_pages) +
             " pages, beyond the last page " + num(l.pages);
    case kLayoutTail: return "the tail length " + std::to_string(l.tail) + " is negative";
    case kLayoutShort:
      return "the header counts " + num(l.pages) + " pages and a tail of " + num(static_cast<U32>(l.tail)) +
             " bytes, which reach past the end of the file (" + num(static_cast<uint64_t>(size)) + " bytes, " +
             num(l.header_size + static_cast<uint64_t>(l.pages) * l.page_size + static_cast<U32>(l.tail)) +
             " needed)";
  }
  return "";
}

}  // namespace

// ---- the raw file ----------------------------------------------------------------------------

RAW_FILE::RAW_FILE(const char* name, VZ_FINDINGS& out)
    : name_(name), f_(nullptr), readable_(false), ok_(false), hdr_(), layout_(), size_(0), first_(0), held_(0), last_asked_(0) {
  f_ = vzos::open_file(name, "rb", false, nullptr);
  if (!f_) {
    out.add("the file cannot be opened for reading");
    return;
  }
  // The last commit, also beside a writer or after a crash (a refused
  // journal is the check's own finding: the file is read as it is then).
  int refused = 0;
  // If no view comes back and the refusal is not kPageStreamBuffer, f_ stays the plain handle and
  // the checks go on with it.
  if (FILE* view = SNAPSHOT::open_view(f_, name, &refused)) f_ = view;
  else if (refused == vzerr::kPageStreamBuffer) f_ = nullptr;
  if (!f_) {
    out.add("the file cannot be opened for reading");
    return;
  }
  size_ = vzos::raw_size(f_);
  // The limit is cast to signed so that a negative size_ fails here as well; the finding then
  // prints it as 0 bytes.
  if (size_ < static_cast<int64_t>(kHeaderBytes) ||
      vzos::read_at(f_, 0, hdr_, kHeaderBytes) != VZ_RESULT::kOk) {
    out.add("too short to be a database file (" + num(size_ < 0 ? 0 : static_cast<uint64_t>(size_)) + " bytes)");
    return;
  }
  if (load_u32(hdr_ + base_fmt::kMagic) != VZ_MAGIC) {
    out.add("not a database file of this library (no magic number)");
    return;
  }
  // Set before the layout is judged: a file with a magic number but an impossible layout ends up
  // readable_ yet not ok_, and page() then returns null for it.
  readable_ = true;
  layout_ = page_fmt::layout_of(hdr_);
  page_fmt::LAYOUT_FAULT fault = page_fmt::layout_fault(layout_, size_);
  if (fault != page_fmt::kLayoutSound) {
    out.add(layout_text(fault, layout_, size_));
    return;
  }
  // Holds a whole number of pages and at least one. If kRunBytes were 65536, pages of 1000 bytes
  // would give 65 * 1000 = 65000. The division relies on the layout check above having refused a
  // page size of 0.
  buf_.resize(layout_.page_size > kRunBytes ? layout_.page_size : kRunBytes / layout_.page_size * layout_.page_size);
  ok_ = true;
}

RAW_FILE::~RAW_FILE() {
  if (f_) vzos::fclose(f_);
}

bool RAW_FILE::writer_holds() const { return f_ && vzos::locked_elsewhere(f_) != 0; }

// An offset outside the header yields 0, which a caller cannot tell from a stored 0. The sign test
// is needed because the sum is unsigned: -1 + 4u is 3 and would pass the second test.
U32 RAW_FILE::hdr_u32(int offset) const {
  return offset >= 0 && offset + 4u <= kHeaderBytes ? load_u32(hdr_ + offset) : 0;
}
U16 RAW_FILE::hdr_u16(int offset) const {
  return offset >= 0 && offset + 2u <= kHeaderBytes ? load_u16(hdr_ + offset) : 0;
}
U8 RAW_FILE::hdr_u8(int offset) const { return offset >= 0 && offset + 1u <= kHeaderBytes ? hdr_[offset] : 0; }

// The offset just behind the last page. The cast comes before the multiplication so that the
// product is formed in 64 bits.
uint64_t RAW_FILE::tail_at() const {
  return layout_.header_size + static_cast<uint64_t>(layout_.pages) * layout_.page_size;
}

// The pointer leads into buf_, so it holds only until a later call reads other pages over it. Null
// means a page number outside 1 to pages, a refused layout or a failed read.
const unsigned char* RAW_FILE::page(U32 n) {
  if (!ok_ || n == 0 || n > layout_.pages) return nullptr;
  // last_asked_ starts at 0, so a walk from page 1 is in order at once. It also moves on buffer
  // hits: with runs of 16, pages 2 to 16 come from memory and 17 still counts as in order and
  // reads the next run.
  const bool in_order = n == last_asked_ + 1;
  last_asked_ = n;
  const size_t size = layout_.page_size;
  if (held_ > 0 && n >= first_ && n - first_ < held_) return buf_.data() + (n - first_) * size;
  // A walk in file order gets a run of pages per read; any other one page.
  U32 run = in_order ? static_cast<U32>(buf_.size() / size) : 1;
  // Cuts the run at the last page: from page 17 of 20, 20 - 17 + 1 = 4 pages are left.
  if (run > layout_.pages - n + 1) run = layout_.pages - n + 1;
  // The buffer counts as empty until the read succeeds, since a failed one may have overwritten
  // part of it.
  held_ = 0;
  const uint64_t at = layout_.header_size + static_cast<uint64_t>(n - 1) * size;
  if (!read_at(at, buf_.data(), run * size)) return nullptr;
  first_ = n;
  held_ = run;
  return buf_.data();
}

bool RAW_FILE::read_at(uint64_t offset, void* to, size_t len) {
  // Compares len with the room left instead of adding it to offset, so nothing can wrap: with size
  // 1000 and offset 990, a len of 10 passes and 11 is refused.
  if (!f_ || size_ < 0 || offset > static_cast<uint64_t>(size_) || len > static_cast<uint64_t>(size_) - offset)
    return false;
  return vzos::read_at(f_, static_cast<int64_t>(offset), to, len, vzos::kRaw) == VZ_RESULT::kOk;
}

// ---- page roles ------------------------------------------------------------------------------

ROLES::ROLES(U32 pages, VZ_FINDINGS& out)
    : pages_(pages),
      bits_(static_cast<size_t>(pages / 4 + 1), 0),
      names_{"nothing", "a node page", "a data page", "an empty page"},
      out_(out) {}

void ROLES::set_names(const char* node, const char* data, const char* empty) {
  names_[kNodePage] = node;
  names_[kDataPage] = data;
  names_[kEmptyPage] = empty;
}

// Each page has two bits, four pages to a byte: page 6 is in byte 1, bits 4 and 5.
PAGE_ROLE ROLES::of(U32 n) const {
  if (n == 0 || n > pages_) return kNoRole;
  return static_cast<PAGE_ROLE>((bits_[n / 4] >> (2 * (n % 4))) & 3);
}

// Does not check n; claim() has to do so first. The old two bits are cleared before the new role
// is put in.
void ROLES::set(U32 n, PAGE_ROLE role) {
  bits_[n / 4] = static_cast<unsigned char>((bits_[n / 4] & ~(3u << (2 * (n % 4)))) | (role << (2 * (n % 4))));
}

// The first role claimed for a page stays; a conflicting claim is reported and changes nothing.
// Claiming the same role again succeeds silently, so a caller to whom a repeat matters must ask
// of() beforehand.
bool ROLES::claim(U32 n, PAGE_ROLE role, const char* what) {
  if (n == 0 || n > pages_) {
    out_.add(std::string(what) + " names " + page_text(n) + ", outside the file");
    return false;
  }
  PAGE_ROLE had = of(n);
  if (had == role) return true;
  if (had != kNoRole) {
    out_.add(page_text(n) + " is " + names_[had] + " and also " + names_[role] + " (" + what + ")");
    return false;
  }
  set(n, role);
  return true;
}

// Call it only after every walk has made its claims, or pages still to be claimed are reported as
// lost. With 13 lost pages it adds ten lines and "and 3 more such pages".
void ROLES::report_unclaimed() {
  const int kShown = 10;  // a file of lost pages gets a few lines and a count
  U32 lost = 0;
  for (U32 n = 1; n <= pages_; ++n) {
    if (of(n) != kNoRole) continue;
    if (++lost <= kShown)
      out_.add(page_text(n) + " is neither " + names_[kNodePage] + ", " + names_[kDataPage] + " nor " +
               names_[kEmptyPage]);
  }
  if (lost > kShown) out_.add("and " + num(lost - kShown) + " more such pages");
}

// ---- the empty-page chain --------------------------------------------------------------------

void check_empty_chain(CHECK& c) {
  U32 n = c.file.layout().first_empty;
  U32 want = c.file.layout().empty_pages;
  U32 count = 0;
  while (n != 0) {
    // Must come before claim(), which would accept the repeated page and let a circular chain run
    // forever. It relies on no page having been claimed as empty before this walk.
    if (c.roles.of(n) == kEmptyPage) {
      c.out.add("the empty-page chain runs in a circle at " + page_text(n));
      return;
    }
    if (!c.roles.claim(n, kEmptyPage, "the empty-page chain")) return;
    ++count;
    const unsigned char* p = c.file.page(n);
    if (!p) {
      c.out.add("empty " + page_text(n) + " cannot be read");
      return;
    }
    // The link is copied out of the page buffer before the next page() call can reuse it.
    n = load_u32(p + page_fmt::kEmptyNext);
  }
  // Reached only when the chain ends with a 0 link; a chain broken off earlier has its own finding
  // and no count is compared.
  if (count != want)
    c.out.add("the header counts " + num(want) + " empty pages, the chain holds " + num(count));
}

void check_file_as(const char* name, void (*check)(CHECK& c), VZ_FINDINGS& out) {
  RAW_FILE f(name, out);
  if (!f.ok()) return;
  ROLES roles(f.pages(), out);
  CHECK c{f, roles, out};
  // Runs first so that the roles are still blank for the circle test, and so that a page the check
  // claims for another use conflicts with its place in the chain. The check runs even if the chain
  // is faulty.
  check_empty_chain(c);
  check(c);
}

}  // namespace vzcheck
