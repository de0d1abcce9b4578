// ARRAY, TABLEa and VBASE: file format, opening, closing, detail printer.
#include "vzvbase.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzfname.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzvram.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::CHUNKS;
using vz_detail::VZ_RESULT;

namespace {
constexpr U16 kWorkHighest = 4;  // the work array holds entries 0 to 4
constexpr U16 kMinSlots = 6;
constexpr long kMinMapHighest = 1000;  // smallest highest index of the map's array

// The VBASE fields in file order, behind the common header.
const base_fmt::FIELD kFields[] = {{vbase_fmt::kMaxRecord, 2},
                                   {vbase_fmt::kRecords, 4},
                                   {vbase_fmt::kIndexPages, 4},
                                   {vbase_fmt::kChainsPage, 4},
                                   {vbase_fmt::kRelocate, 2}};

// Reads one (index, value) pair of a saved map: true when both were read.
bool read_pair(FILE* f, U32* index, U32* value) {
  return ReadU32l(f, index) == 0 && ReadU32l(f, value) == 0;
}

// Reads up to k pairs and hands each to store(index, value); the number of
// pairs read whole (less than k when the stream ends).
template <class STORE>
S32 load_pairs(FILE* f, S32 k, STORE store) {
  // An end of the stream in the middle of a pair ends the loop without storing that pair, so the
  // count covers only whole pairs. Callers compare it with the number they asked for.
  S32 done = 0;
  for (; done < k; ++done) {
    U32 index = 0, value = 0;
    if (!read_pair(f, &index, &value)) break;
    store(index, value);
  }
  return done;
}
}  // namespace

// ---- ARRAY ----------------------------------------------------------------

ARRAY::ARRAY() : highest_(0), entries_(nullptr) { name_ = ""; }

ARRAY::~ARRAY() { free_array(); }

void ARRAY::set_array_name(const char* name) { name_ = name ? name : ""; }

// Index n itself is valid, hence n + 1 entries: alloc_array(4) makes five values, 0 to 4. The
// limit is tested before the cast, so highest_ keeps n in its 16 bits without loss.
void ARRAY::alloc_array(U32 n) {
  if (entries_) {
    vzmess_p(vzerr::kArrayAllocated, static_cast<const char*>(name_));
    return;
  }
  if (n > kMaxHighest) vz_exit_fatal(vzerr::kArrayTooLarge, name_, static_cast<S32>(n));
  entries_ = new (std::nothrow) U32[static_cast<size_t>(n) + 1];
  if (!entries_) vz_exit_fatal(vzerr::kArrayNoMemory, name_, 0);
  highest_ = static_cast<U16>(n);
  std::memset(entries_, 0, (static_cast<size_t>(n) + 1) * sizeof(U32));
}

// The null pointer, not highest_, marks the array as unallocated, since an array of one entry also
// has highest index 0. Calling this twice does no harm, and alloc_array works again afterwards.
void ARRAY::free_array() {
  delete[] entries_;
  entries_ = nullptr;
  highest_ = 0;
}

// An index beyond the entries and a stored 0 give the same answer; a caller who must tell them
// apart compares with highest_index() first, as TABLEa::get does.
U32 ARRAY::array_get(U32 i) const { return entries_ && i <= highest_ ? entries_[i] : 0; }

// The 0 for an index out of range is how TABLEa::put learns that the value belongs in the table
// part.
int ARRAY::array_put(U32 i, U32 v) {
  if (!entries_ || i > highest_) return 0;
  entries_[i] = v;
  return 1;
}

S32 ARRAY::save_array(FILE* f, S32 k) {
  if (!entries_ || k <= 0) return 0;
  // highest_ is widened to int before the addition, so the sum cannot wrap in 16 bits.
  if (k > highest_ + 1) k = highest_ + 1;
  for (S32 i = 0; i < k; ++i) {
    if (WriteU32l(f, static_cast<U32>(i)) != 0 || WriteU32l(f, entries_[i]) != 0) return -1;
  }
  return vbase_fmt::kPairBytes * k;
}

