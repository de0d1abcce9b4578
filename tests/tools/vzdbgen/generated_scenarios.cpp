// The classes that vzdbgen generates, at work: NAM from the example
// definition (one index, on a long) and Stock from a definition with every
// field type, nine indexes and a token index. Every scenario runs in a
// scratch directory, where the classes keep their files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "alltypes.h"
#include "crash_steps.h"
#include "example.h"
#include "testutil.h"
#include "vzcheck.h"
#include "vzdump.h"
#include "vzmess.h"

namespace {

using vztest::read_text;
using vztest::run;
using vztest::ScratchDir;
using vztest::write_text;

bool exists(const std::string& name) { return ::access(name.c_str(), F_OK) == 0; }

// ---- message capture ------------------------------------------------------------

std::vector<std::string>& messages() {
  static std::vector<std::string> m;
  return m;
}
void capture(const char* text) { messages().push_back(text); }

// True when a message of that number was shown (message lines begin with
// their number).
bool shown(int number) {
  std::string nr = std::to_string(number);
  // Only the leading digits are compared, so a number that appears later in a text does not count,
  // and a text shorter than the number cannot match.
  for (const std::string& m : messages())
    if (m.compare(0, nr.size(), nr) == 0) return true;
  return false;
}

// The text of the first message of that number, "" when none was shown.
std::string message_of(int number) {
  std::string nr = std::to_string(number);
  for (const std::string& m : messages())
    if (m.compare(0, nr.size(), nr) == 0) return m;
  return "";
}

// Messages pile up for the whole test, so shown() answers for everything since the constructor or
// the last clear(), not just for the latest call. The scratch directory is built before the
// constructor body and removed after the destructor body. Databases local to a test are destroyed
// before either, so their closing still happens in that directory with the hook in place.
class Generated : public ::testing::Test {
 protected:
  Generated() {
    messages().clear();
    vzmess_set_hook(capture);
  }
  ~Generated() override {
    vzmess_set_hook(nullptr);
  }
  ScratchDir dir_;
};

// ---- the example class NAM ----------------------------------------------------------

struct Row {
  // One record's values in field order, used both to write a record and to check it. The text
  // members point to string literals in this file, so rows can be copied freely.
  float f1;
  double f2;
  const char* f3;  // date in the field's format DMY4 ("" for none)
  int f4;
  long f5;
  const char* f6;
  char f7;
};

// Sets the fields of the current record (text writers take const char *).
void set(NAM& db, const Row& r) {
  db.field1(r.f1);
  db.field2(r.f2);
  db.field3(r.f3);
  db.field4(r.f4);
  db.field5(r.f5);
  db.field6(r.f6);
  db.field7(r.f7);
}

// The new record stays current with its edits pending; a later move, close or the destructor
// writes them.
void add(NAM& db, const Row& r) {
  db.append_blank();
  set(db, r);
}

// Floating-point values are compared exactly. That suits values stored in binary, and after an
// export and import it demands that the text carried enough digits.
void expect_row(NAM& db, const Row& r) {
  EXPECT_EQ(db.field1(), r.f1);
  EXPECT_EQ(db.field2(), r.f2);
  EXPECT_STREQ(db.field3(), r.f3);
  EXPECT_EQ(db.field4(), r.f4);
  EXPECT_EQ(db.field5(), r.f5);
  EXPECT_STREQ(db.field6(), r.f6);
  EXPECT_EQ(db.field7(), r.f7);
}

// A database with records whose field5 values are given, in that order.
void fill(NAM& db, const std::vector<long>& keys) {
  // A failing ASSERT leaves only this function, not the test that called it. On success the
  // database is open, in record-number order, with the last appended record current.
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  for (long k : keys) {
    db.append_blank();
    db.field5(k);
    // Ties field4 to the original key, so that a test can recognise a record by a second value:
    // key 10 gives 1010.
    db.field4(static_cast<int>(k) + 1000);
  }
}

// field5 of the records in the active order from the top, walking with next.
std::vector<long> walk(NAM& db) {
  // An empty database gives an empty vector, since top fails. Otherwise next returns the number of
  // records moved, and the loop ends at the first 0 with the last record still current.
  std::vector<long> v;
  if (!db.top()) return v;
  v.push_back(db.field5());
  while (db.next() == 1) v.push_back(db.field5());
  return v;
}

// The same walking backwards from the bottom with prev.
std::vector<long> walk_back(NAM& db) {
  // The mirror image of walk: it ends on the first record of the active order, which the tests
  // then confirm with tBOF.
  std::vector<long> v;
  if (!db.bottom()) return v;
  v.push_back(db.field5());
  while (db.prev() == 1) v.push_back(db.field5());
  return v;
}

// The day and month differ, so swapping them would show up in the exported date 2001-01-07.
const Row kRow1 = {1.5f, 2.25, "07.01.2001", -12, 42, "hello", 'x'};
// Values at the edges: a leap day, the largest 16-bit number, and a text of exactly 20 characters,
// which fills field6 completely.
const Row kRow2 = {-0.125f, 1e-3, "29.02.2000", 32767, -7, "twenty characters...", 'Z'};

using ExampleClass = Generated;

// TEST_F takes the alias as the suite name, so these tests are listed under ExampleClass although
// the fixture is Generated.
TEST_F(ExampleClass, DefineOpenAppendAndReadEveryFieldBackAfterReopen) {
  {
    NAM db;
    ASSERT_TRUE(db.define());
    EXPECT_TRUE(exists("DBfile.dbf"));
    EXPECT_TRUE(exists("DBfile01.idx"));
    EXPECT_FALSE(db.already_open());
    ASSERT_TRUE(db.open());
    EXPECT_TRUE(db.already_open());
    EXPECT_TRUE(db.lock_file_exist());
    EXPECT_EQ(db.numrec(), 0);
    add(db, kRow1);
    EXPECT_EQ(db.curr_rec(), 1);
    expect_row(db, kRow1);
    db.append();  // a zeroed record
    EXPECT_EQ(db.curr_rec(), 2);
    EXPECT_EQ(db.field5(), 0);
    EXPECT_STREQ(db.field3(), "");
    set(db, kRow2);
    // The values of kRow2 are still a pending edit at this point; close has to write them, or the
    // second half of the test finds a zeroed record 2.
    EXPECT_TRUE(db.close());
    EXPECT_FALSE(db.lock_file_exist());
  }
  NAM db;
  ASSERT_TRUE(db.open());
  EXPECT_EQ(db.numrec(), 2);
  // Opening makes record 1 current without any call to top or go_to.
  EXPECT_EQ(db.curr_rec(), 1);
  expect_row(db, kRow1);
  ASSERT_TRUE(db.go_to(2));
  expect_row(db, kRow2);
  EXPECT_EQ(db.error_nr(), 0);
}

// The text has 31 characters and the field holds 20, so the last 11 are dropped and the rest reads
// back as a proper string.
TEST_F(ExampleClass, StringWriterCopiesAtMostTheFieldLength) {
  NAM db;
  fill(db, {1});
  char longer[] = "0123456789012345678901234567890";
  db.field6(longer);
  EXPECT_STREQ(db.field6(), "01234567890123456789");
}

// The keys 30, 10, 50, 20, 40 belong to records 1 to 5, so the index order visits records 2, 4, 1,
// 5, 3.
TEST_F(ExampleClass, OrderOnTheIndexWalksByKeyBothWays) {
  NAM db;
  fill(db, {30, 10, 50, 20, 40});
  EXPECT_EQ(walk(db), (std::vector<long>{30, 10, 50, 20, 40}));
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(db.order(), NAM_FIELD5_INDEX);
  EXPECT_EQ(walk(db), (std::vector<long>{10, 20, 30, 40, 50}));
  // The walk has stopped on key 50. tEOF is true there while the last record is still current and
  // readable, and a further next moves by 0.
  EXPECT_TRUE(db.tEOF());
  EXPECT_EQ(db.next(), 0);
  EXPECT_EQ(walk_back(db), (std::vector<long>{50, 40, 30, 20, 10}));
  EXPECT_TRUE(db.tBOF());
  ASSERT_TRUE(db.top());
  EXPECT_EQ(db.curr_rec(), 2);
  EXPECT_EQ(db.field4(), 1010);
  // tBOF is already true on the first record itself; no failed step backwards is needed.
  EXPECT_TRUE(db.tBOF());
  EXPECT_FALSE(db.tEOF());
  ASSERT_TRUE(db.bottom());
  EXPECT_EQ(db.curr_rec(), 3);
  EXPECT_EQ(db.next(3), 0);
  // From key 50 two steps back pass 40 and reach 30, and the return value is the distance
  // travelled.
  EXPECT_EQ(db.prev(2), 2);
  EXPECT_EQ(db.field5(), 30);
  ASSERT_TRUE(db.order(UNSORTED));
  EXPECT_EQ(walk(db), (std::vector<long>{30, 10, 50, 20, 40}));
}

// A refused order must leave both the active index and the walk through it as they were.
TEST_F(ExampleClass, OrderWithAnUnknownNumberKeepsTheActiveOrder) {
  NAM db;
  fill(db, {2, 1});
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_FALSE(db.order(7));
  EXPECT_TRUE(shown(30080));
  EXPECT_EQ(db.error_nr(), 30080);
  // Reading the error number also resets it, so the second call gives 0. A test that needs the
  // number twice has to keep it.
  EXPECT_EQ(db.error_nr(), 0);
  EXPECT_EQ(db.order(), NAM_FIELD5_INDEX);
  EXPECT_EQ(walk(db), (std::vector<long>{1, 2}));
}

// From record 8 of 10 a skip of 5 can go only 2 forward; from record 3 a skip of -20 can go only 2
// back. The result carries the sign of the direction.
TEST_F(ExampleClass, SkipInRecordOrderIsClampedAndReturnsTheDistance) {
  NAM db;
  fill(db, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(db.go_to(8));
  EXPECT_EQ(db.skip(5), 2);
  EXPECT_EQ(db.curr_rec(), 10);
  EXPECT_TRUE(db.tEOF());
  ASSERT_TRUE(db.go_to(3));
  EXPECT_EQ(db.skip(-20), -2);
  EXPECT_EQ(db.curr_rec(), 1);
  EXPECT_TRUE(db.tBOF());
  EXPECT_EQ(db.field5(), 1);
}

TEST_F(ExampleClass, GoToOutsideTheRecordsChangesNothing) {
  NAM db;
  fill(db, {5, 6, 7});
  ASSERT_TRUE(db.go_to(2));
  // Record numbers run from 1 to numrec, here 3, so 0 and 4 are the nearest values outside on
  // either side.
  EXPECT_FALSE(db.go_to(0));
  EXPECT_FALSE(db.go_to(4));
  EXPECT_EQ(db.curr_rec(), 2);
  EXPECT_EQ(db.field5(), 6);
}

TEST_F(ExampleClass, SearchHitMissAndRecordOrder) {
  NAM db;
  fill(db, {30, 10, 50, 20, 40});
  ASSERT_TRUE(db.go_to(4));
  long key = 25;
  EXPECT_TRUE(db.search(&key));  // record-number order: no move
  EXPECT_EQ(db.curr_rec(), 4);
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  // A key that is absent still succeeds when a larger one exists: 25 lands on 30, the next key in
  // order. Success therefore does not mean an exact hit; the caller has to compare the field.
  EXPECT_TRUE(db.search(&key));
  EXPECT_EQ(db.field5(), 30);
  EXPECT_EQ(db.next(), 1);
  EXPECT_EQ(db.field5(), 40);
  key = 20;
  EXPECT_TRUE(db.search(&key));
  // Key 20 was the fourth value given to fill, so an exact hit makes record 4 current.
  EXPECT_EQ(db.curr_rec(), 4);
  key = 60;
  EXPECT_FALSE(db.search(&key));  // a miss goes to the bottom
  EXPECT_EQ(db.field5(), 50);
  EXPECT_TRUE(db.tEOF());
}

// Key 7 belongs to records 1, 3 and 4. The index may hold equal keys in an order of its own, so
// the test fixes only what must hold for any such order.
TEST_F(ExampleClass, GoToInIndexOrderThenSkipStartsFromThatRecordAmongEqualKeys) {
  NAM db;
  fill(db, {7, 5, 7, 7, 9});
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  ASSERT_TRUE(db.go_to(3));  // the second or third of the three sevens
  std::vector<long> after;
  while (db.next() == 1) after.push_back(db.curr_rec());
  // At most one seven can follow record 3 if it is the second of them, and then record 5 with key
  // 9 ends the walk.
  EXPECT_LE(after.size(), 2u);
  EXPECT_EQ(after.back(), 5);
  // An edit of the record gone to reaches that record, not another seven.
  ASSERT_TRUE(db.go_to(4));
  db.field4(-4);
  // The move writes the pending edit. It always finds a predecessor, because key 5 sorts before
  // every seven.
  EXPECT_EQ(db.prev(), 1);
  ASSERT_TRUE(db.go_to(4));
  EXPECT_EQ(db.field4(), -4);
  ASSERT_TRUE(db.go_to(1));
  // Records 1 and 3 share the key 7 with record 4, so an edit written to the wrong one of the
  // three would show as -4 here or just below.
  EXPECT_EQ(db.field4(), 1007);
  ASSERT_TRUE(db.go_to(3));
  EXPECT_EQ(db.field4(), 1007);
}

// Covers both ways to change a key: first in record-number order, then while the index that holds
// the key is the active order.
TEST_F(ExampleClass, ChangingTheIndexedFieldMovesItsKey) {
  NAM db;
  fill(db, {30, 10, 20});
  ASSERT_TRUE(db.go_to(1));
  db.field5(5);
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{5, 10, 20}));  // the first move writes the change
  ASSERT_TRUE(db.top());
  db.field5(25);  // edit in index order, then move on from the new place
  // The move first puts the key in its new place. 25 now sorts after 10 and 20, so the record is
  // last, nothing follows it, and it stays current.
  EXPECT_EQ(db.next(), 0);
  EXPECT_EQ(db.field5(), 25);
  EXPECT_EQ(db.prev(), 1);
  EXPECT_EQ(db.field5(), 20);
  EXPECT_EQ(walk(db), (std::vector<long>{10, 20, 25}));
  long key = 5;  // the old key is gone
  // The search for 5 succeeds, but by landing on the next larger key, 10. Had the old entry
  // survived, the record with 25 would have come up instead.
  EXPECT_TRUE(db.search(&key));
  EXPECT_EQ(db.field5(), 10);
}

