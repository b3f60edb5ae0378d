// Types of abic.js, the ES module of ABIC streams: libabic compiled to WebAssembly.

/** Bytes: a Uint8Array (a Node Buffer is one), an ArrayBuffer, or another one-byte view. */
export type Bytes = Uint8Array | Uint8ClampedArray | Int8Array | DataView | ArrayBuffer | SharedArrayBuffer;

/** An image's size: depth 1 (bilevel, the default) or 4 (16 levels). */
export interface Size {
  width: number;
  height: number;
  depth?: 1 | 4;
}

/** A size with the most pixels a decode may allocate (MAX_PIXELS unless given). */
export interface DecodeSize extends Size {
  maxPixels?: number;
}

/** decode's size: also every row of a stream that runs out (the missing bytes read as 0), to salvage them. */
export interface DecodeOptions extends DecodeSize {
  wholeImage?: boolean;
}

export interface EncodeSize extends Size {
  /** Bytes from one row to the next; rowBytes(width, depth) unless given. */
  stride?: number;
}

export type Verdict = 'exact' | 'exact-trailing' | 'not-this-image';
export type Reason = 'none' | 'ran-out' | 'more-lines' | 'differs';
/** How far trustedRows are the writer's: all rows, the first ones if the stream was only cut short, or none. */
export type Trust = 'none' | 'all' | 'if-cut';

export interface Verification {
  exact: boolean;
  verdict: Verdict;
  reason: Reason;
  encodedSize: number;
  trailing: number;
  lines: number;
  ranOutLine: number;
  /** The first rows proved as `trust` says: the height ('all'), those before the stream ran out ('if-cut'), or 0. */
  trustedRows: number;
  unread: number;
  /** The first stream byte no encoding of these pixels writes there: damage lies at or before it. */
  firstDifference: number;
  trust: Trust;
  /** The decoded (or given) packed rows. */
  pixels: Uint8Array;
}

export interface Candidate {
  width: number;
  height: number;
  depth: 1 | 4;
  /** 0..1, how much the pixels look like an image of this depth. */
  score: number;
  /** Bytes after the encoding (padding); 0 when the stream is exactly it. */
  trailing: number;
  /** A shape no page has (width 1 or 2, or one side more than 100 times the other): listed last. */
  degenerate: boolean;
  /** One of a 16-level W x H and a bilevel W x 4H reading that stay equally plausible. */
  ambiguous: boolean;
}

export interface ProbeOptions {
  minWidth?: number;
  maxWidth?: number;
  /** 0: both depths. */
  depth?: 0 | 1 | 4;
  first?: boolean;
  maxPixels?: number;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
}

export interface ProbeResult {
  candidates: Candidate[];
  blank: boolean;
  blankPixels: number;
  /** The best candidate is ambiguous, and so is the other reading, listed among the candidates. */
  ambiguous: boolean;
  /** checkBytes of the stream: below its length, no size is exact. */
  checkedBytes: number;
}

export interface ProbeWidthsOptions {
  depth?: 0 | 1 | 4;
  maxPixels?: number;
  /** Also the matches whose encoding padding follows. */
  padded?: boolean;
}

/** The version of libabic in the module. */
export const version: string;

/** A libabic failure: `code` is the negative ABIC_ERROR_* value, `codeName` its name. */
export class AbicError extends Error {
  constructor(code: number, message?: string);
  readonly name: 'AbicError';
  code: number;
  codeName: string;
}

export const ERROR_ARGUMENT: -1;
export const ERROR_TOO_LARGE: -2;
export const ERROR_TRUNCATED: -5;
export const ERROR_MISMATCH: -6;
export const ERROR_NO_MEMORY: -7;
/** The most pixels decode and verify take unless told otherwise. */
export const MAX_PIXELS: number;

export function rowBytes(width: number, depth?: 1 | 4): number;
export function encode(pixels: Bytes, size: EncodeSize): Uint8Array;
export function decode(stream: Bytes, size: DecodeOptions): Uint8Array;
export function verify(stream: Bytes, size: DecodeSize, pixels?: Bytes): Verification;
/** The offset of the first byte no encoder writes, or the stream's length. */
export function checkBytes(stream: Bytes): number;
export function probe(stream: Bytes, options?: ProbeOptions): Promise<ProbeResult>;
export function probeOrder(minWidth?: number, maxWidth?: number): Uint32Array;
export function probeWidths(stream: Bytes, widths: Iterable<number>, options?: ProbeWidthsOptions): Candidate[];
export function probeBlank(stream: Bytes, maxPixels?: number): { blank: boolean; pixels: number };
export function probeRank(stream: Bytes, candidates: Array<Size & { score?: number; trailing?: number }>): Candidate[];
