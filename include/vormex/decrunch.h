// vormex decrunching library: the `pp` functions that decrunch.
//
// A crunched file is a PowerPacker "PP20" image: the magic "PP20", four
// offset widths, a bit stream read backwards, and a four-byte trailer holding
// the decrunched size (24 bits, big-endian) and the number of bits to skip at
// the end of the stream. These functions recognise such files, read their
// decrunched size and decrunch them into memory or into another file. The
// result codes and the calling convention are in vormex/common.h.
#ifndef VORMEX_DECRUNCH_H
#define VORMEX_DECRUNCH_H

#include "common.h"

VORMEX_DECLARATIONS_BEGIN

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

VORMEX_DECLARATIONS_END

#endif
