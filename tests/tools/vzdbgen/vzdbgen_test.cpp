// vzdbgen as a program: command line, screens, echo, reading the
// definition, refusals and limits, file names, and the generated text
// compared with the golden files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using vztest::read_text;
using vztest::RunResult;
using vztest::run_tool;
using vztest::ScratchDir;
using vztest::write_text;

// Both directories are built from the source directory, so they stay reachable while the tests
// themselves work with bare file names in a scratch directory.
const std::string kDefs = std::string(VZ_SOURCE_DIR) + "/tests/tools/vzdbgen/defs/";
const std::string kGolden = std::string(VZ_SOURCE_DIR) + "/tests/tools/vzdbgen/golden/";

// Gives an empty string when getcwd() fails, for instance because the path does not fit the
// buffer.
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

// F_OK asks only whether the name exists, so a directory counts too and the file need not be
// readable.
bool exists(const std::string& name) { return ::access(name.c_str(), F_OK) == 0; }

// Writes the definition to t.def and runs vzdbgen on it.
RunResult generate(const std::string& definition) {
  // The fixed name t.def decides the output names: the tests look for t.h and t.cpp afterwards.
  write_text("t.def", definition);
  return run_tool("vzdbgen", "t.def");
}

const char* const kHead = "class: A\nrecord: R\nfile: f\n";

// Serves twice, as the exact output expected from -example and as a definition to be read. The
// trailing blanks belong to the comparison and must not be trimmed.
const char* const kExampleScreen =
    "class:   NAM           #Name of the generated class.               "
    "\nrecord:  RecName       #The name of the C-structure used as record."
    "\nfile:    DBfile        #Name of the database file(s) on disk."
    "\nfield:   field1  f     #Field of type 'float'  named 'field1'     "
    "\nfield:   field2  F     #Field of type 'double' named 'field2'    "
    "\nfield:   field3  d     #Field of type 'date'   named 'field3'     "
    "\nfield:   field4  i     #Field of type 'int'    named 'field4'     "
    "\nfield:   field5  l  Y  #Field of type 'long'   named 'field5'     "
    "\n                       #The field is indexed because of the 'Y'    "
    "\nfield:   field6  s 20  #Field of type 'string' named 'field6'    "
    "\n                       #The field length is 20 positions.  "
    "\nfield:   field7  c     #Field of type 'char'   named 'field7'     "
    "\n                       #Fields can be given an index by placing    "
    "\n                       #an 'Y' behind the definition.        "
    "\n                                                         "
    "\n";

// The lines of the generated implementation between "/*" and "*/" that
// repeat the definition as it was understood.
std::string definition_copy(const std::string& cpp) {
  // Both marks must stand on lines of their own, so ordinary comments within a line are not taken
  // for the copy. The opening mark is four characters long, hence the 4 added to the start and
  // taken off the length. The line feed before the closing mark is left out of the result. When a
  // mark is absent the result is empty, and the comparison in the calling test fails.
  size_t from = cpp.find("\n/*\n");
  size_t to = cpp.find("\n*/", from);
  if (from == std::string::npos || to == std::string::npos) return "";
  return cpp.substr(from + 4, to - from - 4);
}

// ---- command line and screens --------------------------------------------------

TEST(VzdbgenCommandLine, HelpScreenForNoArgumentTwoArgumentsOrQuestionMark) {
  ScratchDir dir;
  // The screen is checked in three parts, because the compile time between head and tail differs
  // from build to build.
  const std::string head =
      "\n VZDBGEN version 1.6.3 for Linux.\n Generates the source of a C++ database. \n Compiled: ";
  const std::string tail =
      "\n\n\n USAGE:  vzdbgen [database.def] [-?] [-example]"
      "\n  database.def   The name of the database definition file. "
      "\n  -?             Displays this help screen.  "
      "\n  -example       Displays an exemplary definition file. "
      "\n\n";
  // Two arguments lead to the help screen even when the first is -example, so that option works
  // only on its own.
  for (const char* args : {"", "a b", "-?", "-? x", "-example x"}) {
    SCOPED_TRACE(args);
    RunResult r = run_tool("vzdbgen", args);
    EXPECT_EQ(r.exit_code, 4);
    // Stops the test before the subtractions below, which would wrap around for an output shorter
    // than the two fixed parts.
    ASSERT_GE(r.out.size(), head.size() + tail.size());
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    std::string stamp = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
    // The day may begin with a blank, since the compiler's date pads single digits: day 5 appears
    // as a blank and a 5. The blank after the seconds is part of the pattern as well.
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[A-Z][a-z]{2} [ 0-9]\\d \\d{4}, \\d\\d:\\d\\d:\\d\\d ")))
        << stamp;
  }
}

