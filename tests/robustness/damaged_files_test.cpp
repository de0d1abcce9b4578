// Damaged files of every storage class, swept field by field: the bytes of
// the header fields set to telling values, and the file cut short at many
// lengths. A read-only open with the budget the
// programs use, the detail printer and a close must refuse with an error
// number or read the file, never crash, and never change a byte or leave a
// lock file. vzinfo on a damaged file names the damage and ends nonzero.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzavld.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzdlay.h"
#include "vzibase.h"
#include "vzinfo.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzos.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvram.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Standard output goes to /dev/null while the detail printers run.
class Silenced {
 public:
  Silenced() {
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Silenced() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  int saved_;  // standard output as it was
};

// A read-only open of the file with the class (the programs' budget), its
// detail printer where it has one, and a close. Result: the open's result;
// a refusal must leave an error number.
template <class T>
int read_as(const char* name, int kB, const std::function<void(T&)>& details) {
  T obj;
  obj.read_only(TRUE);
  int opened = obj.open(name, kB);
  if (!opened) {
    EXPECT_NE(obj.error_nr(), 0) << name;
  }
  details(obj);
  obj.close();
  return opened;
}

struct Sample {
  const char* what;
  bool common;  // sweep the common block too (the same checks for every class)
  std::function<void(const char*)> make;  // writes a sound file of the class
  std::function<int(const char*)> read;   // the read-only use
};

template <class T>
void print_details(T& obj) {
  obj.print_info();
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> s = {
      {"PAGE", true,
       [](const char* n) {
         PAGE p;
         p.define(n, 128);
         p.open(n, 8);
         for (int i = 0; i < 3; ++i) std::memset(p.locate_page(p.append_page(), 2, BUF_CHANGED), i, 128);
         p.close();
       },
       [](const char* n) { return read_as<PAGE>(n, 32, [](PAGE&) {}); }},
      {"INFO", false,
       [](const char* n) {
         TBASE t;
         t.define(n, 30);
       },
       [](const char* n) { return read_as<INFO>(n, 32, [](INFO&) {}); }},
      {"TBASE", true,
       [](const char* n) {
         TBASE t;
         t.set_page_size(256);
         t.define(n, 40);
         t.open(n, 8);
         char rec[40] = "record";
         for (int i = 0; i < 20; ++i) t.append_rec(rec);
         t.delet(2);
         t.close();
       },
       [](const char* n) {
         return read_as<TBASE>(n, 32, [](TBASE& t) {
           t.print_info();
           for (S32 i = 1; i <= t.numrec(); ++i) {
             EXPECT_NE(t.locate_rec(i), nullptr);
             t.is_delet(i);
           }
         });
       }},
      {"VRAM", false,
       [](const char* n) {
         VRAM v;
         v.set_page_size(256);
         v.define(n, 200, 4);
         v.open(n, 8);
         v.close();
       },
       [](const char* n) { return read_as<VRAM>(n, 20, print_details<VRAM>); }},
      {"VBASE", false,
       [](const char* n) {
         VBASE v;
         v.set_page_size(256);
         v.define(n, 100);
         v.open(n, 8);
         v.close();
       },
       [](const char* n) { return read_as<VBASE>(n, 20, print_details<VBASE>); }},
      {"AVLd", false,
       [](const char* n) {
         AVLd t;
         t.define(n, 135);
         t.open(n, 8);
         for (U32 k = 1; k <= 30; ++k) t.insert_pos(k * 11 % 31, static_cast<S32>(k));
         t.close();
       },
       [](const char* n) { return read_as<AVLd>(n, 20, [](AVLd&) {}); }},
      {"DLAY", false,
       [](const char* n) {
         DLAY d;
         d.define(n, 128);
         d.open(n, 8);
         d.close();
       },
       [](const char* n) { return read_as<DLAY>(n, 20, print_details<DLAY>); }},
      {"IBASE", false,
       [](const char* n) {
         IBASE b;
         b.define(n, 20, 2, 128);
         b.open(n, 8);
         b.close();
       },
       [](const char* n) { return read_as<IBASE>(n, 20, print_details<IBASE>); }},
      {"OLAY", false,
       [](const char* n) {
         OLAY o;
         o.define(n, 128);
         o.open(n, 8);
         o.close();
       },
       [](const char* n) { return read_as<OLAY>(n, 20, print_details<OLAY>); }},
      {"BTREE", true,
       [](const char* n) {
         BTREEl t;
         t.multiple_keys(TRUE);
         t.define(n, 4, 4);
         t.open(n, 8);
         for (S32 i = 0; i < 120; ++i) {
           S32 k = i % 50;
           t.insert(&k, &i);
         }
         t.close();
       },
       [](const char* n) {
         return read_as<BTREEa>(n, 20, [](BTREEa& t) {
           t.print_info();
           S32 v;
           long steps = 0;
           if (t.min_dat(&v)) {
             while (t.skip_dat(1, &v) == 1) ASSERT_LT(++steps, 100000) << "a walk that does not end";
           }
         });
       }},
  };
  return s;
}

// Runs the read-only use on bytes and checks the promise of a read: the
// same bytes afterwards and no lock file.
int read_damaged(const Sample& s, const Bytes& bytes) {
  const char* name = "damaged.db";
  vztest::write_file(name, bytes);
  int opened;
  {
    Silenced quiet;
    opened = s.read(name);
  }
  EXPECT_EQ(vztest::read_file(name), bytes) << s.what << ": a read-only use changed the file";
  EXPECT_FALSE(BASE::lock_file_exist(name)) << s.what << ": a read-only use left a lock file";
  return opened;
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_print(0);
  }
  void TearDown() override {
    vzmess_print(1);
  }
  Bytes sound(const Sample& s) {
    s.make("sound.db");
    Bytes b = vztest::read_file("sound.db");
    std::remove("sound.db");
    return b;
  }
  vztest::ScratchDir dir;
};