// Deletion only marks a record. It stays counted and reachable in every order until pack removes
// it and renumbers the rest.
TEST_F(ExampleClass, DeleteAndPackRemoveRecordsAndRebuildTheIndex) {
  NAM db;
  fill(db, {30, 10, 50, 20, 40});
  db.delet(2);
  ASSERT_TRUE(db.go_to(4));
  // Without an argument delet marks the current record, here number 4 with key 20; with a number,
  // as above, it marks that record without a go_to.
  db.delet();
  EXPECT_TRUE(db.is_delet());
  EXPECT_TRUE(db.is_delet(2));
  EXPECT_FALSE(db.is_delet(1));
  // Undeleting a record that was never marked does no harm and leaves it unmarked.
  db.undelet(1);
  EXPECT_FALSE(db.is_delet(1));
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db).size(), 5u);  // deleted records stay in the index until pack
  ASSERT_TRUE(db.pack());
  EXPECT_EQ(db.numrec(), 3);
  EXPECT_EQ(db.field5(), 30);  // the first record of the active order
  EXPECT_EQ(walk(db), (std::vector<long>{30, 40, 50}));
  ASSERT_TRUE(db.order(UNSORTED));
  // The survivors keep their old sequence and close the gaps: former records 1, 3 and 5 are now 1,
  // 2 and 3.
  EXPECT_EQ(walk(db), (std::vector<long>{30, 50, 40}));
}

