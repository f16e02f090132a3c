// Type declarations of the vorndif package (vorndif.js).

/** A cell as read or written: a number (NaN is an error value), a string, or null for none. */
export type Cell = number | string | null;

/** Bytes as the functions take them. */
export type Bytes = Uint8Array | ArrayBufferLike | ArrayBufferView;

/** What a conversion gives: the bytes written, and vornhost's lines about what it did. */
export interface Converted {
  bytes: Uint8Array;
  /** One line each: what was read otherwise than it stands, or could not be carried. */
  report: string[];
}

/** An error of a conversion: its message is vornhost's, naming the file. */
export interface ConversionError extends Error {
  report: string[];
}

export interface ReadDifOptions {
  /** The file's name, as the messages show it. */
  name?: string;
  /** The text's character set (iconv's names: "utf-8", "cp1252", "cp850", "utf-16", ...); by default found out as vornhost does. */
  encoding?: string;
  /** Name the cells in the report's lines, and add what only a second, counting reading sees. */
  verbose?: boolean;
}

export interface Sheet {
  title: string;
  /** From the first row to the last that holds a cell, each as wide as the widest. NA is "#N/A". */
  rows: Cell[][];
  report: string[];
}

export interface ToDifOptions {
  /** The module writes every title as Sheet1; another one is reported as not carried. */
  title?: string;
  /** The set of the DIF text written; Windows-1252 by default. */
  encoding?: string;
  verbose?: boolean;
}

export interface ConvertOptions {
  /** The input's name, whose extension vornhost reads (.tsv: tab-separated) and its messages show. */
  name?: string;
  /** The input's character set; by default found out as vornhost does (Lotus labels: LICS). */
  encoding?: string;
  /** The output's character set: UTF-8 for CSV, Windows-1252 for DIF by default. */
  outputEncoding?: string;
  verbose?: boolean;
}

export interface CsvOptions extends ConvertOptions {
  /** ',' ';' '\t' (or "tab") or '|'; reading, guessed when not given. */
  separator?: ',' | ';' | '\t' | 'tab' | '|';
  /** The decimal mark of numbers; ',' by default with ';'. */
  decimal?: '.' | ',';
}

export interface DifToCsvOptions extends CsvOptions {
  /** A UTF-8 byte-order mark first. */
  bom?: boolean;
}

export interface CsvToDifOptions extends CsvOptions {
  /** A thousands separator to read between groups of three digits; never guessed. */
  thousands?: '.' | ',';
}

export function readDif(bytes: Bytes, options?: ReadDifOptions): Promise<Sheet>;
export function toDif(rows: ReadonlyArray<ReadonlyArray<unknown>>, options?: ToDifOptions): Promise<Converted>;
export function difToCsv(bytes: Bytes, options?: DifToCsvOptions): Promise<Converted>;
export function csvToDif(bytes: Bytes, options?: CsvToDifOptions): Promise<Converted>;
export function lotusToDif(bytes: Bytes, options?: ConvertOptions): Promise<Converted>;
export function sheetStreamToDif(bytes: Bytes, options?: Omit<ConvertOptions, 'encoding'>): Promise<Converted>;
