# SPDX-License-Identifier: MIT
"""The package gives exactly what the C functions give, order included: a
twin index driven through ctypes with the same calls answers every window
with the same list."""

import ctypes

import numpy as np

import videzurariv as vz
from boxes import random_boxes, random_windows


class SortIndList(ctypes.Structure):
    _fields_ = [("ind_array", ctypes.POINTER(ctypes.c_int32)),
                ("num_ind", ctypes.c_int32),
                ("alloc_ind", ctypes.c_int32)]


def libraries():
    # By their run-time names: the copies _core has already loaded, wherever
    # the package found them.
    lib = ctypes.CDLL("libVidEzuRariv.so.0")
    svc = ctypes.CDLL("libDudIzeVidor.so.0")
    i16, i32 = ctypes.c_int16, ctypes.c_int32
    lib.gen__2d_create.argtypes = [ctypes.c_void_p, i32, ctypes.c_void_p,
                                   ctypes.POINTER(ctypes.c_uint32)]
    lib.gen__2d_update.argtypes = [i32, i16, i16, i16, i16, i32]
    lib.gen__2d_remove.argtypes = [i32, i32]
    lib.gen__2d_delete.argtypes = [i32]
    for name in ("gen__2d_find", "gen__2d_locate"):
        getattr(lib, name).argtypes = [i32, i16, i16, i16, i16, i32,
                                       ctypes.POINTER(SortIndList)]
    svc.gen__sort_ind_list_free.argtypes = [ctypes.POINTER(SortIndList)]
    return lib, svc


def test_results_and_their_order_equal_the_c_functions(rng):
    lib, svc = libraries()
    boxes = random_boxes(rng, 3000)
    gone = rng.choice(3000, 300, replace=False)
    windows = random_windows(rng, 300, boxes)

    twin = ctypes.c_uint32()
    assert lib.gen__2d_create(None, 0, None, ctypes.byref(twin)) == 0
    twin = twin.value
    result = SortIndList()
    try:
        with vz.Index() as ix:
            def both(py_call, c_call):
                py_call()
                assert c_call() == 0

            both(lambda: ix.update_many(np.arange(2000), boxes[:2000]),
                 lambda: max(lib.gen__2d_update(twin, *map(int, b), i)
                             for i, b in enumerate(boxes[:2000])))
            both(lambda: ix.find((0, 0, 0, 0)),
                 lambda: lib.gen__2d_find(twin, 0, 0, 0, 0, 0, ctypes.byref(result)))
            # Batches of fewer than 256 rows go in row by row, as the twin's
            # (a larger one into a queried index is folded in once).
            both(lambda: [ix.update_many(np.arange(a, a + 250), boxes[a:a + 250])
                          for a in range(2000, 3000, 250)],
                 lambda: max(lib.gen__2d_update(twin, *map(int, boxes[i]), i)
                             for i in range(2000, 3000)))
            both(lambda: ix.remove_many(gone),
                 lambda: max(lib.gen__2d_remove(twin, int(i)) for i in gone))

            offsets, hits = ix.find_many(windows, exact=False)
            for k, w in enumerate(windows):
                for name, ours in (("gen__2d_find", ix.find(w, exact=False)),
                                   ("gen__2d_find", ix.find(w)),  # no stale entries here
                                   ("gen__2d_find", hits[offsets[k]:offsets[k + 1]]),
                                   ("gen__2d_locate", ix.locate(w, exact=False).hits)):
                    assert getattr(lib, name)(twin, *map(int, w), 0, ctypes.byref(result)) == 0
                    theirs = [result.ind_array[j] for j in range(result.num_ind)]
                    assert ours.tolist() == theirs, "%s %s" % (name, w)
    finally:
        lib.gen__2d_delete(twin)
        svc.gen__sort_ind_list_free(ctypes.byref(result))
