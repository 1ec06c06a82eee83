// SPDX-License-Identifier: MIT
// The viewer's box-file reader against gen2d's answers (boxfile-cases.mjs),
// and the shipped sample board.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { gunzipSync } from 'node:zlib';

import { parseBoxFile, refusalLines } from '../boxfile.js';
import { bytesOf, cases } from './boxfile-cases.mjs';

test('box files read as gen2d reads them', async (t) => {
  for (const c of cases)
    await t.test(c.name, () => {
      const r = parseBoxFile(bytesOf(c.text));
      assert.deepEqual(
        r.errors.map((e) => `line ${e.line}: ${e.reason}`),
        c.errors ?? [],
      );
      assert.equal(r.refused, c.refused ?? (c.errors ?? []).length);
      assert.equal(r.stopped, c.stopped !== undefined);
      if (c.stopped !== undefined) assert.equal(r.lines, c.stopped);
      if (c.boxes) {
        const rows = Array.from({ length: r.count }, (_, k) => [r.ids[k], ...r.boxes.subarray(4 * k, 4 * k + 4)]);
        assert.deepEqual(rows, c.boxes);
      }
    });
});

test('a refused file is reported line by line, with the count and where reading stopped', () => {
  const many = parseBoxFile(bytesOf('x\n'.repeat(23)));
  const lines = refusalLines(many);
  assert.equal(lines.length, 22);
  assert.equal(lines[20], '3 more lines refused');
  assert.equal(lines[21], '23 lines refused; nothing was loaded');
  const long = parseBoxFile(bytesOf(`0 0 1 1\n${'1'.repeat(70000)}\n`));
  assert.deepEqual(refusalLines(long), ['line 2: line longer than 65536 bytes', '1 line refused, reading stopped at line 2; nothing was loaded']);
});

// The sample is `gen2d demo --boxes` output; its first line says how many
// shapes the demo made.
test('the shipped sample reads whole: as many boxes as gen2d wrote, numbered by position', async () => {
  const bytes = gunzipSync(await readFile(new URL('../sample-board.txt.gz', import.meta.url)));
  const sample = parseBoxFile(bytes);
  assert.equal(sample.refused, 0);
  const head = /^# gen2d demo --seed 1: ([\d,]+) shapes/.exec(bytes.subarray(0, 200).toString());
  assert.ok(head, 'the sample does not start with gen2d demo\'s header');
  assert.equal(sample.count, Number(head[1].replaceAll(',', '')));
  assert.deepEqual(Array.from(sample.ids), Array.from({ length: sample.count }, (_, i) => i));
});
