// Basic integer types and truth values shared by every part of the library
// and by generated database classes.
#ifndef VZTYPES_H
#define VZTYPES_H

#include <cstdint>

typedef uint16_t U16;
typedef uint32_t U32;
typedef int32_t S32;
typedef int16_t S16;
typedef uint8_t U8;

// Results, the same in every class:
// - a yes/no call (open, close, find, write_rec ...) answers int 1 (TRUE)
//   or 0 (FALSE); on 0 the object keeps the error number (error_nr());
// - a count or length answers the number, or -1 when it cannot be had;
// - a comparison answers <0, 0 or >0;
// - a call whose end a header lists as fatal does not return (vzmess.h).
// A few walking calls answer a signed step count (skip_dat) or -1/0/1
// inside the engine; their headers say so. bool is kept for the platform
// layer (vzos) and for helpers inside the library.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The larger and the smaller of two values (generated code uses them on
// record numbers).
template <class T> inline T pMax(T a, T b) { return a < b ? b : a; }
template <class T> inline T pMin(T a, T b) { return b < a ? b : a; }

#endif
