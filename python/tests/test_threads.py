# SPDX-License-Identifier: MIT
"""Several threads on one index, and on several indexes at once: the binding
serialises the calls, so results stay those of a single thread."""

import threading
import time

import numpy as np
import pytest

import videzurariv as vz
from boxes import brute, random_boxes, random_windows


def run_threads(n, fn):
    errors = []

    def wrap(i):
        try:
            fn(i)
        except BaseException as e:  # noqa: B902 - reported below
            errors.append(e)

    threads = [threading.Thread(target=wrap, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    if errors:
        raise errors[0]


def test_concurrent_queries_give_the_single_thread_results(rng):
    boxes = random_boxes(rng, 5000)
    windows = random_windows(rng, 300, boxes)
    with vz.Index() as ix:
        ix.update_many(np.arange(5000), boxes)
        want = [brute(boxes, np.ones(5000, bool), w) for w in windows]

        def worker(i):
            for round_ in range(6):
                if (i + round_) % 3 == 0:
                    offsets, hits = ix.find_many(windows, sort=True)
                    for k in range(len(windows)):
                        np.testing.assert_array_equal(hits[offsets[k]:offsets[k + 1]], want[k])
                else:
                    for k in range(0, len(windows), 7):
                        np.testing.assert_array_equal(ix.find(windows[k], sort=True), want[k])

        run_threads(8, worker)


def test_writers_and_readers_on_one_index(rng):
    # Objects 0..1999 never change; each writer owns its own range above.
    stable = random_boxes(rng, 2000)
    windows = random_windows(rng, 200, stable)
    writer_boxes = [random_boxes(np.random.default_rng(i), 3000) for i in range(4)]
    with vz.Index() as ix:
        ix.update_many(np.arange(2000), stable)
        ix.find((0, 0, 0, 0))  # automatic builds and merges from now on
        want = [brute(stable, np.ones(2000, bool), w) for w in windows]

        def worker(i):
            if i < 4:
                base = 2000 + 3000 * i
                b = writer_boxes[i]
                for chunk in range(0, 3000, 100):
                    ix.update_many(np.arange(base + chunk, base + chunk + 100),
                                   b[chunk:chunk + 100])
                    ix.remove_many(np.arange(base + chunk, base + chunk + 100, 3))
                    ix.update(base + chunk + 1, b[chunk + 1])
            else:
                for _ in range(15):
                    offsets, hits = ix.find_many(windows, sort=True)
                    for k in range(len(windows)):
                        got = hits[offsets[k]:offsets[k + 1]]
                        np.testing.assert_array_equal(got[got < 2000], want[k])

        run_threads(8, worker)

        boxes = np.concatenate([stable] + writer_boxes)
        present = np.ones(len(boxes), bool)
        for i in range(4):
            gone = np.arange(3000)
            gone = gone[(gone % 100) % 3 == 0]
            present[2000 + 3000 * i + gone] = False
        for w in random_windows(rng, 200, boxes):
            np.testing.assert_array_equal(ix.find(w, sort=True), brute(boxes, present, w))


def test_indexes_of_their_own_with_search_helpers_in_parallel():
    # 17,000 boxes: well past the 1,024 entries at which an index keeps search
    # helpers. Two threads, each with its own index, make and release them
    # over and over (build, merge, clear) while the other queries its own.
    n, more = 17000, 300
    data = []
    for i in range(2):
        boxes = random_boxes(np.random.default_rng(i), n + more)
        windows = random_windows(np.random.default_rng(100 + i), 16)
        data.append((boxes, windows,
                     [brute(boxes[:n], np.ones(n, bool), w) for w in windows],
                     [brute(boxes, np.ones(n + more, bool), w) for w in windows]))

    def worker(i):
        boxes, windows, built, merged = data[i]
        with vz.Index() as ix:
            for round_ in range(1000):
                k = round_ % len(windows)
                ix.update_many(np.arange(n), boxes[:n])
                ix.build()
                np.testing.assert_array_equal(ix.find(windows[k], sort=True), built[k])
                if round_ % 8 == 0:  # building is automatic now: a merge
                    ix.update_many(np.arange(n, n + more), boxes[n:])
                    for _ in range(20):  # the merged helpers fill after 16 queries
                        got = ix.find(windows[k], sort=True)
                    np.testing.assert_array_equal(got, merged[k])
                ix.clear()

    run_threads(2, worker)


def test_indexes_created_and_closed_while_others_are_queried(rng):
    # Creating indexes grows the library's registry; queries on other
    # indexes must never see it move under them.
    boxes = random_boxes(rng, 1000)
    windows = random_windows(rng, 100, boxes)
    want = [brute(boxes, np.ones(1000, bool), w) for w in windows]

    def worker(i):
        for _ in range(15):
            with vz.Index() as ix:
                ix.update_many(np.arange(1000), boxes)
                extra = [vz.Index() for _ in range(5)]
                with ix.copy() as c:
                    for other in extra:
                        other.close()
                    for index in (ix, c):
                        offsets, hits = index.find_many(windows, sort=True)
                        for k in range(len(windows)):
                            np.testing.assert_array_equal(hits[offsets[k]:offsets[k + 1]],
                                                          want[k])

    run_threads(8, worker)


def test_close_while_other_threads_use_the_index(rng):
    boxes = random_boxes(rng, 2000)
    ix = vz.Index()
    ix.update_many(np.arange(2000), boxes)
    started = threading.Barrier(5)
    outcomes = []

    def worker(i):
        started.wait()
        if i == 0:
            time.sleep(0.05)
            ix.close()
            return
        done = 0
        try:
            while True:
                ix.find_many(random_windows(np.random.default_rng(i), 50), sort=True)
                done += 1
        except ValueError as e:
            outcomes.append((done, str(e)))

    run_threads(5, worker)
    assert len(outcomes) == 4
    assert all("closed Index" in msg for _, msg in outcomes)


def test_a_batch_runs_without_the_interpreter_lock(rng):
    # small boxes and windows: a long batch with a modest result
    xy = rng.integers(-2000, 2000, (20000, 2))
    boxes = np.concatenate([xy, xy + rng.integers(0, 20, (20000, 2))], axis=1)
    wxy = rng.integers(-2000, 2000, (600000, 2))
    windows = np.concatenate([wxy, wxy + 100], axis=1)
    with vz.Index() as ix:
        ix.update_many(np.arange(20000), boxes)
        ix.build()
        span = {}
        seen = []

        def batch():
            span["start"] = time.perf_counter()
            ix.find_many(windows)
            span["end"] = time.perf_counter()

        t = threading.Thread(target=batch)
        t.start()
        while t.is_alive():
            seen.append(time.perf_counter())
        t.join()
        start, end = span["start"], span["end"]
        quarter = (end - start) / 4
        # With the lock held for the whole batch this thread could not run in
        # the middle of it.
        middle = [s for s in seen if start + quarter < s < end - quarter]
        assert middle, "no progress in %.3f s of batch" % (end - start)


def test_guards_created_and_closed_by_many_threads(guard_name):
    names = ["%s-%d" % (guard_name, i) for i in range(8)]
    ids = {}

    def worker(i):
        for round_ in range(40):
            with vz.Guard(names[i]) as g, vz.Guard(names[(i + 1) % 8]) as h:
                with g.write(timeout=10):
                    pass
                with h.read(timeout=10):
                    pass
                if round_ == 39:
                    ids[i] = (g._h.id, h._h.id)
                    barrier.wait(30)  # every thread holds its two guards now

    barrier = threading.Barrier(8)
    run_threads(8, worker)
    held = [gid for pair in ids.values() for gid in pair]
    assert len(held) == 16 and len(set(held)) == 16, "two open guards shared a table record"


def test_create_copy_and_close_are_not_starved_by_query_threads(rng):
    # Six threads query copies of their own without a pause, as the guide
    # advises; a create, a copy or a close waits only for the queries under
    # way, never for the stream of queries the threads keep starting.
    boxes = random_boxes(rng, 20000)
    windows = random_windows(rng, 2000, boxes)
    with vz.Index() as ix:
        ix.update_many(np.arange(20000), boxes)
        ix.build()
        copies = [ix.copy() for _ in range(6)]
        # Stops the query threads even when the calls below starve, so that
        # a failure ends in time.
        stop_at = time.monotonic() + 20
        stopped = threading.Event()
        batches = [0] * 6

        def worker(i):
            while not stopped.is_set() and time.monotonic() < stop_at:
                copies[i].find_many(windows)
                batches[i] += 1

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        try:
            while min(batches) < 2:  # every thread querying
                time.sleep(0.01)
            waited = {}
            for round_ in range(5):
                start = time.perf_counter()
                made = vz.Index()
                waited.setdefault("create", []).append(time.perf_counter() - start)
                start = time.perf_counter()
                dup = ix.copy()
                waited.setdefault("copy", []).append(time.perf_counter() - start)
                for name, index in (("close", made), ("close", dup)):
                    start = time.perf_counter()
                    index.close()
                    waited.setdefault(name, []).append(time.perf_counter() - start)
        finally:
            stopped.set()
            for t in threads:
                t.join(60)
        assert not any(t.is_alive() for t in threads), "a query thread hung"
        started = time.perf_counter()
        copies[0].find_many(windows)
        one_batch = time.perf_counter() - started
        for c in copies:
            c.close()
        # A generous bound: a few batches' time, far from the seconds that a
        # lock preferring its readers made these calls wait.
        worst = {name: max(times) for name, times in waited.items()}
        assert all(w < max(2.0, 20 * one_batch) for w in worst.values()), (
            "waited %s with one batch taking %.3f s" % (worst, one_batch))
