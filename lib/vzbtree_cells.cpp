// B-tree duplicate values: the further values of a key live in a ring of
// cells; cells are packed into cell records (ordinary node records) and
// free cells form a doubly linked list whose head the header keeps. A
// handle names a cell: record number << shift | cell number.
#include <cstring>

#include "vzbtree.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"

using namespace btree_fmt;

// Values per cell and cells per record for the node size and data size.
namespace btree_fmt {

bool cells_of(S32 node_size, S32 data_size, CELLS* cells) {
  S32 r = node_size;
  S32 d = data_size;
  S32 v = 9;
  S32 n = 0;
  do {
    --v;
    n = (r - 1) / (v * d + 9);
  } while (n < 2 && v > 0);
  while (v > 0 && v < 255 && n * ((v + 1) * d + 9) < r - 1) ++v;
  if (v <= 0) return false;
  S32 shift = 0;
  while ((1L << shift) <= n) ++shift;
  *cells = CELLS{v, n, v * d + 9, shift};
  return true;
}

bool cell_handle_ok(const CELLS& cells, S32 records, U32 h) {
  U32 rec = h >> cells.shift;
  U32 j = h & ((1U << cells.shift) - 1);
  return rec >= 1 && rec <= static_cast<U32>(records) && j >= 1 && j <= static_cast<U32>(cells.per_rec);
}

}  // namespace btree_fmt

void BTREE::cell_layout() {
  btree_fmt::CELLS cells;
  if (!btree_fmt::cells_of(node_size_, static_cast<S32>(data_size_), &cells))
    vz_exit_fatal(vzerr::kBtreeCellTooSmall, file_name_text(), static_cast<S32>(data_size_));
  vals_per_cell_ = cells.values;
  cells_per_rec_ = cells.per_rec;
  cell_size_ = cells.size;
  handle_shift_ = cells.shift;
  slot_mask_ = (1U << handle_shift_) - 1;
}

int BTREE::cell_ok(U32 h) const {
  const btree_fmt::CELLS cells{vals_per_cell_, cells_per_rec_, cell_size_, handle_shift_};
  return btree_fmt::cell_handle_ok(cells, records(), h);
}

// The bytes of cell h, checked (handle in range, counts within limits);
// null with error 8261 reported otherwise.
U8* BTREE::cell_read(U32 h) {
  if (!cell_ok(h)) {
    corrupt(vzerr::kBtreeBadCell);
    return nullptr;
  }
  U8* p = fetch(static_cast<S32>(h >> handle_shift_), kClassRead, 0);
  U8* c = p + kCellRecCells + ((h & slot_mask_) - 1) * cell_size_;
  if (p[kCellRecFree] > cells_per_rec_ || c[kCellCount] > vals_per_cell_) {
    corrupt(vzerr::kBtreeBadCell);
    return nullptr;
  }
  return c;
}

U8* BTREE::cell_write(U32 h) {
  if (!cell_ok(h)) {
    corrupt(vzerr::kBtreeBadCell);
    return nullptr;
  }
  U8* p = fetch(static_cast<S32>(h >> handle_shift_), kClassChange, kChanged);
  return p + kCellRecCells + ((h & slot_mask_) - 1) * cell_size_;
}

// A cell for a ring: the first free cell (a new cell record when there is
// none), made a ring of one without values. 0 on damage.
U32 BTREE::cell_take() {
  if (free_cell_ == 0 || !cell_ok(free_cell_)) {
    if (free_cell_ != 0) corrupt(vzerr::kBtreeBadFreeCells);  // abandon a list that points nowhere
    free_cell_ = 0;
    S32 n = node_alloc();
    if (static_cast<U32>(n) > (0xFFFFFFFFU >> handle_shift_)) {
      corrupt(vzerr::kBtreeBadFreeCells);
      return 0;
    }
    U8* p = fetch(n, kClassChange, kChanged);
    p[kCellRecFree] = static_cast<U8>(cells_per_rec_);
    U32 base = static_cast<U32>(n) << handle_shift_;
    for (S32 j = 1; j <= cells_per_rec_; ++j) {
      U8* c = p + kCellRecCells + (j - 1) * cell_size_;
      store_u32(c + kCellPrev, j > 1 ? base | static_cast<U32>(j - 1) : 0);
      store_u32(c + kCellNext, j < cells_per_rec_ ? base | static_cast<U32>(j + 1) : 0);
      c[kCellCount] = 0;
    }
    free_cell_ = base | 1U;
  }
  U32 h = free_cell_;
  U8* p = fetch(static_cast<S32>(h >> handle_shift_), kClassChange, kChanged);
  U8* c = p + kCellRecCells + ((h & slot_mask_) - 1) * cell_size_;
  U32 next = load_u32(c + kCellNext);
  if (p[kCellRecFree] > 0) --p[kCellRecFree];
  store_u32(c + kCellPrev, h);
  store_u32(c + kCellNext, h);
  c[kCellCount] = 0;
  free_cell_ = next;
  if (next != 0) {
    U8* n = next != h ? cell_write(next) : nullptr;
    if (n) {
      store_u32(n + kCellPrev, 0);
    } else {
      free_cell_ = 0;  // reported by cell_write, or a list that loops
      if (next == h) corrupt(vzerr::kBtreeBadFreeCells);
    }
  }
  return h;
}