// The result counts pairs read, including those whose index array_put turned away, so it does not
// tell how many values were stored.
S32 ARRAY::load_array(FILE* f, S32 k) {
  return load_pairs(f, k, [this](U32 index, U32 value) { array_put(index, value); });
}

// ---- TABLEa -----------------------------------------------------------------

TABLEa::TABLEa() {}

TABLEa::~TABLEa() {}

void TABLEa::set_name(const char* name) {
  set_table_name(name);
  set_array_name(name);
}

// Every index within the array part answers 1, even if nothing but the initial 0 is there. Callers
// that look for a page therefore also test the value for 0.
int TABLEa::get(U32 i, U32* value) {
  if (array_allocated() && i <= highest_index()) {
    *value = array_get(i);
    return 1;
  }
  return find_key(static_cast<S32>(i), value);
}

void TABLEa::put(U32 i, U32 value) {
  if (array_put(i, value)) return;
  insert_key(static_cast<S32>(i), value);
}

// The two parts must not overlap, or the tail would hold an index twice. With array entries 0 to
// 1000 and k = 2001, the array part writes 1001 pairs and the table part supplies those from index
// 1001 up.
S32 TABLEa::save(FILE* f, S32 k) {
  S32 a = save_table(f);
  if (a != vbase_fmt::kPairBytes * table_entries()) return -1;
  S32 b = save_array(f, k);
  if (b < 0) return -1;
  return a + b;
}

// Each pair is placed by its index, not by its position in the stream, so a map saved with one
// array size loads into an array of another size.
S32 TABLEa::load(FILE* f, S32 n) {
  return load_pairs(f, n, [this](U32 index, U32 value) { put(index, value); });
}

// ---- VBASE ------------------------------------------------------------------

VBASE::VBASE()
    : indexes_per_page_(0),
      index_mask_(0),
      index_shift_(0),
      index_pages_(0),
      page_shift_(0),
      page_mask_(0),
      chains_(nullptr),
      chain_shift_(0),
      chain_count_(0),
      chains_changed_(0),
      records_(0),
      max_record_(0),
      relocate_(1),
      chunks_(*this, *this),
      entry_limit_(0) {
  set_hdr_u16(vbase_fmt::kRelocate, static_cast<U16>(relocate_));
}

// drop_file leaves the members to the destructor (it is not virtual).
VBASE::~VBASE() {
  // The file must be closed here: once this destructor has ended, virtual calls from PAGE no
  // longer reach VBASE's save_state and save_tail. When close() has already released the members,
  // the second release finds nothing to do.
  close();
  release_members();
}

// The 12 bytes are the two entries beyond the chain count. For max_record 1000 and 2048 usable
// bytes, b goes 1004, 502, 251; 251 * 6 + 12 = 1518 fits, giving count 251 and shift 2. The result
// is not stored in the file but computed again at each open, so a change to this formula would
// misread existing chains tables.
bool vbase_chains_geometry(U16 max_record, long usable, U16* count, U16* shift) {
  // Computed in 32 bits because 65535 + 4 does not fit in 16.
  U32 b = static_cast<U32>(max_record) + 4;
  U16 s = 0;
  while (b > 0 && static_cast<long>(b) * vbase_fmt::kChainEntry + 12 > usable) {
    b /= 2;
    ++s;
  }
  // The loop also ends when b reaches 0; then even the two extra entries, 12 bytes, may be too
  // much for the page.
  if (static_cast<long>(b) * vbase_fmt::kChainEntry + 12 > usable) return false;
  *count = static_cast<U16>(b);
  *shift = s;
  return true;
}

