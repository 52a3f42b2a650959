// vormex: what the decrunching and the crunching functions share (the
// calling convention, the result codes, the names of the standard
// offset-width tables and the image's limits). vormex/decrunch.h and
// vormex/crunch.h include it; vormex/pp.h includes both.
//
// Every function takes only 4-byte arguments and, on 32-bit Windows, uses the
// Windows API calling convention (the callee pops its arguments). The module
// exports them under their decorated names only, e.g. `_ppDecrunchBuffer@16`.
#ifndef VORMEX_COMMON_H
#define VORMEX_COMMON_H

#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define VORMEX_API __stdcall
#else
#define VORMEX_API
#endif

// The shared library is built with hidden visibility on ELF systems; what is
// declared between these two marks is its interface and stays visible, with
// C linkage.
#if defined(__GNUC__) && !defined(_WIN32)
#define VORMEX_VISIBLE_BEGIN _Pragma("GCC visibility push(default)")
#define VORMEX_VISIBLE_END _Pragma("GCC visibility pop")
#else
#define VORMEX_VISIBLE_BEGIN
#define VORMEX_VISIBLE_END
#endif
#ifdef __cplusplus
#define VORMEX_DECLARATIONS_BEGIN VORMEX_VISIBLE_BEGIN extern "C" {
#define VORMEX_DECLARATIONS_END \
    }                           \
    VORMEX_VISIBLE_END
#else
#define VORMEX_DECLARATIONS_BEGIN VORMEX_VISIBLE_BEGIN
#define VORMEX_DECLARATIONS_END VORMEX_VISIBLE_END
#endif

// Results of ppLoadFile and ppDecrunchFile. 1004 and 1005 are never used.
enum {
    PPERR_OK = 0,
    PPERR_OPEN = 1001,   // the crunched file, or the destination, cannot be opened
    PPERR_READ = 1002,   // the crunched file cannot be read whole
    PPERR_NOMEM = 1003,  // a buffer cannot be allocated
    PPERR_NOTPP = 1006,  // the file does not begin with "PP20"
    PPERR_WRITE = 1007,  // the decrunched data cannot be written out whole
    PPERR_DATA = 1008,   // the crunched data is damaged or the file is too short
    // Results of ppCrunchBuffer.
    PPERR_TOOLARGE = 1009,  // the source is longer than PP_MAX_DECRUNCHED_SIZE
    PPERR_SMALLBUF = 1010,  // the image buffer is smaller than the image
    PPERR_ARGUMENT = 1011,  // an efficiency or a level outside its range
    PPERR_ABORTED = 1012,   // the progress callback asked to stop
    PPERR_INTERNAL = 1013,  // the image did not decrunch back to the source
};

// Offset-width tables of ppCrunchBuffer, from the fastest to decrunch to the
// smallest: fast 9 9 9 9, mediocre 9 10 10 10, good 9 10 11 11,
// very good 9 10 12 12, best 9 10 12 13.
enum {
    PP_EFFICIENCY_FAST = 0,
    PP_EFFICIENCY_MEDIOCRE = 1,
    PP_EFFICIENCY_GOOD = 2,
    PP_EFFICIENCY_VERY_GOOD = 3,
    PP_EFFICIENCY_BEST = 4,
    // Not a standard table: the table that gives the smallest image for the
    // source, chosen by ppCrunchBuffer (see ppCrunchBufferWidths).
    PP_EFFICIENCY_AUTO = 5,
};

// Smallest crunched image: magic, width table and trailer.
enum { PP_MIN_IMAGE_LENGTH = 12 };

// Largest decrunched size the trailer can hold.
#define PP_MAX_DECRUNCHED_SIZE 0xFFFFFFu

#endif
