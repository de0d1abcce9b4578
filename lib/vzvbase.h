// The variable-length record base VBASE and its two helpers:
//   ARRAY  - a fixed-capacity array of u32 values with a name (for messages)
//            and a binary save format of (index, value) pairs; owns its
//            entries.
//   TABLEa - one map from u32 indexes to u32 values: an ARRAY for the lower
//            indexes and a TABLE for the rest.
//   VBASE  - records numbered from 1, found through index pages (one u32
//            entry per record), the index pages through a page map (a TABLEa)
//            kept in the file's tail, free space through the empty data
//            chains table kept on one page. Owns its map, chains table and
//            5-entry work array; PAGE owns stream, buffer and header record.
//
// VBASE header fields behind the common header (little-endian):
//   offset  width  field
//     90    u16    maximum record size
//     92    u32    number of records
//     96    u32    pages used for indexes (low 16 bits used)
//    100    u32    page of the empty data chains table (0 = none yet)
//    104    s16    relocate when shrunk (1 = yes)
// Chains table: (chain count + 2) entries of 6 bytes (u32, then u16) from the
// start of its page; the last entry is a sentinel with u16 0xFFFF. The u32 of
// entry i below the chain count heads the free blocks whose capacity >>
// chain shift is i, that of entry `chain count` the larger ones, that of the
// sentinel is the end of the record heap (see CHUNKS); the other u16 values
// are 0. The heap begins on the page behind the chains page, which is made
// with the first record; index pages appended later lie among its pages.
// An index entry is the handle of the record's block, 0 for a deleted
// record; the block holds the record's length.
// Tail: the page map as 8-byte (u32 index, u32 value) pairs, first the TABLE
// part in ascending index order, then the ARRAY part from index 0 up.
#ifndef VZVBASE_H
#define VZVBASE_H

#include <cstdint>
#include <cstdio>

#include <vector>

#include "vzchunks.h"
#include "vzpage.h"
#include "vzstr.h"
#include "vzsystab.h"
#include "vztable.h"
#include "vztypes.h"

// Fixed-capacity array of u32 values, entries 0 to highest index.
class ARRAY {
 public:
  // Largest highest index: the entries take at most 64000 bytes.
  static constexpr U16 kMaxHighest = 15999;

  ARRAY();
  virtual ~ARRAY();
  ARRAY(const ARRAY&) = delete;
  ARRAY& operator=(const ARRAY&) = delete;

  // The name used in messages.
  void set_array_name(const char* name);
  // Allocates entries 0 to n, all 0. Already allocated: message 8440, nothing
  // changes. n above 15999: message 8420 and exit code 12; no memory:
  // message 8430 and exit code 12.
  void alloc_array(U32 n);
  // Releases the entries.
  void free_array();
  int array_allocated() const { return entries_ != nullptr; }
  U16 highest_index() const { return highest_; }
  // Value at index i; 0 when i is beyond the entries.
  U32 array_get(U32 i) const;
  // Stores v at index i; 0 (nothing stored) when i is beyond the entries.
  int array_put(U32 i, U32 v);

  // Writes entries 0 to k - 1 (k cut to highest index + 1) as (index, value)
  // pairs. Bytes written (8 per pair); 0 without entries; -1 if a write
  // failed.
  S32 save_array(FILE* f, S32 k);
  // Reads k pairs and stores each value at its index; pairs beyond the
  // highest index are skipped. The number of pairs read whole (less than k
  // when the stream ends).
  S32 load_array(FILE* f, S32 k);

 private:
  U16 highest_;  // entries 0 to this index exist
  U32* entries_;  // highest_ + 1 values, or none; owned
  vzSTR name_;    // used in messages
};

// Map from u32 indexes to u32 values: indexes up to the array part's highest
// index live in the array part, the others in the table part.
class TABLEa : public TABLE, public ARRAY {
 public:
  TABLEa();
  ~TABLEa() override;

  // Names both parts (for messages).
  void set_name(const char* name);
  // The value stored for index i (1), or 0 when there is none.
  int get(U32 i, U32* value);
  // Stores value for index i in the part that holds i.
  void put(U32 i, U32 value);
  // Saves the table part, then the array part with count k. Bytes written,
  // or -1 if a write failed.
  S32 save(FILE* f, S32 k);
  // Reads n pairs; each goes to the part that holds its index (the array
  // part when it lies within the array, else the table part). The number of
  // pairs read whole.
  S32 load(FILE* f, S32 n);
};

// Where VBASE keeps its own header fields.
namespace vbase_fmt {
constexpr int kMaxRecord = 90;     // u16
constexpr int kRecords = 92;       // u32
constexpr int kIndexPages = 96;    // u32, low 16 bits used
constexpr int kChainsPage = 100;   // u32
constexpr int kRelocate = 104;     // s16
constexpr int kChainEntry = 6;     // bytes of one chains table entry
constexpr int kPairBytes = 8;      // bytes of one page map pair in the tail
// Largest maximum record size: the header field is 16 bits wide.
constexpr U32 kMaxRecordSize = 0xFFFF;
}  // namespace vbase_fmt