int VBASE::define(const char* name, U32 max_record_size) {
  if (is_open()) {
    set_error(vzerr::kVbaseAlreadyOpen);
    return 0;
  }
  // Only the verdicts of the power-of-two tests matter here; open computes the masks and shifts
  // again for use. All checks come before the header fields are set, so a refused definition
  // leaves them alone.
  long usable = usable_bytes();
  U32 mask = 0;
  int shift = 0;
  if (usable < 4 || !is_power_of_two(static_cast<U32>(usable / 4), mask, shift)) {
    set_error(vzerr::kVbaseIndexesPerPage);
    return 0;
  }
  if (!is_power_of_two(page_size(), mask, shift)) {
    set_error(vzerr::kVbasePageSize);
    return 0;
  }
  // The header keeps the maximum in 16 bits.
  if (max_record_size > vbase_fmt::kMaxRecordSize) {
    set_error(vzerr::kVbaseTooLong);
    return 0;
  }
  U16 count = 0, cshift = 0;
  if (!vbase_chains_geometry(static_cast<U16>(max_record_size), usable, &count, &cshift)) {
    set_error(vzerr::kVbasePagesTooSmall);
    return 0;
  }
  set_hdr_u16(vbase_fmt::kMaxRecord, static_cast<U16>(max_record_size));
  set_hdr_u32(vbase_fmt::kRecords, 0);
  set_hdr_u32(vbase_fmt::kIndexPages, 0);
  set_hdr_u32(vbase_fmt::kChainsPage, 0);
  set_hdr_u16(vbase_fmt::kRelocate, static_cast<U16>(relocate_));
  return PAGE::define(name, page_size());
}

// Answers 0 so that open can return its result directly. The members are released without being
// written.
int VBASE::refuse(int number) {
  refuse_file(number);
  release_members();
  return 0;
}

// Held index entries are discarded here, not written, so anything worth keeping must have been
// committed before. It can run on members that are already empty, as open and the destructor rely
// on.
void VBASE::release_members() {
  delete[] chains_;
  chains_ = nullptr;
  map_.free_array();
  map_.close_table();
  work_.free_array();
  index_list_.clear();
  clear_from_ = clear_to_ = 0;
  held_entries_.clear();
}

U32 VBASE::chains_page() const { return hdr_u32(vbase_fmt::kChainsPage); }

// Needs records_, index_pages_ and indexes_per_page_ already set by open. It changes no member,
// but it moves the stream position, so open seeks to the tail again before loading the map.
int VBASE::check_counts() {
  // The paged file has made sure that every page and the tail lie inside
  // the file; these are the VBASE counts measured against that.
  if (chains_page() > page_count()) return vzerr::kVbaseChainsBeyond;
  if (index_pages_ > page_count()) return vzerr::kVbaseCounts;
  // With 512 indexes per page and 2 index pages, at most 1024 records can have an entry. Without
  // index pages only a count of 0 passes, which is why the map need not be read then.
  if (static_cast<uint64_t>(records_) >
      static_cast<uint64_t>(index_pages_) * indexes_per_page_)
    return vzerr::kVbaseCounts;
  if (index_pages_ == 0) return 0;
  // The map is read from the tail: every pair must be there, and each must
  // name an index page ordinal and a page of the file.
  S32 n = index_pages_ + 1;
  // Ordinal 0 is saved too although no index page uses it: 3 index pages make 4 pairs, 32 bytes.
  if (hdr_tail_length() < static_cast<int64_t>(n) * vbase_fmt::kPairBytes) return vzerr::kVbaseBadMap;
  FILE* f = stream();
  if (vzos::fseek(f, tail_offset(), SEEK_SET) != 0) return vzerr::kVbaseBadMap;
  for (S32 i = 0; i < n; ++i) {
    U32 index = 0, value = 0;
    if (!read_pair(f, &index, &value)) return vzerr::kVbaseBadMap;
    if (index > index_pages_ || value > page_count()) return vzerr::kVbaseBadMap;
  }
  return 0;
}