// The inner block closes the database before its index file is unlinked, so open finds a complete
// data file and makes the index from it.
TEST_F(ExampleClass, MissingIndexFileIsRebuiltOnOpen) {
  {
    NAM db;
    fill(db, {3, 1, 2});
  }
  ASSERT_EQ(::unlink("DBfile01.idx"), 0);
  NAM db;
  ASSERT_TRUE(db.open());
  EXPECT_TRUE(exists("DBfile01.idx"));
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{1, 2, 3}));
}

TEST_F(ExampleClass, ReindexTakesInRecordsAppendedWithoutTheIndexes) {
  NAM db;
  fill(db, {20});
  db.append();  // no index update: key 0 never enters, the unchanged record stays out
  // field4 carries no index, so writing this change adds no key for the record either.
  db.field4(1);
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{20}));
  // reindex reads the records themselves, so the record with key 0 enters the index now and sorts
  // before 20.
  ASSERT_TRUE(db.reindex());
  EXPECT_EQ(walk(db), (std::vector<long>{0, 20}));
}

// How many messages of that number were shown.
int count_shown(int number) {
  std::string nr = std::to_string(number);
  int n = 0;
  for (const std::string& m : messages())
    if (m.compare(0, nr.size(), nr) == 0) ++n;
  return n;
}

// Closes the class and changes its index file of field5 through the tree
// class.
void damage_index(NAM& db, const std::function<void(BTREEl&)>& change) {
  db.close();
  BTREEl t;
  ASSERT_EQ(t.open("DBfile01.idx", 20), 1);
  change(t);
  t.close();
}

TEST_F(ExampleClass, CheckCountsEveryKindOfIndexDamageAndReindexRepairsIt) {
  struct Case {
    const char* what;
    std::function<void(NAM&)> damage;  // on the open class, which is closed afterwards
    int message;                       // shown for each disagreement but a second kind's
    int disagreements;
  } cases[] = {
      {"an entry lost",
       [](NAM& db) { damage_index(db, [](BTREEl& t) { long k = 30, r = 3; t.delet(&k, &r); }); }, 30104, 1},
      {"an entry of a record the file does not hold",
       [](NAM& db) { damage_index(db, [](BTREEl& t) { long k = 10, r = 99; t.insert(&k, &r); }); }, 30101, 1},
      {"an entry under another key (and so its record missing)",
       [](NAM& db) {
         damage_index(db, [](BTREEl& t) {
           long k = 30, r = 3, other = 31;
           t.delet(&k, &r);
           t.insert(&other, &r);
         });
       },
       30102, 2},
      {"a record twice",
       [](NAM& db) { damage_index(db, [](BTREEl& t) { long k = 30, r = 3; t.insert(&k, &r); }); }, 30103, 1},
      {"records appended without the indexes",
       [](NAM& db) {
         db.append();
         db.append();
       },
       30104, 2},
      {"an older index file copied over",
       [](NAM& db) {
         db.close();
         std::vector<unsigned char> old = vztest::read_file("DBfile01.idx");
         ASSERT_TRUE(db.open());
         db.append_blank();
         db.field5(60);
         db.close();
         vztest::write_file("DBfile01.idx", old);
       },
       30104, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    {
      NAM db;
      fill(db, {10, 20, 30, 40, 50});
      // Deleted records keep their keys in the indexes.
      db.delet(2);
      EXPECT_EQ(db.check(), 0);
      c.damage(db);
    }
    messages().clear();
    NAM db;
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.check(), c.disagreements);
    EXPECT_GE(count_shown(c.message), 1);
    EXPECT_NE(message_of(c.message).find("reindex() repairs"), std::string::npos) << message_of(c.message);
    ASSERT_TRUE(db.reindex());
    messages().clear();
    EXPECT_EQ(db.check(), 0);
    EXPECT_TRUE(messages().empty());
    ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
    std::vector<long> back = walk_back(db);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(walk(db), back);
  }
}

TEST_F(ExampleClass, CheckOfAClosedDatabaseIsRefused) {
  NAM db;
  EXPECT_EQ(db.check(), -1);
  EXPECT_TRUE(shown(30057));
}

TEST_F(ExampleClass, CloseAndDestructorKeepThePendingEdit) {
  {
    NAM db;
    fill(db, {1, 2});
    ASSERT_TRUE(db.go_to(1));
    db.field5(11);  // not followed by a move
    EXPECT_TRUE(db.close());
    ASSERT_TRUE(db.open());
    // Record 1 is current again after the reopen, so this reads the edit that only close could
    // have written.
    EXPECT_EQ(db.field5(), 11);
    ASSERT_TRUE(db.go_to(2));
    char text[] = "last edit";
    db.field6(text);  // the destructor closes
  }
  NAM db;
  ASSERT_TRUE(db.open());
  ASSERT_TRUE(db.go_to(2));
  EXPECT_STREQ(db.field6(), "last edit");
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  // The index was updated along with the record: the key 1 is gone and 11 stands in its place.
  EXPECT_EQ(walk(db), (std::vector<long>{2, 11}));
}

// flush is a commit point for the data file and its index: a program that
// dies after it (here: ends without closing, after more changes) leaves
// both files at the flushed state, pending edit included.
TEST_F(ExampleClass, FlushCommitsTheDataFileAndEveryIndex) {
  std::fflush(stdout);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    NAM db;
    fill(db, {5, 3, 9});
    if (!db.go_to(1)) _exit(2);
    db.field5(7);  // pending: not followed by a move
    if (!db.flush()) _exit(3);
    for (long k : {1L, 2L, 4L}) {
      db.append_blank();
      db.field5(k);
    }
    db.go_to(2);
    db.field5(100);
    db.go_to(1);  // the move writes the change
    _exit(0);  // no close: everything after the flush is lost
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  NAM db;
  EXPECT_TRUE(db.remove_lock_file());
  ASSERT_TRUE(db.open());
  EXPECT_EQ(db.numrec(), 3);
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{3, 7, 9}));
}

// The class's flush and close commit the data file and its index as one:
// a crash at any step of them leaves both at the same commit.
TEST_F(ExampleClass, ACrashAtEveryStepOfItsCommitsLeavesBothFilesAtOneCommit) {
  {
    NAM db;
    ASSERT_TRUE(db.define());
  }
  vztest::CrashSteps c;
  c.files = {"DBfile.dbf", "DBfile01.idx"};
  c.work = [](const std::function<void()>& committed) {
    NAM db;
    if (!db.open()) _exit(4);
    for (long k : {5L, 3L}) {
      db.append_blank();
      db.field5(k);
    }
    if (!db.flush()) _exit(6);
    committed();
    db.append_blank();
    db.field5(9);
    if (!db.close()) _exit(6);
    committed();
  };
  c.reopen = []() {
    NAM db;
    EXPECT_TRUE(db.open());
    db.close();
  };
  EXPECT_LT(vztest::crash_at_every_step(c, 3000), 3000) << "the workload never ran to its end";
}

