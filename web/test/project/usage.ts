// Every export used as its declarations say, under --strict: what the
// TypeScript test checks with both module resolutions.
import {
  CRUNCH_OPTIONS,
  EFFICIENCIES,
  LEVEL_MAX,
  LEVEL_MIN,
  MAX_DECRUNCHED_SIZE,
  PPERR,
  TABLES,
  crunch,
  crunchBound,
  crunchMemory,
  crunchSync,
  decrunch,
  decrunchSync,
  init,
  inspect,
  test,
  testSync,
  type CrunchOptions,
  type Facts,
  type PpError,
} from "vormex";

export async function use(bytes: Uint8Array, file: Blob): Promise<number> {
  await init();
  await init(new URL("./vormex.wasm", import.meta.url));
  await init({ wasm: new ArrayBuffer(8), worker: "blob:worker" });
  const options: CrunchOptions = { efficiency: EFFICIENCIES[0], level: LEVEL_MIN, signal: new AbortController().signal };
  const image: Uint8Array = await crunch(bytes, { ...options, onProgress: (done: number) => done < MAX_DECRUNCHED_SIZE });
  const sync: Uint8Array = crunchSync(bytes.buffer, { widths: [...TABLES[0].widths], level: LEVEL_MAX, transfer: false });
  const back: Uint8Array = await decrunch(image, { transfer: true });
  const again: Uint8Array = decrunchSync(sync);
  const facts: Facts = inspect(image);
  const fromFile: Facts = await inspect(file);
  const size = facts.crunched ? facts.decrunchedSize : facts.size;
  const verdict = (await test(file)) === PPERR.OK && testSync(again) !== PPERR.DATA;
  try {
    crunchSync(bytes, { level: 10 });
  } catch (error) {
    if ((error as PpError).code === PPERR.ARGUMENT) return CRUNCH_OPTIONS.length;
  }
  const memory: number = crunchMemory(bytes.length) + crunchMemory(bytes.length, LEVEL_MIN, 1) + crunchBound(bytes.length);
  return back.length + size + (fromFile.crunched ? fromFile.skip : 0) + Number(verdict) + memory;
}