// Fills the copy of the chains table that the heap works on while the file is open. The page
// itself is written again only by save_state.
int VBASE::load_chains() {
  long usable = usable_bytes();
  if (!vbase_chains_geometry(max_record_, usable, &chain_count_, &chain_shift_)) return vzerr::kVbasePagesTooSmall;
  size_t bytes = (static_cast<size_t>(chain_count_) + 2) * vbase_fmt::kChainEntry;
  chains_ = new (std::nothrow) U8[bytes];
  if (!chains_) vz_exit_fatal(vzerr::kVbaseNoMemoryChains, file_name(), 0);
  U32 cpage = chains_page();
  if (cpage != 0) {
    // The geometry has made sure that count + 2 entries fit in the usable bytes, so the copy stays
    // within the page.
    std::memcpy(chains_, locate_page(cpage, BUF_CLASS_READ, 0), bytes);
  } else {
    // No record was ever stored: all chains are empty and the heap's end is 0. Only the sentinel's
    // u16, 4 bytes into the last entry, differs from 0.
    std::memset(chains_, 0, bytes);
    store_u16(chains_ + (static_cast<size_t>(chain_count_) + 1) * vbase_fmt::kChainEntry + 4,
              0xFFFF);
  }
  chains_changed_ = 0;
  return 0;
}

// The order matters: sizes first, since the count check needs indexes per page; then the counts,
// since the map is loaded by them; the heap last, since it works through the chains table. A
// failure after PAGE::open goes through refuse, which gives up the file and the members.
int VBASE::open(const char* name, int kB) {
  if (!PAGE::open(name, kB)) return 0;
  release_members();  // what a dropped earlier open left behind
  set_min_slots(kMinSlots);
  records_ = hdr_u32(vbase_fmt::kRecords);
  index_pages_ = static_cast<U16>(hdr_u32(vbase_fmt::kIndexPages));
  relocate_ = static_cast<S16>(hdr_u16(vbase_fmt::kRelocate));
  max_record_ = hdr_u16(vbase_fmt::kMaxRecord);

  long usable = usable_bytes();
  U32 mask = 0;
  int shift = 0;
  if (usable < 4 || !is_power_of_two(static_cast<U32>(usable / 4), mask, shift))
    return refuse(vzerr::kVbaseIndexesPerPage);
  indexes_per_page_ = static_cast<U16>(usable / 4);
  index_mask_ = static_cast<U16>(mask);
  index_shift_ = static_cast<U16>(shift);
  if (!is_power_of_two(page_size(), mask, shift)) return refuse(vzerr::kVbasePageSize);
  page_mask_ = static_cast<U16>(mask);
  page_shift_ = static_cast<U16>(shift);
  int bad = check_counts();
  if (bad) return refuse(bad);

  FILE_NAME map_name;
  map_name.set_name(name);
  map_name.set_ext("vpi");
  map_.set_name(map_name.full_name());

  bad = load_chains();
  if (bad) return refuse(bad);

  // Room for the index pages there are and a few more; the rest of the
  // map lives in its table part.
  long c = static_cast<long>(index_pages_) + 10;
  // With 5 index pages, 15 is raised to 1000. With 20000, 20010 is cut to 15999, and ordinals
  // 16000 to 20000 go to the table part.
  if (c < kMinMapHighest) c = kMinMapHighest;
  if (c > ARRAY::kMaxHighest) c = ARRAY::kMaxHighest;
  work_.alloc_array(kWorkHighest);
  map_.alloc_array(static_cast<U16>(c));
  map_.open_table();
  if (index_pages_ > 0) {
    if (vzos::fseek(stream(), tail_offset(), SEEK_SET) != 0 ||
        map_.load(stream(), index_pages_ + 1) != index_pages_ + 1)
      return refuse(vzerr::kVbaseBadMap);
  }
  // The index pages lie among the heap's pages; the heap steps over them.
  index_list_.clear();
  // Ordinals start at 1, and a mapped page of 0 means no page, so it is left out. The list must be
  // sorted because foreign_page searches it by halves, while the map is in ordinal order.
  for (U32 o = 1; o <= index_pages_; ++o) {
    U32 page = 0;
    if (map_.get(o, &page) && page != 0) index_list_.push_back(page);
  }
  std::sort(index_list_.begin(), index_list_.end());
  clear_from_ = clear_to_ = 0;
  chunks_.setup(usable, chain_count_, chain_shift_);
  // The budget is the buffer's slots times the page size, multiplied in 64 bits. The same limit
  // then applies to held blocks and to held index entries.
  set_held_blocks(CHUNKS::hold_limit_for(static_cast<uint64_t>(max_slots()) * page_size()));
  set_class_limit(BUF_CLASS_KEEP, 4);
  return 1;
}

