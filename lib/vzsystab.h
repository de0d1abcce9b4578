// The system tables shared by every storage class and the inspecting
// programs: magic number, library version and its text, build stamp of the
// library, compiler codes, type codes with their two printed names, and
// class identifiers with the type the inspector shows for them. This is the
// one place of these values; the class stamp, vzinfo and vzdir all read
// them from here.
#ifndef VZSYSTAB_H
#define VZSYSTAB_H

#include "vztypes.h"

// First four bytes of every database file.
constexpr U32 VZ_MAGIC = 0x2AD01C66u;
// Library version written by the class stamp (shown as 2.0.3).
constexpr U32 VZ_LIBRARY_VERSION = 20004u;
// Compiler code written by the class stamp.
constexpr S16 VZ_COMPILER_CODE = 6;
// Platform name of the help screens.
constexpr const char* VZ_PLATFORM_NAME = "Linux";

// Type codes (header offset 8), answered by each class's type_code().
enum : S16 {
  VZ_TYPE_UNKNOWN = 0,
  VZ_TYPE_VRAM = 1,
  VZ_TYPE_BTREE = 2,
  VZ_TYPE_VBASE = 3,
  VZ_TYPE_VBAXE = 4,
  VZ_TYPE_OLAY = 5,
  VZ_TYPE_DLAY = 6,
  VZ_TYPE_TBASE = 7,     // also BBASE
  VZ_TYPE_RBASE = 8,
  VZ_TYPE_AVLD = 9,      // also DLAYI
  VZ_TYPE_AVLR = 10,     // also OLAYI
  VZ_TYPE_PAGE = 11,     // also INFO
  VZ_TYPE_BTREEB = 12,
  VZ_TYPE_BTREEI = 13,
  VZ_TYPE_BTREEC = 14,
  VZ_TYPE_BTREEL = 15,
  VZ_TYPE_BTREEF = 16,
  VZ_TYPE_BTREED = 17,
  VZ_TYPE_BTREEA = 18,
  VZ_TYPE_VBASEI = 19,
  VZ_TYPE_VBASED = 20,
  VZ_TYPE_IBASE = 21,
  VZ_TYPE_BTREE_OTHER = 22  // listed by vzdir as "BTREE?"
};

// Class identifiers (header offset 4), written by each class's stamp.
constexpr U32 VZ_ID_VRAM = 0x9D8C5ACBu;   // also VBASEd
constexpr U32 VZ_ID_BTREE = 0xC80CF07Bu;  // BTREE and its key types
constexpr U32 VZ_ID_VBASE = 0x61873253u;
constexpr U32 VZ_ID_VBAXE = 0x53A45BA6u;  // files shown as VBAXE
constexpr U32 VZ_ID_OLAY = 0x43F418C2u;
constexpr U32 VZ_ID_DLAY = 0x41EFBC16u;
constexpr U32 VZ_ID_TBASE = 0xBB755E7Fu;  // also VBASEi
constexpr U32 VZ_ID_IBASE = 0x6850B7CBu;
constexpr U32 VZ_ID_PAGE = 0xCE6A6CEBu;   // also INFO
constexpr U32 VZ_ID_AVLD = 0x43B8BBE2u;

// Room for version_text.
constexpr int VZ_VERSION_TEXT_SIZE = 24;

// The inspector's name of a type code: 8 characters, blank-padded
// ("TBASE   "). Its table has the entries 0 to 20: codes of 20 and above
// show entry 20 ("IBASE   "), negative codes entry 0 ("UNKNOWN ").
const char* type_name_inspector(int code);
// The directory lister's name of a type code ("TBASE", "VBAXEi"), or null
// for the codes that it counts but does not list.
const char* type_name_lister(int code);
// The type that the inspector shows for a class identifier: 0 when the
// identifier is unknown or stands for no known type (PAGE, AVLd).
int class_id_type(U32 class_id);
// The inspector's name of a compiler code; "Unknown " for other codes.
const char* compiler_name(int code);
// The parts of a version number: v / 10000, (v % 10000) / 100 and the
// character 47 + v % 100 (20004 gives 2, 0, '3').
void version_parts(U32 version, int& major, int& minor, int& letter);
// "%d.%d.%c" of version_parts into buffer (VZ_VERSION_TEXT_SIZE bytes).
char* version_text(U32 version, char* buffer);
// Build date and time of this library: "Dec 15 2026", "04:58:00".
const char* library_build_date();
const char* library_build_time();

#endif
