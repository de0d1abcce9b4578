// File names and the directory routines.
//
// FILE_NAME keeps a name as given, a default directory (the working
// directory of the moment the name was set, unless set otherwise) and a
// default extension, and completes them into a full name on request. The
// separator is '/'; a backslash in a name is read as a separator and turned
// into '/', so names written as "c:\data\x.dat" give the name "x.dat". There
// are no drive letters: a colon is an ordinary character, the drive part is
// always empty and every drive number stands for the one file tree.
//
// Path texts are handled up to VZ_PATH_MAX characters (260-byte buffers).
// A longer text is refused, never cut: split_path gives 0 and empty parts,
// and the getters of a FILE_NAME whose completed name would not fit give ""
// (so no other file is ever named by accident).
//
// The getters without a buffer, and the parts behind them, live in static
// buffers shared by all FILE_NAME objects: valid until the next getter call.
#ifndef VZFNAME_H
#define VZFNAME_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "vzstr.h"
#include "vztypes.h"

constexpr int VZ_PATH_MAX = 259;       // longest path text (buffers of 260)
constexpr int VZ_PART_MAX = 255;       // longest directory, name or extension
constexpr int VZ_DRIVE_MAX = 3;        // longest drive part (always empty here)
constexpr int VZ_CURRENT_DIR_SIZE = 256;  // buffer of current_dir / change_dir

// Flags of split_path.
enum {
  SP_WILDCARDS = 1,   // the text contains "*" or "?"
  SP_EXTENSION = 2,   // an extension was found
  SP_NAME = 4,        // always, for a present text
  SP_DIRECTORY = 8,   // a directory part was found
  SP_DRIVE = 16       // a drive part was found (never on this platform)
};

// Splits a path into drive (4 bytes), directory, name and extension (256
// bytes each); any buffer may be null. Backslashes count as '/'. The
// extension starts at the last dot of the last component unless that dot is
// its first character or follows '/' or '.'. Returns the SP_* flags; 0 for
// an absent text and for a text longer than VZ_PATH_MAX (or with a part
// longer than VZ_PART_MAX), which leave every buffer empty.
int split_path(const char* text, char* drive, char* dir, char* name, char* ext);

class FILE_NAME {
 public:
  FILE_NAME();
  virtual ~FILE_NAME();
  FILE_NAME(const FILE_NAME&) = delete;
  FILE_NAME& operator=(const FILE_NAME&) = delete;

  // Stores the trimmed text (which must be present) as the name and binds
  // the default directory to the working directory of this moment.
  void set_name(const char* text);
  // Default directory := the text trimmed, with '/' appended; absent, empty
  // or blank gives "./". Backslashes become '/'. (Inner blanks are kept:
  // they are legal in directory names here.)
  void set_default_dir(const char* text);
  // Default directory := the working directory ("./" if it cannot be read
  // or is longer than VZ_CURRENT_DIR_SIZE - 1).
  void default_dir_to_cwd();
  // Default extension := "." + text without blanks ("dat" and ".dat" both
  // give ".dat"); absent or empty gives none.
  void set_default_ext(const char* text);
  // Replaces what follows the extension's dot by text, or appends "." + text
  // when the name has no extension.
  void set_ext(const char* text);
  // Cuts the name at the dot of its extension.
  void remove_ext();

  // Completed parts. Without a buffer: the shared static result buffer;
  // with one: that buffer (VZ_PATH_MAX + 1 bytes), which is returned. ""
  // when the completed text would be longer than VZ_PATH_MAX.
  const char* drive();
  const char* drive_dir();
  const char* name_ext();
  const char* ext();
  const char* full_name();
  char* drive(char* buffer);
  char* drive_dir(char* buffer);
  char* name_ext(char* buffer);
  char* ext(char* buffer);
  char* full_name(char* buffer);

  // The fields as stored (never null).
  const char* name_text() const;
  const char* default_dir() const;
  const char* default_ext() const;

 protected:
  // Assigns the name text as it stands (no trimming, no new default
  // directory), as the directory lister does for each entry.
  void assign_name(const char* text);

 private:
  enum Part { kDrive, kDriveDir, kNameExt, kExt, kFull };
  char* get(Part part, char* buffer);
  bool complete();

  vzSTR name_;         // the name as given, trimmed
  vzSTR default_dir_;  // ends with '/' once set
  vzSTR default_ext_;  // with its leading dot, or empty
};

// The working directory, e.g. "/home/a/work", into a buffer of
// VZ_CURRENT_DIR_SIZE bytes. Every drive number (0 = current) names the one
// file tree. FALSE if it cannot be read or does not fit.
int current_dir(int drive, char* buffer);
// There is one file tree: any drive number is "selected" and TRUE.
int select_drive(int drive);
// An empty text is filled with current_dir (the caller gives
// VZ_CURRENT_DIR_SIZE bytes) and that result returned; otherwise the text,
// completed as a FILE_NAME, becomes the working directory: TRUE on success.
int change_dir(char* text);
// The name as the file system takes it: every backslash read as '/'
// (absent gives "").
std::string native_path(const char* text);
// TRUE if the file exists.
int file_exist(const char* name);
// The size in bytes, or -1 if the file cannot be opened for reading.
int64_t file_size(const char* name);
// Sets the length of an open file (longer: zero bytes added); 0 on success.
int set_file_length(FILE* handle, int64_t size);
// A name for a temporary file that does not exist yet, into a buffer of
// VZ_PATH_MAX + 1 bytes: the directory of TMP, else TEMP, else "." (an
// empty variable counts as unset); names
// from a process-wide counter that starts at 12345678. FALSE after 1999
// existing candidates in one call, or when the name would not fit.
int temp_file_name(char* buffer);

#endif