// The chains page is not among these fields because start_heap and save_state put it in the header
// as soon as it exists.
void VBASE::put_fields_in_header() {
  set_hdr_u32(vbase_fmt::kRecords, records_);
  set_hdr_u32(vbase_fmt::kIndexPages, index_pages_);
  set_hdr_u16(vbase_fmt::kRelocate, static_cast<U16>(relocate_));
  set_hdr_u16(vbase_fmt::kMaxRecord, max_record_);
}

// Settling may change chain heads through set_list_head, which sets chains_changed_, so that flag
// can be tested only afterwards. The copy covers count + 2 entries, the same bytes load_chains
// reads.
void VBASE::save_state() {
  PAGE::save_state();
  write_entries();
  // Held free blocks go into their chains before the chains are saved.
  VZ_RESULT settled = chunks_.settle();
  if (settled != VZ_RESULT::kOk) refused(settled);
  if (chains_changed_ && chains_) {
    U32 cpage = chains_page();
    if (cpage == 0) {
      cpage = append_page();
      set_hdr_u32(vbase_fmt::kChainsPage, cpage);
    }
    char* p = locate_page(cpage, BUF_CLASS_CHANGE, 0);
    std::memcpy(p, chains_, (static_cast<size_t>(chain_count_) + 2) * vbase_fmt::kChainEntry);
    mark_page_dirty(p);
  }
  chains_changed_ = 0;
  put_fields_in_header();
}

bool VBASE::save_tail(FILE* f) {
  // The count includes the unused ordinal 0, matching what check_counts and open expect to find.
  if (map_.save(f, index_pages_ + 1) < 0) vz_exit_fatal(vzerr::kVbaseMapWrite, file_name(), 0);
  return true;
}

int VBASE::close() {
  if (!is_open()) return 0;
  // PAGE::close commits through save_state and save_tail, which need the chains table, the held
  // entries and the map; releasing the members first would lose them.
  PAGE::close();
  release_members();
  chains_changed_ = 0;
  return 1;
}

// 0 says there is no heap yet. With the chains table on page 1, the heap begins on page 2.
U32 VBASE::heap_base() const {
  U32 cpage = chains_page();
  return cpage == 0 ? 0 : cpage + 1;
}

U32 VBASE::start_heap() {
  U32 cpage = append_page();
  set_hdr_u32(vbase_fmt::kChainsPage, cpage);
  // The new page does not hold the table yet, so it must be marked for the next save.
  chains_changed_ = 1;
  return cpage + 1;
}

// Finds the lowest index page in first to last, or 0. With index pages 5 and 40, asking for 10 to
// 12 finds none and remembers the gap between 5 and 40, so asking for 20 to 22 needs no search.
U32 VBASE::foreign_page(U32 first, U32 last) const {
  if (first > clear_from_ && last < clear_to_) return 0;
  auto it = std::lower_bound(index_list_.begin(), index_list_.end(), first);
  if (it != index_list_.end() && *it <= last) return *it;
  // 0 and 0xFFFFFFFF stand for no index page below or above. Both bounds at 0 switch the shortcut
  // off, as no last page is below 0.
  clear_from_ = it == index_list_.begin() ? 0 : *(it - 1);
  clear_to_ = it == index_list_.end() ? 0xFFFFFFFFu : *it;
  return 0;
}