// Chain count and chain shift for records of at most max_record bytes on
// pages of `usable` bytes: the count starts at max_record + 4 and is halved
// until the table fits. False if it never fits.
bool vbase_chains_geometry(U16 max_record, long usable, U16* count, U16* shift);

class VBASE : public PAGE, private vz_detail::CHUNK_HOST {
 public:
  static constexpr U32 kClassId = VZ_ID_VBASE;
  static constexpr S16 kTypeCode = VZ_TYPE_VBASE;

  VBASE();
  // Closes the file if it is open (as close()).
  ~VBASE() override;
  VBASE(const VBASE&) = delete;
  VBASE& operator=(const VBASE&) = delete;

  // Creates an empty VBASE file (header only) for records of at most
  // max_record_size bytes, with the page size set by set_page_size (2048
  // unless changed); the object stays closed. 1 on success, 0 with the error
  // number set (not shown): 9763 open, 9751 page size or 9750 indexes per
  // page not a power of two, 9720 a maximum above 65535 (the header's field
  // is 16 bits), and the paged file's 7080, 7081, 7082, 9560.
  int define(const char* name, U32 max_record_size);

  // Opens an existing VBASE file with a buffer budget of kB kilobytes.
  // 1 on success; 0 with the error number set: the paged file's 9585, 7070,
  // 7071, 9570, 9571, 8040, 7020, 7030, 8020, 8030 (pages or tail beyond
  // the end of the file); shown: 9780 wrong class, 9756 header fields
  // unreadable, 9750/9751 sizes not powers of two, 9764 pages too small for
  // the chains table, 9760 chains page beyond the last page, 9761 record or
  // index page counts impossible, 9762 page map short or naming pages or
  // ordinals that do not exist. A refused file is left exactly
  // as it was. No memory: message 9710 (chains), 8430 (map), exit code 12.
  int open(const char* name, int kB);

  // Closes the paged file, which commits the chains table, the page map
  // (the tail) and the VBASE fields with the pages, as flush does. 1, or 0
  // if not open. A read-only file is not written. The map cannot be
  // written: message 9757 and exit code 12.
  int close();

  // Record operations. Records are numbered from 1 to records(); a record
  // is 0 to max_record_size() bytes long. Errors are kept, not shown, except
  // 9725 (the index entry or the record's block is damaged), which is
  // shown. A refused operation changes nothing.

  // Appends a record; its number, or 0 with 9720 too long, 9770 closed,
  // 9722 read-only, 9726 no number left, 9725 damaged.
  U32 append_rec(const void* rec, U32 len);
  // The length of record n; -1 with 9770, 9723 (n is 0 or above
  // records()), 9724 deleted, 9725.
  int rec_length(U32 n);
  // Copies min(length, cap) bytes of record n to buf; its length, or -1 as
  // for rec_length.
  int read_rec(U32 n, void* buf, U32 cap);
  // Replaces record n with len bytes; a deleted record comes back. The
  // record stays in its place while it fits; with relocate-when-shrunk set
  // a shorter record gives the room it no longer needs back: it moves into
  // a free block of its size when one is at hand, else its block is cut to
  // its size; without, it keeps its block to grow back into. A longer
  // record takes the free room behind it, and moves (into a free block or
  // to the heap's end) only when there is not enough. 1, or 0 with 9720,
  // 9770, 9722, 9723, 9725.
  int write_rec(U32 n, const void* rec, U32 len);
  // Deletes record n: its space is freed, its number stays taken. 1, or 0
  // with 9770, 9722, 9723, 9724 (deleted already), 9725.
  int delet(U32 n);
  // 1 for a deleted record, 0 for a present one; 0 with 9770 or 9723.
  int is_delet(U32 n);

  // Freed blocks are kept in memory, out of the empty data chains, until
  // the next flush or close, so that freeing and reusing them touches no other
  // page; open allows as many as CHUNKS::hold_limit_for its budget. Changed
  // index entries of records that are rewritten elsewhere or deleted are
  // kept in memory the same way, up to the same number, and go into their
  // index pages together (all of them, in page order) at the next flush or
  // close or when there are more. This sets the most of each for the open
  // file (0: each goes into its chain or its page at once); it lasts until
  // the file is closed.
  void set_held_blocks(U32 most) {
    chunks_.set_hold_limit(most);
    entry_limit_ = most;
  }
  size_t held_blocks() const { return chunks_.held(); }
  size_t held_entries() const { return held_entries_.size(); }

  // Sets relocate-when-shrunk (header offset 104).
  void set_relocate(S16 value);
  S16 relocate() const { return relocate_; }

