// AVLd: a height-balanced binary search tree whose nodes live in the pages of
// a paged file. It maps unsigned 32-bit positions to 32-bit payloads and is
// built for positions that move: every node stores its key relative to its
// parent, so all keys beyond a position move up or down by walking one path
// from the root (shift_keys, close_gap). The data layer (DLAY) maps its byte
// positions to data pages with it.
//
// Ownership: the object owns its file (through PAGE). Node bytes are only
// ever copied in and out of the page buffer; no pointer into a page is kept
// across another buffer operation of a different page.
//
// Node (27 bytes, packed 27 apart from offset 0 of a page's usable area):
//   0 S32 key relative to the parent (the root holds its key)
//   4 S8  balance: height(right) - height(left)
//   5 6B  left child   (S32 page, U16 offset; page 0 = none)
//  11 6B  right child
//  17 6B  parent
//  23 S32 payload
// A free slot on the free-slot chain holds in its first 9 bytes the carving
// position to resume after it: S32 page, U16 offset, U16 bytes left, U8 flag.
// Node layout and header fields: avld_fmt below, and docs/format.md.
#ifndef VZAVLD_H
#define VZAVLD_H

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "vzpage.h"
#include "vztypes.h"

namespace avld_fmt {
// Header fields of the tree (file offsets; little-endian).
constexpr int kHdrCarvePage = 90;    // U32 carving page
constexpr int kHdrCarveSlot = 94;    // U32 low 16: next slot offset, high 16: bytes left
constexpr int kHdrCarveLeft = 98;    // U16 bytes left
constexpr int kHdrCarveFlag = 100;   // U16 carving flag (0 or 1)
constexpr int kHdrRootPage = 102;    // U32 root page, 0 for an empty tree
constexpr int kHdrRootOffset = 106;  // U32 low 16: root offset
// Node (offsets inside a 27-byte slot).
constexpr int kNodeKey = 0;       // S32 key relative to the parent
constexpr int kNodeBalance = 4;   // S8 balance
constexpr int kNodeLeft = 5;      // 6-byte reference
constexpr int kNodeRight = 11;    // 6-byte reference
constexpr int kNodeParent = 17;   // 6-byte reference
constexpr int kNodePayload = 23;  // S32 payload
constexpr int kNodeSize = 27;
constexpr int kRefPage = 0;       // S32 page of a reference
constexpr int kRefOffset = 4;     // U16 offset of a reference
// A free slot on the chain: the carving position to resume after it.
constexpr int kFreePage = 0;    // S32 page
constexpr int kFreeOffset = 4;  // U16 offset
constexpr int kFreeLeft = 6;    // U16 bytes left
constexpr int kFreeFlag = 8;    // U8 flag
}  // namespace avld_fmt

class AVLd : public PAGE {
 public:
  AVLd();
  ~AVLd() override;
  AVLd(const AVLd&) = delete;
  AVLd& operator=(const AVLd&) = delete;

  // Creates a file holding an empty tree (header only) with this class's
  // identity. Result 1, or 0 with the paged file's error numbers; 9585 when
  // the object is open. Page sizes leaving fewer than 27 usable bytes:
  // message 9927, exit code 12.
  int define(const char* name, U32 page_size);

  // Opens the file and loads the carving position and the root from the
  // header. Result 1, or 0: the paged file's errors, 9920 wrong class,
  // 9921 header fields unreadable, 9923 tree fields that cannot be right,
  // 9927 page size too small for nodes.
  int open(const char* name, int kb);
  // Closes the file, committing the carving position and the root with the
  // pages (as flush does). Result: 0 if not open, else the paged file's
  // close result.
  int close();

  // Adds a node key x -> payload v. Result 1 added; 0 when x is present
  // (nothing changes) or the tree is damaged (error 9923 reported).
  // Changing a closed or read-only tree: message 9926, exit code 12.
  int insert_pos(U32 x, S32 v);
  // Adds d to every key greater than x, walking one path. Result 1; 0 when
  // the shift would push a key to x or below or past 2^32 - 1 (error 9925,
  // nothing changes) or the tree is damaged (9923). Fatal 9926 as above.
  int shift_keys(U32 x, S32 d);
  // Closes the key range a .. a + b - 1: keys above it move down by b, the
  // one node inside it gets key a. Result 1; 0 with error 9924 (nothing
  // changes) when the range holds several nodes, when its node would get the
  // key of the next node, or when it ends past 2^32 - 1; 0 with 9923 when the
  // tree is damaged. Fatal 9926 as above.
  int close_gap(U32 a, U32 b);