int VBASE::usable(bool change) {
  if (!is_open()) {
    set_error(vzerr::kVbaseNotOpen);
    return 0;
  }
  if (change && read_only()) {
    set_error(vzerr::kVbaseReadOnly);
    return 0;
  }
  return 1;
}

void VBASE::refused(VZ_RESULT r) {
  switch (r) {
    case VZ_RESULT::kOk: return;
    case VZ_RESULT::kFull: set_error(vzerr::kVbaseFull); return;
    default: report_error(vzerr::kVbaseDamaged); return;
  }
}

// Record numbers start at 1, hence n - 1. With 512 indexes per page (mask 511, shift 9), record
// 600 gives 599 & 511 = 87, byte 348, and (599 >> 9) + 1 = index page 2.
U32 VBASE::entry_page(U32 n, U32* offset) {
  U32 page = 0;
  *offset = ((n - 1) & index_mask_) * 4u;
  if (!map_.get(((n - 1) >> index_shift_) + 1, &page) || page == 0 || page > page_count()) {
    report_error(vzerr::kVbaseDamaged);
    return 0;
  }
  return page;
}

bool VBASE::get_entry(U32 n, U32* handle) {
  if (n == 0 || n > records_) {
    set_error(vzerr::kVbaseNumber);
    return false;
  }
  // A held entry is newer than the one in its page, so it is looked up first. The search starts at
  // the lowest key record n can have, n << 32; the key found counts only if its upper half is n.
  uint64_t k = 0;
  if (!held_entries_.empty() && held_entries_.lower_bound(static_cast<uint64_t>(n) << 32, &k) &&
      k >> 32 == n) {
    *handle = static_cast<U32>(k);
    return true;
  }
  U32 offset = 0;
  U32 page = entry_page(n, &offset);
  if (page == 0) return false;
  *handle = load_u32(locate_page(page, BUF_CLASS_READ, 0) + offset);
  return true;
}

void VBASE::put_entry(U32 n, U32 handle, bool direct) {
  U32 offset = 0;
  U32 page = entry_page(n, &offset);
  // The page is looked up even if the entry will only be held, so a damaged map shows now and not
  // at the next flush.
  if (page == 0) return;
  uint64_t k = 0;
  bool held = !held_entries_.empty() && held_entries_.lower_bound(static_cast<uint64_t>(n) << 32, &k) &&
              k >> 32 == n;
  // A record may have only one held key. Two would differ just in the handle, and get_entry would
  // find the lower handle, not the newer one.
  if (held) held_entries_.erase(k);
  if (direct || entry_limit_ == 0) {
    store_u32(locate_page(page, BUF_CLASS_CHANGE, BUF_CHANGED) + offset, handle);
    return;
  }
  held_entries_.insert((static_cast<uint64_t>(n) << 32) | handle);
  if (held_entries_.size() > entry_limit_) write_entries();
}

void VBASE::write_entries() {
  // In record order, so each index page is located once.
  U32 at_page = 0;
  // p is kept from one entry to the next while the page stays the same.
  char* p = nullptr;
  held_entries_.each([&](uint64_t k) {
    U32 n = static_cast<U32>(k >> 32), offset = 0;
    U32 page = entry_page(n, &offset);
    if (page == 0) return;
    if (page != at_page) {
      p = locate_page(page, BUF_CLASS_CHANGE, BUF_CHANGED);
      at_page = page;
    }
    store_u32(p + offset, static_cast<U32>(k));
  });
  held_entries_.clear();
}