TEST_F(ExampleClass, ExportAndImportRoundTripEveryValue) {
  // The further rows stress the text form: a float and a double that need all their digits, an
  // empty date and text, very large and very small magnitudes, the smallest 16-bit number, a tab
  // inside a text and a zero character.
  const Row rows[] = {kRow1, kRow2, {3.14159274f, 3.141592653589793, "", 0, 0, "", ' '},
                      {1e30f, -2.5e-300, "31.12.1999", -32768, 123456789L, "a b\tc", '\0'}};
  {
    NAM db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const Row& r : rows) add(db, r);
    db.delet(2);
    char name[] = "nam.txt";
    ASSERT_TRUE(db.export_file(name));
  }
  std::string text = read_text("nam.txt");
  // Everything before the first form feed describes the class and its fields, with one line for
  // each field; the records follow.
  EXPECT_EQ(text.substr(0, text.find('\f')),
            "class:  NAM\nrecord: RecName\nfile:   DBfile"
            "\nfield:  field1 f   \nfield:  field2 F   \nfield:  field3 d DMY4   "
            "\nfield:  field4 i   \nfield:  field5 l Y   \nfield:  field6 s 20   "
            "\nfield:  field7 c   \n");
  // A record in the file is a form feed line, one line per field and an empty line. The date is
  // written year first, whatever format the field itself uses.
  EXPECT_NE(text.find("\f\n1.5\n2.25\n2001-01-07\n-12\n42\nhello\nx\n\n"), std::string::npos);
  // With the old files gone, every value checked below must have come through the text file.
  ASSERT_EQ(::unlink("DBfile.dbf"), 0);
  ASSERT_EQ(::unlink("DBfile01.idx"), 0);
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  char name[] = "nam.txt";
  ASSERT_TRUE(db.import(name));
  ASSERT_EQ(db.numrec(), 4);
  for (long n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(db.go_to(n));
    expect_row(db, rows[n - 1]);
    EXPECT_FALSE(db.is_delet());  // deleted ones come back undeleted
  }
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{-7, 0, 42, 123456789L}));
}

TEST_F(ExampleClass, ImportMapsFieldsByNameInAnyOrderAndCaseAndSkipsUnknownOnes) {
  // Three field lines mean three value lines per record, in the same order. The 99 and the 98
  // belong to the unknown field and are read past, so that -5 and 6 still reach field5.
  write_text("in.txt",
             "class:  Other\nrecord: X\nfile:   y\n"
             "field:  FIELD6 s 20   \nfield:  extra i   \nfield:  Field5 l   \n"
             "\f\nfirst text that is longer than twenty\n99\n-5\n\n"
             "\f\nsecond\n98\n6");  // no line feed at the end
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  char name[] = "in.txt";
  ASSERT_TRUE(db.import(name));
  ASSERT_EQ(db.numrec(), 2);
  ASSERT_TRUE(db.go_to(1));
  // The text is cut to the 20 characters that field6 holds, just as the field writer would cut it.
  EXPECT_STREQ(db.field6(), "first text that is l");
  EXPECT_EQ(db.field5(), -5);
  EXPECT_EQ(db.field4(), 0);  // missing fields stay zero
  EXPECT_STREQ(db.field3(), "");
  ASSERT_TRUE(db.go_to(2));
  EXPECT_STREQ(db.field6(), "second");
  EXPECT_EQ(db.field5(), 6);
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{-5, 6}));
  // Skipping an unknown field and cutting a long text are both silent.
  EXPECT_TRUE(messages().empty());
}

// Two kinds of failure are told apart. A valid definition without records returns false and shows
// nothing of 30093; a header line without a colon shows that number.
TEST_F(ExampleClass, ImportOfAFileWithoutRecords) {
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  char empty_export[] = "empty.txt";
  ASSERT_TRUE(db.export_file(empty_export));
  // A form feed starts each record, so its absence shows that the export holds the definition
  // alone.
  EXPECT_EQ(read_text("empty.txt").find('\f'), std::string::npos);
  EXPECT_FALSE(db.import(empty_export));  // no message: the file is a definition
  EXPECT_FALSE(shown(30093));
  write_text("notdef.txt", "class: A\nthis line has no colon\n");
  char notdef[] = "notdef.txt";
  EXPECT_FALSE(db.import(notdef));
  EXPECT_TRUE(shown(30093));
  EXPECT_EQ(db.numrec(), 0);
}

TEST_F(ExampleClass, ImportWithMoreFieldLinesThanItsTableKeepsGoing) {
  std::string text = "class: A\n";
  // None of the names f0 to f149 is a field of NAM, so field5 comes as the 151st field line. Each
  // record then has 151 value lines, the last of them 77.
  for (int i = 0; i < 150; ++i) text += "field: f" + std::to_string(i) + " i\n";
  text += "field: field5 l\n\f\n";
  for (int i = 0; i < 150; ++i) text += "1\n";
  text += "77\n\n";
  write_text("wide.txt", text);
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  char name[] = "wide.txt";
  EXPECT_TRUE(db.import(name));
  // The surplus lines must not upset the reading of the record: exactly one is appended, with its
  // fields left at zero.
  ASSERT_EQ(db.numrec(), 1);
  EXPECT_EQ(db.field5(), 0);  // beyond the mapping table: not taken
}

// Texts and characters with every byte the exchange file can carry (all but
// line feed and form feed, and NUL, which ends a text), numbers at their
// extremes: export, import and export again give the same bytes.
TEST_F(ExampleClass, ExportImportExportGivesTheSameBytes) {
  std::string high;
  for (int b = 0x80; b <= 0x93; ++b) high += static_cast<char>(b);
  std::string low = " \t\r\x01\x1f\x7f end ";
  const Row rows[] = {
      kRow1,
      {1e-45f, 1.7976931348623157e308, "29.02.2000", 2147483647, -9223372036854775807L - 1, low.c_str(),
       '\r'},
      {-3.40282347e38f, -4.9406564584124654e-324, "01.01.0001", -2147483647 - 1, 1, high.c_str(),
       static_cast<char>(0xFF)},
      {-0.0f, 0.1, "31.12.9999", 0, 0, "", '\0'},
  };
  {
    NAM db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const Row& r : rows) add(db, r);
    char name[] = "one.txt";
    ASSERT_TRUE(db.export_file(name));
  }
  ASSERT_EQ(::unlink("DBfile.dbf"), 0);
  ASSERT_EQ(::unlink("DBfile01.idx"), 0);
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  char one[] = "one.txt", two[] = "two.txt";
  ASSERT_TRUE(db.import(one));
  ASSERT_EQ(db.numrec(), 4);
  for (long n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(db.go_to(n));
    expect_row(db, rows[n - 1]);
  }
  ASSERT_TRUE(db.export_file(two));
  EXPECT_EQ(read_text("two.txt"), read_text("one.txt"));
  EXPECT_TRUE(messages().empty());
}