// The class fields (from offset 90) and the record fields (80 to 89) of
// every class; the rest of the common block, which the paged file checks
// alike for every class, for a few of them. Inside the two build texts
// only their first and last bytes.
TEST_F(DamagedFiles, EveryHeaderFieldDamagedIsRefusedOrReadWithoutChange) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.what);
    std::vector<int> offsets;
    for (int i = s.common ? 0 : base_fmt::kRecords; i < base_fmt::kClassEnd; ++i) {
      bool inside_text = (i > base_fmt::kBuildDate && i < base_fmt::kBuildTime - 1) ||
                         (i > base_fmt::kBuildTime && i < base_fmt::kCompiler - 1);
      if (!inside_text) offsets.push_back(i);
    }
    if (s.common) {
      offsets.push_back(base_fmt::kReserved200);
      offsets.push_back(base_fmt::kReserved200 + 1);
    }
    Bytes good = sound(s);
    ASSERT_GE(good.size(), 2048u);
    ASSERT_EQ(read_damaged(s, good), 1) << "the sound file must open";
    for (int off : offsets) {
      for (int v : {0x00, 0xFF, 0x80, good[off] ^ 0x01}) {
        Bytes b = good;
        b[off] = static_cast<unsigned char>(v);
        read_damaged(s, b);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(DamagedFiles, EveryShortenedFileIsRefusedOrReadWithoutChange) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.what);
    Bytes good = sound(s);
    for (size_t len = 0; len < good.size(); len += (len < 256 ? 7 : 61)) {
      Bytes b(good.begin(), good.begin() + static_cast<long>(len));
      read_damaged(s, b);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(DamagedFiles, VzinfoNamesTheDamageAndEndsNonzero) {
  // A record file whose header counts more records than its pages hold.
  {
    TBASE t;
    ASSERT_EQ(t.define("many.dat", 40), 1);
  }
  Bytes b = vztest::read_file("many.dat");
  store_u32(b.data() + base_fmt::kRecords, 1000000);
  vztest::write_file("many.dat", b);
  vztest::RunResult r = vztest::run_tool("vzinfo", "many.dat");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("9330"), std::string::npos) << r.out;
  EXPECT_EQ(vztest::read_file("many.dat"), b);

  // A header that counts pages beyond the end of the file.
  store_u32(b.data() + base_fmt::kRecords, 0);
  store_u32(b.data() + base_fmt::kPageCount, 7);
  vztest::write_file("many.dat", b);
  r = vztest::run_tool("vzinfo", "many.dat");
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("beyond the end of the file"), std::string::npos) << r.out;
  EXPECT_EQ(vztest::read_file("many.dat"), b);
}

}  // namespace