// Handle 0 marks a deleted record; write_rec uses get_entry instead, because it may bring such a
// record back.
bool VBASE::present(U32 n, U32* handle) {
  if (!get_entry(n, handle)) return false;
  if (*handle == 0) {
    set_error(vzerr::kVbaseDeleted);
    return false;
  }
  return true;
}

// Space is taken first, then an index page if needed, then the number is given out, so a refused
// store leaves no unused index page or record number behind.
U32 VBASE::append_rec(const void* rec, U32 len) {
  if (!usable(true)) return 0;
  if (len > max_record_ || (len > 0 && !rec)) {
    set_error(vzerr::kVbaseTooLong);
    return 0;
  }
  // With 512 entries per page, 512 records and 1 index page, (512 >> 9) + 1 = 2 is above 1, so
  // record 513 needs a new page.
  bool new_page = (records_ >> index_shift_) + 1u > index_pages_;
  // One more would wrap the 32-bit record count or the 16-bit index page count to 0.
  if (records_ == 0xFFFFFFFFu || (new_page && index_pages_ == 0xFFFF)) {
    set_error(vzerr::kVbaseFull);
    return 0;
  }
  if (!new_page) {
    // The entry's page must be there before space is taken for the record.
    U32 offset = 0;
    if (entry_page(records_ + 1, &offset) == 0) return 0;
  }
  U32 h = 0;
  VZ_RESULT r = chunks_.store(0, rec, len, CHUNKS::kSplitShrunk, &h);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  if (new_page) {
    U32 page = append_page();
    map_.put(index_pages_ + 1u, page);
    ++index_pages_;
    // Keeps the list ascending. The remembered gap must be dropped with it, because the new page
    // may lie inside it.
    index_list_.insert(std::upper_bound(index_list_.begin(), index_list_.end(), page), page);
    clear_from_ = clear_to_ = 0;
  }
  ++records_;
  // The last index page: the buffer holds it from one append to the next.
  put_entry(records_, h, true);
  return records_;
}

int VBASE::rec_length(U32 n) {
  if (!usable(false)) return -1;
  U32 h = 0, len = 0;
  if (!present(n, &h)) return -1;
  VZ_RESULT r = chunks_.length(h, &len);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return -1;
  }
  return static_cast<int>(len);
}

// Without a buffer nothing is copied, but the length still comes back. The result is the full
// length even when cap is smaller: 100 bytes read with cap 40 copies 40 and answers 100.
int VBASE::read_rec(U32 n, void* buf, U32 cap) {
  if (!usable(false)) return -1;
  U32 h = 0, len = 0;
  if (!present(n, &h)) return -1;
  VZ_RESULT r = chunks_.read(h, buf, buf ? cap : 0, &len);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return -1;
  }
  return static_cast<int>(len);
}

int VBASE::write_rec(U32 n, const void* rec, U32 len) {
  if (!usable(true)) return 0;
  if (len > max_record_ || (len > 0 && !rec)) {
    set_error(vzerr::kVbaseTooLong);
    return 0;
  }
  U32 h = 0, out = 0;
  if (!get_entry(n, &h)) return 0;
  // For a deleted record h is 0, the same handle append_rec passes for a record that has no block
  // yet.
  VZ_RESULT r = chunks_.store(h, rec, len, relocate_ ? CHUNKS::kSplitShrunk : CHUNKS::kKeepShrunk, &out);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  // A record that kept its block needs no change to its index entry.
  if (out != h) put_entry(n, out);
  return 1;
}

int VBASE::delet(U32 n) {
  if (!usable(true)) return 0;
  U32 h = 0;
  if (!present(n, &h)) return 0;
  // The block is released before the entry becomes 0, so if the release is refused the record
  // keeps its entry.
  VZ_RESULT r = chunks_.release(h);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  put_entry(n, 0);
  return 1;
}

