// VZ_RESULT: the one result of the library's inner layers (journal, chunk
// heap, data pages, positioned transfers of the platform layer). It says
// what went wrong in the terms those layers share; each store turns it into
// its own error numbers in one place, and its public members keep their
// 1/0 results and error_nr(). The type is [[nodiscard]] and the library is
// compiled with -Werror=unused-result: a result that is dropped does not
// build (cast it to void where dropping it is the point, with a comment
// saying why).
//
// Installed because the machinery that public classes hold by value
// returns it; in vz_detail, so that it names nothing in a program's global
// namespace. Sources of the library say `using vz_detail::VZ_RESULT;`.
#ifndef VZRESULT_H
#define VZRESULT_H

namespace vz_detail {

enum class [[nodiscard]] VZ_RESULT {
  kOk,           // done
  kBadArgument,  // the call was refused before anything changed (range, state)
  kDamaged,      // what the file holds contradicts itself
  kFull,         // no room left (a size field, an address range, memory)
  kIoError,      // a read, write, seek or sync failed
  kEndOfFile,    // fewer bytes than asked for: the file ends first
  kBusy,         // another open holds what is needed (a lock)
  kForeign,      // what stands there belongs to another file
  kNotRegular,   // a symbolic link or no regular file where one of ours must be
  kMissing,      // nothing stands at the name
  kReadOnly,     // a change of what is open read-only (or not open): refused before anything changed
  kReported      // a layer below refused and has reported its own error number, which stands
};

}  // namespace vz_detail

#endif
