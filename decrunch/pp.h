// vormex decrunching library: the `pp` functions.
//
// A crunched file is a PowerPacker "PP20" image: the magic "PP20", four
// offset widths, a bit stream read backwards, and a four-byte trailer holding
// the decrunched size (24 bits, big-endian) and the number of bits to skip at
// the end of the stream. These functions recognise such files, read their
// decrunched size and decrunch them into memory or into another file.
//
// Every function takes only 4-byte arguments and, on 32-bit Windows, uses the
// Windows API calling convention (the callee pops its arguments). The module
// exports them under their decorated names only, e.g. `_ppDecrunchBuffer@16`.
#ifndef VORMEX_DECRUNCH_PP_H
#define VORMEX_DECRUNCH_PP_H

#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define VORMEX_API __stdcall
#else
#define VORMEX_API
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

// Widths of an explicit offset-width table, each one of them.
enum { PP_WIDTH_MIN = 1, PP_WIDTH_MAX = 16 };

// Crunching effort: 1 is the fastest parse, 9 the smallest image the table
// allows (an optimal parse).
enum { PP_LEVEL_MIN = 1, PP_LEVEL_MAX = 9 };

// Smallest crunched image: magic, width table and trailer.
enum { PP_MIN_IMAGE_LENGTH = 12 };

// Largest decrunched size the trailer can hold.
#define PP_MAX_DECRUNCHED_SIZE 0xFFFFFFu

// The shared library is built with hidden visibility on ELF systems; what is
// declared here is its interface and stays visible.
#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Decrunches `image` (the whole crunched file, `imageLength` bytes) into
// `destination`, which must hold `decrunchedSize` bytes; the bytes are stored
// from index decrunchedSize - 1 down to 0. The magic and the trailer's size
// field are not looked at: the caller passes the size. Whatever the image
// holds, nothing outside the image is read and nothing outside the
// destination is written; for a damaged image the destination may be left
// partly filled. No result: ppLoadFile and ppDecrunchFile report damage.
void VORMEX_API ppDecrunchBuffer(const unsigned char* image, unsigned char* destination,
                                 uint32_t imageLength, uint32_t decrunchedSize);

// 1 if `path` can be opened for reading and begins with "PP20", else 0.
// A null path gives 0.
int VORMEX_API ppIsPPFile(const char* path);

// Stores the decrunched size of the in-memory image through `size` and
// returns 1 if the image begins with "PP20"; otherwise returns 0 and stores
// nothing. Reads bytes 0 to 3 and imageLength - 4 to imageLength - 2 only;
// an imageLength below 4 gives 0 without reading anything.
int VORMEX_API ppGetUSize(const unsigned char* image, uint32_t imageLength, uint32_t* size);

// Stores the decrunched size read from the file's trailer through `size` and
// returns 1 if the file can be opened, begins with "PP20" and its size bytes
// can be read; otherwise returns 0 and stores nothing.
int VORMEX_API ppGetUSizeFromFile(const char* path, uint32_t* size);

// Loads and decrunches a crunched file into a new buffer. On success returns
// 0 and stores the buffer and its size through `buffer` and `size`; the
// caller releases the buffer with ppFreeBuffer. On failure returns
// PPERR_OPEN, PPERR_NOTPP, PPERR_NOMEM, PPERR_READ or PPERR_DATA, holds
// nothing and stores nothing.
int VORMEX_API ppLoadFile(const char* path, unsigned char** buffer, uint32_t* size);

// Decrunches the file at `source` into the file at `destination`. The
// decrunched bytes go to a new file beside the destination, readable by its
// owner alone while it is written, which replaces it by a rename only once
// it is whole: a destination already there keeps its bytes until then, and
// its permission bits, owner and group and access ACL pass to the new file
// before the rename (a new destination gets the permission bits of a file
// that fopen creates); on any failure nothing is replaced and no temporary
// file is left. A destination that is a character device or a FIFO is
// written in place, and so is one reached through a symbolic link that
// does not lead to a regular file by paths alone: a link to a device, a
// FIFO, a socket or a folder, a link that leads nowhere, or one through
// /proc such as /dev/stdout (whatever standard output is, a file included,
// which is truncated and written as cp writes it); such a link is never
// replaced, and the write is not whole-or-nothing. A symbolic link to a
// regular file is itself replaced by the new file, its target untouched.
// Returns 0, a ppLoadFile failure (the destination untouched), PPERR_OPEN
// when no file can be created beside the destination (its folder is
// missing or cannot be written), or PPERR_WRITE when the file cannot be
// written whole or put in the destination's place. The source is read whole
// and closed first, so both may name the same file; a failure then leaves
// the crunched file as it was.
int VORMEX_API ppDecrunchFile(const char* source, const char* destination);

// Releases a buffer that ppLoadFile handed out; null does nothing. The second
// argument is not read.
void VORMEX_API ppFreeBuffer(unsigned char* buffer, uint32_t unused);

// Crunching. The 32-bit Windows module does not have these functions; the
// 64-bit module, the Linux module and the library do.

// Called by ppCrunchBuffer with the number of source bytes done so far, at
// least once for every 1 MiB of source (the counts rise, never more than
// 1 MiB apart) and once at the end with the whole length, after the image
// has been checked; returning 0 stops the work (PPERR_ABORTED, also at the
// last call), anything else goes on.
typedef int(VORMEX_API* PPCrunchProgress)(void* context, uint32_t bytesDone);

