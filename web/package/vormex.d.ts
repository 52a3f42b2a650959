// The package's declarations, for its ES module and its CommonJS entry
// alike (the build copies this file to vormex.d.cts).

/** Bytes as the functions take them: not copied by the synchronous ones. */
export type Bytes = Uint8Array | ArrayBuffer | SharedArrayBuffer | ArrayBufferView;

/** The library's result codes, the `code` of every Error that vormex throws. */
export declare const PPERR: Readonly<{
  /** Success; what `test` answers for a sound image. */
  OK: 0;
  /** Not enough memory. */
  NOMEM: 1003;
  /** Not a crunched file: it does not begin with "PP20". */
  NOTPP: 1006;
  /** Damaged crunched data, or a file too short to be crunched. */
  DATA: 1008;
  /** A source over MAX_DECRUNCHED_SIZE bytes. */
  TOOLARGE: 1009;
  /** An image buffer too small (not met through this package). */
  SMALLBUF: 1010;
  /** An option outside its range, or one of another name. */
  ARGUMENT: 1011;
  /** A crunchSync stopped by onProgress returning false. */
  ABORTED: 1012;
  /** The image did not decrunch back to the source. */
  INTERNAL: 1013;
}>;

/** One of PPERR's values. */
export type PpErrorCode = (typeof PPERR)[keyof typeof PPERR];

/** An Error from the library, with its result code. */
export interface PpError extends Error {
  /** One of PPERR. */
  code: PpErrorCode;
}

/** The fastest level. */
export declare const LEVEL_MIN: 1;
/** The slowest level, the default: the smallest image the table allows. */
export declare const LEVEL_MAX: 9;
/** The largest source that the format holds: 16,777,215 bytes. */
export declare const MAX_DECRUNCHED_SIZE: 16777215;

/** A standard offset-width table. */
export interface Table {
  /** The name, as ppcrunch's -e takes it. */
  readonly name: string;
  /** The four offset widths, bytes 4 to 7 of a file crunched with it. */
  readonly widths: readonly number[];
}

/** The five standard tables in the order of their efficiency values. */
export declare const TABLES: readonly Table[];

/** Every name that the efficiency option takes, in the order of its values. */
export declare const EFFICIENCIES: readonly string[];

/** The names of CrunchOptions; any other is refused with PPERR.ARGUMENT. */
export declare const CRUNCH_OPTIONS: readonly string[];

/** Where the module comes from: see init. */
export type WasmSource =
  | string
  | URL
  | ArrayBuffer
  | ArrayBufferView
  | WebAssembly.Module
  | Response
  | PromiseLike<Response>;

/** init's source with the worker's place and the choice of build too. */
export interface InitOptions {
  /** The module; by default vormex.wasm beside the package's script. */
  wasm?: WasmSource;
  /** The URL of the package's worker.js, such as a blob: URL of its bytes. */
  worker?: string | URL;
  /**
   * true: the workers must crunch with vormex-threads, and init rejects
   * where it does not start; false: vormex.wasm alone. Left out, the
   * threaded build is loaded where threads can work (Node, or a page that
   * is cross-origin isolated) and vormex.wasm kept where it fails.
   */
  threads?: boolean;
}

/** What init loaded. */
export interface Loaded {
  /**
   * Whether the workers crunch with vormex-threads, where level 9 runs on
   * the threads that CrunchOptions.threads asks for; false: vormex.wasm
   * alone, one thread whatever is asked.
   */
  threads: boolean;
}

/**
 * Loads the module once: from `source`, or vormex.wasm beside the package's
 * script, and vormex-threads where threads can work. The async functions
 * call it themselves; the synchronous ones throw until it has finished.
 * The first call that succeeds counts.
 */
export declare function init(source?: WasmSource | InitOptions): Promise<Loaded>;

