// SPDX-License-Identifier: MIT
// The box file, read as gen2d reads it: one box per line, "x1 y1 x2 y2"
// (the object number is the box's position among the boxes, from 0) or
// "ind x1 y1 x2 y2" throughout; numbers separated by blanks or commas; '#'
// starts a comment; a UTF-8 byte-order mark before the first line is
// skipped; lines end at '\n' (a '\r' before it is a blank). A line longer
// than 65536 bytes stops the reading. Refused lines are counted, and the
// first 20 kept with their line number and reason, worded as gen2d words
// them. The bytes are read as bytes: a reason shows an unprintable byte of
// a word as '?', as gen2d does.

export const MAX_OBJECT_NUMBER = 9999999;
export const MAX_BOXES = 200000000;
export const MAX_LINE_BYTES = 65536;
export const MAX_KEPT_ERRORS = 20;

const COMMA = 44;
const HASH = 35;
const NL = 10;
const SHOWN_MAX = 40;

function isSpace(c) {
  return c === 32 || c === 9 || c === 13 || c === 11 || c === 12 || c === COMMA;
}

// A word as a reason shows it: printable ASCII as is, other bytes as '?',
// cut after 40 bytes.
function typed(bytes, start, end) {
  let s = '';
  for (let i = start; i < end && i < start + SHOWN_MAX; i++) {
    const c = bytes[i];
    s += c >= 0x20 && c <= 0x7e ? String.fromCharCode(c) : '?';
  }
  return end - start > SHOWN_MAX ? s + '...' : s;
}

// A decimal integer with an optional sign: its value, NaN when the word is
// not one, or +-Infinity when it does not fit 64 bits (a value past every
// range checked here either way).
function parseInt64(bytes, start, end) {
  let i = start;
  let negative = false;
  if (bytes[i] === 43 || bytes[i] === 45) {
    negative = bytes[i] === 45;
    i++;
  }
  if (i === end) return NaN;
  let v = 0;
  let digits = 0;
  for (; i < end; i++) {
    const d = bytes[i] - 48;
    if (d < 0 || d > 9) return NaN;
    if (v !== 0 || d !== 0) digits++;
    v = v * 10 + d;
  }
  // Past 18 significant digits the value may not fit int64; every such
  // value lies past the ranges below, so it is only told as too large.
  if (digits > 18) return negative ? -Infinity : Infinity;
  return negative ? -v : v;
}

const NAMES = ['x1', 'y1', 'x2', 'y2'];

/**
 * Reads a whole box file (its bytes). Returns the accepted boxes (ids an
 * Int32Array, boxes an Int16Array of x1 y1 x2 y2 rows, in file order), the
 * kept refusals [{line, reason}], the count of refused lines, whether
 * reading stopped at a long line, the lines read and the form (4 or 5, 0
 * when there was no box).
 */
