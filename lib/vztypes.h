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