// A value that would come back as something else is refused with 30073,
// naming the file, record and field, and no file is written.
TEST_F(ExampleClass, ExportRefusesAValueTheExchangeFileCannotCarry) {
  struct Case {
    const char* what;
    const char* text;  // field6
    char ch;           // field7
    const char* field;
  };
  const Case cases[] = {
      {"line feed in a text", "two\nlines", 'x', "field6"},
      {"form feed in a text", "a\fb", 'x', "field6"},
      {"line feed as a character", "ok", '\n', "field7"},
      {"form feed as a character", "ok", '\f', "field7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    messages().clear();
    NAM db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    add(db, kRow1);
    add(db, {1, 2, "", 3, 4, c.text, c.ch});
    add(db, kRow2);
    char name[] = "out.txt";
    EXPECT_FALSE(db.export_file(name));
    EXPECT_EQ(db.error_nr(), 30073);
    EXPECT_NE(message_of(30073).find(std::string("out.txt: record 2, field ") + c.field), std::string::npos)
        << message_of(30073);
    EXPECT_FALSE(exists("out.txt"));
  }
}

// A stored day number that is no calendar date (written past the class)
// would read back as no date: refused like a line feed.
TEST_F(ExampleClass, ExportRefusesAStoredDateThatIsNoCalendarDate) {
  {
    NAM db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    add(db, kRow1);
  }
  {
    TBASE raw;
    ASSERT_TRUE(raw.open("DBfile.dbf", 20));
    long day = 2001 * 512 + 2 * 32 + 31;  // 31.02.2001
    std::memcpy(raw.locate_rec(1) + offsetof(RecName, __field3), &day, sizeof day);
    ASSERT_TRUE(raw.mark_rec(1));
    ASSERT_TRUE(raw.close());
  }
  NAM db;
  ASSERT_TRUE(db.open());
  char name[] = "out.txt";
  EXPECT_FALSE(db.export_file(name));
  EXPECT_NE(message_of(30073).find("record 1, field field3"), std::string::npos) << message_of(30073);
  EXPECT_FALSE(exists("out.txt"));
}

// The whole file is checked before a record is appended: a malformed one is
// reported with its line (a record's form-feed line for its line count, the
// value's line otherwise), and the database keeps the one record it had.
TEST_F(ExampleClass, ImportRefusesAMalformedFileWholeNamingTheLine) {
  const std::string head =
      "class:  NAM\nrecord: RecName\nfile:   DBfile\nfield:  field1 f   \nfield:  field2 F   \n"
      "field:  field3 d DMY4   \nfield:  field4 i   \nfield:  field5 l Y   \nfield:  field6 s 20   \n"
      "field:  field7 c   \n";
  // Line 11 is the first record's form feed, 12 to 18 its values; the second
  // record starts on line 20.
  const std::string good = "\f\n1.5\n2.25\n2001-01-07\n-12\n42\nhello\nx\n\n";
  auto second = [](const std::string& values) { return "\f\n" + values; };
  struct Case {
    const char* what;
    std::string records;
    int number;
    int line;
  };
  const Case cases[] = {
      {"a line feed inside a text", good + second("1\n2\n\n3\n4\ntwo\nlines\nx\n"), 30094, 20},
      {"a line missing", good + second("1\n2\n\n3\n4\nx\n"), 30094, 20},
      {"a form feed that shares its line", good + "\fx\n1\n2\n\n3\n4\nt\nx\n", 30094, 20},
      {"a number with more behind it", good + second("1\n2\n\n12a\n4\nt\nx\n"), 30098, 24},
      {"an empty number", good + second("1\n2\n\n3\n\nt\nx\n"), 30098, 25},
      {"an int beyond its range", good + second("1\n2\n\n2147483648\n4\nt\nx\n"), 30098, 24},
      {"a long beyond its range", good + second("1\n2\n\n3\n9223372036854775808\nt\nx\n"), 30098, 25},
      {"a float beyond its range", good + second("1e39\n2\n\n3\n4\nt\nx\n"), 30098, 21},
      {"a double that is no number", good + second("1\ntwo\n\n3\n4\nt\nx\n"), 30098, 22},
      {"a date that is none", good + second("1\n2\n2001-02-31\n3\n4\nt\nx\n"), 30099, 23},
      {"a date in another format", good + second("1\n2\n07.01.2001\n3\n4\nt\nx\n"), 30099, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    messages().clear();
    write_text("in.txt", head + c.records);
    NAM db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    add(db, kRow2);
    char name[] = "in.txt";
    EXPECT_FALSE(db.import(name));
    EXPECT_EQ(db.error_nr(), c.number);
    EXPECT_NE(message_of(c.number).find("in.txt, line " + std::to_string(c.line) + ":"), std::string::npos)
        << message_of(c.number);
    EXPECT_EQ(db.numrec(), 1);
    ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
    EXPECT_EQ(walk(db), (std::vector<long>{-7}));
  }
  // The good record alone, with or without the empty line at its end, imports.
  for (const std::string& text : {head + good, head + good.substr(0, good.size() - 1)}) {
    ScratchDir dir;
    write_text("in.txt", text);
    NAM db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    char name[] = "in.txt";
    EXPECT_TRUE(db.import(name));
    ASSERT_EQ(db.numrec(), 1);
    expect_row(db, kRow1);
  }
}

// A date writer given a text that is no date in the field's format keeps
// the field's value and reports 30081; an empty text clears the date.
TEST_F(ExampleClass, DateWriterRefusesATextThatIsNoDate) {
  struct Case {
    const char* text;
    int taken;
    const char* reads;  // the field afterwards
  };
  const Case cases[] = {
      {"31.02.2001", FALSE, "07.01.2001"}, {"29.02.2001", FALSE, "07.01.2001"},
      {"2001-01-08", FALSE, "07.01.2001"}, {"tomorrow", FALSE, "07.01.2001"},
      {"29.02.2000", TRUE, "29.02.2000"},  {"", TRUE, ""},
  };
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  add(db, kRow1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    messages().clear();
    ASSERT_TRUE(db.field3("07.01.2001"));
    EXPECT_EQ(db.field3(c.text), c.taken);
    EXPECT_STREQ(db.field3(), c.reads);
    EXPECT_EQ(shown(30081), !c.taken);
    if (!c.taken) {
      EXPECT_NE(message_of(30081).find(c.text), std::string::npos) << message_of(30081);
    }
  }
  ASSERT_TRUE(db.close());
  NAM again;
  ASSERT_TRUE(again.open());
  EXPECT_STREQ(again.field3(), "");
}

// Runs the calls in three states, with a different message number expected for each: before the
// database is open, on an open one, and with a path whose directory does not exist.
TEST_F(ExampleClass, ErrorsOfTheClassAreShownAndKept) {
  NAM db;
  char file[] = "x.txt";
  EXPECT_FALSE(db.reindex());
  EXPECT_TRUE(shown(30051));
  EXPECT_FALSE(db.pack());
  EXPECT_TRUE(shown(30052));
  EXPECT_FALSE(db.order(UNSORTED));
  EXPECT_TRUE(shown(30053));
  EXPECT_FALSE(db.export_file(file));
  EXPECT_TRUE(shown(30054));
  EXPECT_FALSE(db.import(file));
  EXPECT_TRUE(shown(30055));
  EXPECT_FALSE(db.to_DBASE(file));
  EXPECT_TRUE(shown(30056));
  // Only the latest number is kept. The five earlier ones were shown but never read, and each was
  // replaced by the next.
  EXPECT_EQ(db.error_nr(), 30056);
  EXPECT_FALSE(db.open());  // no file yet
  EXPECT_TRUE(shown(30020));
  EXPECT_NE(db.error_nr(), 0);
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  // From here on the database is open, which makes open, define and read_only themselves the
  // forbidden calls.
  EXPECT_FALSE(db.open());
  EXPECT_TRUE(shown(30061));
  EXPECT_FALSE(db.define());
  EXPECT_TRUE(shown(30062));
  EXPECT_FALSE(db.read_only(TRUE));
  EXPECT_TRUE(shown(30063));
  char nowhere[] = "no/such/dir/x";
  EXPECT_FALSE(db.export_file(nowhere));
  EXPECT_TRUE(shown(30071));
  EXPECT_FALSE(db.import(nowhere));
  EXPECT_TRUE(shown(30091));
  EXPECT_FALSE(db.to_DBASE(nowhere));
  EXPECT_TRUE(shown(30095));
  // display_error returns the kept number and clears it as well, so error_nr has nothing left to
  // report.
  EXPECT_EQ(db.display_error(), 30095);
  EXPECT_EQ(db.error_nr(), 0);
}

// The file's bytes are read after the first database has closed, and compared after the read-only
// one has walked the index and closed again.
TEST_F(ExampleClass, ReadOnlyOpenChangesNothing) {
  {
    NAM db;
    fill(db, {4});
  }
  std::string before = read_text("DBfile.dbf");
  NAM db;
  ASSERT_TRUE(db.read_only(TRUE));
  ASSERT_TRUE(db.open());
  EXPECT_TRUE(db.read_only());
  // A read-only open creates no lock file.
  EXPECT_FALSE(db.lock_file_exist());
  ASSERT_TRUE(db.order(NAM_FIELD5_INDEX));
  EXPECT_EQ(walk(db), (std::vector<long>{4}));
  ASSERT_TRUE(db.close());
  EXPECT_EQ(read_text("DBfile.dbf"), before);
}

TEST_F(ExampleClass, DataInTheHeaderComesBack) {
  {
    NAM db;
    fill(db, {1});
    ASSERT_GE(db.max_data_in_header(), 8);
    char data[8] = "header!";
    // Seven letters and the terminating zero make the 8 bytes, so the copy read back is a complete
    // string.
    ASSERT_TRUE(db.data_2_header(data, 8));
  }
  NAM db;
  ASSERT_TRUE(db.open());
  char back[8] = {0};
  ASSERT_TRUE(db.header_2_data(back, 8));
  EXPECT_STREQ(back, "header!");
}

TEST_F(ExampleClass, StringLiteralsAndCharArraysBothServeAsTexts) {
  NAM db;
  fill(db, {1});
  db.field6("literal");
  // The literal has to follow the DMY4 format of field3, day first with a four-digit year.
  db.field3("31.12.1999");
  EXPECT_STREQ(db.field6(), "literal");
  EXPECT_STREQ(db.field3(), "31.12.1999");
  char text[] = "array";
  db.field6(text);
  EXPECT_STREQ(db.field6(), "array");
  EXPECT_TRUE(db.export_file("lit.txt"));
  EXPECT_TRUE(db.to_DBASE("lit.dbf"));
  EXPECT_TRUE(db.import("lit.txt"));
  // Import appends to what is there: the original record and its exported copy make two.
  EXPECT_EQ(db.numrec(), 2);
}

// Every spelling of the class's own files, for every call that writes or
// reads a named file: refused with 30097, and not a byte of either file
// changes (an export over the database file once destroyed it).
TEST_F(ExampleClass, ExportsAndImportRefuseTheClassOwnFilesHoweverSpelled) {
  {
    NAM db;
    fill(db, {3, 1, 2});
  }
  const std::string data = read_text("DBfile.dbf"), index = read_text("DBfile01.idx");
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::symlink("DBfile.dbf", "data-link"), 0);
  // A symbolic link's target is resolved from the directory that holds the link, hence the leading
  // "../".
  ASSERT_EQ(::symlink("../DBfile01.idx", "sub/index-link"), 0);
  // A hard link is a second name of equal standing, which no comparison or resolution of paths can
  // reveal; only the identity of the file itself gives it away.
  ASSERT_EQ(::link("DBfile.dbf", "hard.dbf"), 0);
  const std::string spellings[] = {
      "DBfile.dbf",  "./DBfile.dbf", dir_.path() + "/DBfile.dbf", "sub/../DBfile.dbf",
      "data-link",   "hard.dbf",     "DBfile01.idx",                "sub/index-link",
  };
  using Call = int (NAM::*)(const char*);
  // The three functions share one signature, so a table of member pointers lets the same checks
  // run for all 24 pairs of call and spelling.
  const struct {
    const char* name;
    Call call;
  } calls[] = {{"export_file", &NAM::export_file}, {"import", &NAM::import}, {"to_DBASE", &NAM::to_DBASE}};
  {
    NAM db;
    ASSERT_TRUE(db.open());
    for (const auto& c : calls)
      for (const std::string& name : spellings) {
        SCOPED_TRACE(std::string(c.name) + " " + name);
        // Emptied for each pair, so that the 30097 found below belongs to this call and not to an
        // earlier one.
        messages().clear();
        EXPECT_FALSE((db.*c.call)(name.c_str()));
        EXPECT_TRUE(shown(30097));
        EXPECT_EQ(db.error_nr(), 30097);
        // An import that had started before it refused would have raised this count.
        EXPECT_EQ(db.numrec(), 3);
      }
    // Another file is not refused.
    EXPECT_TRUE(db.export_file("DBfile.txt"));
  }
  EXPECT_EQ(read_text("DBfile.dbf"), data);
  EXPECT_EQ(read_text("DBfile01.idx"), index);
}

using ExampleClassDeathTest = Generated;

// EXPECT_EXIT runs its statement in a child process, so the process that ends with code 8 is not
// this one, and the second check still has its open database. GoogleTest runs suites whose names
// end in DeathTest ahead of the others.
TEST_F(ExampleClassDeathTest, FieldOnAnEmptyDatabaseEndsWithCode8) {
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  EXPECT_EXIT(db.field5(), ::testing::ExitedWithCode(8), "");
  EXPECT_EXIT(db.delet(), ::testing::ExitedWithCode(8), "");
}

// A plain table with records of 10 bytes takes the place of the class's data file. Opening it does
// not return an error but ends the process.
TEST_F(ExampleClassDeathTest, RecordLengthOfAnotherClassEndsWithCode1) {
  {
    TBASE other;
    ASSERT_TRUE(other.define("DBfile.dbf", 10));
  }
  NAM db;
  EXPECT_EXIT(db.open(), ::testing::ExitedWithCode(1), "");
}

// ---- the dBASE table, read back by an independent reader ------------------------------

// Writes nam.dbf from three records of every field type: one with values
// that fit, one deleted, one with numbers too wide for their fields.
void write_sample_table() {
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  add(db, kRow1);
  add(db, {-0.125f, 1e-3, "", 99999, -7, "twenty characters...", 'Z'});
  add(db, {1e10f, 1e20, "01.02.1703", 123456, 12345678901L, "", 'q'});
  db.delet(2);
  char name[] = "nam.dbf";
  ASSERT_TRUE(db.to_DBASE(name));
  // The stars are written as dBASE does, and said: the first value with its
  // record and field, and how many there were.
  EXPECT_EQ(db.error_nr(), 30089);
  EXPECT_NE(message_of(30089).find("nam.dbf: record 3, field field1 (4 in all)"), std::string::npos)
      << message_of(30089);
}

// Today's date as the readers show it, by the given strftime format.
std::string today(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

// A python3 that has dbfread, or "".
std::string python_with_dbfread() {
  // The python3 found first on the path may lack the module while the system's own has it, so both
  // are tried. The exit code of a bare import decides.
  for (const char* py : {"python3", "/usr/bin/python3"}) {
    std::string cmd = std::string(py) + " -c 'import dbfread' 2>/dev/null";
    if (run(cmd).exit_code == 0) return py;
  }
  return "";
}

TEST_F(ExampleClass, DbaseTableReadsBackWithAnIndependentReader) {
  std::string py = python_with_dbfread();
  if (py.empty()) GTEST_SKIP() << "no python3 with dbfread (Debian package python3-dbfread)";
  std::string year = today("%Y");
  write_sample_table();
  std::vector<unsigned char> bytes = vztest::read_file("nam.dbf");
  ASSERT_EQ(bytes.size(), 258u + 3 * 78u + 1u);
  EXPECT_EQ(bytes[0], 3);
  // The year byte counts the years since 1900 (126 in 2026), as dBASE readers read it.
  EXPECT_EQ(bytes[1], std::stoi(year) - 1900);
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 3);
  EXPECT_EQ(bytes[29], 0x03);  // language driver: code page 1252
  EXPECT_EQ(bytes.back(), 26);
  vztest::RunResult r = run(py + " '" + VZG_DBF_CHECK + "' nam.dbf 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "header 258 record 78 records 3\n"
            "field FIELD1 N 14 7\n"
            "field FIELD2 N 19 9\n"
            "field FIELD3 D 8 0\n"
            "field FIELD4 N 5 0\n"
            "field FIELD5 N 10 0\n"
            "field FIELD6 C 20 0\n"
            "field FIELD7 C 1 0\n"
            "live FIELD1=1.5 FIELD2=2.25 FIELD3=datetime.date(2001, 1, 7) FIELD4=-12 FIELD5=42 "
            "FIELD6='hello' FIELD7='x'\n"
            // too wide for their fields: stars, which the reader gives as None
            "live FIELD1=None FIELD2=None FIELD3=datetime.date(1703, 2, 1) FIELD4=None FIELD5=None "
            "FIELD6='' FIELD7='q'\n"
            "deleted FIELD1=-0.125 FIELD2=0.001 FIELD3=None FIELD4=99999 FIELD5=-7 "
            "FIELD6='twenty characters...' FIELD7='Z'\n");
}

// Texts (UTF-8) go to the table in code page 1252, which its header names,
// so that a reader decodes them without being told; a character the code
// page lacks becomes '?' and is reported like a number too wide.
TEST_F(ExampleClass, DbaseTextsAreWrittenInCodePage1252) {
  NAM db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  add(db, {1, 2, "", 3, 4, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5", 'a'});  // Grüße €5
  add(db, {1, 2, "", 3, 4, "snow \xE2\x98\x83", 'b'});                      // a snowman
  char name[] = "t.dbf";
  ASSERT_TRUE(db.to_DBASE(name));
  EXPECT_NE(message_of(30089).find("t.dbf: record 2, field field6 (1 in all)"), std::string::npos)
      << message_of(30089);
  std::vector<unsigned char> bytes = vztest::read_file("t.dbf");
  ASSERT_EQ(bytes.size(), 258u + 2 * 78u + 1u);
  const size_t text = 258 + 1 + 14 + 19 + 8 + 5 + 10;  // field6 of record 1
  EXPECT_EQ(std::string(bytes.begin() + text, bytes.begin() + text + 20),
            std::string("Gr\xFC\xDF" "e \x80" "5") + std::string(12, ' '));
  EXPECT_EQ(std::string(bytes.begin() + text + 78, bytes.begin() + text + 78 + 7), "snow ? ");
  std::string py = python_with_dbfread();
  if (py.empty()) GTEST_SKIP() << "no python3 with dbfread (Debian package python3-dbfread)";
  vztest::RunResult r = run(py + " '" + VZG_DBF_CHECK + "' t.dbf 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("FIELD6='Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5'"), std::string::npos) << r.out;
}

// The table read by GDAL's ogrinfo (Debian package gdal-bin, which
// scripts/deps.sh installs): the update date, the live records only, and a
// value of every field type.
TEST_F(ExampleClass, DbaseTableReadsBackWithGdal) {
  if (run("command -v ogrinfo >/dev/null 2>&1").exit_code != 0)
    GTEST_SKIP() << "no ogrinfo (Debian package gdal-bin)";
  std::string before = today("%Y-%m-%d");
  write_sample_table();
  // The date is taken before and after writing, so a midnight between the two cannot fail the
  // test; either day is accepted below.
  std::string after = today("%Y-%m-%d");
  vztest::RunResult r = run("ogrinfo -ro -al nam.dbf 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> metadata, features;
  std::istringstream lines(r.out);
  // Keeps the update date and the lines of the features. Field values are indented by two spaces,
  // which sets them apart from the unindented lines that describe the layer's fields.
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 23, "  DBF_DATE_LAST_UPDATE=") == 0) metadata.push_back(line.substr(23));
    if (line.compare(0, 10, "OGRFeature") == 0 || line.compare(0, 7, "  FIELD") == 0)
      features.push_back(line);
  }
  ASSERT_EQ(metadata.size(), 1u) << r.out;
  EXPECT_TRUE(metadata[0] == before || metadata[0] == after) << metadata[0] << " is not " << after;
  // Features are numbered from 0, so records 1 and 3 appear as 0 and 2. The empty text of the last
  // record reads as no value.
  EXPECT_EQ(features, (std::vector<std::string>{
                          "OGRFeature(nam):0",
                          "  FIELD1 (Real) = 1.5000000",
                          "  FIELD2 (Real) = 2.250000000",
                          "  FIELD3 (Date) = 2001/01/07",
                          "  FIELD4 (Integer) = -12",
                          "  FIELD5 (Integer64) = 42",
                          "  FIELD6 (String) = hello",
                          "  FIELD7 (String) = x",
                          // record 2 is deleted and skipped
                          "OGRFeature(nam):2",
                          // stars in fields too narrow for the number read as no value
                          "  FIELD1 (Real) = (null)",
                          "  FIELD2 (Real) = (null)",
                          "  FIELD3 (Date) = 1703/02/01",
                          "  FIELD4 (Integer) = (null)",
                          "  FIELD5 (Integer64) = (null)",
                          "  FIELD6 (String) = (null)",
                          "  FIELD7 (String) = q",
                      }))
      << r.out;
}

// ---- the class with every field type, nine indexes and a token index -------------------

struct StockRow {
  // One stock record as literals. The two dates use different formats, as the class defines them,
  // so each must be written in its own.
  const char* code;
  const char* descr;
  int qty;
  long total;
  float price;
  double weight;
  char kind;
  const char* added;    // Y4MD
  const char* changed;  // DMY4
  const char* note;
  int rating;
};

void add(Stock& db, const StockRow& r) {
  // The local strings give the text writers modifiable characters. Taking the address of element 0
  // works for an empty string too, where it is the terminating zero.
  std::string code = r.code, descr = r.descr, added = r.added, changed = r.changed, note = r.note;
  db.append_blank();
  db.code(&code[0]);
  db.descr(&descr[0]);
  db.qty(r.qty);
  db.total(r.total);
  db.price(r.price);
  db.weight(r.weight);
  db.kind(r.kind);
  db.added(&added[0]);
  db.changed(&changed[0]);
  db.note(&note[0]);
  db.rating(r.rating);
}

const StockRow kStock[] = {
    {"B-200", "Red (dark) - blue,green", 5, 500, 2.5f, 0.75, 'm', "2001-01-07", "03.03.2003",
     "first", 3},
    {"a-100", "Red", 9, -1, 0.5f, 12.5, 'a', "1999-12-31", "01.01.2000", "second", 1},
    {"C-300", "plain words here", -2, 7, 9.75f, -3.0, 'z', "2010-06-15", "28.02.1998", "", 2},
};

using StockClass = Generated;

TEST_F(StockClass, EveryFieldTypeKeepsItsValueAcrossCloseAndReopen) {
  {
    Stock db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const StockRow& r : kStock) add(db, r);
  }
  EXPECT_TRUE(exists("Inventory.dat"));
  // The ninth index file stands for the whole set.
  EXPECT_TRUE(exists("Invent09.idx"));
  Stock db;
  ASSERT_TRUE(db.open());
  ASSERT_EQ(db.numrec(), 3);
  for (long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const StockRow& r = kStock[n - 1];
    ASSERT_TRUE(db.go_to(n));
    EXPECT_STREQ(db.code(), r.code);
    EXPECT_STREQ(db.descr(), r.descr);
    EXPECT_EQ(db.qty(), r.qty);
    EXPECT_EQ(db.total(), r.total);
    EXPECT_EQ(db.price(), r.price);
    EXPECT_EQ(db.weight(), r.weight);
    EXPECT_EQ(db.kind(), r.kind);
    EXPECT_STREQ(db.added(), r.added);
    EXPECT_STREQ(db.changed(), r.changed);
    EXPECT_STREQ(db.note(), r.note);
    EXPECT_EQ(db.rating(), r.rating);
  }
}

TEST_F(StockClass, OrderOnEachIndexPutsTheSmallestKeyOnTop) {
  Stock db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  for (const StockRow& r : kStock) add(db, r);
  struct Case {
    int index;
    long top;     // record on top
    long bottom;  // record at the bottom
  };
  // Eight of the nine indexes; the one on descr holds several keys for some records and has a test
  // of its own. The three records are arranged so that no index has record 1 on top.
  const Case cases[] = {
      {STOCK_CODE_INDEX, 2, 3},     // text keys without regard to case: a-100, B-200, C-300
      {STOCK_QTY_INDEX, 3, 2},      // -2, 5, 9
      {STOCK_PRICE_INDEX, 2, 3},    // 0.5, 2.5, 9.75
      {STOCK_WEIGHT_INDEX, 3, 2},   // -3, 0.75, 12.5
      {STOCK_KIND_INDEX, 2, 3},     // a, m, z
      {STOCK_ADDED_INDEX, 2, 3},    // 1999, 2001, 2010
      {STOCK_CHANGED_INDEX, 3, 1},  // 1998, 2000, 2003
      {STOCK_RATING_INDEX, 2, 1},   // 1, 2, 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_TRUE(db.order(c.index));
    ASSERT_TRUE(db.top());
    EXPECT_EQ(db.curr_rec(), c.top);
    EXPECT_EQ(db.next(), 1);
    EXPECT_EQ(db.next(), 1);
    EXPECT_EQ(db.curr_rec(), c.bottom);
    // With three records two steps reach the bottom, so the third must not move. An index with a
    // missing or an extra entry would fail at one of these steps.
    EXPECT_EQ(db.next(), 0);
    ASSERT_TRUE(db.bottom());
    EXPECT_EQ(db.curr_rec(), c.bottom);
  }
  char key[] = "b-200";
  ASSERT_TRUE(db.order(STOCK_CODE_INDEX));
  // The stored code is "B-200"; the search disregards case just as the order of the keys does.
  EXPECT_TRUE(db.search(key));
  EXPECT_EQ(db.curr_rec(), 1);
}

// The dump of a file as text ("" when it cannot be dumped).
std::string dump_text(const std::string& file) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  const int ok = vz_dump(file.c_str(), out, nullptr);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return ok ? s : "";
}