// The largest image that ppCrunchBuffer can write for a source of
// `sourceLength` bytes, or 0 when the source is longer than
// PP_MAX_DECRUNCHED_SIZE. An image buffer of this size never gives
// PPERR_SMALLBUF. It is the image of one literal run of the whole source:
// 12 for an empty source, else 12 + ceil(bits / 8) rounded up to a multiple
// of 4, where bits = 1 + 8n + 2 * ceil(n / 3); no parse writes more.
uint32_t VORMEX_API ppCrunchBound(uint32_t sourceLength);

// The most working memory, in bytes, that ppCrunchBuffer (or
// ppCrunchBufferThreads with `threads`; 0 counts as every processor) takes
// from the heap for a source of `sourceLength` bytes at `level`, whatever
// the source holds: the reversed copy of the source and the parse's arrays,
// not the caller's two buffers. Levels 8 and 9 take 7 bytes per source byte
// and a fixed part of about 32 MiB (the finder's tables and the queues sized
// for the widest table a crunch may take, 65535 bytes back, and the
// allowance for rounding large arrays to whole 2 MiB pages), and level 9 on
// more than one thread a fixed part of about 60 MiB per thread (460 MiB for
// 8 threads); levels 1 to 7 take about 2.1 bytes per source byte and 15 MiB.
// The figure holds for every table, the chosen one too. 0 for a level outside 1
// to 9 or a source longer than
// PP_MAX_DECRUNCHED_SIZE. Programs size their work by it: how many files to
// crunch side by side, or whether a memory limit allows a crunch at all.
uint32_t VORMEX_API ppCrunchMemory(uint32_t sourceLength, uint32_t level, uint32_t threads);

// Crunches `sourceLength` bytes at `source` (null allowed when the length is
// 0) into a complete crunched image (magic, width table, stream, trailer) at
// `image`, which holds `imageCapacity` bytes (null allowed when that is 0),
// with the offset-width table `efficiency` (PP_EFFICIENCY_*; AUTO chooses
// one as ppCrunchBufferWidths does with null widths) and effort
// `level` (1 to 9). The image's length is a multiple of 4: the stream is
// padded at its front with bytes no decoder reaches, and the skip count is
// 0. Level 9 writes the fewest stream bits the table allows for the source
// (an exact optimal parse; the padding adds at most 3 bytes); levels 2 to 8
// run the same parse over fewer candidate matches, level 1, the fastest, a
// quick one over a few candidates per position.
// On success returns 0 and stores the image's length through `imageLength`;
// the image has been decrunched and compared with the source. Otherwise
// returns PPERR_ARGUMENT (efficiency or level out of range, `imageLength`
// null, a null buffer with a nonzero length), PPERR_TOOLARGE (checked
// before the source is read), PPERR_SMALLBUF, PPERR_NOMEM, PPERR_ABORTED or
// PPERR_INTERNAL (the image did not decrunch back) and stores nothing
// through `imageLength`; the image buffer may then hold anything.
// Nothing outside the two buffers is read or written. `progress` may be
// null. Working memory comes from the heap and is released before the call
// returns; ppCrunchMemory states how much at most.
// No state outlives a call; calls on different buffers may run at the same
// time.
int VORMEX_API ppCrunchBuffer(const unsigned char* source, uint32_t sourceLength,
                              unsigned char* image, uint32_t imageCapacity, uint32_t* imageLength,
                              uint32_t efficiency, uint32_t level, PPCrunchProgress progress,
                              void* context);

// ppCrunchBuffer on up to `threads` threads (0: every processor), with the
// same results, the same contract and, for every thread count, byte for
// byte the same image. Level 9 cuts the source into one segment per thread;
// each thread parses its segment from one widest window of the table (8 KiB
// for the standard tables) before it, and a
// check at each boundary parses a segment again on the calling thread where
// that start had not yet met the true path (long runs and periods longer
// than the window across a boundary). The other levels use one thread. The
// progress callback is called on the calling thread only.
int VORMEX_API ppCrunchBufferThreads(const unsigned char* source, uint32_t sourceLength,
                                     unsigned char* image, uint32_t imageCapacity,
                                     uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                                     uint32_t threads, PPCrunchProgress progress, void* context);

// ppCrunchBuffer with any offset-width table: `widths` points to the four
// widths of bytes 4 to 7, each PP_WIDTH_MIN to PP_WIDTH_MAX (else
// PPERR_ARGUMENT), in any order (a table need not rise). Files in the wild
// use the five standard tables, and a decoder built for those alone may not
// read another; every decoder that takes the widths from the file does. The
// finders store offsets in 16 bits with one value as the mark of no match,
// so a width-16 class reaches 65535 bytes back, not 65536.
// Null `widths` chooses the table: a search over the widths on a sample of
// the source (the whole of a small one) at quick levels, narrowed at
// `level`, then the crunch with the table found. Its image is never larger
// than that of the standard table the search ranks first at the same level:
// the two are compared and the smaller is kept. At level 9 the image is an
// exact optimal parse of its table. The parses run one after another, so
// ppCrunchMemory(sourceLength, level, 1) still bounds the memory; the time is
// a few crunches of the source. While the table is chosen the progress
// callback is called with 0 (and may stop the work); the counts then rise
// over the crunch of the source as for ppCrunchBuffer.
// The bound, the results and the rest of the contract are ppCrunchBuffer's.
int VORMEX_API ppCrunchBufferWidths(const unsigned char* source, uint32_t sourceLength,
                                    unsigned char* image, uint32_t imageCapacity,
                                    uint32_t* imageLength, const unsigned char* widths,
                                    uint32_t level, PPCrunchProgress progress, void* context);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility pop
#endif

#endif