export function parseBoxFile(bytes) {
  const n = bytes.length;
  let ids = new Int32Array(1024);
  let boxes = new Int16Array(4096);
  let lineOf = new Float64Array(1024);
  let count = 0;
  const errors = [];
  let refused = 0;
  let stopped = false;
  let line = 0;
  let form = 0;
  let formLine = 0;
  let seen = new Uint8Array(1024);
  const ws = new Int32Array(10); // start, end of the first 5 words
  const v = new Float64Array(5);

  const refuse = (reason) => {
    refused++;
    if (errors.length < MAX_KEPT_ERRORS) errors.push({ line, reason: reason() });
  };
  const grow = () => {
    const cap = ids.length * 2;
    const i2 = new Int32Array(cap);
    i2.set(ids);
    ids = i2;
    const b2 = new Int16Array(cap * 4);
    b2.set(boxes);
    boxes = b2;
    const l2 = new Float64Array(cap);
    l2.set(lineOf);
    lineOf = l2;
  };

  // One line [start, end): false when it was refused.
  const addLine = (start, end) => {
    line++;
    if (line === 1 && end - start >= 3 && bytes[start] === 0xef && bytes[start + 1] === 0xbb && bytes[start + 2] === 0xbf)
      start += 3;
    for (let i = start; i < end; i++)
      if (bytes[i] === HASH) {
        end = i;
        break;
      }
    let words = 0;
    let i = start;
    while (i < end) {
      while (i < end && isSpace(bytes[i])) i++;
      const s = i;
      while (i < end && !isSpace(bytes[i])) i++;
      if (i > s) {
        if (words < 5) {
          ws[2 * words] = s;
          ws[2 * words + 1] = i;
        }
        words++;
      }
    }
    if (words === 0) return true;
    if (words !== 4 && words !== 5) {
      refuse(() => `expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found ${words} ${words === 1 ? 'word' : 'words'}`);
      return false;
    }
    if (form !== 0 && words !== form) {
      refuse(() => `${words} numbers, but line ${formLine} has ${form}; a file uses one form throughout (x1 y1 x2 y2, or ind x1 y1 x2 y2 on every line)`);
      return false;
    }
    for (let w = 0; w < words; w++) {
      v[w] = parseInt64(bytes, ws[2 * w], ws[2 * w + 1]);
      if (Number.isNaN(v[w])) {
        refuse(() => `"${typed(bytes, ws[2 * w], ws[2 * w + 1])}" is not an integer`);
        return false;
      }
    }
    const first = words - 4;
    const ind = words === 5 ? v[0] : count;
    if (words === 5 && (ind < 0 || ind > MAX_OBJECT_NUMBER)) {
      refuse(() => `object number ${typed(bytes, ws[0], ws[1])} is outside 0..${MAX_OBJECT_NUMBER}`);
      return false;
    }
    for (let c = 0; c < 4; c++) {
      const x = v[first + c];
      if (x < -32768 || x > 32767) {
        const w = first + c;
        refuse(() => `${NAMES[c]} = ${typed(bytes, ws[2 * w], ws[2 * w + 1])} is outside -32768..32767`);
        return false;
      }
    }
    const x1 = v[first];
    const y1 = v[first + 1];
    const x2 = v[first + 2];
    const y2 = v[first + 3];
    // -0 prints as 0, as the integer it is.
    if (x1 > x2) {
      refuse(() => `x1 > x2 (${x1 + 0} > ${x2 + 0})`);
      return false;
    }
    if (y1 > y2) {
      refuse(() => `y1 > y2 (${y1 + 0} > ${y2 + 0})`);
      return false;
    }
    if (ind >= MAX_BOXES) {
      refuse(() => `more than ${MAX_BOXES} boxes`);
      return false;
    }
    if (words === 5) {
      if (ind >= seen.length) {
        let cap = seen.length;
        while (cap <= ind) cap *= 2;
        const s2 = new Uint8Array(cap);
        s2.set(seen);
        seen = s2;
      }
      if (seen[ind]) {
        refuse(() => {
          let firstLine = 0;
          for (let k = 0; k < count; k++)
            if (ids[k] === ind) {
              firstLine = lineOf[k];
              break;
            }
          return `object number ${ind} already given on line ${firstLine}`;
        });
        return false;
      }
      seen[ind] = 1;
    }
    if (form === 0) {
      form = words;
      formLine = line;
    }
    if (count === ids.length) grow();
    ids[count] = ind;
    boxes[4 * count] = x1;
    boxes[4 * count + 1] = y1;
    boxes[4 * count + 2] = x2;
    boxes[4 * count + 3] = y2;
    lineOf[count] = line;
    count++;
    return true;
  };

  let p = 0;
  while (p < n) {
    let nl = bytes.indexOf(NL, p);
    if (nl < 0) nl = n;
    if (nl - p > MAX_LINE_BYTES) {
      line++;
      stopped = true;
      refuse(() => `line longer than ${MAX_LINE_BYTES} bytes`);
      break;
    }
    addLine(p, nl);
    p = nl + 1;
  }
  return {
    ids: ids.slice(0, count),
    boxes: boxes.slice(0, 4 * count),
    count,
    errors,
    refused,
    stopped,
    lines: line,
    form,
  };
}

/** The report of a refused file, one string a line, as gen2d words it. */
export function refusalLines(result) {
  const out = result.errors.map((e) => `line ${e.line}: ${e.reason}`);
  if (result.refused > result.errors.length) out.push(`${result.refused - result.errors.length} more lines refused`);
  const stop = result.stopped ? `, reading stopped at line ${result.lines}` : '';
  out.push(`${result.refused} line${result.refused === 1 ? '' : 's'} refused${stop}; nothing was loaded`);
  return out;
}
