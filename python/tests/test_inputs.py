# SPDX-License-Identifier: MIT
"""Bad inputs give clear errors and change nothing; library statuses become
videzurariv.Error subclasses carrying the condition the library reported."""

import ctypes
import logging
import re

import numpy as np
import pytest

import videzurariv as vz

FULL = (-32768, -32768, 32767, 32767)


@pytest.fixture
def ix():
    """An index holding objects 0..9, all at (0, 0, 5, 5), built."""
    with vz.Index() as index:
        index.update_many(np.arange(10), np.tile([0, 0, 5, 5], (10, 1)))
        index.build()
        yield index


def assert_unchanged(index):
    assert index.find(FULL, sort=True).tolist() == list(range(10))
    assert index.info().pending == 0


good_boxes = np.tile([1, 1, 2, 2], (4, 1))

BATCH_CASES = [
    # (inds, boxes, exception, words the message must contain)
    (np.arange(4.0), good_boxes, TypeError, ["inds", "float64"]),
    (np.arange(4), good_boxes.astype(float), TypeError, ["boxes", "float64"]),
    (np.arange(4) > 1, good_boxes, TypeError, ["inds", "bool"]),
    (np.array(["a", "b", "c", "d"]), good_boxes, TypeError, ["inds"]),
    (np.arange(4).reshape(4, 1), good_boxes, ValueError, ["inds", "shape"]),
    (np.arange(4), good_boxes[:, :3], ValueError, ["boxes", "(n, 4)"]),
    (np.arange(4), good_boxes.ravel(), ValueError, ["boxes", "shape"]),
    (np.arange(3), good_boxes, ValueError, ["3 rows", "4"]),
    (np.arange(2), [[1, 1, 2, 2], [1, 1, 2]], ValueError, ["boxes must have shape (n, 4)"]),
    (np.array([11, 12, 13, -1]), good_boxes, ValueError, ["inds row 3", "-1"]),
    (np.array([11, 2**31, 13, 14]), good_boxes, ValueError, ["inds row 1", "2147483648"]),
    (np.array([11, 12, 2**64 - 1, 14], np.uint64), good_boxes, ValueError, ["inds row 2"]),
    (np.arange(11, 15), [[1, 1, 2, 2], [1, 1, 2, 2], [1, 1, 32768, 2], [1, 1, 2, 2]],
     ValueError, ["boxes row 2", "x2 (32768)", "-32768..32767"]),
    (np.arange(11, 15), [[1, 1, 2, 2], [-32769, 1, 2, 2], [1, 1, 2, 2], [1, 1, 2, 2]],
     ValueError, ["boxes row 1", "x1 (-32769)"]),
    (np.arange(11, 15), [[1, 1, 2, 2], [3, 1, 2, 2], [1, 1, 2, 2], [1, 1, 2, 2]],
     ValueError, ["boxes row 1", "x1 (3) > x2 (2)"]),
    (np.arange(11, 15), [[1, 1, 2, 2], [1, 1, 2, 2], [1, 1, 2, 2], [1, 5, 2, 4]],
     ValueError, ["boxes row 3", "y1 (5) > y2 (4)"]),
    (np.arange(11, 15), np.full((4, 4), 2**63, np.uint64), ValueError, ["boxes row 0"]),
    (np.array([11, 2**63, 13, 14], np.uint64), good_boxes, ValueError,
     ["inds row 1", "9223372036854775808"]),
    (np.arange(11, 15), [[1, 1, 2, 2], [1, 1, 2, 2], [1, 1, 2, 2], [2**63, 1, 2, 2]],
     ValueError, ["boxes row 3", "x1 (9223372036854775808)"]),
]


@pytest.mark.parametrize("inds,boxes,exc,words", BATCH_CASES)
def test_update_many_refuses_bad_input_and_stores_nothing(ix, inds, boxes, exc, words):
    with pytest.raises(exc) as info:
        ix.update_many(inds, boxes)
    for w in words:
        assert w in str(info.value)
    assert "-9223372036854775808" not in str(info.value)
    assert_in_the_family(info.value, exc)
    assert info.value.argument in ("inds", "boxes")
    assert_unchanged(ix)


def assert_in_the_family(e, exc):
    """Bad input raises vz.Error: BadArgumentError for values (also a
    ValueError), ArgumentTypeError for types (also a TypeError)."""
    assert isinstance(e, vz.Error)
    assert isinstance(e, vz.BadArgumentError if exc is ValueError else vz.ArgumentTypeError)
    assert e.status is None and e.argument, "the argument is named"


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32,
                                   np.uint32, np.int64, np.uint64])
