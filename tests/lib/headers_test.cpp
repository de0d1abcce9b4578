// The installed headers must not break a program that includes the common
// system headers first: a name of the library spelled like a macro of these
// headers (PAGE_SIZE of <sys/user.h>, for one) would be replaced before the
// compiler sees it. This file is the proof: the system headers, then every
// installed header through the umbrella header.
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/param.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <assert.h>
#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <glob.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <regex.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "vzdb.h"

#include <gtest/gtest.h>

namespace {

// Compiling is the test; running checks that the system's macro and the
// library's field of the same idea stay two things.
TEST(PublicHeaders, CompileAfterTheCommonSystemHeaders) {
#ifdef PAGE_SIZE
  EXPECT_GT(static_cast<long>(PAGE_SIZE), 0);
#endif
  EXPECT_EQ(base_fmt::kPageSize, 78);
}

}  // namespace
