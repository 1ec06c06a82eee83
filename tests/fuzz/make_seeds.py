# SPDX-License-Identifier: MIT
# Writes the seed corpus of the box-index fuzzer (tests/fuzz/corpus).
# Each operation is: kind, target, flags, x1, span, y1, span, object number,
# arg, and two more bytes for create (see Harness::run). Run from the
# repository root.
import os
def fix(v):
    v &= 255
    return 0x7D if v == 0x7E else v
def op(kind, target=0, flags=0, x1=0, sx=5, y1=0, sy=5, ind=0, arg=0, extra=b''):
    return bytes([kind, target, flags, fix(x1), sx, fix(y1), sy, ind, arg]) + extra
K = dict(create=0, dele=1, del2=2, legal=3, siq=4, es=5, clear=6, dup=7, info=8, ainfo=9, upd=10, updl=11, updp=12, rem=13, sort=14, find=15, findl=16, findp=17, findx=18, locate=19, debug=20)
def create(params_byte=1, groups=1):
    return op(K['create'], flags=(groups << 3), arg=params_byte, extra=bytes([0x21, 0x04]))
seeds = {}
s = create(0b00000101, 1)
for i in range(30):
    s += op(K['upd'], 0, 0, i * 3, 4, i * 2, 3, i % 20)
s += op(K['find'], 0, 0, 0, 30, 0, 30, 0, 1) + op(K['locate'], 0, 0, 100, 2, 100, 2, 0, 1)
seeds['build_merge_locate'] = s
s = create(1, 2) + create(2, 0)
for i in range(12):
    s += op(K['updl'], i % 2, 0, (i * 7) & 127, 9, (i * 5) & 127, 9, i)
s += op(K['sort'], 0, 0, arg=1) + op(K['dup'], 0) + op(K['upd'], 2, 0, 10, 3, 10, 3, 5) + op(K['find'], 2, 0, 0, 39, 0, 39, 0, 1) + op(K['find'], 0, 0, 0, 39, 0, 39)
s += op(K['clear'], 1) + op(K['info'], 0) + op(K['ainfo'], 2) + op(K['dele'], 2) + op(K['findp'], 2) + op(K['del2'], 0)
seeds['dup_clear_delete'] = s
s = create(1, 3)
for i in range(10):
    s += op(K['upd'], 0, 0x38 | (i % 4), i, 3, i, 3, i)
s += op(K['sort'], 0, 0x39) + op(K['find'], 0, 0x38, 0, 30, 0, 30) + op(K['dup'], 0, 0x3A) + op(K['clear'], 0, 0x38) + op(K['create'], 0, 0x38 | 8, arg=1, extra=b'\0\0')
seeds['allocation_failures'] = s
s = create(0, 0)
for t in range(4, 8):
    for k in range(3, 21):
        s += op(k, 224 + t - 4, 0, 0x80, 0xFF, 0x7F, 0xF3, 0xF9, 3)
s += op(K['upd'], 0, 0, 0x80, 0xFF, 0, 3, 0) + op(K['upd'], 0, 0, 0x7F, 0, 0x80, 0xF8, 0xFB) + op(K['rem'], 0, 0, ind=0xF5) + op(K['findx'], 0, 0, 0x7F, 0, 0x7F, 0) + op(K['siq'], 0, arg=0x90) + op(K['clear'], 0) + op(K['es'], 0, arg=2) + op(K['debug'], 0, arg=1) + op(K['upd'], 0, 0, 1, 1, 1, 1, 1)
seeds['bad_ids_and_extremes'] = s
s = create(0b0101, 1)
for i in range(60):
    s += op(K['upd'], 0, 0, (i * 37) & 255, (i * 11) % 50, (i * 53) & 255, (i * 7) % 50, i % 48)
    if i % 7 == 0: s += op(K['rem'], 0, 0, ind=(i * 3) % 48)
    if i % 5 == 0: s += op(K['locate'], 0, 0, (i * 13) & 255, 3, (i * 17) & 255, 3, 0, i & 1)
    if i % 11 == 0: s += op(K['dup'], 0) + op(K['dele'], 1)
seeds['many_merges'] = s
for n, b in seeds.items():
    open('tests/fuzz/corpus/' + n, 'wb').write(b)