// A generated class's files go to text and back: every file dumps the same
// again, checks clean, and the class works on them as before.
TEST_F(StockClass, ItsFilesComeBackFromTheirDumpsAndTheClassWorksOnThem) {
  {
    Stock db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const StockRow& r : kStock) add(db, r);
    ASSERT_TRUE(db.go_to(3));
    db.delet();
  }
  std::vector<std::string> files = {"Inventory.dat"};
  for (int i = 1; i <= 9; ++i) files.push_back("Invent0" + std::to_string(i) + ".idx");
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string before = dump_text(f);
    ASSERT_NE("", before);
    ASSERT_EQ(0, std::remove(f.c_str()));
    FILE* in = fmemopen(const_cast<char*>(before.data()), before.size(), "r");
    VZ_DUMP_ERROR err;
    EXPECT_EQ(1, vz_load(f.c_str(), in, VZ_LOAD_OPTIONS(), &err)) << err.text;
    std::fclose(in);
    EXPECT_EQ(before, dump_text(f));
    VZ_FINDINGS found;
    EXPECT_EQ(VZ_CHECK_CLEAN, vz_check_file(f.c_str(), found));
  }
  Stock db;
  ASSERT_TRUE(db.open());
  ASSERT_EQ(db.numrec(), 3);
  ASSERT_TRUE(db.go_to(3));
  EXPECT_TRUE(db.is_delet());
  ASSERT_TRUE(db.order(STOCK_QTY_INDEX));
  ASSERT_TRUE(db.top());
  EXPECT_EQ(db.curr_rec(), 3);
  char key[] = "b-200";
  ASSERT_TRUE(db.order(STOCK_CODE_INDEX));
  EXPECT_TRUE(db.search(key));
  EXPECT_EQ(db.curr_rec(), 1);
  EXPECT_STREQ(db.descr(), kStock[0].descr);
}

