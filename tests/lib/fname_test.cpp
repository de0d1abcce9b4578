/*
 * Tests how file names are split, completed and bounded, how temporary names are chosen, and how
 * the directory helpers behave. Many results depend on process-wide state: the working directory,
 * the environment and the counter of temporary names. Tests therefore enter a scratch directory,
 * guard variables with a scoped object and work out expected names from the counter's current
 * position. Length tests sit right at the limits, because a name that does not fit must come back
 * empty and not shortened.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testutil.h"
#include "vzfname.h"
#include "vzos.h"

namespace {

// Asks for the real working directory, so that change_dir() is checked by its effect and not by
// its return value alone.
std::string cwd() {
  std::string s;
  vzos::getcwd(s);
  return s;
}

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  // A null value unsets the variable. The old text is copied because a later setenv() may
  // invalidate the pointer from getenv(), and had_ keeps a variable that was unset apart from one
  // that was empty.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Guards for one variable can be nested: they are destroyed in reverse order, so the outermost
  // one restores the original value last.
  ~EnvVar() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Runs first in this program: the counter of temporary names is process-wide.
TEST(TempFileName, FirstCandidateOfTheProcessIs12345678InTmp) {
  vztest::ScratchDir dir;
  EnvVar tmp("TMP", dir.path().c_str());
  char buf[VZ_PATH_MAX + 1];
  ASSERT_TRUE(temp_file_name(buf));
  EXPECT_EQ(std::string(buf), dir.path() + "/12345678");
}

TEST(TempFileName, SkipsExistingNamesAndFallsBackToTempThenDot) {
  vztest::ScratchDir dir;
  ::mkdir("t2", 0755);
  EnvVar tmp("TMP", nullptr);
  EnvVar temp("TEMP", (dir.path() + "/t2").c_str());
  char buf[VZ_PATH_MAX + 1];
  ASSERT_TRUE(temp_file_name(buf));  // learn where the counter stands
  std::string prefix = dir.path() + "/t2/";
  ASSERT_EQ(std::string(buf).substr(0, prefix.size()), prefix);
  // The digits after the prefix are the counter value, and the expected names below are counted
  // from it.
  long n = std::atol(buf + prefix.size());
  // The next two candidates exist; the third is free.
  vztest::write_text("t2/" + std::to_string(n + 1), "");
  vztest::write_text("t2/" + std::to_string(n + 2), "");
  ASSERT_TRUE(temp_file_name(buf));
  // Skipped candidates use up numbers too: n + 1 and n + 2 are taken, so this call gives n + 3 and
  // the next one n + 4.
  EXPECT_EQ(std::string(buf), prefix + std::to_string(n + 3));

  EnvVar temp_off("TEMP", "");  // empty counts as not set
  ASSERT_TRUE(temp_file_name(buf));
  EXPECT_EQ(std::string(buf), "./" + std::to_string(n + 4));
}

TEST(TempFileName, GivesUpAfter1999ExistingCandidates) {
  vztest::ScratchDir dir;
  EnvVar tmp("TMP", dir.path().c_str());
  char buf[VZ_PATH_MAX + 1];
  ASSERT_TRUE(temp_file_name(buf));  // learn where the counter stands
  // The first 1 steps over the slash before the digits; the second moves to the number that the
  // next call will try.
  long next = std::atol(buf + dir.path().size() + 1) + 1;
  // Blocks next to next + 1998, which is as many candidates as one call tries. The failed call
  // still uses them up, so the call after it starts at next + 1999.
  for (long n = next; n < next + 1999; ++n) vztest::write_text(std::to_string(n), "");
  EXPECT_FALSE(temp_file_name(buf));
  ASSERT_TRUE(temp_file_name(buf)) << "the counter has moved past the existing names";
  EXPECT_EQ(std::string(buf), dir.path() + "/" + std::to_string(next + 1999));
}

TEST(TempFileName, RefusesADirectoryThatMakesTheNameTooLong) {
  // The directory alone has 260 characters, one more than a path may have, before a slash and the
  // digits are added.
  std::string long_dir = "/" + std::string(VZ_PATH_MAX, 'd');
  EnvVar tmp("TMP", long_dir.c_str());
  char buf[VZ_PATH_MAX + 1] = "unchanged";
  EXPECT_FALSE(temp_file_name(buf));
}

// The worked examples of the platform mapping, with the scratch directory
// standing for the working directory /w.
TEST(FileName, PlatformMappingExamples) {
  vztest::ScratchDir dir;
  const std::string w = dir.path();
  {
    FILE_NAME f;
    f.set_name("x");
    f.set_default_ext("dat");
    EXPECT_EQ(std::string(f.full_name()), w + "/x.dat");
  }
  {
    FILE_NAME f;
    f.set_name("/D/file.dat");
    f.set_ext("!!t");
    EXPECT_STREQ(f.full_name(), "/D/file.!!t");
  }
  {
    FILE_NAME f;
    f.set_name("sub/x.dat");
    EXPECT_STREQ(f.full_name(), "sub/x.dat") << "a relative directory stays relative";
  }
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // deduce. Null, empty and blank text all select "./", not the full working directory.
  for (const char* blank : {static_cast<const char*>(nullptr), "", "   "}) {
    FILE_NAME f;
    f.set_name("x");
    f.set_default_dir(blank);
    EXPECT_STREQ(f.full_name(), "./x");
  }
  {
    FILE_NAME f;
    f.set_name("x");
    f.set_default_dir("/tmp");
    EXPECT_STREQ(f.full_name(), "/tmp/x");
  }
  {
    FILE_NAME f;
    f.set_name("c:\\data\\Customers.dat");
    EXPECT_STREQ(f.name_ext(), "Customers.dat");
    EXPECT_STREQ(f.full_name(), "c:/data/Customers.dat") << "backslashes become '/'";
    // The drive part stays empty because "c:" counts as the start of the directory.
    EXPECT_STREQ(f.drive(), "");
  }
  {
    FILE_NAME f;
    f.set_name("x");
    EXPECT_EQ(std::string(f.drive_dir()), w + "/");
  }
}

// The directory runs through the last slash, and the extension starts at the last dot after it,
// unless that dot leads the name. So "d.x/f" has no extension and "a.b.c" has ".c". SP_NAME is set
// even for an empty name, as in "/tmp/".
TEST(SplitPath, TableOfTexts) {
  struct Case {
    const char* text;
    const char* dir;
    const char* name;
    const char* ext;
    int flags;
  };
  const Case cases[] = {
      {"/a/b/c.d", "/a/b/", "c", ".d", SP_EXTENSION | SP_NAME | SP_DIRECTORY},
      {"..\\f.x", "../", "f", ".x", SP_EXTENSION | SP_NAME | SP_DIRECTORY},
      {"..", "", "..", "", SP_NAME},
      {"/f", "/", "f", "", SP_NAME | SP_DIRECTORY},
      {"C:f", "", "C:f", "", SP_NAME},            // a colon is an ordinary character
      {"c:.", "", "c:", ".", SP_EXTENSION | SP_NAME},
      {".profile", "", ".profile", "", SP_NAME},  // a leading dot starts no extension
      {"a/.x", "a/", ".x", "", SP_NAME | SP_DIRECTORY},
      {"a.b.c", "", "a.b", ".c", SP_EXTENSION | SP_NAME},
      {"d.x/f", "d.x/", "f", "", SP_NAME | SP_DIRECTORY},
      {"/tmp/", "/tmp/", "", "", SP_NAME | SP_DIRECTORY},
      {"  *.dbf \t", "", "*", ".dbf", SP_WILDCARDS | SP_EXTENSION | SP_NAME},
      {"a?", "", "a?", "", SP_WILDCARDS | SP_NAME},
      {"", "", "", "", SP_NAME},
  };
  for (const Case& c : cases) {
    // The buffers start as "x", so an expected empty part proves that split_path() wrote it.
    char drive[VZ_DRIVE_MAX + 1] = "x", dir[VZ_PART_MAX + 1] = "x", name[VZ_PART_MAX + 1] = "x",
         ext[VZ_PART_MAX + 1] = "x";
    EXPECT_EQ(split_path(c.text, drive, dir, name, ext), c.flags) << c.text;
    EXPECT_STREQ(drive, "") << c.text;
    EXPECT_STREQ(dir, c.dir) << c.text;
    EXPECT_STREQ(name, c.name) << c.text;
    EXPECT_STREQ(ext, c.ext) << c.text;
  }
  // Null text gives 0, while the empty text in the table gives SP_NAME.
  EXPECT_EQ(split_path(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(split_path("a/b.c", nullptr, nullptr, nullptr, nullptr),
            SP_EXTENSION | SP_NAME | SP_DIRECTORY) << "every buffer may be absent";
}

TEST(SplitPath, TextsLongerThanTheWorkBufferAreRefusedWhole) {
  // 259 characters (after trimming) are handled; 260 are refused.
  std::string ok = "d/" + std::string(VZ_PATH_MAX - 2 - 4, 'n') + ".ext";
  ASSERT_EQ(ok.size(), static_cast<size_t>(VZ_PATH_MAX));
  char dir[VZ_PART_MAX + 1], name[VZ_PART_MAX + 1], ext[VZ_PART_MAX + 1];
  EXPECT_EQ(split_path(("  " + ok + "  ").c_str(), nullptr, dir, name, ext),
            SP_EXTENSION | SP_NAME | SP_DIRECTORY);
  EXPECT_STREQ(ext, ".ext");

  std::string too_long = ok + "x";
  // A refusal must also clear what the buffers held before: "old" here, and the parts of the
  // previous call in name and ext.
  std::strcpy(dir, "old");
  EXPECT_EQ(split_path(too_long.c_str(), nullptr, dir, name, ext), 0);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(ext, "");

  // A part longer than 255 characters does not fit its buffer: refused.
  std::string long_name = "/" + std::string(VZ_PART_MAX + 1, 'n');
  EXPECT_EQ(split_path(long_name.c_str(), nullptr, dir, name, ext), 0);
  std::string max_name = "/" + std::string(VZ_PART_MAX, 'n');
  EXPECT_EQ(split_path(max_name.c_str(), nullptr, dir, name, ext), SP_NAME | SP_DIRECTORY);
}

TEST(FileName, DefaultDirectoryIsTrimmedAndEndsWithSlash) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A slash is added only where one is missing, and blank text becomes "./".
  const Case cases[] = {
      {"/tmp", "/tmp/"},
      {"/tmp/", "/tmp/"},
      {"  /tmp  ", "/tmp/"},
      {"c:\\tmp", "c:/tmp/"},
      {"/my dir", "/my dir/"},  // inner blanks belong to the name here
      {"\t", "./"},
  };
  for (const Case& c : cases) {
    FILE_NAME f;
    f.set_default_dir(c.text);
    EXPECT_STREQ(f.default_dir(), c.want) << c.text;
  }
}

TEST(FileName, DefaultExtensionOnlyWhenTheNameHasNone) {
  vztest::ScratchDir dir;
  struct Case {
    const char* def;
    const char* name;
    const char* want;
  };
  // Blanks are dropped even inside an extension, unlike in a directory, and a lone dot counts as
  // no extension. The default is set before the name here; the mapping examples do it the other
  // way round with the same result.
  const Case cases[] = {
      {"dat", "x", "x.dat"},     {".dat", "x", "x.dat"}, {" d a t ", "x", "x.dat"},
      {"dat", "x.txt", "x.txt"}, {"", "x", "x"},         {".", "x", "x"},
  };
  for (const Case& c : cases) {
    FILE_NAME f;
    f.set_default_ext(c.def);
    f.set_name(c.name);
    EXPECT_STREQ(f.name_ext(), c.want) << c.def << " " << c.name;
  }
}

// The working directory is taken when the name is set, so a later chdir() cannot make the object
// point at another file.
TEST(FileName, NameStaysBoundToTheDirectoryOfItsSetting) {
  vztest::ScratchDir dir;
  ::mkdir("other", 0755);
  FILE_NAME f;
  f.set_name("  x.dat  ");
  std::string before = f.full_name();
  EXPECT_EQ(before, dir.path() + "/x.dat");
  ASSERT_EQ(::chdir("other"), 0);
  EXPECT_EQ(std::string(f.full_name()), before);
}

TEST(FileName, SetExtAndRemoveExt) {
  struct Case {
    const char* name;
    const char* set;
    const char* with_ext;
    const char* removed;
  };
  // Just the last extension is replaced or removed: "a.b.c" becomes "a.b.x" and then "a.b". A
  // leading dot belongs to the name, so ".hidden" gains an extension.
  const Case cases[] = {
      {"/D/file.dat", "!!t", "/D/file.!!t", "/D/file"},
      {"/D/file", "!!t", "/D/file.!!t", "/D/file"},
      {"/D/a.b.c", "x", "/D/a.b.x", "/D/a.b"},
      {"/D/.hidden", "x", "/D/.hidden.x", "/D/.hidden"},
  };
  for (const Case& c : cases) {
    FILE_NAME f;
    f.set_name(c.name);
    f.set_ext(c.set);
    EXPECT_STREQ(f.full_name(), c.with_ext) << c.name;
    f.remove_ext();
    EXPECT_STREQ(f.full_name(), c.removed) << c.name;
  }
}

TEST(FileName, GetterWithBufferFillsItAndSharedBufferIsOverwritten) {
  FILE_NAME a, b;
  a.set_name("/p/a.x");
  b.set_name("/q/b.y");
  char buf[VZ_PATH_MAX + 1];
  EXPECT_EQ(a.full_name(buf), buf);
  // Without a buffer argument the getters return storage shared by different FILE_NAME objects. A
  // caller that needs the text after another getter call must copy it or pass a buffer.
  const char* shared = a.ext();
  EXPECT_STREQ(shared, ".x");
  b.ext();
  EXPECT_STREQ(shared, ".y") << "the shared buffer belongs to the last getter call";
  EXPECT_STREQ(buf, "/p/a.x");
  EXPECT_STREQ(a.drive_dir(buf), "/p/");
}

TEST(FileName, CompletedNamesLongerThan259AreRefusedNotCut) {
  vztest::ScratchDir dir;
  FILE_NAME f;
  // 1 + 200 + 1 + 57 = 259 characters, the longest full name allowed. Directory and name are each
  // well below 255, so the total length is what counts here.
  std::string exact = "/" + std::string(200, 'd') + "/" + std::string(57, 'n');
  ASSERT_EQ(exact.size(), static_cast<size_t>(VZ_PATH_MAX));
  f.set_name(exact.c_str());
  EXPECT_EQ(std::string(f.full_name()), exact);
  f.set_default_ext("x");
  f.remove_ext();
  EXPECT_STREQ(f.full_name(), "") << "260 characters with the default extension";
  EXPECT_STREQ(f.name_ext(), "");

  std::string huge(400, 'n');
  f.set_name(huge.c_str());
  // The old content shows that a refusal empties the caller's buffer too.
  char buf[VZ_PATH_MAX + 1] = "old";
  EXPECT_STREQ(f.full_name(buf), "");
  // A short name does not help when the default directory is too long: the result is empty, since
  // falling back to "./x" would name a different file.
  f.set_name("x");
  f.set_default_dir(("/" + huge).c_str());
  EXPECT_STREQ(f.full_name(), "") << "an over-long default directory is not replaced by another";
}

TEST(Directory, CurrentDirAndDrivesNameTheOneFileTree) {
  vztest::ScratchDir dir;
  char buf[VZ_CURRENT_DIR_SIZE];
  // The drive number has no effect, not even when it is -1: there is one file tree, so the answer
  // is the working directory.
  for (int drive : {0, 1, 3, 26, -1}) {
    ASSERT_TRUE(current_dir(drive, buf)) << drive;
    EXPECT_EQ(std::string(buf), dir.path()) << drive;
    EXPECT_TRUE(select_drive(drive)) << drive;
  }
}

TEST(Directory, ChangeDirWithEmptyTextGivesTheWorkingDirectory) {
  vztest::ScratchDir dir;
  ::mkdir("sub", 0755);
  // change_dir() writes its answer into the argument when the text is empty, so callers pass a
  // writable array of full size and not a literal.
  char text[VZ_CURRENT_DIR_SIZE] = "";
  ASSERT_TRUE(change_dir(text));
  EXPECT_EQ(std::string(text), dir.path());

  char sub[VZ_CURRENT_DIR_SIZE] = "sub";
  ASSERT_TRUE(change_dir(sub));
  EXPECT_EQ(cwd(), dir.path() + "/sub");
  char up[VZ_CURRENT_DIR_SIZE] = "..";
  ASSERT_TRUE(change_dir(up));
  EXPECT_EQ(cwd(), dir.path());
  char missing[VZ_CURRENT_DIR_SIZE] = "no-such-dir";
  EXPECT_FALSE(change_dir(missing));
  EXPECT_EQ(cwd(), dir.path());
}

TEST(Directory, CurrentDirRefusesAWorkingDirectoryLongerThanItsBuffer) {
  vztest::ScratchDir dir;
  std::string deep = dir.path();
  // mkdir() creates one level at a time, so each round adds 51 characters and makes that
  // directory. The loop ends when the path fills the buffer and leaves no room for the terminating
  // zero.
  while (deep.size() < static_cast<size_t>(VZ_CURRENT_DIR_SIZE)) {
    deep += "/" + std::string(50, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  char buf[VZ_CURRENT_DIR_SIZE];
  EXPECT_FALSE(current_dir(0, buf));
  FILE_NAME f;
  f.set_name("x");
  // Unlike an over-long default directory, "./" still leads to the right place here, as long as
  // the process stays in that directory.
  EXPECT_STREQ(f.full_name(), "./x") << "a name still names the file in the working directory";
}

TEST(Directory, FileExistSizeAndLength) {
  vztest::ScratchDir dir;
  vztest::write_text("five", "12345");
  ::mkdir("d", 0755);
  EXPECT_TRUE(file_exist("five"));
  EXPECT_FALSE(file_exist("none"));
  EXPECT_FALSE(file_exist(nullptr));
  EXPECT_EQ(file_size("five"), 5);
  EXPECT_EQ(file_size("none"), -1);
  EXPECT_EQ(file_size("d"), -1);

  // Changing the length needs a stream open for writing, hence "rb+".
  FILE* f = vzos::fopen("five", "rb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(set_file_length(f, 8), 0);
  // Cutting to 2 before growing to 4 shows that the old '3' and '4' do not come back: the new
  // bytes are zero.
  EXPECT_EQ(set_file_length(f, 2), 0);
  EXPECT_EQ(set_file_length(f, 4), 0);
  vzos::fclose(f);
  std::vector<unsigned char> want = {'1', '2', 0, 0};
  EXPECT_EQ(vztest::read_file("five"), want) << "a longer length is filled with zero bytes";
}

}  // namespace