def test_update_many_takes_every_integer_dtype(dtype):
    boxes = np.array([[1, 2, 3, 4], [5, 6, 7, 8]], dtype)
    with vz.Index() as ix:
        ix.update_many(np.array([3, 1], dtype), boxes)
        # a view with strides and the other byte order
        ix.update_many(np.array([9, 0, 8], ">i4")[::2],
                       np.array([[0, 0, 1, 1], [7, 7, 7, 7], [2, 2, 2, 2]], ">i4")[::2])
        assert ix.find((0, 0, 8, 8), sort=True).tolist() == [1, 3, 8, 9]
        assert ix.pick(7, 7).tolist() == [1]


SINGLE_CASES = [
    # (call, exception, words)
    (lambda ix: ix.update(-1, (0, 0, 1, 1)), ValueError, ["ind (-1)", "0..2147483647"]),
    (lambda ix: ix.update(2**31, (0, 0, 1, 1)), ValueError, ["ind"]),
    (lambda ix: ix.update(1.0, (0, 0, 1, 1)), TypeError, ["ind", "float"]),
    (lambda ix: ix.update(True, (0, 0, 1, 1)), TypeError, ["bool"]),
    (lambda ix: ix.update(11, (0, 0, 1)), ValueError, ["four values", "3"]),
    (lambda ix: ix.update(11, 7), TypeError, ["box", "sequence"]),
    (lambda ix: ix.update(11, "abcd"), TypeError, ["box x1", "str"]),
    (lambda ix: ix.update(11, (0, 0.5, 1, 1)), TypeError, ["box y1", "float"]),
    (lambda ix: ix.update(11, (0, 0, 40000, 1)), ValueError, ["box x2 (40000)"]),
    (lambda ix: ix.update(11, (2, 0, 1, 1)), ValueError, ["x1 (2) > x2 (1)"]),
    (lambda ix: ix.remove(-3), ValueError, ["ind (-3)"]),
    (lambda ix: ix.remove_many([4, -3]), ValueError, ["inds row 1"]),
    (lambda ix: ix.find((0, 0, 1)), ValueError, ["window", "four values"]),
    (lambda ix: ix.find((5, 0, 1, 1)), ValueError, ["window", "x1 (5) > x2 (1)"]),
    (lambda ix: ix.locate((0, 0, 1, 0.5)), TypeError, ["window y2", "float"]),
    (lambda ix: ix.find_many([[0, 0, 1, 1], [0, 3, 1, 1]]), ValueError, ["windows row 1"]),
    (lambda ix: ix.find_many([["a", 0, 1, 1]]), TypeError, ["windows"]),
    (lambda ix: ix.find_many([0, 0, 1, 1]), ValueError, ["windows", "(n, 4)"]),
    (lambda ix: ix.find_many([[0, 0, 1, 1], [0]]), ValueError, ["windows", "(n, 4)"]),
    (lambda ix: ix.pick(0, None), TypeError, ["y", "NoneType"]),
    (lambda ix: ix.pick(True, 0), TypeError, ["x", "bool"]),
    (lambda ix: ix.nearest((0, 0, 1)), ValueError, ["target", "two values x, y or four"]),
    (lambda ix: ix.nearest(5), TypeError, ["target", "point (x, y) or a window"]),
    (lambda ix: ix.nearest((0, 0), k=-1), ValueError, ["k (-1)"]),
    (lambda ix: ix.nearest((0, 0), k=1.0), TypeError, ["k", "float"]),
    (lambda ix: ix.box(-1), ValueError, ["ind (-1)"]),
    (lambda ix: ix.set_init_quant(0), ValueError, ["quant"]),
]


@pytest.mark.parametrize("call,exc,words", SINGLE_CASES)
def test_single_calls_refuse_bad_input_and_change_nothing(ix, call, exc, words):
    with pytest.raises(exc) as info:
        call(ix)
    for w in words:
        assert w in str(info.value)
    assert_in_the_family(info.value, exc)
    assert_unchanged(ix)


