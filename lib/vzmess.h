// Messages: error numbers turned into lines of the message file, composed
// with their parameters and printed, and the fatal end of the library.
//
// The message file holds one message per line; the first line that contains
// the number's decimal digits anywhere wins. Which file is read: the name set
// with vzmess_set_file, else the environment variable VZ_ERROR_FILE when it
// is set and not empty, else "error.err" in the working directory when it
// exists, else the installed share/vzdb/error.err: the one of the prefix the
// running program lies in (<prefix>/bin), then the one of the prefix the
// library was configured for. The file is opened for every lookup; nothing
// is cached.
//
// The results point into static buffers that the next call overwrites.
// Single-threaded, like the whole library.
#ifndef VZMESS_H
#define VZMESS_H

#include "vztypes.h"

// Longest line kept from the message file (a longer line is cut there and
// its rest skipped, so a fragment is never taken for a line of its own).
constexpr int VZMESS_LINE_MAX = 199;
// Longest composed message: format plus all parameters.
constexpr int VZMESS_COMPOSED_MAX = 300;
// Longest message-file name that the override keeps.
constexpr int VZMESS_FILE_NAME_MAX = 259;

// Receives every text that would be printed, instead of standard output.
typedef void (*VZMESS_HOOK)(const char* text);

// Prints the text unchanged; returns it.
const char* vzmess_p(const char* text);
// Looks the number up and prints the line as it stands; returns the line.
const char* vzmess_p(int number);
// Looks the number up, fills its "%s" places with p1 to p3 and prints the
// result; returns it.
const char* vzmess_p(int number, const char* p1, const char* p2 = nullptr,
                     const char* p3 = nullptr);
// As above with p2 = the decimal text of value (file name and 0 or a page
// number, as the storage classes report); an absent or empty name shows as
// "(no name)".
const char* vzmess_p(int number, const char* p1, S32 value);

// The message-file line of the number (with its own line end), or "ERROR "
// and the number when there is no file or no such line.
const char* vzmess_text(int number);
// Fills the "%s" places of format with p1 to p5 in turn ("%%" gives "%",
// every other "%" stays as it is; a place without a present parameter
// becomes empty). "VZMESS: ERROR! Message too long." when the lengths add up
// to more than VZMESS_COMPOSED_MAX, "VZMESS: UNKNOWN ERROR." without format.
// The message file is outside input: no printf runs on it.
const char* vzmess_compose(const char* format, const char* p1 = nullptr,
                           const char* p2 = nullptr, const char* p3 = nullptr,
                           const char* p4 = nullptr, const char* p5 = nullptr);

// Print switch: on (TRUE) at start; off prints nothing.
void vzmess_print(int on);
int vzmess_print();
// Message hook: null at start (standard output, "\r%s\n").
void vzmess_set_hook(VZMESS_HOOK hook);
// Message-file override: null goes back to VZ_ERROR_FILE / "error.err".
// FALSE (override unchanged) for a name longer than VZMESS_FILE_NAME_MAX.
int vzmess_set_file(const char* name);
// The name that the next lookup opens.
const char* vzmess_file();

// Fatal ends. The library ends the process where it cannot go on (no
// memory, a page that cannot be read or written, a call its state forbids);
// every such end passes vz_exit_fatal, which composes the message and calls
// the fatal handler with the error number and the file (or table) name, ""
// when there is none. The default handler shows the message (vzmess_p, so
// the print switch and the hook apply) and ends the process with exit code
// 12. An application may set its own, e.g. to log the message and end the
// process its own way (flush its own files, abort for a core dump).
//
// Before the handler runs, the lock files of the files this process holds
// open for writing are removed (their journals stay and roll back at the
// next open), so that a fatal end leaves no stale lock behind.
//
// Contract of a handler: it must not return into the library, which is in
// no state to continue; if it returns, the library ends the process with
// exit code 12 itself. It may read vz_fatal_text() for the composed message.
// A fatal end inside the handler (it calls the library again) goes straight
// to the default handler.
typedef void (*VZ_FATAL_HANDLER)(int number, const char* file);

// Sets the handler; null restores the default. Returns the previous one.
VZ_FATAL_HANDLER vz_set_fatal_handler(VZ_FATAL_HANDLER handler);
// The composed message of the fatal end in progress ("" before the first).
const char* vz_fatal_text();

// Number 0: a fatal end without a message line (vz_exit_fatal_text).
[[noreturn]] void vz_exit_fatal(int number);                        // message: vzmess_text(number)
[[noreturn]] void vz_exit_fatal(int number, const char* p1, S32 value);  // as vzmess_p(number, p1, value)
[[noreturn]] void vz_exit_fatal_text(const char* text);             // message: text, number 0

#endif