TEST(VzdbgenCommandLine, ExampleScreenInAnyCase) {
  ScratchDir dir;
  for (const char* arg : {"-example", "-EXAMPLE", "-Example"}) {
    SCOPED_TRACE(arg);
    RunResult r = run_tool("vzdbgen", arg);
    // The example screen ends with code 4 like the help screen, although it was asked for; 0 is
    // kept for a completed generation.
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, kExampleScreen);
  }
}

TEST(VzdbgenCommandLine, DashHelpIsADefinitionFileName) {
  ScratchDir dir;
  RunResult r = run_tool("vzdbgen", "-HELP");
  EXPECT_EQ(r.exit_code, 8);
  // Only the exact options are recognised. Other words are file names even with a leading dash,
  // and .def is added as there is no extension.
  EXPECT_EQ(r.out, "Can't open file: " + cwd() + "/-HELP.def\n");
}

TEST(VzdbgenCommandLine, ExampleScreenIsADefinitionWithSevenMembersAndOneIndex) {
  ScratchDir dir;
  // The tool's own screen output is saved and read back, so the example shown to users is proven
  // to be a valid definition.
  write_text("ex.def", run_tool("vzdbgen", "-example").out);
  RunResult r = run_tool("vzdbgen", "ex.def");
  ASSERT_EQ(r.exit_code, 0);
  std::string h = read_text("ex.h");
  // The text between the two marks holds just the members of the record, so counting semicolons
  // counts members. Both positions are asserted before substr() uses them.
  size_t from = h.find("typedef struct \n{"), to = h.find("\n} RecName;");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string members = h.substr(from, to - from);
  EXPECT_EQ(std::count(members.begin(), members.end(), ';'), 7);
  EXPECT_NE(h.find("\n#define NAM_FIELD5_INDEX\t 1 "), std::string::npos);
  // Only field5 carries a Y. The words of the comments, among them a quoted 'Y' in a line of its
  // own, must not create a second index.
  EXPECT_EQ(h.find("_INDEX\t 2"), std::string::npos);
}

// ---- reading: echo, file names, head lines ------------------------------------

TEST(VzdbgenReading, EchoesNamesTypesAndIndexWordsAsRead) {
  ScratchDir dir;
  write_text("ex.def", kExampleScreen);
  RunResult r = run_tool("vzdbgen", "ex.def");
  EXPECT_EQ(r.exit_code, 0);
  // The echo shows words as split at blanks, before comments are taken into account. Most types
  // echo one word after the type, but strings and dates echo two, since a length or a format may
  // stand before the index word. So field1 shows only #Field, field3 shows #Field and of, and
  // field6 shows 20 and #Field.
  EXPECT_EQ(r.out,
            "\nNAM\nRecName\nDBfile"
            "\nfield1\tf\t#Field"
            "\nfield2\tF\t#Field"
            "\nfield3\td\t#Field\tof"
            "\nfield4\ti\t#Field"
            "\nfield5\tl\tY"
            "\nfield6\ts\t20\t#Field"
            "\nfield7\tc\t#Field"
            "\n");
}

TEST(VzdbgenReading, EchoOfEmptyWordsAndOneLetterDateFormat) {
  ScratchDir dir;
  RunResult r = generate(std::string(kHead) + "field: a s\nfield: b d Y\nfield: c l\n");
  EXPECT_EQ(r.exit_code, 0);
  // Absent words still leave their tabs: the string field a has two empty words, the long field c
  // has one. For the date field b the single letter Y is taken as the index word and not as a
  // format, so no further word is echoed.
  EXPECT_EQ(r.out, "\nA\nR\nf\na\ts\t\t\nb\td\tY\nc\tl\t\n");
}