/** What inspect reports of a crunched image. */
export interface CrunchedFacts {
  crunched: true;
  /** The image's length in bytes. */
  size: number;
  /** The length that it decrunches to, from its trailer. */
  decrunchedSize: number;
  /** The four offset widths of its header. */
  widths: number[];
  /** The bits skipped at the stream's start, from its trailer. */
  skip: number;
  /** Whether the widths are one of TABLES. */
  standard: boolean;
  /** That table's name, or null. */
  table: string | null;
}

/** What inspect reports of bytes that do not begin with "PP20". */
export interface PlainFacts {
  crunched: false;
  /** The length in bytes. */
  size: number;
}

/** inspect's answer. */
export type Facts = CrunchedFacts | PlainFacts;

/**
 * What the header and the trailer say, without decoding. Bytes are read
 * on the calling thread (after init); a Blob or File gives a promise and
 * only its first 8 and last 4 bytes are read. Throws PPERR.DATA for a
 * "PP20" file shorter than 12 bytes.
 */
export declare function inspect(bytes: Bytes): Facts;
export declare function inspect(file: Blob): Promise<Facts>;
export declare function inspect(input: Bytes | Blob): Facts | Promise<Facts>;

/** The options of the functions that run in a worker. */
export interface WorkerOptions {
  /** Stops the call, which then rejects with the signal's reason. */
  signal?: AbortSignal;
  /** Hand the worker the bytes' buffer instead of a copy of the view. */
  transfer?: boolean;
}

/** The options of crunch and crunchSync, named in CRUNCH_OPTIONS. */
export interface CrunchOptions extends WorkerOptions {
  /** A table by name or value (EFFICIENCIES), or "auto"; "best" by default. */
  efficiency?: string | number;
  /** Any four offset widths of 1 to 16, in place of efficiency. */
  widths?: ArrayLike<number>;
  /** LEVEL_MIN to LEVEL_MAX (the default). */
  level?: number;
  /**
   * The threads of level 9 in crunch where init loaded vormex-threads: 1
   * (the default), or 0 for every core. The image is the same for every
   * count; crunchSync and the other levels run on one thread.
   */
  threads?: number;
  /** The source bytes done so far; in crunchSync, false stops the crunch. */
  onProgress?: (bytesDone: number) => boolean | void;
}

/** The image of `bytes`, crunched in a worker, as ppcrunch writes it. */
export declare function crunch(bytes: Bytes | Blob, options?: CrunchOptions): Promise<Uint8Array>;

/** crunch on the calling thread (after init). */
export declare function crunchSync(bytes: Bytes, options?: CrunchOptions): Uint8Array;

/** The decrunched bytes, decoded in a worker; damaged data rejects. */
export declare function decrunch(bytes: Bytes | Blob, options?: WorkerOptions): Promise<Uint8Array>;

/** decrunch on the calling thread (after init). */
export declare function decrunchSync(bytes: Bytes): Uint8Array;

/** The image's verdict, decoded in a worker: PPERR.OK, PPERR.NOTPP or PPERR.DATA. */
export declare function test(bytes: Bytes | Blob, options?: WorkerOptions): Promise<PpErrorCode>;

/** test on the calling thread (after init). */
export declare function testSync(bytes: Bytes): PpErrorCode;

/**
 * The largest image that a crunch of `size` bytes gives (ppCrunchBound):
 * 12 for an empty source. After init; throws PPERR.TOOLARGE for a size over
 * MAX_DECRUNCHED_SIZE, PPERR.ARGUMENT for one that is no whole number.
 */
export declare function crunchBound(size: number): number;

/**
 * The most working memory, in bytes, that a crunch of `size` bytes at
 * `level` (LEVEL_MAX by default) on `threads` threads (1, the default, as
 * crunch and crunchSync run) takes inside the module beside the source and
 * the image: the library's own figure (ppCrunchMemory) for the build that
 * runs the crunch, vormex-threads where init() loaded it (see Loaded).
 * After init; throws PPERR.TOOLARGE for a size over MAX_DECRUNCHED_SIZE,
 * PPERR.ARGUMENT for a level outside its range or a size or thread count
 * that is no whole number.
 */
export declare function crunchMemory(size: number, level?: number, threads?: number): number;
