// TABLE: an ordered map from signed 32-bit keys to 32-bit values, kept as a
// stack of doubly linked lists (a skip-list-like B-tree): the leaves hold
// the entries in ascending key order, each index level above groups the
// level below. Searches split groups they walk past eight nodes of, removals
// merge thin groups, and the last leaf found is cached. All nodes come from
// the table's own HEAP; the table owns them and drops them when it closes.
// The page buffer maps page numbers with it; TABLEa builds on it.
#ifndef VZTABLE_H
#define VZTABLE_H

#include <cstdio>

#include "vzheap.h"
#include "vzstr.h"
#include "vztypes.h"

// The library's own structures that a header must name; programs do not
// use them (TABLE shows its top level through TABLE::TNODE for checks).
namespace vz_detail {

// One node of a level. Index nodes own a group of consecutive nodes one
// level down; leaves carry the stored value instead.
struct TNODE {
  TNODE* parent;  // the index node one level up that owns it; none on the top level
  TNODE* next;    // next node on the same level
  TNODE* prev;    // previous node on the same level
  S32 key;        // leaf: the key; index node: never above any key below it
  S32 count;      // index node: number of its children
  union {
    TNODE* down;  // index node: its first child
    U32 value;    // leaf: the stored value
  };
};

}  // namespace vz_detail

class TABLE {
 public:
  using TNODE = vz_detail::TNODE;

  TABLE();           // empty and closed; pool defined for nodes
  virtual ~TABLE();  // closes the table
  TABLE(const TABLE&) = delete;
  TABLE& operator=(const TABLE&) = delete;

  // Opens the table (and its node pool). Opening an open table is fatal:
  // message 8305 with the table name, exit code 12.
  void open_table();

  // Drops every entry and closes. Result 1; 0 when it was not open.
  int close_table();

  // Sets the name shown in the table's messages (copied).
  void set_table_name(const char* name);

  // Result 1 if key is present, else 0. When found, *value gets the value
  // and *cell the address of the value inside the leaf, where the caller may
  // change it until the next insertion or removal (either pointer may be
  // nullptr).
  int find_key(S32 key, U32* value = nullptr, U32** cell = nullptr);

  // Stores value under key, replacing the value of a present key. Result 1;
  // *cell (if given) gets the address of the value as for find_key. No
  // memory for a node is fatal: message 8340 (leaf) or 8350 (index node)
  // with the table name, exit code 12.
  int insert_key(S32 key, U32 value, U32** cell = nullptr);

  // Result 1 if key was present and is gone now, 0 if it was absent.
  int remove_key(S32 key);

  // Writes every entry in ascending key order as 8 bytes, the key and the
  // value, each 32-bit little-endian. Result: the bytes of the complete
  // entries written (8 x entries unless the stream failed; 0 when empty).
  S32 save_table(FILE* stream);

  // Reads up to n entries written by save_table and inserts each (a repeated
  // key keeps the last value). Result: the entries read, n unless the stream
  // ended or failed first (0 for n <= 0).
  S32 load_table(FILE* stream, S32 n);

  S32 table_entries() const { return entries_; }
  S32 table_levels() const { return levels_; }        // index levels, 0 when empty
  S32 table_top_count() const { return top_count_; }  // nodes on the top level
  const TNODE* table_top() const { return top_; }     // first top-level node
  int table_is_open() const { return open_ != 0; }
  const char* table_name() const;  // "" when no name was set

 private:
  struct WHERE;  // where a search ended

  void search(S32 key, WHERE& w);
  void split_group(TNODE* p);
  TNODE* new_node(int message);
  void free_node(TNODE* n);
  void unlink_node(TNODE* n);
  void rebalance(TNODE* p);
  void drop_top_level(S32 sum);
  static void adopt(TNODE* parent, TNODE* first, S32 n);

  HEAP pool_;       // the nodes
  vzSTR name_;      // table name, used in messages
  TNODE* top_;      // first node of the top level, none when empty
  S32 group_max_;   // longest group a search leaves alone, always 7
  S32 levels_;      // number of index levels (top level is level 1)
  S32 top_count_;   // number of nodes on the top level
  S32 entries_;     // number of entries (leaves)
  TNODE* cache_;    // the leaf last found or inserted, none at start
  S32 open_;        // 1 while open
};

#endif