  // Removes the node with key x; the tree is rebalanced and the node's slot
  // goes on the free-slot chain, so the next insert takes it. Result 1; 0
  // when no node has key x (no error) or the tree is damaged (9923).
  // Fatal 9926 as above.
  int remove_pos(U32 x);
  // The node with the largest key not above pos. Result 1 (key and payload
  // set; either pointer may be null), 0 when there is none or the tree is
  // damaged (9923). The node found becomes the walk's position.
  int find_pos(U32 pos, U32* key, S32* payload);
  // As find_pos, and in the same walk the node after it: the smallest key
  // above pos and its payload (both 0 when there is none).
  int find_pos_next(U32 pos, U32* key, S32* payload, U32* next_key, S32* next_payload);
  // Walk in key order: the first / last node, and the node after / before
  // the one found last (by any of these calls or find_pos). Result 1, or 0
  // at the ends, without a position to walk from, or on damage (9923).
  // Keys found last are remembered as keys, so a walk continues sensibly
  // across changes of the tree.
  int first_pos(U32* key, S32* payload);
  int last_pos(U32* key, S32* payload);
  int next_pos(U32* key, S32* payload);
  int prev_pos(U32* key, S32* payload);
  // Number of nodes (counted by one walk on the first call after open, then
  // kept; 0 for a damaged tree that cannot be walked).
  U32 nodes() const;

  // Class check: 1 for 0x43B8BBE2, else 0 after reporting 9920. Class
  // stamp: that identifier and type code 9 (the paged file's stamp).
  int check_id(U32 class_id) override;
  void write_id() override;
  int type_code() const override;
  // The common header, then the tree fields: 1, or 0 after reporting 9921
  // when they cannot be read (the common header's own errors otherwise).
  int read_header() override;
  // The common header, then the tree fields; 1 (nothing written when
  // read-only). A failure: message 9922 with the file name, exit code 12.
  int write_header() override;

  // A node reference: page 0 means none.
  struct REF {
    S32 page;    // page number of the node
    U16 offset;  // byte offset of the node in the page's usable area
  };
  // A node copied out of its page.
  struct NODE {
    U32 key;       // key relative to the parent (mod 2^32)
    int balance;   // height(right) - height(left)
    REF left;      // smaller keys
    REF right;     // greater keys
    REF parent;    // page 0 for the root
    S32 payload;   // the value stored with the key
  };

  static const U16 NODE_SIZE = 27;         // bytes per node slot

  // Nodes found depth or more steps below the root are located in buffer
  // class cls instead of the node pages' class (31) while the file has more
  // than from_pages pages: when the buffer cannot hold every node page,
  // pages reached only deep down then give way before those of the upper
  // tree, which every walk passes. Off after open (depth 64); DLAY sets it.
  void set_deep_nodes(int depth, int cls, U32 from_pages);
  // Lays the tree out again (lay_out) whenever the nodes added and removed
  // since the last layout (or the open) reach the number it laid out, and
  // at least four pages' worth. Off after open; DLAY sets it.
  void set_layouts(int on) { layouts_ = on != 0; }

 protected:
  // define without its checks and without clearing the header record, for
  // derived classes that put their own fields there first.
  int define_tree(const char* name, U32 page_size);
  // Reads / writes the tree's header fields (offsets 90 to 109) between the
  // stream (at offset 90) and the in-memory header record. 1, or 0 when a
  // field cannot be transferred (nothing is reported).
  int read_tree_fields();
  int write_tree_fields();

  // Copies a node out of / into its page. 0 (error 9923 reported) when the
  // reference does not lie inside the file's pages.
  int get_node(const REF& r, NODE& n);
  int put_node(const REF& r, const NODE& n);
  REF root_ref() const { return root_; }
  // shift_keys without its checks, one walk: for callers that keep the
  // order themselves (no key above x moves to x or below or past 2^32 - 1).
  // Result 1, or 0 when the tree is damaged (9923).
  int move_keys(U32 x, S32 d);
  // Gives the node with key from the key to, one walk, unchecked: for
  // callers that keep the order themselves (no other key lies between
  // them). Result 1, or 0 when no node has key from or the tree is damaged
  // (9923).
  int move_key(U32 from, U32 to);
  // Takes a node slot: from the carving page, a new page when it is used
  // up, or the slot at the head of the free-slot chain. Result 1, or 0 when
  // a chain slot holds a carving position that cannot be right (9923).
  int take_slot(REF& out);
  // Takes a slot for a new node whose parent lies on page near (0: none):
  // a slot held on that page (left free by lay_out), else take_slot's.
  // Result as take_slot's.
  int take_slot_near(S32 near, REF& out);
  // Copies the whole tree into fresh pages so that a walk down it crosses
  // few pages: nodes less than the deep depth (set_deep_nodes) below the
  // root fill pages of their own, which then hold the upper tree only, and
  // every subtree below is cut into pieces of up to a page's nodes, each
  // piece on one page. The free slots left on those pages are held; the
  // carving position moves to the last page's rest, and the old node pages
  // (nodes, free slots, carving page) go on the empty-page chain. The old
  // tree is not changed before the copy is whole: on damage (9923) the
  // fresh pages go back on the chain and the result is 0. Result 1.
  int lay_out();
  // Puts every held slot on the free-slot chain (page by page), so the
  // file names each free slot again. For save_state, before anything that
  // walks or moves the node pages.
  void settle_slots();
  // Puts a slot back on the free-slot chain (for a future node removal):
  // the slot keeps the current carving position and becomes the next slot
  // taken. Result 1, or 0 for a bad reference (9923).
  int free_slot(const REF& r);
  // Refuses an open file: reports number, drops the file without writing,
  // removes the lock file and clears the tree's state. Result FALSE.
  int refuse_open(int number);
  // For moving pages: use holds one entry per page (1 .. page count);
  // every page holding a node, a free slot or the carving position gets
  // node_kind, every payload's page payload_kind. Result 1, or 0 when the
  // tree cannot be walked (9923), a payload names no page of the file or
  // a page would get a second kind (nothing reported).
  int mark_tree_pages(std::vector<U8>& use, U8 node_kind, U8 payload_kind);
  // After pages were copied (page p with to[p] != 0 now lies at to[p]):
  // every page number of the tree (root, links, payloads, carving position,
  // free-slot chain) names the new page. Result 1, or 0 (9923) on damage.
  int move_tree_pages(const std::vector<U32>& to);
  // Forgets the remembered node page; call after any other buffer operation.
  void forget_node_page();
  // The carving position and the root go into the header record.
  void save_state() override;

