// The text of one generated source file: collected in memory template by
// template with printf-style formats, then written to its file in one go.
#ifndef VZDBGEN_SOURCE_TEXT_H
#define VZDBGEN_SOURCE_TEXT_H

#include <string>

class SOURCE_TEXT {
 public:
  SOURCE_TEXT() = default;
  SOURCE_TEXT(const SOURCE_TEXT&) = delete;
  SOURCE_TEXT& operator=(const SOURCE_TEXT&) = delete;

  // Appends one template filled with its arguments.
  void put(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& text() const { return text_; }

 private:
  std::string text_;  // everything put so far
};

// Creates the file full_name (text mode) and writes text into it. When the
// file cannot be created: a line feed (the echo stands in its line), "Can't
// open file: " and the name, exit code 8; when it cannot be written
// completely: the same with "Can't write file: ".
void write_source(const char* full_name, const std::string& text);

#endif
