// vzmalloc: reads a text log of memory allocations and releases, pairs them
// by address and reports every address whose allocations and releases do not
// balance. One signed counter per address lives in a B-tree on a temporary
// file, so the memory used stays the same however long the log is.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logcheck.h"
#include "switches.h"
#include "vzbtree.h"
#include "vzerr.h"
#include "vzfname.h"
#include "vzos.h"
#include "vzstr.h"
#include "vztypes.h"

namespace {

const char kVersion[] = "1.2";
const char kPlatform[] = "Linux";

const int kKeySize = VZMALLOC_KEY_SIZE;
const int kDataSize = VZMALLOC_DATA_SIZE;
const int kBufferKb = 100;        // page buffer of the temporary tree
const int kNameTries = 100;       // temporary names tried before giving up

// Names of the temporary tree and its lock file, set only while this
// process has made them (never a file of another process that happened to
// take the same name). They are removed at exit too, so that a fatal
// library error (exit code 12), which ends the program without unwinding,
// leaves nothing behind in the temporary directory.
char g_temp_name[VZ_PATH_MAX + 1];
char g_lock_name[VZ_PATH_MAX + 1];

void remove_leftovers() {
  if (g_lock_name[0] != '\0' && vzos::exists(g_lock_name)) vzos::remove(g_lock_name);
  if (g_temp_name[0] != '\0' && vzos::exists(g_temp_name)) vzos::remove(g_temp_name);
  g_lock_name[0] = '\0';
  g_temp_name[0] = '\0';
}

void print_help() {
  std::fputs("\n  VZMALLOC version ", stdout);
  std::fputs(kVersion, stdout);
  std::fputs(" for ", stdout);
  std::fputs(kPlatform, stdout);
  std::fputs(".", stdout);
  std::fputs("\n  Checks the allocation log for (un)matched malloc()/free() pairs.", stdout);
  std::fputs("\n", stdout);
  std::fputs("\n  SYNTAX: vzmalloc <filename> [-?]   ", stdout);
  std::fputs("\n    filename   The name of the allocation log. ", stdout);
  std::fputs("\n    -?         Displays this help screen.    ", stdout);
  std::fputs("\n", stdout);
  std::fputs("\n  EXAMPLE: vzmalloc malloc.log        ", stdout);
  std::fputs("\n", stdout);
  std::fputs("\n  Compiled: ", stdout);
  std::fputs(__DATE__, stdout);
  std::fputs(", ", stdout);
  std::fputs(__TIME__, stdout);
  std::fputs("\n\n", stdout);
}

// Ends the run after a problem with the temporary tree or the log: the
// message, the temporary files removed, exit code 1.
[[noreturn]] void fail(const char* text, const char* name) {
  std::printf("\n  %s%s\n\n", text, name);
  std::fflush(stdout);
  remove_leftovers();
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_common_switches(argc, argv, {"vzmalloc", kVersion, print_help, 1});
  if (answered >= 0) return answered;
  if (argc != 2 || std::strcmp(argv[1], "-?") == 0) {
    print_help();
    return 1;
  }
  const char* log_name = argv[1];

  std::printf("\n  VZMALLOC %s\n  Checking log: %s\n\n", kVersion, log_name);

  FILE* log = vzos::fopen(log_name, "r");
  if (log == nullptr) {
    std::printf("\n  Can't open file: %s\n", log_name);
    std::fflush(stdout);
    return 1;
  }
  // Lines are taken 99 characters at a time; a large stream buffer keeps
  // that from costing a system call per few lines.
  vzos::setvbuf(log, nullptr, _IOFBF, 1 << 16);

  BTREEa tree;
  tree.multiple_keys(0);
  tree.set_journal(0);  // a temporary file: nothing to keep after a crash
  std::atexit(remove_leftovers);
  // The tree is this program's own: made exclusively, never through a link
  // that another user placed at a temporary name (the next name is taken).
  tree.set_own_file(1);
  char temp[VZ_PATH_MAX + 1];
  bool made = false;
  for (int tries = 0; tries < kNameTries && !made; ++tries) {
    if (!temp_file_name(temp)) {
      vzos::fclose(log);
      fail("Can't find a free name for the temporary file. ", "");
    }
    made = tree.define(temp, kKeySize, kDataSize) != 0;
    int why = tree.error_nr();
    if (!made && why != vzerr::kPageCreate && why != vzerr::kBaseCreateLocked && why != vzerr::kPageNotFile) {
      vzos::fclose(log);
      fail("Can't create temporary file. ", temp);
    }
  }
  if (!made) {
    vzos::fclose(log);
    fail("Can't create temporary file. ", temp);
  }
  std::memcpy(g_temp_name, temp, sizeof temp);
  if (!tree.open(temp, kBufferKb)) {
    vzos::fclose(log);
    fail("Can't open temporary file. ", temp);
  }
  BASE::lock_file_name(temp, g_lock_name);
  // A program's allocations cluster (freed blocks are reused, fresh ones
  // come from the top of the heap), so leaves are worth more slots than
  // the tree's default gives them: about 40% fewer page transfers.
  tree.set_index_slots(static_cast<U16>(tree.max_slots() / 8));

  U32 lines = read_log(log, tree);
  bool read_failed = vzos::ferror(log) != 0;
  vzos::fclose(log);
  if (read_failed) {
    tree.close();
    fail("Can't read file: ", log_name);
  }

  if (report_unmatched(tree) == 0) {
    char lowest[kKeySize + 1] = {0};
    char highest[kKeySize + 1] = {0};
    tree.min_key(lowest);
    tree.max_key(highest);
    std::printf("\n  NO ERRORS encountered!! \n\n");
    std::printf("\n  Number of lines in log: %u", static_cast<unsigned>(lines));
    std::printf("\n  Number of addresses: %d", static_cast<int>(tree.numkeys()));
    std::printf("\n  Lowest address:  %s", lowest);
    std::printf("\n  Highest address: %s", highest);
  }

  tree.close();
  g_lock_name[0] = '\0';
  g_temp_name[0] = '\0';
  if (vzos::remove(temp) != 0) {
    std::printf("\n  Can't remove temporary file. %s", temp);
  }
  std::printf("\n\n");
  return 0;
}