  U32 records() const { return records_; }
  U16 max_record_size() const { return max_record_; }
  U16 indexes_per_page() const { return indexes_per_page_; }
  U16 index_pages() const { return index_pages_; }
  U16 chain_count() const { return chain_count_; }
  U16 chain_shift() const { return chain_shift_; }
  // The page of the chains table (header offset 100), 0 = none.
  U32 chains_page() const;

  // Prints the VBASE detail lines of vzinfo; message 9770 when not open.
  void print_info();

  int check_id(U32 id) override;
  void write_id() override;
  int type_code() const override;
  // Common header, then the VBASE fields; 0 and error 9756 reported if one
  // cannot be read.
  int read_header() override;
  // Common header (nothing when read-only), then the VBASE fields; a field
  // that cannot be written: message 9755 and exit code 12.
  int write_header() override;

 protected:
  // The page map from index page ordinal to file page.
  TABLEa& page_map() { return map_; }
  // Entry i (0 to chain count + 1) of the chains table, while open.
  U32 chain_value(U16 i) const;
  U16 chain_size(U16 i) const;
  // Sets entry i and marks the chains table changed, so that it is saved.
  void set_chain(U16 i, U32 value, U16 size);
  // Sets the number of records and of index pages; the header takes them
  // at the next commit.
  void set_counts(U32 records, U16 index_pages);
  // The chains table into its page, the VBASE fields into the header
  // record; the page map is the tail.
  void save_state() override;
  bool save_tail(FILE* f) override;

 private:
  // CHUNK_HOST: the chains table, its page and the index pages.
  U32 list_head(U32 i) const override { return chain_value(static_cast<U16>(i)); }
  void set_list_head(U32 i, U32 handle) override {
    set_chain(static_cast<U16>(i), handle, chain_size(static_cast<U16>(i)));
  }
  U32 heap_top() const override { return chain_value(static_cast<U16>(chain_count_ + 1u)); }
  void set_heap_top(U32 top) override { set_chain(static_cast<U16>(chain_count_ + 1u), top, 0xFFFF); }
  U32 heap_base() const override;
  U32 start_heap() override;
  U32 foreign_page(U32 first, U32 last) const override;
  // 1 when the file is open (and writable when change is set); else 0 with
  // 9770 or 9722.
  int usable(bool change);
  // Where the index entry of record n lies: its page (0 with 9725 shown
  // when the map names no page of the file) and byte.
  U32 entry_page(U32 n, U32* offset);
  // The index entry of an existing record n (1 to records()); false with
  // 9723 or 9725.
  bool get_entry(U32 n, U32* handle);
  // Sets the index entry of record n: held in memory (see set_held_blocks)
  // unless direct is set.
  void put_entry(U32 n, U32 handle, bool direct = false);
  // Writes the held index entries into their pages.
  void write_entries();
  // The handle of the present record n; false with 9723, 9724 or 9725.
  bool present(U32 n, U32* handle);
  // Keeps the error of a refused heap operation (none for kOk): the one
  // place where the heap's results become VBASE's error numbers (9726
  // full; anything else means the index entry or the heap is damaged:
  // 9725, shown).
  void refused(vz_detail::VZ_RESULT r);

  // Checks the header counts and the tail against the file; 0 or the error.
  int check_counts();
  // Closes a file whose header was refused, writing nothing.
  int refuse(int number);
  int load_chains();
  void put_fields_in_header();
  void release_members();

  TABLEa map_;           // index page ordinal -> file page; open only
  ARRAY work_;           // 5-entry work array, allocated while open
  U16 indexes_per_page_;  // (page size - reserved bytes) / 4
  U16 index_mask_;       // indexes per page - 1
  U16 index_shift_;      // log2(indexes per page)
  U16 index_pages_;      // pages used for indexes
  U16 page_shift_;       // log2(page size)
  U16 page_mask_;        // page size - 1
  U8* chains_;           // chains table, (chain count + 2) * 6 bytes; owned
  U16 chain_shift_;      // how often the chain count was halved to fit a page
  U16 chain_count_;      // highest chain number
  int chains_changed_;   // the chains table must be saved
  U32 records_;          // number of records
  U16 max_record_;       // maximum record size
  S16 relocate_;         // relocate when shrunk, 1 unless changed
  std::vector<U32> index_list_;  // the index pages, ascending; open only
  // Pages strictly between these two hold no index page (foreign_page's
  // last answer: the heap asks about the same few pages many times).
  mutable U32 clear_from_ = 0, clear_to_ = 0;
  vz_detail::CHUNKS chunks_;       // the record heap behind the chains page
  // Index entries not yet in their pages, as (record number << 32) | handle:
  // a rewrite that moves its record or a delete then costs no write of an
  // index page the buffer seldom holds.
  vz_detail::HELD_BLOCKS held_entries_;
  U32 entry_limit_;  // most held entries
};

#endif