TEST(VzdbgenReading, OutputFilesLieNextToTheDefinition) {
  struct Case {
    const char* arg;
    const char* definition;
    const char* header;
    const char* impl;
    const char* include;
  };
  // The extension .def is added only to a name without one, and the outputs replace whatever
  // extension there is. In the last case the literal hands two backslashes to run_tool, and the
  // definition is found at sub/y.d, so a backslash serves as a path separator. The include line
  // names the header without its directory, as both outputs lie side by side.
  const Case cases[] = {
      {"test", "test.def", "test.h", "test.cpp", "#include \"test.h\""},
      {"test.txt", "test.txt", "test.h", "test.cpp", "#include \"test.h\""},
      {"sub/x", "sub/x.def", "sub/x.h", "sub/x.cpp", "#include \"x.h\""},
      {"sub\\\\y.d", "sub/y.d", "sub/y.h", "sub/y.cpp", "#include \"y.h\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ScratchDir dir;
    // The directory has to be there before write_text() puts a definition into it.
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    write_text(c.definition, kHead);
    RunResult r = run_tool("vzdbgen", c.arg);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(exists(c.header));
    EXPECT_NE(read_text(c.impl).find(c.include), std::string::npos);
  }
}

TEST(VzdbgenReading, MissingDefinitionFileGivesItsFullName) {
  ScratchDir dir;
  RunResult r = run_tool("vzdbgen", "nothere");
  EXPECT_EQ(r.exit_code, 8);
  // The message carries the working directory and the added extension, so a user sees which file
  // was really tried.
  EXPECT_EQ(r.out, "Can't open file: " + cwd() + "/nothere.def\n");
}

TEST(VzdbgenReading, HeadLineWithoutItsKeywordEndsWithCode8) {
  struct Case {
    const char* definition;
    const char* out;
  };
  const Case cases[] = {
      {"", "\nClass name not found\n........\n"},
      {"class:NAM\nrecord: R\nfile: f\n", "\nClass name not found\n...class:NAM.....\n"},
      {"# comment\nclass: A\nrecord: R\nfile: f\n",
       "\nClass name not found\n...#.....\ncomment"},
      {"\nclass: A\nrecord: R\nfile: f\n", "\nClass name not found\n........\n"},
      {"klass:  NAM  #x\n", "\nClass name not found\n...klass:.....\n NAM  #x"},
      {"class: A\nrec: R\nfile: f\n", "\nA\nRecord name not found\n...rec:.....\nR"},
      {"class: A\nrecord: R\nfiles: f\n", "\nA\nR\nFile name not found\n...files:.....\nf"},
      {"class: A\nrecord: R\n", "\nA\nR\nFile name not found\n........\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    ScratchDir dir;
    RunResult r = generate(c.definition);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, c.out);
    // A refused definition must leave no output behind, not even the header.
    EXPECT_FALSE(exists("t.h"));
    EXPECT_FALSE(exists("t.cpp"));
  }
}

TEST(VzdbgenReading, KeywordsInAnyCase) {
  ScratchDir dir;
  RunResult r = generate("CLASS: A\nRecord: R\nFILE: f\nFIELD: x i\nField: y l\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The member shows that the mixed-case field line was read as a field and not passed over as an
  // unknown line.
  EXPECT_NE(read_text("t.h").find("   long   _y; "), std::string::npos);
}

// The definition as understood, read back from the copy in the generated
// implementation file.
TEST(VzdbgenReading, FieldLinesAsUnderstood) {
  struct Case {
    const char* line;
    const char* understood;
  };
  // A string without a length gets 20, and a date without a format gets DMY4. The index word is
  // judged by its first letter in either case, so Yes means Y, while a # starts a comment and
  // hides it. T asks for a word index and survives only on strings; on other types it becomes Y.
  // Y4MDx is no known format but begins with Y, so the date keeps DMY4 and is indexed. In the last
  // case the comment, the unknown keyword and the empty line are all skipped.
  const Case cases[] = {
      {"field: name s", "field: name s 20"},
      {"field: name s 40 y", "field: name s 40 Y"},
      {"field: name s 40 t", "field: name s 40 T"},
      {"field: name s 40 #Y", "field: name s 40"},
      {"field: name s +7", "field: name s 7"},
      {"field: n i T", "field: n i Y"},
      {"field: n i Yes", "field: n i Y"},
      {"field: n i #Yes", "field: n i"},
      {"field:\tn\tl\tY", "field: n l Y"},
      {"  field:   n   c   t  ", "field: n c Y"},
      {"field: d1 d", "field: d1 d DMY4"},
      {"field: d1 d Y4MD T", "field: d1 d Y4MD Y"},
      {"field: d1 d Y", "field: d1 d DMY4 Y"},
      {"field: d1 d Y4MDx Y", "field: d1 d DMY4 Y"},
      {"field: d1 d MDY2", "field: d1 d MDY2"},
      {"field: f1 f y", "field: f1 f Y"},
      {"field: f2 F", "field: f2 F"},
      {"# field: x i\nfieldx: y i\n\nfield: z i", "field: z i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir dir;
    RunResult r = generate(std::string(kHead) + c.line + "\n");
    // The copy is read only after a successful run, because a refused definition produces no
    // t.cpp.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(definition_copy(read_text("t.cpp")),
              std::string("class: A\nrecord: R\nfile: f\n") + c.understood);
  }
}

TEST(VzdbgenReading, IndexesAreNumberedInFileOrderWhateverTheirTypes) {
  ScratchDir dir;
  // Field b has no index and uses up no number, so c gets 2 and e gets 3. The tree types differ on
  // purpose: a date is kept as long and gives BTREEl, a string BTREEa and a double BTREEd.
  RunResult r = generate(std::string(kHead) +
                         "field: a d Y\nfield: b i\nfield: c s 9 T\nfield: e F Y\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string h = read_text("t.h");
  EXPECT_NE(h.find("\n#define A_A_INDEX\t 1 "), std::string::npos);
  EXPECT_NE(h.find("\n#define A_C_INDEX\t 2 "), std::string::npos);
  EXPECT_NE(h.find("\n#define A_E_INDEX\t 3 "), std::string::npos);
  EXPECT_NE(h.find("\n   BTREEl in1;\t\t//Index on field a  "), std::string::npos);
  EXPECT_NE(h.find("\n   BTREEa in2;\t\t//Index on field c  "), std::string::npos);
  EXPECT_NE(h.find("\n   BTREEd in3;\t\t//Index on field e  "), std::string::npos);
  // The negative check makes sure that the field without an index got no constant either.
  EXPECT_EQ(h.find("B_INDEX"), std::string::npos);
}

TEST(VzdbgenReading, DatabaseAndIndexFileNamesFromTheFileLine) {
  struct Case {
    const char* file;
    const char* db;
    const char* index;
  };
  // Directories are dropped for both separators, and .dbf is added only when the name has no
  // extension. Index names take at most six characters of the base name and a two-digit number:
  // Customers gives Custom01.idx, while ab stays short as ab01.idx.
  const Case cases[] = {
      {"DBfile", "DBfile.dbf", "DBfile01.idx"},
      {"c:\\data\\Customers.dat", "Customers.dat", "Custom01.idx"},
      {"/var/db/ab.x", "ab.x", "ab01.idx"},
      {"percent%name", "percent%name.dbf", "percen01.idx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    RunResult r = generate(std::string("class: A\nrecord: R\nfile: ") + c.file + "\nfield: k i Y\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string cpp = read_text("t.cpp");
    // The percent sign stays single here, since this string is a plain argument and not a format.
    EXPECT_NE(cpp.find(std::string("db.open(\"") + c.db + "\",fre)"), std::string::npos);
    EXPECT_NE(cpp.find(std::string("iname=\"") + c.index + "\";"), std::string::npos);
    // The copied definition keeps the file line as written, with its directory, although the
    // opened name has none.
    EXPECT_NE(cpp.find(std::string("\nfile: ") + c.file + "\n"), std::string::npos);
  }
}

TEST(VzdbgenReading, FileNameAsWrittenIsEscapedInTheExportFormat) {
  ScratchDir dir;
  // The name read by the tool is c:\d\5%x. Inside a generated fprintf() format the backslashes
  // must be doubled, or \5 would be an octal escape, and the percent sign too, or %x would ask for
  // an argument. The expected literal below doubles each backslash once more for this source.
  RunResult r = generate("class: A\nrecord: R\nfile: c:\\d\\5%x\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(read_text("t.cpp").find("fprintf(fo,\"\\nfile:   c:\\\\d\\\\5%%x\");"),
            std::string::npos);
}

TEST(VzdbgenReading, DefinitionWithoutFieldsGivesAnEmptyRecordAndNoIndex) {
  ScratchDir dir;
  RunResult r = generate(kHead);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string h = read_text("t.h");
  EXPECT_NE(h.find("\ntypedef struct \n{\n} R;"), std::string::npos);
  EXPECT_EQ(h.find("_INDEX"), std::string::npos);
  EXPECT_EQ(h.find("BTREE"), std::string::npos);
  // Helpers such as find1() exist only for indexes, so without one even the word find must be
  // absent. The same holds for tokenize, which belongs to word indexes.
  EXPECT_EQ(h.find("find"), std::string::npos);
  EXPECT_EQ(h.find("tokenize"), std::string::npos);
}

// ---- refusals: names and words that cannot become C++ source --------------------

TEST(VzdbgenRefusals, NamesThatCannotBecomeSourceEndWithCode8) {
  struct Case {
    const char* definition;
    const char* message;  // after "Definition refused, line "
  };
  const Case cases[] = {
      {"class:\nrecord: R\nfile: f\n", "1: the class name is missing"},
      {"class: 1A\nrecord: R\nfile: f\n", "1: the class name '1A' is not a C++ identifier"},
      {"class: my-class\nrecord: R\nfile: f\n", "1: the class name 'my-class' is not a C++"},
      {"class: class\nrecord: R\nfile: f\n", "1: the class name 'class' is a C++ keyword"},
      {"class: _a\nrecord: R\nfile: f\n", "1: the class name '_a' is reserved"},
      {"class: TBASE\nrecord: R\nfile: f\n", "1: the class name 'TBASE' is a name of the library"},
      {"class: A\nrecord: FILE\nfile: f\n", "2: the record name 'FILE' is a name of the library"},
      {"class: A\nrecord: A\nfile: f\n", "2: the name 'A' of the record name clashes with the class name"},
      {"class: db\nrecord: R\nfile: f\n", "1: the class name 'db' is a member name"},
      {"class: A\nrecord: current\nfile: f\n", "2: the record name 'current' is a member name"},
      {"class: A\nrecord: R\nfile:\n", "3: the database file name is missing"},
      {"class: A\nrecord: R\nfile: a\"b\n", "3: the database file name 'a\"b' contains a character"},
      {"class: A\nrecord: R\nfile: a?b\n", "3: the database file name 'a?b' contains a character"},
      {"class: A\nrecord: R\nfile: a*/b\n", "3: the database file name 'a*/b' contains a character"},
      {"class: A\nrecord: R\nfile: dir/\n", "3: the database file name 'dir/' has no name part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    ScratchDir dir;
    RunResult r = generate(c.definition);
    EXPECT_EQ(r.exit_code, 8);
    // The leading line feed ties the message to the start of a line, so it cannot match in the
    // middle of echoed text.
    EXPECT_NE(r.out.find(std::string("\nDefinition refused, line ") + c.message), std::string::npos)
        << r.out;
    EXPECT_FALSE(exists("t.h"));
    EXPECT_FALSE(exists("t.cpp"));
  }
}

TEST(VzdbgenRefusals, FieldsThatCannotBecomeSourceEndWithCode8) {
  struct Case {
    const char* fields;
    const char* message;  // after "Definition refused, line "
  };
  // Names that differ only in case clash, since index constants are written in capitals: x and X
  // would both give A_X_INDEX. A date field born also creates the member _born, which another
  // field may not use, whichever comes first. With T, field x yields A_X_TOK_LENGTH, the same name
  // as the length constant of a string field x_tok. Format names are case-sensitive, so y4md is
  // refused although keywords may have any case. The length of twenty nines overflows a 64-bit
  // number and must still be refused.
  const Case cases[] = {
      {"field: int i\n", "4: the field name 'int' is a C++ keyword"},
      {"field: export i\n", "4: the field name 'export' is a C++ keyword"},
      {"field: 9x i\n", "4: the field name '9x' is not a C++ identifier"},
      {"field: a.b i\n", "4: the field name 'a.b' is not a C++ identifier"},
      {"field: __x i\n", "4: the field name '__x' is reserved"},
      {"field: _X i\n", "4: the field name '_X' is reserved"},
      {"field: current i\n", "4: the field name 'current' is a member or local name"},
      {"field: db i\n", "4: the field name 'db' is a member or local name"},
      {"field: next i\n", "4: the field name 'next' is a member or local name"},
      {"field: in1 i\n", "4: the field name 'in1' is a member or local name"},
      {"field: in12_del_tok i\n", "4: the field name 'in12_del_tok' is a member"},
      {"field: bottom0 i\n", "4: the field name 'bottom0' is a member or local name"},
      {"field: import i\n", "4: the field name 'import' is a member or local name"},
      {"field: export_file i\n", "4: the field name 'export_file' is a member"},
      {"field: fibu s\n", "4: the field name 'fibu' is a member or local name"},
      {"field: s s\n", "4: the field name 's' is a member or local name"},
      {"field: free i\n", "4: the field name 'free' is a name of the library"},
      {"field: DMY4 i\n", "4: the field name 'DMY4' is a name of the library"},
      {"field: EOF i\n", "4: the field name 'EOF' is a name of the library"},
      {"field: A i\n", "4: the field name 'A' is the name of the class or of the record"},
      {"field: R i\n", "4: the field name 'R' is the name of the class or of the record"},
      {"field: x i\nfield: X l\n", "5: the field name 'X' is used twice"},
      {"field: born d\nfield: _born i\n",
       "5: the name '_born' of the member functions of field '_born' clashes with the date member"},
      {"field: _born i\nfield: born d\n",
       "5: the name '_born' of the date member of field 'born' clashes with the member functions"},
      {"field: x s\nfield: A_X_LENGTH i\n",
       "4: the name 'A_X_LENGTH' of the length constant of field 'x' clashes with the member"},
      {"field: x s 8 T\nfield: x_tok s\n",
       "5: the name 'A_X_TOK_LENGTH' of the length constant of field 'x_tok' clashes with the "
       "token length constant of field 'x'"},
      {"field: x s 9 T\nfield: TD_X i\n",
       "4: the name 'TD_X' of the token delimiter constant of field 'x' clashes"},
      {"field: x q\n", "4: the field 'x' has the unknown type 'q'"},
      {"field: x\n", "4: the field 'x' has the unknown type ''"},
      {"field: x Q\n", "4: the field 'x' has the unknown type 'Q'"},
      {"field: x s 0\n", "4: the length of the string field 'x' must lie between 1 and 32763"},
      {"field: x s -3\n", "4: the length of the string field 'x' must lie between 1 and 32763"},
      {"field: x s abc\n", "4: the length of the string field 'x' must lie between 1 and 32763"},
      {"field: x s 99999999999999999999\n", "4: the length of the string field 'x' must lie"},
      {"field: d d ABCD\n", "4: the date field 'd' has the unknown date format 'ABCD'"},
      {"field: d d y4md\n", "4: the date field 'd' has the unknown date format 'y4md'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    ScratchDir dir;
    RunResult r = generate(std::string(kHead) + c.fields);
    EXPECT_EQ(r.exit_code, 8);
    // Only the message is searched for, since the names from the head lines are echoed before it.
    EXPECT_NE(r.out.find(std::string("\nDefinition refused, line ") + c.message), std::string::npos)
        << r.out;
    EXPECT_FALSE(exists("t.h"));
    EXPECT_FALSE(exists("t.cpp"));
  }
}

// ---- limits at the boundary ----------------------------------------------------------

std::string many_fields(int n) {
  std::string s;
  // Type c takes one byte per field, so 199 of them stay far below the record limit and only the
  // field count is tested. The running number keeps the names unique.
  for (int i = 1; i <= n; ++i) s += "field: f" + std::to_string(i) + " c\n";
  return s;
}

TEST(VzdbgenLimits, AcceptedAtTheLimitRefusedBeyond) {
  struct Case {
    std::string fields;
    bool accepted;
    const char* message;
  };
  // The text before the repeated letter has 12 characters, and 12 + 86 = 98. One more c reaches
  // the limit of 99, two more exceed it.
  const std::string line98 = "field: x i #" + std::string(86, 'c');  // 98 characters
  const Case cases[] = {
      {line98 + "c\n", true, ""},
      {line98 + "c", true, ""},  // last line without line feed
      {line98 + "cc\n", false, "4: the line is longer than 99 characters"},
      {"field: " + std::string(29, 'n') + " i\n", true, ""},
      {"field: " + std::string(30, 'n') + " i\n", false, "4: the field name 'nnn"},
      {many_fields(199), true, ""},
      {many_fields(200), false, "203: more than 199 fields"},
      {"field: x s 32763\n", true, ""},
      {"field: x s 32764\n", false, "4: the length of the string field 'x' must lie between"},
      {"field: x s 16000\nfield: y s 16762\n", true, ""},
      {"field: x s 16000\nfield: y s 16763\n", false, "5: the record grows to 32765 bytes"},
      {"field: x s 32755\nfield: y l\n", false, "5: the record grows to 32768 bytes"},
  };
  for (const Case& c : cases) {
    // The trace is shortened because a case can hold 200 field lines.
    SCOPED_TRACE(c.fields.substr(0, 60));
    ScratchDir dir;
    RunResult r = generate(std::string(kHead) + c.fields);
    if (c.accepted) {
      EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 300);
      EXPECT_TRUE(exists("t.cpp"));
    } else {
      EXPECT_EQ(r.exit_code, 8);
      EXPECT_NE(r.out.find(std::string("\nDefinition refused, line ") + c.message),
                std::string::npos)
          << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      EXPECT_FALSE(exists("t.h"));
    }
  }
}

TEST(VzdbgenLimits, LongClassNameAndFileNameWithinALineAreAccepted) {
  ScratchDir dir;
  // With the seven characters of the keyword and blank, 92 letters fill a line to exactly 99.
  // Class names are thus bound only by the line length, unlike field names, which end at 29.
  const std::string cls(92, 'C');
  RunResult r = generate("class: " + cls + "\nrecord: R\nfile: " + std::string(90, 'f') +
                         "\nfield: k i Y\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(read_text("t.h").find("\nclass " + cls + "\n"), std::string::npos);
  // Of the 90 letters in the file name only six go into the index file name.
  EXPECT_NE(read_text("t.cpp").find("\"ffffff01.idx\""), std::string::npos);
}

TEST(VzdbgenOutput, OutputFileThatCannotBeCreatedEndsWithCode8) {
  ScratchDir dir;
  // A directory of that name prevents the header from being created, without relying on file
  // permissions.
  ASSERT_EQ(::mkdir("t.h", 0755), 0);
  RunResult r = generate(kHead);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "\nA\nR\nf\nCan't open file: " + cwd() + "/t.h\n");
  // The header is opened first, and its failure ends the run before the implementation file is
  // created.
  EXPECT_FALSE(exists("t.cpp"));
}

// ---- golden files ------------------------------------------------------------------

// The text with the generation date and time masked; those two lines must
// still be there and have their form.
std::string masked(const std::string& text) {
  // Works on a copy, because the original text is searched again at the end to tell which kind of
  // file it is.
  std::string out = text;
  const std::regex date("//     Date of generation:  [A-Z][a-z]+day, \\d{1,2} [A-Z][a-z]+ \\d{4}\\.");
  const std::regex time("//     Time of generation:  \\d\\d:\\d\\d:\\d\\d\\.");
  size_t lines = 0;
  for (const char* prefix : {"//     Date of generation:", "//     Time of generation:"}) {
    size_t at = out.find(prefix);
    // A text without these lines, such as a header, is passed through unchanged.
    if (at == std::string::npos) continue;
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    // The form is checked before the line is masked, since the replacement removes the evidence. A
    // malformed line is masked too, but it is not counted.
    if (std::regex_match(line, date) || std::regex_match(line, time)) ++lines;
    out.replace(at, end - at, std::string(prefix) + " (masked)");
  }
  // Only the implementation file must have both stamps. If one is absent or malformed, the added
  // line makes the text differ from a golden text with proper stamps, which would otherwise go
  // unnoticed after masking.
  if (lines != 2 && text.find("Implementation file") != std::string::npos) out += "\n(bad stamp)";
  return out;
}

TEST(VzdbgenGolden, GeneratedFilesEqualTheGoldenFiles) {
  for (const char* name : {"example", "alltypes"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    // The definition is copied into the scratch directory because outputs are written next to it;
    // running on the original would put them into the source tree.
    write_text(std::string(name) + ".def", read_text(kDefs + name + ".def"));
    RunResult r = run_tool("vzdbgen", name);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char* ext : {".h", ".cpp"}) {
      SCOPED_TRACE(ext);
      std::string got = read_text(std::string(name) + ext);
      std::string want = read_text(kGolden + name + ext);
      // An empty golden text would make the comparison meaningless, as an empty output would then
      // count as equal.
      ASSERT_FALSE(want.empty());
      // Both sides are masked in the same way, so apart from the two stamps every character has to
      // agree, including trailing blanks and tabs. A deliberate change to the generated text needs
      // new golden files.
      EXPECT_EQ(masked(got), masked(want));
    }
  }
}

}  // namespace
