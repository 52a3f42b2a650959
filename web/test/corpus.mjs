// The tests' and the benchmark's data, made on the spot so that nothing
// large is committed, and needing nothing built: deterministic bytes that
// crunch like real files (words of a small vocabulary, runs, and stretches
// of noise) from a fixed seed.
export function corpus(length, seed = 1) {
  const out = new Uint8Array(length);
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
  const words = ["crunch", "the ", "PP20 ", "offset ", "width", "\n", "table ", "level ", "match ", "literal "];
  let i = 0;
  while (i < length) {
    const pick = next();
    if (pick < 0.7) {
      for (const c of words[Math.floor(next() * words.length)]) if (i < length) out[i++] = c.charCodeAt(0);
    } else if (pick < 0.8) {
      const byte = Math.floor(next() * 256);
      for (let n = 2 + Math.floor(next() * 40); n > 0 && i < length; --n) out[i++] = byte;
    } else {
      for (let n = 1 + Math.floor(next() * 24); n > 0 && i < length; --n) out[i++] = Math.floor(next() * 256);
    }
  }
  return out;
}
