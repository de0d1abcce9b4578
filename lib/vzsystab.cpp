// The system tables.
#include "vzsystab.h"

#include <cstdio>

namespace {

// Inspector names, entries 0 to 20.
const char* const kInspectorNames[21] = {
    "UNKNOWN ", "VRAM    ", "BTREE   ", "VBASE   ", "VBAXE   ", "OLAY    ", "DLAY    ",
    "TBASE   ", "RBASE   ", "AVLd    ", "AVLr    ", "PAGE    ", "BTREEb  ", "BTREEi  ",
    "BTREEc  ", "BTREEl  ", "BTREEf  ", "BTREEd  ", "BTREEa  ", "TBASE   ", "IBASE   "};

// Directory lister names, codes 0 to 22 (null: counted, not listed).
const char* const kListerNames[23] = {
    nullptr,  "VRAM",   nullptr,  "VBASE",  nullptr,  "OLAY",   "DLAY",   "TBASE",
    "RBASE",  nullptr,  nullptr,  "PAGE",   "BTREEb", "BTREEi", "BTREEc", "BTREEl",
    "BTREEf", "BTREEd", "BTREEa", "VBAXEi", "VBAXEd", "IBASE",  "BTREE?"};

struct ClassType {
  U32 id;
  int type;
};
// class_id_type scans these rows from the front; their order has no effect while the identifiers
// differ. The two rows with 0 give the same answer as an identifier that is absent.
const ClassType kClassTypes[] = {
    {VZ_ID_VRAM, 1},  {VZ_ID_BTREE, 2},  {VZ_ID_VBASE, 3}, {VZ_ID_VBAXE, 4},
    {VZ_ID_OLAY, 5},  {VZ_ID_DLAY, 6},   {VZ_ID_TBASE, 7}, {VZ_ID_IBASE, 21},
    {VZ_ID_PAGE, 0},  {VZ_ID_AVLD, 0},
};

// Compiler names, codes 1 to 8.
const char* const kCompilers[9] = {
    "Unknown ",
    "Borland C++ 3.1 ",
    "Borland C++ 4.02 ",
    "Microsoft C++ 8.0 ",
    "Microsoft C++ 9.0 (32 bits)",
    "GNU C++ 2.6 ",
    "Borland C++ 2.0 for OS/2",
    "WATCOM C++ 10.5 ",
    "Borland C++ 4.51 "};

}  // namespace

// Clamping keeps the index inside the 21 entries. It also brings VZ_TYPE_IBASE (21) to its name at
// entry 20, so a longer table needs the bound changed with it.
const char* type_name_inspector(int code) {
  if (code < 0) code = 0;
  if (code > 20) code = 20;
  return kInspectorNames[code];
}

// Codes out of range are not clamped here but give null, like the unlisted codes inside the table,
// so a caller must test the result before printing it.
const char* type_name_lister(int code) {
  return code >= 0 && code <= 22 ? kListerNames[code] : nullptr;
}

int class_id_type(U32 class_id) {
  for (const ClassType& c : kClassTypes)
    if (c.id == class_id) return c.type;
  return 0;
}

const char* compiler_name(int code) {
  return code >= 1 && code <= 8 ? kCompilers[code] : kCompilers[0];
}

// Remainders 1 to 10 give the digits '0' to '9': 20110 splits into 2, 1 and 57, which is '9'.
void version_parts(U32 version, int& major, int& minor, int& letter) {
  major = static_cast<int>(version / 10000);
  minor = static_cast<int>((version % 10000) / 100);
  letter = 47 + static_cast<int>(version % 100);
}

char* version_text(U32 version, char* buffer) {
  int major, minor, letter;
  version_parts(version, major, minor, letter);
  std::snprintf(buffer, VZ_VERSION_TEXT_SIZE, "%d.%d.%c", major, minor, letter);
  return buffer;
}

// The build stamp of the library is the compilation of this file.
const char* library_build_date() { return __DATE__; }
const char* library_build_time() { return __TIME__; }
