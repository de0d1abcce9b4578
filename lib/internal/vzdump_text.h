// The words and the byte escapes of the dump text (vzdump.h), shared by the
// writer and the reader so the two cannot drift apart. A byte string is
// written between double quotes; printable ASCII stands for itself except
// '"' and '\', every other byte is '\' and two lowercase hex digits.
#ifndef VZDUMP_TEXT_H
#define VZDUMP_TEXT_H

#include <cstddef>
#include <string>

namespace dump_text {

constexpr const char* kFirstLine = "VZDUMP=1";  // format and its version
constexpr const char* kHeaderEnd = "HEADER=END";
constexpr const char* kDataEnd = "DATA=END";
constexpr const char* kDeleted = "D";           // a deleted record
constexpr const char* kPresent = "-";           // a present record (TBASE)
constexpr size_t kRunBytes = 64;                // bytes per line of a byte run

// Header field names.
constexpr const char* kClass = "class";
constexpr const char* kTypeCode = "type_code";
constexpr const char* kPageSize = "page_size";
constexpr const char* kDataPageSize = "data_page_size";
constexpr const char* kRecordSize = "record_size";
constexpr const char* kOverhead = "overhead";
constexpr const char* kMaxRecordSize = "max_record_size";
constexpr const char* kMaxChunkSize = "max_chunk_size";
constexpr const char* kBasketShift = "basket_shift";
constexpr const char* kSwitch = "switch";
constexpr const char* kRelocate = "relocate";
constexpr const char* kKeySize = "key_size";
constexpr const char* kDataSize = "data_size";
constexpr const char* kMultipleKeys = "multiple_keys";
constexpr const char* kNodeSize = "node_size";
constexpr const char* kUserData = "user_data";
constexpr const char* kDataUserData = "data_user_data";
constexpr const char* kRecords = "records";
constexpr const char* kKeys = "keys";
constexpr const char* kChunks = "chunks";
constexpr const char* kNodes = "nodes";
constexpr const char* kBytes = "bytes";

// Room that n bytes take as a quoted string at the most.
inline size_t quoted_room(size_t n) { return 3 * n + 2; }
// Writes n bytes as a quoted string at out (quoted_room(n) bytes of room);
// returns the end of what was written.
char* write_quoted(char* out, const unsigned char* bytes, size_t n);

// Reads a quoted string from text[*at] (the opening quote) on, up to end
// at most, appending its bytes to out and leaving *at behind the closing
// quote. False, with why set, for a missing quote or a bad escape.
bool read_quoted(const char* text, size_t end, size_t* at, std::string& out, const char** why);

}  // namespace dump_text

#endif