// An error also answers 0; only the error number tells it from a present record.
int VBASE::is_delet(U32 n) {
  if (!usable(false)) return 0;
  U32 h = 0;
  return get_entry(n, &h) && h == 0 ? 1 : 0;
}

// Any value but 0 counts as yes. The header is set as well, so that a define that follows on a
// closed object starts from it.
void VBASE::set_relocate(S16 value) {
  relocate_ = value;
  set_hdr_u16(vbase_fmt::kRelocate, static_cast<U16>(value));
}

// Entry chain_count_ + 1 is the sentinel, where heap_top() reads the heap's end; hence the bound
// is one above the chain count. Without a table the answer is 0.
U32 VBASE::chain_value(U16 i) const {
  if (!chains_ || i > chain_count_ + 1u) return 0;
  return load_u32(chains_ + static_cast<size_t>(i) * vbase_fmt::kChainEntry);
}

U16 VBASE::chain_size(U16 i) const {
  if (!chains_ || i > chain_count_ + 1u) return 0;
  return load_u16(chains_ + static_cast<size_t>(i) * vbase_fmt::kChainEntry + 4);
}

// Only the copy in memory changes; the flag makes save_state write the whole table.
void VBASE::set_chain(U16 i, U32 value, U16 size) {
  if (!chains_ || i > chain_count_ + 1u) return;
  store_u32(chains_ + static_cast<size_t>(i) * vbase_fmt::kChainEntry, value);
  store_u16(chains_ + static_cast<size_t>(i) * vbase_fmt::kChainEntry + 4, size);
  chains_changed_ = 1;
}

void VBASE::set_counts(U32 records, U16 index_pages) {
  // Held entries go to their pages while the old counts still apply, so none is left for a record
  // number the new count may no longer cover.
  write_entries();
  records_ = records;
  index_pages_ = index_pages;
}

int VBASE::check_id(U32 id) {
  if (id == kClassId) return 1;
  report_error(vzerr::kVbaseClass);
  return 0;
}

void VBASE::write_id() { stamp_class(kClassId); }

int VBASE::type_code() const { return kTypeCode; }

int VBASE::read_header() {
  if (!BASE::read_header()) return 0;
  if (read_class_fields(kFields, std::size(kFields))) return 1;
  report_error(vzerr::kVbaseHeaderRead);
  return 0;
}

int VBASE::write_header() {
  if (!BASE::write_header()) return 0;
  // A read-only file counts as success, with none of the VBASE fields written.
  if (read_only()) return 1;
  if (!write_class_fields(kFields, std::size(kFields))) vz_exit_fatal(vzerr::kVbaseHeaderWrite, file_name(), 0);
  return 1;
}

void VBASE::print_info() {
  if (!is_open()) {
    vzmess_p(vzerr::kVbaseNotOpen);
    return;
  }
  print_stamp_line("\n   VBASE created at...................:  ", sj_created(), hdr_created_time());
  print_stamp_line("\n   VBASE last updated at..............:  ", sj_updated(), hdr_updated_time());
  std::printf("\n   Number of records..................:  %lu       ",
              static_cast<unsigned long>(records_));
  std::printf("\n   Maximum record size................:  %u bytes  ",
              static_cast<unsigned>(max_record_));
  std::printf("\n   Relocate when shrunk...............:  %s", relocate_ ? "YES" : "NO");
  std::printf("\n   Indexes per page...................:  %u    ",
              static_cast<unsigned>(indexes_per_page_));
  std::printf("\n   Number of pages used for indexes...:  %ld  ", static_cast<long>(index_pages_));
  std::printf("\n   Page number of empty data chains...:  %ld  ",
              static_cast<long>(chains_page()));
  std::printf("\n   Page size..........................:  %u bytes  ",
              static_cast<unsigned>(page_size()));
  std::printf("\n   Number of pages....................:  %lu       ",
              static_cast<unsigned long>(page_count()));
  std::printf("\n\n     ");
}