@pytest.mark.parametrize("call,argument,given", [
    (lambda ix: ix.update(2**70, (0, 0, 1, 1)), "ind", 2**70),
    (lambda ix: ix.update(np.uint64(2**63), (0, 0, 1, 1)), "ind", 2**63),
    (lambda ix: ix.remove(-5), "ind", -5),
    (lambda ix: ix.update(11, (0, 0, 1, 70000)), "box", 70000),
    (lambda ix: ix.update(11, (2, 0, 1, 1)), "box", (2, 0, 1, 1)),
    (lambda ix: ix.find((5, 0, 1, 1)), "window", (5, 0, 1, 1)),
    (lambda ix: ix.pick("a", 0), "x", "a"),
])
def test_errors_carry_the_value_as_given(ix, call, argument, given):
    with pytest.raises(vz.Error) as info:
        call(ix)
    e = info.value
    assert e.argument.startswith(argument) and e.value == given
    assert str(given) in str(e) or argument in ("window", "box")


@pytest.mark.parametrize("kwargs,exc,words", [
    ({"groups": []}, ValueError, ["at least one"]),
    ({"groups": (20, 100)}, ValueError, ["65535"]),
    ({"groups": (20, 10, 65535)}, ValueError, ["rise"]),
    ({"groups": (20, 70000)}, ValueError, ["groups[1]"]),
    ({"groups": ("a", 65535)}, TypeError, ["groups"]),
    ({"build_thresh": 0}, ValueError, ["build_thresh"]),
    ({"merge_thresh": -5}, ValueError, ["merge_thresh"]),
    ({"b_quant": 2**31}, ValueError, ["b_quant"]),
    ({"index_quant": 2.5}, TypeError, ["index_quant"]),
])
def test_constructor_refuses_bad_configuration(kwargs, exc, words):
    with pytest.raises(exc) as info:
        vz.Index(**kwargs)
    for w in words:
        assert w in str(info.value)
    assert_in_the_family(info.value, exc)


CLOSED_CALLS = [
    lambda ix: ix.update(0, (0, 0, 1, 1)),
    lambda ix: ix.update_many([0], [[0, 0, 1, 1]]),
    lambda ix: ix.remove(0),
    lambda ix: ix.remove_many([0]),
    lambda ix: ix.build(),
    lambda ix: ix.clear(),
    lambda ix: ix.copy(),
    lambda ix: ix.set_init_quant(100),
    lambda ix: ix.enable_auto_build(True),
    lambda ix: ix.info(),
    lambda ix: ix.memory(),
    lambda ix: len(ix),
    lambda ix: 0 in ix,
    lambda ix: ix.box(0),
    lambda ix: ix.boxes(),
    lambda ix: ix.bounds,
    lambda ix: ix.nearest((0, 0)),
    lambda ix: __import__("pickle").dumps(ix),
    lambda ix: ix.find((0, 0, 1, 1)),
    lambda ix: ix.find_many([[0, 0, 1, 1]]),
    lambda ix: ix.pick(0, 0),
    lambda ix: ix.locate((0, 0, 1, 1)),
    lambda ix: ix.__enter__(),
]


@pytest.mark.parametrize("call", CLOSED_CALLS)
def test_a_closed_index_refuses_every_call(call):
    ix = vz.Index()
    ix.update(0, (0, 0, 1, 1))
    ix.close()
    ix.close()  # closing twice is fine
    assert ix.closed
    with pytest.raises(vz.BadArgumentError, match="closed Index"):
        call(ix)


def test_a_closed_index_does_not_touch_a_new_one_in_its_slot():
    old = vz.Index()
    old_id = old.id
    old.close()
    with vz.Index() as new:
        new.update(0, (0, 0, 1, 1))
        assert new.id == old_id  # the library reuses the slot
        with pytest.raises(ValueError):
            old.remove(0)
        assert new.find((0, 0, 1, 1)).tolist() == [0]


def test_library_refusal_raises_bad_argument_error_and_logs(ix, caplog):
    sounds = vz._core.err_sound_count()
    with caplog.at_level(logging.ERROR, logger="videzurariv"):
        with pytest.raises(vz.BadArgumentError) as info:
            ix.remove(1_000_000)  # beyond the box array
    e = info.value
    assert isinstance(e, vz.Error) and isinstance(e, ValueError)
    assert e.status == 11001 and e.function == "gen__2d_remove"
    assert e.condition and "ind" in e.condition and "alloc_b" in e.condition
    assert e.condition in str(e) and "11001" in str(e)
    assert any(cat == "INTERNAL" for cat, _, _ in e.lines)
    assert any(e.condition in r.getMessage() and r.category == "INTERNAL"
               for r in caplog.records if r.name == "videzurariv")
    assert vz._core.err_sound_count() == sounds + 1
    assert_unchanged(ix)


