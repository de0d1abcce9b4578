/*
 * Checks the fixed-width integer routines for streams and for memory, which put the lowest byte
 * first. Values are written, compared as raw bytes and read back. A stream routine returns 0 on
 * success and -1 when the stream ends or a write fails. The memory routines must also work at odd
 * addresses.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "testutil.h"
#include "vzendian.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

TEST(Endian, WritesLeastSignificantByteFirst) {
  vztest::ScratchDir dir;
  FILE* f = std::fopen("le.bin", "wb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(WriteU8(f, 0xAB), 0);
  EXPECT_EQ(WriteU16l(f, 0x1234), 0);
  EXPECT_EQ(WriteS16l(f, -2), 0);
  EXPECT_EQ(WriteU32l(f, 0x2AD01C66u), 0);
  EXPECT_EQ(WriteS32l(f, -1024551), 0);
  std::fclose(f);
  // The last four bytes are -1024551, which is 0xFFF05DD9 in two's complement, lowest byte first.
  std::vector<unsigned char> want = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0x66, 0x1C,
                                     0xD0, 0x2A, 0xD9, 0x5D, 0xF0, 0xFF};
  EXPECT_EQ(vztest::read_file("le.bin"), want);

  f = std::fopen("le.bin", "rb");
  U8 a; U16 b; S16 c; U32 d; S32 e;
  EXPECT_EQ(ReadU8(f, &a), 0);
  EXPECT_EQ(ReadU16l(f, &b), 0);
  EXPECT_EQ(ReadS16l(f, &c), 0);
  EXPECT_EQ(ReadU32l(f, &d), 0);
  EXPECT_EQ(ReadS32l(f, &e), 0);
  EXPECT_EQ(a, 0xAB); EXPECT_EQ(b, 0x1234); EXPECT_EQ(c, -2);
  EXPECT_EQ(d, 0x2AD01C66u); EXPECT_EQ(e, -1024551);
  EXPECT_EQ(ReadU8(f, &a), -1) << "end of stream is a failure";
  std::fclose(f);
}

TEST(Endian, ShortStreamFailsEveryWidth) {
  vztest::ScratchDir dir;
  vztest::write_file("one.bin", {0x01});
  struct Case { const char* name; int (*read)(FILE*); };
  const Case cases[] = {
      {"U16", [](FILE* f) { U16 v; return ReadU16l(f, &v); }},
      {"S16", [](FILE* f) { S16 v; return ReadS16l(f, &v); }},
      {"U32", [](FILE* f) { U32 v; return ReadU32l(f, &v); }},
      {"S32", [](FILE* f) { S32 v; return ReadS32l(f, &v); }},
  };
  for (const Case& c : cases) {
    FILE* f = std::fopen("one.bin", "rb");
    EXPECT_EQ(c.read(f), -1) << c.name;
    std::fclose(f);
  }
}

TEST(Endian, InjectedWriteFailureStopsAtThatByte) {
  vztest::ScratchDir dir;
  FILE* f = std::fopen("w.bin", "wb");
  // Lets two single-byte writes through and fails the third, so the two low bytes are in the file.
  // The faults must be reset before anything else writes.
  vzos::faults().writes_left = 2;
  EXPECT_EQ(WriteU32l(f, 0x01020304u), -1);
  vzos::reset_faults();
  std::fclose(f);
  EXPECT_EQ(vztest::read_file("w.bin"), (std::vector<unsigned char>{0x04, 0x03}));
}

TEST(Endian, MemoryLoadsAndStoresAreUnaligned) {
  unsigned char buf[9] = {};
  // Offsets 1 and 5 cannot both suit aligned access, whatever the address of buf.
  store_u32(buf + 1, 0xDEADBEEFu);
  store_s16(buf + 5, -3);
  EXPECT_EQ(load_u32(buf + 1), 0xDEADBEEFu);
  EXPECT_EQ(load_s16(buf + 5), -3);
  EXPECT_EQ(buf[1], 0xEF);
}

}  // namespace
