/*
 * Checks how a message number becomes text and where that text goes. A number is looked up in the
 * message file, its %s places are filled by the compose step, and the result goes to the hook or,
 * without one, to standard output. Fatal exits build their text the same way, pass it to a handler
 * if one is set, and end the process. Hook, file override, print switch and fatal handler are
 * process-wide, so tests put back what they change, and the fatal exits run in child processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzmess.h"

namespace {

// The hook is a plain function pointer without a context argument, so what it receives has to be
// kept in a global. A null text is stored as "(null)", since a std::string cannot be built from a
// null pointer.
std::vector<std::string> g_seen;
void collect(const char* text) { g_seen.push_back(text ? text : "(null)"); }

// A scratch directory with a message file of the given lines, the message
// output collected through the hook, and the settings restored afterwards.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    vzmess_set_hook(collect);
  }
  void TearDown() override {
    vzmess_set_hook(nullptr);
    vzmess_set_file(nullptr);
    vzmess_print(TRUE);
  }
  void use_file(const std::string& text) {
    // Later calls in one test write the same file again, so a lookup must see the new lines and
    // not those of an earlier read.
    vztest::write_text("msgs.err", text);
    ASSERT_TRUE(vzmess_set_file((dir_.path() + "/msgs.err").c_str()));
  }
  vztest::ScratchDir dir_;
};

TEST_F(Messages, MissingFileOrLineGivesErrorAndTheNumber) {
  // Setting a name does not need the file to exist; its absence shows only when a text is looked
  // up.
  ASSERT_TRUE(vzmess_set_file("no-such-file.err"));
  EXPECT_STREQ(vzmess_text(7010), "ERROR 7010");
  use_file("1 one\n2 two\n");
  EXPECT_STREQ(vzmess_text(7010), "ERROR 7010");
  EXPECT_STREQ(vzmess_text(-3), "ERROR -3");
}

TEST_F(Messages, ComposedLineKeepsItsOwnLineEnd) {
  use_file("7010 Cannot open %s\n");
  EXPECT_STREQ(vzmess_p(7010, "a.dat"), "7010 Cannot open a.dat\n");
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0], "7010 Cannot open a.dat\n");
  // The number alone prints the line as it stands.
  EXPECT_STREQ(vzmess_p(7010), "7010 Cannot open %s\n");
}

TEST_F(Messages, FirstLineThatContainsTheDigitsWins) {
  use_file("7010 first\n10 second\n");
  // The lookup searches for the digits anywhere in a line, not for a leading number. The 10 inside
  // 7010 is found first, so the order of lines in a message file matters.
  EXPECT_STREQ(vzmess_text(10), "7010 first\n");
  use_file("x\n  page 9575 here\n9575 later\n");
  EXPECT_STREQ(vzmess_text(9575), "  page 9575 here\n");
}

TEST_F(Messages, NumberAndValueFormFillsTheSecondPlace) {
  use_file("8710 %s: page %s cannot be read\n");
  // The number is turned into text before it is filled in, so the format has %s for both places.
  EXPECT_STREQ(vzmess_p(8710, "f.db", -12), "8710 f.db: page -12 cannot be read\n");
  EXPECT_STREQ(vzmess_p(8710, "f.db", 0), "8710 f.db: page 0 cannot be read\n");
  // An object never given a file shows no empty place.
  EXPECT_STREQ(vzmess_p(8710, "", 0), "8710 (no name): page 0 cannot be read\n");
  EXPECT_STREQ(vzmess_p(8710, nullptr, 0), "8710 (no name): page 0 cannot be read\n");
}

TEST_F(Messages, LinesAreCutAt199CharactersAndTheirRestSkipped) {
  // The limit is 199 characters. Putting 1111 over characters 5 to 8 keeps the first line at
  // exactly that length, and in the second line the digits 4242 begin only after the limit.
  std::string exact(VZMESS_LINE_MAX, 'a');
  std::string longer = std::string(VZMESS_LINE_MAX, 'b') + " 4242 in the tail";
  use_file(exact.substr(0, 4) + "1111" + exact.substr(8) + "\n" + longer + "\n4242 own line\n");
  // A line of exactly 199 characters comes whole (its line end is beyond).
  EXPECT_EQ(std::string(vzmess_text(1111)), "aaaa1111" + exact.substr(8));
  // Digits behind character 199 do not count, and the rest of the long line
  // is not read as a line of its own.
  EXPECT_STREQ(vzmess_text(4242), "4242 own line\n");
  // "7 " and 196 letters are 198 characters, so the line end is number 199 and still belongs to
  // the text.
  std::string short_line = std::string(VZMESS_LINE_MAX - 1, 'c');
  use_file("7 " + short_line.substr(2) + "\n");
  EXPECT_EQ(std::string(vzmess_text(7)), "7 " + short_line.substr(2) + "\n");
}

TEST_F(Messages, ComposeTable) {
  struct Case {
    const char* name;
    const char* format;
    const char* p1;
    const char* p2;
    const char* want;
  };
  // Only %s takes a parameter. In the "other directives" case p skips %d, %n and %x and lands in
  // the %s, so a stray directive in a message file cannot read an argument that is not there.
  const Case cases[] = {
      {"two places", "%s and %s", "a", "b", "a and b"},
      {"missing parameter is empty", "%s and %s", "a", nullptr, "a and "},
      {"absent first", "[%s][%s]", nullptr, "b", "[][b]"},
      {"percent", "100%% of %s", "x", nullptr, "100% of x"},
      {"other directives stay", "%d %n %x %s", "p", nullptr, "%d %n %x p"},
      {"trailing percent", "end %", nullptr, nullptr, "end %"},
      {"no format", nullptr, "a", nullptr, "VZMESS: UNKNOWN ERROR."},
  };
  for (const Case& c : cases) EXPECT_STREQ(vzmess_compose(c.format, c.p1, c.p2), c.want) << c.name;
  // With six places and five parameters the sixth place becomes empty.
  EXPECT_STREQ(vzmess_compose("%s%s%s%s%s%s", "1", "2", "3", "4", "5"), "12345");
}

TEST_F(Messages, ComposedLengthsAbove300AreRefused) {
  std::string format(250, 'f');
  // 250 + 60 = 310 is above the limit of 300. The whole message is replaced by the refusal text,
  // not cut.
  std::string p(60, 'p');
  EXPECT_STREQ(vzmess_compose(format.c_str(), p.c_str()), "VZMESS: ERROR! Message too long.");
  // Exactly 300 in all is composed; 301 is not.
  std::string f290 = std::string(288, 'f') + "%s";
  // The limit applies to the format and parameters added up, with the %s still counted. 290 + 10 =
  // 300 passes although the result has only 298 characters, and 290 + 11 = 301 is refused although
  // it would have 299.
  std::string p10(10, 'p');
  std::string got = vzmess_compose(f290.c_str(), p10.c_str());
  EXPECT_EQ(got, std::string(288, 'f') + p10);
  std::string p11(11, 'p');
  EXPECT_STREQ(vzmess_compose(f290.c_str(), p11.c_str()), "VZMESS: ERROR! Message too long.");
  std::string spread(61, 'q');  // 5 x 61 = 305
  // The empty format has no place for these parameters, yet their lengths count.
  EXPECT_STREQ(vzmess_compose("", spread.c_str(), spread.c_str(), spread.c_str(),
                              spread.c_str(), spread.c_str()),
               "VZMESS: ERROR! Message too long.");
}

TEST_F(Messages, PrintSwitchOffPrintsNothing) {
  vzmess_print(FALSE);
  EXPECT_EQ(vzmess_print(), FALSE);
  // The switch stops only the output; the composed text is still returned to the caller.
  EXPECT_STREQ(vzmess_p("quiet"), "quiet");
  EXPECT_TRUE(g_seen.empty());
  vzmess_print(TRUE);
  vzmess_p("loud");
  EXPECT_EQ(g_seen, std::vector<std::string>{"loud"});
}

TEST_F(Messages, WithoutHookTextGoesToStandardOutputAfterACarriageReturn) {
  // The fixture installed a hook, so it has to go first. The carriage return and the added line
  // end belong to standard output only; a hook gets the bare text.
  vzmess_set_hook(nullptr);
  ::testing::internal::CaptureStdout();
  vzmess_p("hello");
  use_file("55 five\n");
  vzmess_p(55);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\rhello\n\r55 five\n\n") << "a line from the file keeps its line end";
}

TEST_F(Messages, OverrideNameLongerThan259IsRefused) {
  std::string ok(VZMESS_FILE_NAME_MAX, 'n');
  EXPECT_TRUE(vzmess_set_file(ok.c_str()));
  EXPECT_EQ(std::string(vzmess_file()), ok);
  EXPECT_FALSE(vzmess_set_file((ok + "n").c_str()));
  EXPECT_EQ(std::string(vzmess_file()), ok) << "the old override stays";
}

TEST_F(Messages, EnvironmentNamesTheFileWhenNoOverrideIsSet) {
  const char* old = std::getenv("VZ_ERROR_FILE");
  // Copied at once, because the setenv calls below may change or free what getenv returned.
  // Afterwards old only tells whether the variable was set.
  std::string saved = old ? old : "";
  vztest::write_text("env.err", "66 from env\n");
  ::setenv("VZ_ERROR_FILE", "env.err", 1);
  vzmess_set_file(nullptr);
  EXPECT_STREQ(vzmess_text(66), "66 from env\n");
  ::setenv("VZ_ERROR_FILE", "", 1);
  // An empty variable counts as unset, and the name falls back to error.err. The full order is
  // override, then VZ_ERROR_FILE, then error.err.
  EXPECT_STREQ(vzmess_file(), "error.err");
  vztest::write_text("error.err", "66 from the working directory\n");
  EXPECT_STREQ(vzmess_text(66), "66 from the working directory\n");
  use_file("66 from the override\n");
  ::setenv("VZ_ERROR_FILE", "env.err", 1);
  EXPECT_STREQ(vzmess_text(66), "66 from the override\n");
  if (old)
    ::setenv("VZ_ERROR_FILE", saved.c_str(), 1);
  else
    ::unsetenv("VZ_ERROR_FILE");
}

TEST(MessagesDeathTest, FatalExitsShowTheMessageAndEndWith12) {
  // An empty pattern matches whatever is on stderr, so these three check the exit code alone.
  EXPECT_EXIT(vz_exit_fatal(7010), ::testing::ExitedWithCode(12), "");
  EXPECT_EXIT(vz_exit_fatal(8050, "f.db", 3), ::testing::ExitedWithCode(12), "");
  EXPECT_EXIT(vz_exit_fatal_text("Fatal Error QA: OUT OF MEMORY."), ::testing::ExitedWithCode(12), "");
}

// A replaced handler sees the number, the file name and the composed
// message; it ends the process its own way (exit code 3 here) and the
// default message is not shown.
void log_and_end(int number, const char* file) {
  std::fprintf(stderr, "handled %d [%s] %s", number, file, vz_fatal_text());
  std::exit(3);
}
void just_return(int, const char*) {}
// Calls the fatal exit from within the handler. This must take the default end instead of entering
// the handler again without limit.
void fatal_again(int, const char*) { vz_exit_fatal(7010); }

TEST(MessagesDeathTest, FatalHandlerTakesOverTheEnd) {
  // The handler gets the bare file name, which is "" when there is none, while the composed text
  // shows "(no name)" in its place. A fatal exit by text alone passes the number 0.
  const struct {
    const char* what;
    void (*fatal)();
    VZ_FATAL_HANDLER handler;
    int exit_code;
    const char* stderr_pattern;
  } cases[] = {
      {"own handler, number and file", [] { vz_exit_fatal(8745, "f.db", 3); }, log_and_end, 3,
       "handled 8745 \\[f.db\\] .*8745 File f.db: cannot read page 3"},
      {"own handler, object without a name", [] { vz_exit_fatal(8745, "", 3); }, log_and_end, 3,
       "handled 8745 \\[\\] .*8745 File \\(no name\\): cannot read page 3"},
      {"own handler, number only", [] { vz_exit_fatal(8755); }, log_and_end, 3,
       "handled 8755 \\[\\] 8755 Page buffer is already open"},
      {"own handler, text", [] { vz_exit_fatal_text("out of room"); }, log_and_end, 3,
       "handled 0 \\[\\] out of room"},
      {"a handler that returns still ends with 12", [] { vz_exit_fatal(8755); }, just_return, 12,
       ""},
      {"a fatal end inside the handler takes the default", [] { vz_exit_fatal(8755); },
       fatal_again, 12, ""},
      {"null restores the default", [] { vz_exit_fatal(8755); }, nullptr, 12, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // log_and_end is set before the handler of the case, so the null case proves that null removes
    // a handler already in place.
    EXPECT_EXIT(
        {
          vzmess_set_file(VZ_ERROR_FILE_PATH);
          vz_set_fatal_handler(log_and_end);
          vz_set_fatal_handler(c.handler);
          c.fatal();
        },
        ::testing::ExitedWithCode(c.exit_code), c.stderr_pattern);
  }
}

TEST(FatalHandler, SettingOneReturnsThePreviousOne) {
  VZ_FATAL_HANDLER old = vz_set_fatal_handler(log_and_end);
  EXPECT_EQ(vz_set_fatal_handler(old), log_and_end);
  // Setting old a second time must return old, which proves that the line before really put it
  // back.
  EXPECT_EQ(vz_set_fatal_handler(old), old);
}

TEST(MessageFile, ProjectFileHasATextForEveryFoundationAndHeaderNumber) {
  ASSERT_TRUE(vzmess_set_file(VZ_ERROR_FILE_PATH));
  const int numbers[] = {1310, 1410, 3520, 3525, 7010, 7020, 7030, 7040, 7050, 7060, 7070,
                         7071, 7080, 7081, 7082, 7083, 7084, 7085, 7086, 7087, 9565, 9575};
  for (int n : numbers) {
    std::string line = vzmess_text(n);
    // rfind with start 0 tests for a prefix. As the lookup takes the first line containing the
    // digits, this fails if a number also occurs in an earlier line of the project file.
    EXPECT_EQ(line.rfind(std::to_string(n) + " ", 0), 0u) << n << " finds: " << line;
  }
  vzmess_set_file(nullptr);
}

}  // namespace