def test_remove_many_removes_nothing_when_one_number_is_refused(ix):
    with pytest.raises(vz.BadArgumentError):
        ix.remove_many([1, 2, 1_000_000, 3])
    assert_unchanged(ix)


@pytest.fixture
def services():
    """The services library the package loaded, for its fault injection."""
    lib = ctypes.CDLL("libDudIzeVidor.so.0")  # the copy already loaded
    lib.gen__mem_fail_at.argtypes = [ctypes.c_int64]
    yield lib
    lib.gen__mem_fail_at(0)


def test_memory_failure_raises_no_memory_error_with_rows_done(services):
    with vz.Index() as ix:
        ix.update_many(np.arange(5), np.tile([0, 0, 1, 1], (5, 1)))  # box array of 1005
        services.gen__mem_fail_at(1)  # the next request: growing the box array
        with pytest.raises(vz.NoMemoryError) as info:
            ix.update_many([5, 6, 5000, 7], np.tile([0, 0, 1, 1], (4, 1)))
        e = info.value
        assert isinstance(e, MemoryError)
        assert e.status == 11002 and e.rows_done == 2 and "2 row(s)" in str(e)
        assert e.condition  # the library's condition text
        assert ix.find((0, 0, 1, 1), sort=True).tolist() == [0, 1, 2, 3, 4, 5, 6]
        ix.update_many([5000, 7], np.tile([0, 0, 1, 1], (2, 1)))  # works again
        assert ix.find((0, 0, 1, 1), sort=True).tolist() == [0, 1, 2, 3, 4, 5, 6, 7, 5000]


def test_memory_failure_in_a_query_raises(services):
    with vz.Index() as ix:
        ix.update_many(np.arange(100), np.tile([0, 0, 1, 1], (100, 1)))
        assert ix.find((5, 5, 6, 6)).size == 0  # the result list is still empty
        services.gen__mem_fail_at(1)  # so it cannot grow
        with pytest.raises(vz.NoMemoryError):
            ix.find_many([[5, 5, 6, 6], [0, 0, 1, 1]])
        assert len(ix.find((0, 0, 1, 1))) == 100


def test_debug_switch_times_builds_and_logs_the_timing_line(caplog):
    vz.set_debug("gen_2d", True)
    try:
        with caplog.at_level(logging.INFO, logger="videzurariv"):
            with vz.Index() as ix:
                ix.find((0, 0, 1, 1))  # builds automatically from now on
                # a batch into a queried index is built once, whole
                ix.update_many(np.arange(300), np.tile([0, 0, 1, 1], (300, 1)))
                assert ix.info().builds == 1 and ix.info().pending == 0
    finally:
        vz.set_debug("gen_2d", False)
    lines = [r.getMessage() for r in caplog.records
             if r.name == "videzurariv" and r.levelno == logging.INFO]
    # the first query's build of the empty index; the batch's is gen__2d_sort's
    assert any(re.fullmatch(r"GEN_2D \(build\): 00000 00000 \d+\n?", m) for m in lines), lines[:3]


@pytest.mark.parametrize("how", ["close", "with", "collect"])
def test_an_index_releases_everything_it_holds(services, how):
    import gc

    services.gen__mem_live_blocks.restype = ctypes.c_int64
    vz.Index().close()  # the library's registry, which lives on, exists now
    gc.collect()
    before = services.gen__mem_live_blocks()

    def use(ix):
        ix.update_many(np.arange(500), np.tile([0, 0, 1, 1], (500, 1)))
        assert len(ix.find((0, 0, 1, 1))) == 500  # the result list grows too
        ix.copy().close()

    if how == "close":
        ix = vz.Index()
        use(ix)
        assert services.gen__mem_live_blocks() > before
        ix.close()
    elif how == "with":
        with vz.Index() as ix:
            use(ix)
    else:
        ix = vz.Index()
        use(ix)
        del ix
        gc.collect()
    assert services.gen__mem_live_blocks() == before


def test_set_debug_refuses_a_name_that_is_not_str():
    with pytest.raises(vz.ArgumentTypeError) as info:
        vz.set_debug(b"gen_2d")
    assert info.value.argument == "name" and info.value.value == b"gen_2d"