// The keys of a B-tree file in walk order, each with its record number.
std::vector<std::string> index_keys(const char* file) {
  std::vector<std::string> keys;
  BTREEa tree;
  tree.read_only(TRUE);
  // A file that does not open gives an empty list, which then fails the caller's comparison with
  // the expected keys.
  if (!tree.open(file, 20)) return keys;
  char key[64];
  long data = 0;
  if (tree.min_dat(&data)) {
    do {
      // Cleared before every key, so that the end of a longer key cannot remain behind a shorter
      // one.
      std::memset(key, 0, sizeof key);
      tree.current_key(key);
      keys.push_back(std::string(key) + "@" + std::to_string(data));
    } while (tree.skip_dat(1, &data) == 1);
  }
  tree.close();
  return keys;
}

TEST_F(StockClass, TokenIndexHoldsEveryLongEnoughWordOrTheWholeText) {
  {
    Stock db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const StockRow& r : kStock) add(db, r);
  }
  // "Red (dark) - blue,green" yields its three longer words but not the three-letter Red. The text
  // "Red" has no word long enough, so it is stored whole. The order disregards case, which puts
  // Red between plain and words.
  EXPECT_EQ(index_keys("Invent02.idx"),
            (std::vector<std::string>{"blue@1", "dark@1", "green@1", "here@3", "plain@3",
                                      "Red@2", "words@3"}));
  Stock db;
  ASSERT_TRUE(db.open());
  ASSERT_TRUE(db.order(STOCK_DESCR_INDEX));
  char dark[] = "DARK";
  EXPECT_TRUE(db.search(dark));
  EXPECT_EQ(db.curr_rec(), 1);
  // Changing the text replaces all its tokens.
  char other[] = "Red";
  db.descr(other);
  // The move writes the new text and its tokens. Wherever record 1 now stands among the two Red
  // entries, words still follows, so a step is possible.
  EXPECT_EQ(db.next(), 1);
  EXPECT_TRUE(db.close());
  std::vector<std::string> keys = index_keys("Invent02.idx");
  // This sort compares bytes, and capitals come before small letters, so Red stands ahead of here,
  // unlike in the tree's own order.
  std::sort(keys.begin(), keys.end());  // the values of one key come in any order
  EXPECT_EQ(keys, (std::vector<std::string>{"Red@1", "Red@2", "here@3", "plain@3", "words@3"}));
}

