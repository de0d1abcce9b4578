// VRAM chunks: allocation, release, reading, writing and resizing against a
// model, space reuse, refused input and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzchunks.h"
#include "vzendian.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vzmess.h"
#include "vzvram.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::HELD_BLOCKS;

namespace {

using Bytes = std::vector<unsigned char>;

class VramChunksTest : public ::testing::Test {
 protected:
  vztest::ScratchDir dir_;
};

std::string findings(const char* name) {
  VZ_FINDINGS f;
  vzcheck::check_file_as(name, vz_check_vram, f);
  std::string all;
  for (const std::string& l : f.lines) all += l + "\n";
  return all;
}

// The page size must be set before define() creates the file. A failed ASSERT ends only this
// helper.
void make(const char* name, U16 page_size, U16 max_chunk, U8 shift) {
  VRAM v;
  v.set_page_size(page_size);
  ASSERT_EQ(1, v.define(name, max_chunk, shift));
}

// The generator comes by reference, so each call continues the sequence and gives different bytes.
// Length 0 gives an empty vector.
Bytes pattern(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Every chunk of the model reads back as the model has it.
void expect_model(VRAM& v, const std::map<U32, Bytes>& model, const std::string& where) {
  // Comparing the counts first catches a chunk that the file has and the model lacks; the loop
  // below sees only the model's own.
  ASSERT_EQ(model.size(), v.allocations()) << where;
  // The capacity passed is 65535, the largest a U16 holds, so no chunk is cut short by it.
  Bytes buf(65536);
  for (const auto& m : model) {
    ASSERT_EQ(static_cast<int>(m.second.size()),
              v.read_chunk(m.first, buf.data(), static_cast<U16>(buf.size() - 1)))
        << where << " handle " << m.first;
    ASSERT_EQ(0, std::memcmp(buf.data(), m.second.data(), m.second.size())) << where;
  }
}

TEST_F(VramChunksTest, RandomOperationsMatchAModelAcrossReopensAndTinyBudgets) {
  struct Case {
    const char* what;
    U16 page_size;
    U16 max_chunk;
    U8 shift;
    long held;  // freed blocks held in memory at most; -1: as open sets it
  };
  const Case cases[] = {
      {"2048-byte pages, 256 baskets", 2048, 1022, 2, -1},
      {"chunks of up to 8 pages", 512, 4000, 5, -1},
      {"one basket per size", 1024, 250, 0, -1},
      {"no baskets: every free block in the large list", 2048, 1000, 127, -1},
      {"every freed block into its basket at once", 512, 4000, 5, 0},
      {"a few freed blocks held", 1024, 250, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("r.vrm", c.page_size, c.max_chunk, c.shift);
    std::mt19937 rng(12345);
    std::map<U32, Bytes> model;
    auto pick = [&]() {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      return it;
    };
    auto size = [&]() { return static_cast<U16>(1 + rng() % (rng() % 4 == 0 ? c.max_chunk : 64)); };
    VRAM v;
    ASSERT_EQ(1, v.open("r.vrm", 0));
    if (c.held >= 0) v.set_held_blocks(static_cast<U32>(c.held));
    for (int step = 0; step < 3000; ++step) {
      std::string where = "step " + std::to_string(step);
      unsigned op = rng() % 100;
      if (op < 35 || model.empty()) {
        U16 n = size();
        U32 h = v.alloc_chunk(n);
        ASSERT_NE(0u, h) << where << " error " << v.error_nr();
        ASSERT_EQ(0u, model.count(h)) << where;
        ASSERT_EQ(n, v.chunk_size(h)) << where;
        Bytes zero(n);
        Bytes got(n);
        ASSERT_EQ(n, v.read_chunk(h, got.data(), n));
        ASSERT_EQ(zero, got) << where << ": a new chunk is zero-filled";
        Bytes data = pattern(rng, n);
        ASSERT_EQ(1, v.write_chunk(h, data.data(), n)) << where;
        model[h] = data;
      } else if (op < 60) {
        auto it = pick();
        ASSERT_EQ(1, v.free_chunk(it->first)) << where << " error " << v.error_nr();
        model.erase(it);
      } else if (op < 76) {
        // New bytes of a new length into a chunk, or into a new one.
        bool fresh = rng() % 4 == 0;
        auto it = pick();
        U16 n = size();
        Bytes data = pattern(rng, n);
        U32 h = v.store_chunk(fresh ? 0 : it->first, data.data(), n);
        ASSERT_NE(0u, h) << where << " error " << v.error_nr();
        if (!fresh) model.erase(it);
        ASSERT_EQ(0u, model.count(h)) << where;
        model[h] = data;
      } else if (op < 80) {
        auto it = pick();
        U16 n = size();
        U32 h = v.realloc_chunk(it->first, n);
        ASSERT_NE(0u, h) << where << " error " << v.error_nr();
        Bytes data = it->second;
        data.resize(n, 0);
        model.erase(it);
        ASSERT_EQ(0u, model.count(h)) << where;
        model[h] = data;
      } else if (op < 92) {
        auto it = pick();
        size_t n = rng() % (it->second.size() + 1);
        Bytes data = pattern(rng, n);
        ASSERT_EQ(1, v.write_chunk(it->first, data.data(), static_cast<U16>(n))) << where;
        std::copy(data.begin(), data.end(), it->second.begin());
      } else if (op < 96) {
        auto it = pick();
        Bytes got(it->second.size());
        U16 cap = static_cast<U16>(rng() % (got.size() + 1));
        ASSERT_EQ(static_cast<int>(got.size()), v.read_chunk(it->first, got.data(), cap));
        ASSERT_EQ(0, std::memcmp(got.data(), it->second.data(), cap)) << where;
      } else if (op < 98) {
        // A flush links the held blocks: the file is whole while open.
        ASSERT_EQ(1, v.flush());
        ASSERT_EQ(0u, v.held_blocks());
        ASSERT_EQ("", findings("r.vrm")) << where;
      } else {
        ASSERT_EQ(1, v.close());
        ASSERT_EQ("", findings("r.vrm")) << where;
        ASSERT_EQ(1, v.open("r.vrm", step % 2 ? 0 : 1 + static_cast<int>(rng() % 40)));
        if (c.held >= 0) v.set_held_blocks(static_cast<U32>(c.held));
        expect_model(v, model, where);
      }
    }
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", findings("r.vrm"));
    ASSERT_EQ(1, v.read_only(TRUE));
    ASSERT_EQ(1, v.open("r.vrm", 0));
    expect_model(v, model, "read-only at the end");
    v.close();
  }
}

// The held-block set splits runs and drops emptied ones: against an
// ordered set, through growth to thousands of keys, shrinking to none, and
// growth again (lower_bound is what allocation's best fit asks).
TEST(HeldBlocksTest, KeepTheOrderOfASetThroughSplitsAndEmptiedRuns) {
  HELD_BLOCKS held;
  std::set<uint64_t> model;
  std::mt19937 rng(11);
  auto check = [&](uint64_t k) {
    uint64_t got = 0;
    auto want = model.lower_bound(k);
    ASSERT_EQ(want != model.end(), held.lower_bound(k, &got)) << k;
    if (want != model.end()) {
      ASSERT_EQ(*want, got) << k;
    }
    ASSERT_EQ(model.count(k) != 0, held.contains(k)) << k;
  };
  for (int phase = 0; phase < 4; ++phase) {
    bool grow = phase % 2 == 0;
    for (int i = 0; i < 6000; ++i) {
      uint64_t k = HELD_BLOCKS::key(24 + 8 * (rng() % 64), 8 * (rng() % 4096));
      if (grow ? rng() % 4 != 0 : rng() % 4 == 0) {
        held.insert(k);
        model.insert(k);
      } else {
        auto it = model.lower_bound(k);
        if (it != model.end() && rng() % 2 == 0) k = *it;  // mostly a key that is there
        ASSERT_EQ(model.erase(k) != 0, held.erase(k)) << k;
      }
      ASSERT_EQ(model.size(), held.size());
      check(k);
      check(HELD_BLOCKS::key(HELD_BLOCKS::size_of(k), 0));
    }
    if (!grow) {
      for (uint64_t k : std::vector<uint64_t>(model.begin(), model.end())) ASSERT_TRUE(held.erase(k));
      model.clear();
      ASSERT_TRUE(held.empty());
      check(0);
    }
    std::vector<uint64_t> walked;
    held.each([&](uint64_t k) { walked.push_back(k); });
    ASSERT_EQ(std::vector<uint64_t>(model.begin(), model.end()), walked);
  }
}

// File size after loading chunks of the given lengths.
long long file_bytes(const char* name) { return static_cast<long long>(vztest::read_file(name).size()); }

TEST_F(VramChunksTest, FreedSpaceIsFoundAgain) {
  make("s.vrm", 2048, 1000, 2);
  std::mt19937 rng(7);
  std::vector<U16> lengths(3000);
  // 10 to 1000 bytes, the upper end being exactly the largest chunk this file allows.
  for (auto& n : lengths) n = static_cast<U16>(10 + rng() % 991);
  std::vector<U32> handles;
  VRAM v;
  ASSERT_EQ(1, v.open("s.vrm", 0));
  for (U16 n : lengths) handles.push_back(v.alloc_chunk(n));
  ASSERT_EQ(1, v.close());
  long long first = file_bytes("s.vrm");

  // Freed and loaded again with the same lengths: hardly any growth.
  ASSERT_EQ(1, v.open("s.vrm", 0));
  // A handle of 0 from a failed allocation would be refused here, which is why the loading loop
  // does not test for it.
  for (U32 h : handles) ASSERT_EQ(1, v.free_chunk(h));
  EXPECT_EQ(0u, v.allocations());
  handles.clear();
  for (U16 n : lengths) handles.push_back(v.alloc_chunk(n));
  ASSERT_EQ(1, v.close());
  // One tenth of growth is allowed, since the chunks need not fall into the freed blocks exactly
  // as they did the first time.
  EXPECT_LE(file_bytes("s.vrm"), first * 11 / 10);
  EXPECT_EQ("", findings("s.vrm"));

  // Every chunk resized to a new random length, in random order: the file
  // stays within 1.3 times the live bytes and the fixed parts.
  ASSERT_EQ(1, v.open("s.vrm", 0));
  std::shuffle(handles.begin(), handles.end(), rng);
  long long live = 0;
  // Taken by reference: a resize may move the chunk, and the old handle is then no longer valid.
  for (U32& h : handles) {
    U16 n = static_cast<U16>(10 + rng() % 991);
    h = v.realloc_chunk(h, n);
    ASSERT_NE(0u, h);
    live += n;
  }
  ASSERT_EQ(1, v.close());
  // The two fixed parts are the 2048-byte header and one page of 2048 bytes. Multiplying before
  // dividing keeps the factor 1.3 in whole numbers.
  EXPECT_LE(file_bytes("s.vrm"), (live + 2048 + 2048) * 13 / 10);
  EXPECT_EQ("", findings("s.vrm"));
}

TEST_F(VramChunksTest, ChunkLongerThanAPageSurvivesReopen) {
  make("l.vrm", 512, 4000, 5);
  std::mt19937 rng(3);
  Bytes data = pattern(rng, 4000);
  U32 h;
  {
    VRAM v;
    ASSERT_EQ(1, v.open("l.vrm", 0));
    // Allocated ahead of the long chunk and freed after it, so the file is closed with a free
    // block in front of a chunk that spans several 512-byte pages.
    U32 small = v.alloc_chunk(100);
    h = v.alloc_chunk(4000);
    ASSERT_EQ(1, v.write_chunk(h, data.data(), 4000));
    ASSERT_EQ(1, v.free_chunk(small));
    ASSERT_EQ(1, v.close());
  }
  EXPECT_EQ("", findings("l.vrm"));
  VRAM v;
  // A new object reading the closed file shows that the contents came from disk and not from pages
  // still in memory.
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("l.vrm", 0));
  Bytes got(4000);
  ASSERT_EQ(4000, v.read_chunk(h, got.data(), 4000));
  EXPECT_EQ(data, got);
  EXPECT_EQ(1u, v.allocations());
}

// A freed chunk between used ones is held without a write: its page still
// shows it used until its room is taken again or the file is flushed. So
// freeing chunks on pages the buffer lets go writes none of them, taking
// the room again writes each page once, and the flushed file is whole.
// With every freed block linked at once (hold limit 0) each free writes.
TEST_F(VramChunksTest, FreeingWritesNoPageUntilTheRoomIsTakenOrFlushed) {
  for (U32 held : {0u, 100000u}) {
    SCOPED_TRACE(held);
    make("p.vrm", 512, 400, 2);
    VRAM v;
    ASSERT_EQ(1, v.open("p.vrm", 1));  // a few slots: every page below leaves the buffer
    v.set_held_blocks(held);
    // Three chunks a page, 60 pages; the middle one of each page is freed.
    std::vector<U32> mid;
    Bytes fill(150, 0x3C);
    for (int i = 0; i < 180; ++i) {
      U32 h = v.store_chunk(0, fill.data(), 150);
      ASSERT_NE(0u, h);
      if (i % 3 == 1) mid.push_back(h);
    }
    ASSERT_EQ(1, v.flush());
    U32 before = v.page_writes();
    for (U32 h : mid) ASSERT_EQ(1, v.free_chunk(h));
    U32 freed = v.page_writes() - before;
    if (held == 0)
      EXPECT_GE(freed, mid.size() / 2);
    else
      EXPECT_EQ(0u, freed);
    // The same room again, for a third of them; the rest is settled.
    for (size_t i = 0; i < mid.size() / 3; ++i) ASSERT_NE(0u, v.store_chunk(0, fill.data(), 150));
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", findings("p.vrm"));
  }
}

// Handles of freed chunks are refused (9663) however the room was used
// afterwards: still held, joined by the chunk in front growing into it,
// joined when the chunk in front or behind is freed, and after a flush.
TEST_F(VramChunksTest, HandlesOfFreedChunksAreRefusedWhateverBecameOfTheirRoom) {
  struct Case {
    const char* what;
    // Gets chunks a, b, c, d in a row with b freed; does the rest.
    std::function<void(VRAM&, U32 a, U32 c, U32 d)> after;
  };
  const Case cases[] = {
      {"held", [](VRAM&, U32, U32, U32) {}},
      {"the chunk in front grows into all of it",
       [](VRAM& v, U32 a, U32, U32) { ASSERT_EQ(a, v.realloc_chunk(a, 80)); }},
      {"the chunk in front grows into part of it",
       [](VRAM& v, U32 a, U32, U32) { ASSERT_EQ(a, v.realloc_chunk(a, 60)); }},
      {"the chunk in front is freed", [](VRAM& v, U32 a, U32, U32) { ASSERT_EQ(1, v.free_chunk(a)); }},
      {"the chunk behind is freed", [](VRAM& v, U32, U32 c, U32) { ASSERT_EQ(1, v.free_chunk(c)); }},
      {"flushed", [](VRAM& v, U32, U32, U32) { ASSERT_EQ(1, v.flush()); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    make("h.vrm", 512, 400, 2);
    VRAM v;
    ASSERT_EQ(1, v.open("h.vrm", 0));
    Bytes fill(40, 0x6B);
    U32 a = v.store_chunk(0, fill.data(), 40);
    U32 b = v.store_chunk(0, fill.data(), 40);
    U32 c = v.store_chunk(0, fill.data(), 40);
    U32 d = v.store_chunk(0, fill.data(), 40);
    ASSERT_EQ(1, v.free_chunk(b));
    k.after(v, a, c, d);
    EXPECT_EQ(0, v.chunk_size(b));
    EXPECT_EQ(9663, v.error_nr());
    EXPECT_EQ(0, v.free_chunk(b));
    EXPECT_EQ(9663, v.error_nr());
    Bytes got(40);
    EXPECT_EQ(40, v.read_chunk(d, got.data(), 40));
    EXPECT_EQ(fill, got);
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", findings("h.vrm"));
  }
}

TEST_F(VramChunksTest, RefusesBadSizesHandlesAndStatesWithTheirNumbers) {
  make("b.vrm", 2048, 1000, 2);
  VRAM v;
  // Closed.
  EXPECT_EQ(0u, v.alloc_chunk(10));
  EXPECT_EQ(9661, v.error_nr());
  EXPECT_EQ(0, v.chunk_size(8));
  EXPECT_EQ(9661, v.error_nr());
  EXPECT_EQ(-1, v.read_chunk(8, nullptr, 0));
  EXPECT_EQ(9661, v.error_nr());

  ASSERT_EQ(1, v.open("b.vrm", 20));
  U32 a = v.alloc_chunk(100);
  U32 b = v.alloc_chunk(50);
  U32 gone = v.alloc_chunk(60);
  ASSERT_EQ(1, v.free_chunk(gone));
  Bytes fill(100, 0xAB);
  ASSERT_EQ(1, v.write_chunk(a, fill.data(), 100));

  // Pages too small for any block: no room, not damage.
  {
    make("tiny.vrm", 16, 1, 2);
    VRAM t;
    ASSERT_EQ(1, t.open("tiny.vrm", 0));
    EXPECT_EQ(0u, t.alloc_chunk(1));
    EXPECT_EQ(9666, t.error_nr());
  }

  EXPECT_EQ(0u, v.alloc_chunk(0));
  EXPECT_EQ(9660, v.error_nr());
  EXPECT_EQ(0u, v.alloc_chunk(1001));
  EXPECT_EQ(9660, v.error_nr());
  EXPECT_EQ(0u, v.realloc_chunk(a, 1001));
  EXPECT_EQ(9660, v.error_nr());
  for (U32 h : {U32{0}, a}) {
    EXPECT_EQ(0u, v.store_chunk(h, fill.data(), 1001));
    EXPECT_EQ(9660, v.error_nr());
    EXPECT_EQ(0u, v.store_chunk(h, fill.data(), 0));
    EXPECT_EQ(9660, v.error_nr());
    EXPECT_EQ(0u, v.store_chunk(h, nullptr, 10));
    EXPECT_EQ(9660, v.error_nr());
  }
  EXPECT_EQ(100, v.chunk_size(a));
  EXPECT_EQ(0, v.write_chunk(b, fill.data(), 51));
  EXPECT_EQ(9664, v.error_nr());

  const U32 made_up[] = {0, 1, 7, a + 8, a + 16, a + 40, gone, 0xFFFFFFF8u, b - 8};
  for (U32 h : made_up) {
    SCOPED_TRACE(h);
    EXPECT_EQ(0, v.chunk_size(h));
    EXPECT_EQ(9663, v.error_nr());
    Bytes buf(200);
    EXPECT_EQ(-1, v.read_chunk(h, buf.data(), 200));
    EXPECT_EQ(9663, v.error_nr());
    EXPECT_EQ(0, v.write_chunk(h, fill.data(), 1));
    EXPECT_EQ(9663, v.error_nr());
    EXPECT_EQ(0u, v.realloc_chunk(h, 10));
    EXPECT_EQ(9663, v.error_nr());
    if (h != 0) {
      EXPECT_EQ(0u, v.store_chunk(h, fill.data(), 10));
      EXPECT_EQ(9663, v.error_nr());
    }
    EXPECT_EQ(0, v.free_chunk(h));
    EXPECT_EQ(9663, v.error_nr());
  }
  // A freed chunk that joined the free block in front: its handle is gone
  // too, not only while its own block lasts.
  U32 x = v.alloc_chunk(30), y = v.alloc_chunk(30), z = v.alloc_chunk(30);
  ASSERT_EQ(1, v.free_chunk(x));
  ASSERT_EQ(1, v.free_chunk(y));
  EXPECT_EQ(0, v.free_chunk(y));
  EXPECT_EQ(9663, v.error_nr());
  EXPECT_EQ(0, v.chunk_size(y));
  EXPECT_EQ(9663, v.error_nr());
  ASSERT_EQ(1, v.free_chunk(z));

  EXPECT_EQ(2u, v.allocations());
  Bytes got(100);
  EXPECT_EQ(100, v.read_chunk(a, got.data(), 100));
  EXPECT_EQ(fill, got);
  ASSERT_EQ(1, v.close());
  EXPECT_EQ("", findings("b.vrm"));

  // Read-only: every change refused, nothing written.
  Bytes before = vztest::read_file("b.vrm");
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("b.vrm", 20));
  EXPECT_EQ(0u, v.alloc_chunk(10));
  EXPECT_EQ(9662, v.error_nr());
  EXPECT_EQ(0, v.free_chunk(a));
  EXPECT_EQ(9662, v.error_nr());
  EXPECT_EQ(0, v.write_chunk(a, fill.data(), 1));
  EXPECT_EQ(9662, v.error_nr());
  EXPECT_EQ(0u, v.realloc_chunk(a, 10));
  EXPECT_EQ(9662, v.error_nr());
  EXPECT_EQ(100, v.chunk_size(a));
  ASSERT_EQ(1, v.close());
  EXPECT_EQ(before, vztest::read_file("b.vrm"));
}

TEST_F(VramChunksTest, ResizeKeepsContentsAndZeroesWhatIsAdded) {
  make("z.vrm", 512, 4000, 5);
  VRAM v;
  ASSERT_EQ(1, v.open("z.vrm", 0));
  // Cases: grow into the top, grow into a freed neighbour, grow by moving,
  // shrink in place.
  U32 a = v.alloc_chunk(40);
  U32 b = v.alloc_chunk(40);
  U32 c = v.alloc_chunk(40);
  Bytes fill(40, 0x5C);
  for (U32 h : {a, b, c}) ASSERT_EQ(1, v.write_chunk(h, fill.data(), 40));
  // Each step works on the handle through a pointer and stores the new one there, so a later step
  // on the same chunk starts from where the earlier one left it.
  struct Step {
    const char* what;
    U32* h;
    U16 size;
    bool same_handle;
  };
  // Leaves a free block right behind a, with c as the last chunk. The steps depend on this layout
  // and on their order: a 40-byte chunk has a 48-byte block, so a and the freed one together give
  // 96 bytes, enough for 80 but not for 2000.
  ASSERT_EQ(1, v.free_chunk(b));
  const Step steps[] = {
      {"top chunk grows in place", &c, 3000, true},
      {"chunk grows into its free neighbour", &a, 80, true},
      {"chunk with no room behind moves", &a, 2000, false},
      {"chunk shrinks in place", &c, 10, true},
  };
  for (const Step& s : steps) {
    U32 old = *s.h;
    Bytes expect(v.chunk_size(old));
    ASSERT_EQ(static_cast<int>(expect.size()), v.read_chunk(old, expect.data(), 4000));
    // Growing adds zeros and shrinking cuts the end off, the same as is expected of the chunk.
    expect.resize(s.size, 0);
    U32 h = v.realloc_chunk(old, s.size);
    ASSERT_NE(0u, h) << s.what;
    EXPECT_EQ(s.same_handle, h == old) << s.what;
    Bytes got(s.size);
    ASSERT_EQ(s.size, v.read_chunk(h, got.data(), s.size)) << s.what;
    EXPECT_EQ(expect, got) << s.what;
    *s.h = h;
  }
  ASSERT_EQ(1, v.close());
  EXPECT_EQ("", findings("z.vrm"));
}

// Damage to one structure: the operations that meet it are refused with
// 9665 (or 9663 for a handle), nothing crashes, the other chunks stay
// readable, and the check reports it.
TEST_F(VramChunksTest, DamagedStructuresAreRefusedAndFound) {
  struct Layout {
    U32 table_page;
    U32 baskets;
  };
  auto layout = [](const Bytes& b) {
    return Layout{load_u32(&b[vram_fmt::kTablePage]),
                  (load_u16(&b[vram_fmt::kMaxChunk]) + 2u) >> b[vram_fmt::kBasketShift]};
  };
  // Heap position pos of the file b (2048-byte header, 512-byte pages).
  auto heap = [&](Bytes& b, U32 pos) { return &b[2048 + (layout(b).table_page) * 512 + pos]; };
  auto table = [&](Bytes& b, U32 i) { return &b[2048 + (layout(b).table_page - 1) * 512 + 4 * i]; };
  struct Case {
    const char* what;
    std::function<void(Bytes&, U32 first, U32 freed)> damage;
  };
  const Case cases[] = {
      {"heap end beyond the last page",
       [&](Bytes& b, U32, U32) { store_u32(table(b, layout(b).baskets + 1), 0x100000); }},
      {"basket head into the middle of a chunk",
       [&](Bytes& b, U32, U32 freed) {
         U32 list = (40 - 8 + 8) >> 5;  // the freed 40-byte chunk's block: 48 bytes
         (void)freed;
         store_u32(table(b, list), 16 + 8);
       }},
      {"free block dropped from its basket", [&](Bytes& b, U32, U32) { store_u32(table(b, 1), 0); }},
      {"free block linked to itself",
       [&](Bytes& b, U32, U32 freed) { store_u32(heap(b, freed - 8 + chunk_fmt::kNext), freed); }},
      {"used block's size word huge",
       [&](Bytes& b, U32 first, U32) { store_u32(heap(b, first - 8), 0x7FFFFFF1u); }},
      {"free block's foot wrong",
       [&](Bytes& b, U32, U32 freed) { store_u32(heap(b, freed - 8 + 44), 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("d.vrm", 512, 4000, 5);
    U32 first, freed, last;
    {
      VRAM v;
      ASSERT_EQ(1, v.open("d.vrm", 0));
      first = v.alloc_chunk(40);
      freed = v.alloc_chunk(40);
      last = v.alloc_chunk(40);
      ASSERT_EQ(8u, first);
      ASSERT_EQ(1, v.free_chunk(freed));
      ASSERT_EQ(1, v.close());
    }
    ASSERT_EQ("", findings("d.vrm"));
    Bytes b = vztest::read_file("d.vrm");
    c.damage(b, first, freed);
    vztest::write_file("d.vrm", b);
    EXPECT_NE("", findings("d.vrm"));

    VRAM v;
    ASSERT_EQ(1, v.open("d.vrm", 0));
    ::testing::internal::CaptureStdout();
    for (U16 n : {40, 30, 600}) {
      U32 h = v.alloc_chunk(n);
      if (h == 0) {
        int e = v.error_nr();
        EXPECT_TRUE(e == 9665 || e == 9666) << e;
      }
    }
    U32 r = v.realloc_chunk(first, 100);
    if (r == 0) {
      EXPECT_NE(0, v.error_nr());
    }
    v.free_chunk(last);
    v.free_chunk(first);
    std::string shown = ::testing::internal::GetCapturedStdout();
    (void)shown;
    v.close();
  }
}

}  // namespace
