// vormex crunching library: the `pp` functions that crunch. The 32-bit
// Windows module does not have these functions; the 64-bit module, the Linux
// module and the library do. The result codes, the offset-width tables'
// names and the calling convention are in vormex/common.h.
#ifndef VORMEX_CRUNCH_H
#define VORMEX_CRUNCH_H

#include "common.h"

// Widths of an explicit offset-width table, each one of them.
enum { PP_WIDTH_MIN = 1, PP_WIDTH_MAX = 16 };

// Crunching effort: 1 is the fastest parse, 9 the smallest image the table
// allows (an optimal parse).
enum { PP_LEVEL_MIN = 1, PP_LEVEL_MAX = 9 };

VORMEX_DECLARATIONS_BEGIN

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
// not the caller's two buffers, with any table the call may take (the one
// PP_EFFICIENCY_AUTO chooses too): levels 8 and 9 take 7.4 bytes per source
// byte and up to about 17 MiB more (the finder's tables and the queues
// sized for the widest table, 65535 bytes back, and for the source, the
// table search's, and the allowance for rounding large arrays to whole 2 MiB
// pages), and level 9 on more than one thread up to about 10 MiB for each
// further thread (207 MiB for 8 threads on the longest source); levels 1 to
// 7 take about 2.4 bytes per source byte and 19 MiB. ppCrunchMemoryWidths states
// the memory of one table, much less for the standard ones. 0 for a level
// outside 1 to 9 or a source longer than PP_MAX_DECRUNCHED_SIZE. Programs
// size their work by it: how many files to crunch side by side, or whether
// a memory limit allows a crunch at all.
uint32_t VORMEX_API ppCrunchMemory(uint32_t sourceLength, uint32_t level, uint32_t threads);

// The same for a crunch with the offset-width table `widths` (four widths
// of PP_WIDTH_MIN to PP_WIDTH_MAX, as ppCrunchBufferWidths takes them, a
// standard table's among them): levels 8 and 9 take 6 bytes per
// source byte when no width is above 13 (every standard table), else 7,
// beside the allowance for rounding large arrays, and a part sized by the
// table's windows and the source (for the standard tables under
// 1.2 MiB on one thread, 0.6 to 1.7 MiB more for each further one, which a
// source takes on from 256 KiB a thread). Null widths stand for any
// table, the chosen one too: ppCrunchMemory's figure. 0 for widths outside
// the range, a level outside 1 to 9 or a source longer than
// PP_MAX_DECRUNCHED_SIZE.
uint32_t VORMEX_API ppCrunchMemoryWidths(uint32_t sourceLength, const unsigned char* widths,
                                         uint32_t level, uint32_t threads);

// Crunches `sourceLength` bytes at `source` (null allowed when the length is
// 0) into a complete crunched image (magic, width table, stream, trailer) at
// `image`, which holds `imageCapacity` bytes (null allowed when that is 0),
// with the offset-width table `efficiency` (PP_EFFICIENCY_*; AUTO chooses
// one as ppCrunchBufferWidths does with null widths) and effort
// `level` (1 to 9). The image's length is a multiple of 4: the stream is
// padded at its front with bytes no decoder reaches, and the skip count is
// 0. Level 9 writes the fewest stream bits the table allows for the source
// (an exact optimal parse; the padding adds at most 3 bytes), and level 8
// the same image on one thread; levels 2 to 7 search the cheapest path over
// fewer candidate matches, level 1, the fastest, takes at each position the
// candidate of a few that saves the most bits.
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

VORMEX_DECLARATIONS_END

#endif
