// SPDX-License-Identifier: MIT
// Box files and what gen2d makes of them: the boxes it loads ([ind, x1, y1,
// x2, y2] in file order) or the refused lines it reports (line: reason).
// The viewer's reader must agree with every case.

const bom = '\u00ef\u00bb\u00bf'; // the UTF-8 byte-order mark, as bytes (latin1)

export const cases = [
  { name: 'both separators, comments, blank lines', text: '# a board\n0 0 10 10\n\n  20,0,30,10  # a comment\n\t-5\t-5\t-4\t-4\n', boxes: [[0, 0, 0, 10, 10], [1, 20, 0, 30, 10], [2, -5, -5, -4, -4]] },
  { name: 'a byte-order mark, CRLF ends, no end at the last line', text: `${bom}1,2,3,4\r\n5 6 7 8`, boxes: [[0, 1, 2, 3, 4], [1, 5, 6, 7, 8]] },
  { name: 'object numbers given', text: '7 0 0 1 1\n3 -32768 -32768 32767 32767\n9999999 0 0 0 0\n', boxes: [[7, 0, 0, 1, 1], [3, -32768, -32768, 32767, 32767], [9999999, 0, 0, 0, 0]] },
  { name: 'signs and leading zeros', text: '+1 -0 007 +08\n', boxes: [[0, 1, 0, 7, 8]] },
  { name: 'an empty file', text: '', boxes: [] },
  { name: 'only comments', text: '# nothing\n\n#\n', boxes: [] },
  { name: 'a byte-order mark on a later line is a word', text: `0 0 1 1\n${bom}0 0 1 1\n`, errors: ['line 2: "???0" is not an integer'] },
  { name: 'too few and too many words', text: '1 2 3\n1\n1 2 3 4 5 6\n', errors: ['line 1: expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found 3 words', 'line 2: expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found 1 word', 'line 3: expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found 6 words'] },
  { name: 'one form throughout', text: '0 0 1 1\n5 0 0 1 1\n0 0 2 2\n', errors: ['line 2: 5 numbers, but line 1 has 4; a file uses one form throughout (x1 y1 x2 y2, or ind x1 y1 x2 y2 on every line)'] },
  { name: 'the form is fixed by the first box, not a refused line', text: '5 0 0 9 x\n0 0 1 1\n1 0 0 1 1\n', errors: ['line 1: "x" is not an integer', 'line 3: 5 numbers, but line 2 has 4; a file uses one form throughout (x1 y1 x2 y2, or ind x1 y1 x2 y2 on every line)'] },
  { name: 'not integers', text: '1.5 0 1 1\n0 0 1 0x10\n- 0 1 1\n0 0 +- 1\n', errors: ['line 1: "1.5" is not an integer', 'line 2: "0x10" is not an integer', 'line 3: "-" is not an integer', 'line 4: "+-" is not an integer'] },
  { name: 'unprintable bytes and a long word', text: `0 0 1 \u00e9\n0 0 1 ${'9'.repeat(45)}z\n`, errors: ['line 1: "?" is not an integer', `line 2: "${'9'.repeat(40)}..." is not an integer`] },
  { name: 'coordinates off the plane', text: '-32769 0 0 0\n0 0 32768 0\n0 99999999999999999999999 0 0\n', errors: ['line 1: x1 = -32769 is outside -32768..32767', 'line 2: x2 = 32768 is outside -32768..32767', 'line 3: y1 = 99999999999999999999999 is outside -32768..32767'] },
  { name: 'object numbers out of range, before the coordinates', text: '-1 0 0 1 1\n10000000 0 0 1 1\n99999999999999999999 99999 0 1 1\n', errors: ['line 1: object number -1 is outside 0..9999999', 'line 2: object number 10000000 is outside 0..9999999', 'line 3: object number 99999999999999999999 is outside 0..9999999'] },
  { name: 'swapped corners, printed as numbers', text: '+5 0 3 1\n0 007 1 -2\n', errors: ['line 1: x1 > x2 (5 > 3)', 'line 2: y1 > y2 (7 > -2)'] },
  { name: 'an object number given twice', text: '4 0 0 1 1\n5 0 0 1 1\n4 2 2 3 3\n', errors: ['line 3: object number 4 already given on line 1'] },
  { name: 'a line of 65536 bytes is read, a longer one stops the reading', text: `0 0 1 1${' '.repeat(65536 - 7)}\n0 0 1 1 ${' '.repeat(65536 - 7)}\n0 0 1\n`, errors: ['line 2: line longer than 65536 bytes'], stopped: 2 },
  { name: 'twenty reasons kept, the rest counted', text: 'x\n'.repeat(23), errors: Array.from({ length: 20 }, (_, i) => `line ${i + 1}: expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found 1 word`), refused: 23 },
];

/** The bytes of a case's text, one byte a character. */
export function bytesOf(text) {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}