// Puts cell h at the head of the free list.
void BTREE::cell_release(U32 h) {
  U8* p = fetch(static_cast<S32>(h >> handle_shift_), kClassChange, kChanged);
  U8* c = p + kCellRecCells + ((h & slot_mask_) - 1) * cell_size_;
  if (p[kCellRecFree] < cells_per_rec_) ++p[kCellRecFree];
  store_u32(c + kCellPrev, 0);
  store_u32(c + kCellNext, free_cell_);
  c[kCellCount] = 0;
  if (free_cell_ != 0 && free_cell_ != h) {
    U8* n = cell_write(free_cell_);
    if (n) store_u32(n + kCellPrev, h);
  }
  free_cell_ = h;
}

// Adds one value to the ring whose head is *head (0: no ring yet). The
// last cell takes it, a full last cell gets a new cell behind it, and a
// cell that becomes full becomes the head. *at gets the value's place.
int BTREE::ring_add(U32* head, const void* data, Pos* at) {
  U32 h = *head;
  if (h == 0) {
    h = cell_take();
    if (h == 0) return 0;
  }
  const U8* hc = cell_read(h);
  if (!hc) return 0;
  U32 last = load_u32(hc + kCellPrev);
  const U8* lc = cell_read(last);
  if (!lc) return 0;
  if (load_u32(lc + kCellNext) != h) return corrupt(vzerr::kBtreeBadCell);
  int used = lc[kCellCount];
  if (used >= vals_per_cell_) {
    U32 nc = cell_take();
    if (nc == 0) return 0;
    store_u32(cell_write(last) + kCellNext, nc);
    store_u32(cell_write(h) + kCellPrev, nc);
    U8* c = cell_write(nc);
    store_u32(c + kCellPrev, last);
    store_u32(c + kCellNext, h);
    last = nc;
    used = 0;
  }
  U8* c = cell_write(last);
  put_data(c + kCellValues + used * data_size_, data);
  c[kCellCount] = static_cast<U8>(used + 1);
  at->cell = last;
  at->value = used + 1;
  if (used + 1 == vals_per_cell_) h = last;
  *head = h;
  return 1;
}

// Removes a value from the ring whose head is *head (set to 0 when the
// ring goes away):
//   data null: every cell of the ring goes back to the free list;
//   own set:   the ring's last value moves into out (for the entry's own
//              value, which is the one removed);
//   otherwise: the first value equal to data is removed, the ring's last
//              value filling its place (out is scratch).
// Keeps every cell but the last full. 1 removed, 0 not found, -1 damage.
int BTREE::ring_remove(U32* head, const void* data, void* out, int own) {
  U32 h = *head;
  const long bound = static_cast<long>(records()) * cells_per_rec_ + 1;
  if (data == nullptr) {
    U32 c = h;
    for (long steps = 0;; ++steps) {
      const U8* p = cell_read(c);
      if (!p || steps > bound) return p ? corrupt(vzerr::kBtreeBadCell, -1) : -1;
      U32 next = load_u32(p + kCellNext);
      if (next != h) {
        const U8* n = cell_read(next);
        if (!n) return -1;
        if (load_u32(n + kCellPrev) != c) return corrupt(vzerr::kBtreeBadCell, -1);
      }
      cell_release(c);
      if (next == h) break;
      c = next;
    }
    *head = 0;
    return 1;
  }

  U32 hole = 0;  // cell and value to refill, unless own
  int hole_value = 0;
  if (!own) {
    U32 c = h;
    for (long steps = 0; hole == 0; ++steps) {
      const U8* p = cell_read(c);
      if (!p || steps > bound) return p ? corrupt(vzerr::kBtreeBadCell, -1) : -1;
      for (int v = 1; v <= p[kCellCount]; ++v) {
        if (std::memcmp(p + kCellValues + (v - 1) * data_size_, data, data_size_) == 0) {
          hole = c;
          hole_value = v;
          break;
        }
      }
      if (hole != 0) break;
      U32 next = load_u32(p + kCellNext);
      if (next == h) return 0;
      const U8* n = cell_read(next);
      if (!n) return -1;
      if (load_u32(n + kCellPrev) != c) return corrupt(vzerr::kBtreeBadCell, -1);
      c = next;
    }
  }

  // Take the ring's last value.
  const U8* hc = cell_read(h);
  if (!hc) return -1;
  U32 last = load_u32(hc + kCellPrev);
  const U8* lc = cell_read(last);
  if (!lc) return -1;
  int used = lc[kCellCount];
  if (load_u32(lc + kCellNext) != h || used < 1) return corrupt(vzerr::kBtreeBadCell, -1);
  U32 before = load_u32(lc + kCellPrev);
  std::memcpy(out, lc + kCellValues + (used - 1) * data_size_, data_size_);
  U8* w = cell_write(last);
  w[kCellCount] = static_cast<U8>(used - 1);
  if (used == 1) {
    if (last == h) {
      h = 0;
    } else {
      U8* b = cell_write(before);
      if (!b) return -1;
      store_u32(b + kCellNext, h);
      store_u32(cell_write(h) + kCellPrev, before);
    }
    cell_release(last);
  }
  if (hole != 0 && !(hole == last && hole_value == used)) {
    U8* c = cell_write(hole);
    std::memcpy(c + kCellValues + (hole_value - 1) * data_size_, out, data_size_);
  }
  *head = h;
  return 1;
}
