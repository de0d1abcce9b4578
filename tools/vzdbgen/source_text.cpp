// SOURCE_TEXT and writing a generated file.
#include "source_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vzos.h"

// Formats twice: the first pass only measures, the second fills a buffer of that size, so long
// text is not cut. Each pass needs its own va_list, as vsnprintf uses one up. The extra byte takes
// the closing zero, which is not appended.
void SOURCE_TEXT::put(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, again);
    text_.append(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

void write_source(const char* full_name, const std::string& text) {
  FILE* f = vzos::fopen(full_name, "w");
  if (!f) {
    std::printf("\nCan't open file: %s\n", full_name);
    std::exit(8);
  }
  bool ok = vzos::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts too.
  if (vzos::fclose(f) != 0) ok = false;
  if (!ok) {
    std::printf("\nCan't write file: %s\n", full_name);
    std::exit(8);
  }
}