TEST_F(StockClass, CheckCountsAWordLostFromTheTokenIndexAndReindexRepairsIt) {
  {
    Stock db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const StockRow& r : kStock) add(db, r);
    EXPECT_EQ(db.check(), 0);
  }
  {
    BTREEa tree;
    ASSERT_EQ(tree.open("Invent02.idx", 20), 1);
    char dark[64] = "dark";
    long r = 1;
    ASSERT_EQ(tree.delet(dark, &r), 1);
  }
  messages().clear();
  Stock db;
  ASSERT_TRUE(db.open());
  EXPECT_EQ(db.check(), 1);
  EXPECT_NE(message_of(30105).find("holds 6 entries of the records' 7 words"), std::string::npos)
      << message_of(30105);
  ASSERT_TRUE(db.reindex());
  EXPECT_EQ(db.check(), 0);
}

TEST_F(StockClass, ExportAndImportRoundTripEveryType) {
  {
    Stock db;
    ASSERT_TRUE(db.define());
    ASSERT_TRUE(db.open());
    for (const StockRow& r : kStock) add(db, r);
    char name[] = "stock.txt";
    ASSERT_TRUE(db.export_file(name));
  }
  // The export names the file with the path from the class definition, although the class keeps
  // its file as Inventory.dat in the working directory.
  EXPECT_NE(read_text("stock.txt").find("\nfile:   c:\\data\\Inventory.dat\n"), std::string::npos);
  for (const char* f : {"Inventory.dat", "Invent01.idx", "Invent02.idx", "Invent03.idx",
                        "Invent04.idx", "Invent05.idx", "Invent06.idx", "Invent07.idx",
                        "Invent08.idx", "Invent09.idx"})
    ASSERT_EQ(::unlink(f), 0);
  Stock db;
  ASSERT_TRUE(db.define());
  ASSERT_TRUE(db.open());
  char name[] = "stock.txt";
  ASSERT_TRUE(db.import(name));
  ASSERT_EQ(db.numrec(), 3);
  for (long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const StockRow& r = kStock[n - 1];
    ASSERT_TRUE(db.go_to(n));
    EXPECT_STREQ(db.code(), r.code);
    EXPECT_STREQ(db.descr(), r.descr);
    EXPECT_EQ(db.price(), r.price);
    EXPECT_EQ(db.weight(), r.weight);
    EXPECT_EQ(db.kind(), r.kind);
    EXPECT_STREQ(db.added(), r.added);
    EXPECT_STREQ(db.changed(), r.changed);
    EXPECT_EQ(db.rating(), r.rating);
  }
  // Import also filled the indexes: the earliest date, 1999-12-31, belongs to record 2.
  ASSERT_TRUE(db.order(STOCK_ADDED_INDEX));
  ASSERT_TRUE(db.top());
  EXPECT_EQ(db.curr_rec(), 2);
}

}  // namespace