 private:
  static bool same(const REF& a, const REF& b) { return a.page == b.page && a.offset == b.offset; }
  unsigned char* node_bytes(const REF& r, int for_change);
  int valid_ref(const REF& r);
  // get_node for a walk from the root, depth steps down: a path that long
  // can only come from a damaged tree (9923).
  int path_node(const REF& r, int depth, NODE& n);
  // get_node for a walk up or along the tree, steps taken so far: deep down,
  // as far as the buffer classes are concerned.
  int step_node(const REF& r, int steps, NODE& n);
  int deep_node(const REF& r, NODE& n);
  int damaged();
  void require_writable();
  int hang(const REF& parent, const REF& old_child, const REF& new_child);
  int rotate_left(const REF& a);
  int rotate_right(const REF& a);
  int rebalance(const REF& a, int* lowered);
  int retrace_removal(REF q, int from_left);
  // Takes the node with key d_key out of the tree (d: its copy) and
  // rebalances; d_ref becomes the slot that left the tree (d's own, or its
  // successor's when d has two children).
  int unlink_node(REF& d_ref, NODE& d, U32 d_key);
  // The node with the largest key <= pos (below = 1) or the smallest key
  // >= pos (below = 0). Result 1 found, 0 none, -1 damaged.
  int nearest(U32 pos, int below, U32* key, S32* payload);
  int walk_result(int r, U32 key, U32* key_out);
  // The keys next to pos, found in one walk: the largest not above it and
  // the smallest above it (have_ 0 when there is none).
  struct AROUND {
    int have_below;
    U32 below;
    S32 below_payload;
    int have_above;
    U32 above;
    S32 above_payload;
  };
  // Result 1, or 0 when the tree is damaged (9923).
  int around(U32 pos, AROUND& a);
  // The node with key x: 1 found (at, n), 0 none, -1 damaged (9923).
  int find_node(U32 x, REF& at, NODE& n);
  U32 count_nodes();
  // Visits every node once, depth first from the root; visit may change
  // the node's copy (the walk goes on to the children it then names).
  // Result 1, or 0 when visit refuses or the tree is damaged (9923).
  int each_node(const std::function<int(const REF&, NODE&)>& visit);
  // Visits every slot of the free-slot chain behind the carving position,
  // before its link to the next is followed. Result as each_node's.
  int each_free_slot(const std::function<int(const REF&)>& visit);
  int find_in_range(U32 a, U32 e, REF& found, U32& key, U32& above);
  void load_fields();
  void store_fields();
  int fields_valid();
  void clear_state();

  S32 carve_page_;        // page being cut into node slots, 0 = none
  U16 carve_offset_;      // offset of its next free slot
  U16 carve_left_;        // bytes left from that offset
  U8 carve_flag_;         // 1 while a fresh page is cut in order, 0 on a chain slot
  // Free slots of the pages lay_out filled, by page (a stack of offsets),
  // not on the free-slot chain until settle_slots.
  std::unordered_map<S32, std::vector<U16>> held_;
  // lay_out runs again once changes_ (nodes added or removed since the
  // last one or the open) reaches next_layout_.
  U32 changes_;
  U32 next_layout_;
  bool layouts_;
  int note_change();
  S32 node_page_;         // number of the node page used last, 0 = none
  int node_page_marked_;  // that page has been marked changed
  unsigned char* node_mem_;  // its bytes in the page buffer
  REF root_;              // the root node, page 0 for an empty tree
  int have_walk_key_;     // walk_key_ holds the key found last
  U32 walk_key_;          // key of the node found last (walks go on from it)
  mutable int64_t node_count_;  // number of nodes, -1 until counted
  int node_class_;        // buffer class node pages are located in
  int deep_depth_;        // set_deep_nodes' values
  int deep_class_;
  U32 deep_from_pages_;
};

#endif
