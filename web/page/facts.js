// A file's header facts from its two ends. A crunched file keeps what
// inspect() reads in its first 8 bytes (the magic and the offset widths)
// and its last 4 (the decrunched size and the skip count), so 12 bytes are
// read whatever the file's size; the result is an image of those 12 bytes,
// which inspect() reads as it would the whole file.
const HEAD = 8;
const TAIL = 4;

export async function readEnds(file) {
  if (file.size <= HEAD + TAIL) return new Uint8Array(await file.arrayBuffer());
  const [head, tail] = await Promise.all([
    file.slice(0, HEAD).arrayBuffer(),
    file.slice(file.size - TAIL).arrayBuffer(),
  ]);
  const ends = new Uint8Array(HEAD + TAIL);
  ends.set(new Uint8Array(head), 0);
  ends.set(new Uint8Array(tail), HEAD);
  return ends;
}
