# SPDX-License-Identifier: MIT
"""The guard: one writer or many readers, across threads and processes."""

import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import videzurariv as vz

PEER = os.path.join(os.path.dirname(__file__), "guard_peer.py")


def in_thread(fn):
    """Runs fn in another thread; returns what it returned or raises what it
    raised."""
    out = {}

    def run():
        try:
            out["value"] = fn()
        except BaseException as e:  # noqa: B902 - handed back to the caller
            out["error"] = e

    t = threading.Thread(target=run)
    t.start()
    t.join(30)
    assert not t.is_alive(), "the thread did not finish"
    if "error" in out:
        raise out["error"]
    return out["value"]


def try_read(g, timeout=0):
    with g.read(timeout=timeout) as s:
        return s.result


def try_write(g, timeout=0):
    with g.write(timeout=timeout) as s:
        return s.result


def test_a_writer_keeps_readers_and_writers_of_other_threads_out(guard_name):
    with vz.Guard(guard_name) as g, vz.Guard(guard_name) as same:
        with g.write(timeout=0) as w:
            assert w.result == 0 and not w.abandoned
            with pytest.raises(TimeoutError, match="read"):
                in_thread(lambda: try_read(same))
            with pytest.raises(TimeoutError, match="write"):
                in_thread(lambda: try_write(same))
            start = time.monotonic()
            with pytest.raises(TimeoutError):
                in_thread(lambda: try_read(same, timeout=0.3))
            assert time.monotonic() - start >= 0.3
        assert in_thread(lambda: try_read(same)) == 0
        assert in_thread(lambda: try_write(same)) == 0


def test_readers_share_and_keep_a_writer_out(guard_name):
    with vz.Guard(guard_name) as g:
        with g.read(timeout=0), g.read(timeout=0):
            assert in_thread(lambda: try_read(g)) == 0
            start = time.monotonic()
            with pytest.raises(TimeoutError):
                in_thread(lambda: try_write(g, timeout=0.3))
            assert time.monotonic() - start >= 0.3
        assert in_thread(lambda: try_write(g)) == 0


def test_a_writer_waits_until_the_last_reader_leaves(guard_name):
    with vz.Guard(guard_name) as g:
        reading = g.read()
        reading.__enter__()
        timer = threading.Timer(0.2, reading.__exit__, (None, None, None))
        timer.start()
        try:
            assert in_thread(lambda: try_write(g, timeout=10)) == 0
        finally:
            timer.join()


def test_a_reader_may_write_as_reader(guard_name):
    with vz.Guard(guard_name) as g:
        with g.read():
            with pytest.raises(TimeoutError):
                with g.write(timeout=0):
                    pass
            with g.write(timeout=0, as_reader=True) as w:
                assert w.result == 0
                with pytest.raises(TimeoutError):
                    in_thread(lambda: try_read(g))


def test_a_blocked_wait_lets_other_threads_run(guard_name):
    with vz.Guard(guard_name) as g:
        entered = threading.Event()
        w = g.write()
        w.__enter__()

        def reader():
            entered.set()
            return try_read(g, timeout=None)

        t = threading.Thread(target=reader)
        t.start()
        assert entered.wait(10)
        time.sleep(0.2)  # the reader is blocked in the library now
        w.__exit__(None, None, None)
        t.join(10)
        assert not t.is_alive()


def test_a_wait_without_limit_can_be_interrupted(guard_name):
    class Interrupted(Exception):
        pass

    def on_alarm(signum, frame):
        raise Interrupted()

    with vz.Guard(guard_name) as g:
        holding, done = threading.Event(), threading.Event()

        def writer():
            with g.write():
                holding.set()
                done.wait(30)

        t = threading.Thread(target=writer)
        t.start()
        assert holding.wait(10)
        old = signal.signal(signal.SIGALRM, on_alarm)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.3)
            with pytest.raises(Interrupted):
                with g.read(timeout=None):
                    pass
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)
            done.set()
            t.join(10)
        assert try_read(g) == 0  # the interrupted wait registered nothing
        assert try_write(g) == 0


def test_misuse_is_refused(guard_name):
    g = vz.Guard(guard_name)
    w = g.write()
    with w:
        with pytest.raises(RuntimeError, match="open section"):
            g.close()
        with pytest.raises(RuntimeError, match="already entered"):
            w.__enter__()
        with pytest.raises(RuntimeError, match="thread"):
            in_thread(lambda: w.__exit__(None, None, None))
    g.close()
    g.close()
    with pytest.raises(vz.BadArgumentError, match="closed Guard"):
        g.read().__enter__()
    with pytest.raises(vz.BadArgumentError, match="closed Guard"):
        with g:
            pass


@pytest.mark.parametrize("timeout,exc", [
    (-1, vz.BadArgumentError), (float("nan"), vz.BadArgumentError),
    (1e12, vz.BadArgumentError), ("1", vz.ArgumentTypeError), (True, vz.ArgumentTypeError),
    (b"1", vz.ArgumentTypeError), (1j, vz.ArgumentTypeError),
])
def test_bad_timeouts_are_refused(guard_name, timeout, exc):
    with vz.Guard(guard_name) as g:
        for section in (g.read, g.write):
            with pytest.raises(exc, match="timeout") as info:
                section(timeout=timeout)
            assert info.value.argument == "timeout" and info.value.value is timeout


def test_an_infinite_timeout_waits_without_limit(guard_name):
    with vz.Guard(guard_name) as g:
        assert try_read(g, timeout=float("inf")) == 0
        assert try_write(g, timeout=float("inf")) == 0


@pytest.mark.parametrize("name,exc,words", [
    ("", vz.BadArgumentError, ["1 to 988 bytes, not 0"]),
    (b"", vz.BadArgumentError, ["1 to 988 bytes, not 0"]),
    ("a\0b", vz.BadArgumentError, ["NUL"]),
    ("x" * 989, vz.BadArgumentError, ["1 to 988 bytes, not 989"]),
    ("\u00e9" * 495, vz.BadArgumentError, ["not 990"]),  # counted in UTF-8 bytes
    ("\ud800", vz.BadArgumentError, ["UTF-8"]),
    (5, vz.ArgumentTypeError, ["str or bytes"]),
])
def test_bad_names_are_refused_before_the_library(name, exc, words):
    sounds = vz._core.err_sound_count()
    with pytest.raises(exc) as info:
        vz.Guard(name)
    for w in words:
        assert w in str(info.value)
    assert info.value.argument == "name" and info.value.value == name
    assert info.value.status is None
    assert vz._core.err_sound_count() == sounds  # the library was not asked


def test_names_of_one_and_988_bytes_work(guard_name):
    with vz.Guard(guard_name.encode() + b"-\xff-bytes") as g:  # any bytes but NUL
        assert try_write(g) == 0
    longest = guard_name + "x" * (988 - len(guard_name))
    with vz.Guard(longest) as g:
        assert try_write(g) == 0


def test_the_guard_table_full_raises_guard_error(guard_name):
    guards = []
    try:
        with pytest.raises(vz.GuardError) as info:
            for i in range(1001):
                guards.append(vz.Guard("%s-%d" % (guard_name, i)))
        assert info.value.status == 176502
    finally:
        for g in guards:
            g.close()
    with vz.Guard(guard_name) as g:  # the table has room again
        assert try_write(g) == 0


class Peer:
    """A second Python process holding a section of the guard."""

    def __init__(self, name, kind):
        self.proc = subprocess.Popen(
            [sys.executable, "-P", PEER, name, kind],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        assert line[:1] == ["admitted"], line
        self.result = int(line[1])

    def release(self):
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "left"
        assert self.proc.wait(30) == 0

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)

    def close(self):
        if self.proc.poll() is None:
            self.kill()
        self.proc.stdin.close()
        self.proc.stdout.close()


@pytest.fixture
def peer():
    peers = []

    def start(name, kind):
        p = Peer(name, kind)
        peers.append(p)
        return p

    yield start
    for p in peers:
        p.close()


def test_a_writer_in_another_process_keeps_this_one_out(guard_name, peer):
    with vz.Guard(guard_name) as g:
        other = peer(guard_name, "write")
        assert other.result == 0
        with pytest.raises(TimeoutError):
            try_read(g, timeout=0.3)
        with pytest.raises(TimeoutError):
            try_write(g, timeout=0)
        other.release()
        assert try_read(g) == 0


def test_a_reader_in_another_process_keeps_a_writer_out(guard_name, peer):
    with vz.Guard(guard_name) as g:
        other = peer(guard_name, "read")
        assert try_read(g) == 0  # readers share
        with pytest.raises(TimeoutError):
            try_write(g, timeout=0.3)
        other.release()
        assert try_write(g) == 0


def test_a_killed_writer_hands_the_abandoned_result_to_the_next(guard_name, peer):
    with vz.Guard(guard_name) as g:
        other = peer(guard_name, "write")
        with pytest.raises(TimeoutError):
            try_write(g, timeout=0)
        other.kill()
        with pytest.warns(vz.AbandonedWarning, match=guard_name):
            with g.write(timeout=10) as w:
                assert w.result == 128 and w.abandoned
        assert g.abandoned and g.last_result == 128
        with g.write(timeout=0) as w:  # the guard works on as usual
            assert w.result == 0 and not w.abandoned
        assert not g.abandoned
        with g.read(timeout=0):  # and still keeps writers out
            with pytest.raises(TimeoutError):
                in_thread(lambda: try_write(g))


# A parent that made a pool of fork-started workers after opening the guard
# and was killed while writing: its workers, busy with a long task, live on
# but keep nothing of its hold, so the next writer is admitted with 128.
POOL_PARENT = """
import multiprocessing, sys, time
import videzurariv as vz
g = vz.Guard(sys.argv[1])
pool = multiprocessing.get_context("fork").Pool(3)
pool.map(abs, range(6))
workers = [p.pid for p in multiprocessing.active_children()]
busy = pool.map_async(time.sleep, [600] * 3, chunksize=1)  # outlive the parent
with g.write(timeout=10) as w:
    print(w.result, *workers, flush=True)
    time.sleep(600)
"""


def test_fork_pool_workers_of_a_killed_writer_keep_nothing(guard_name):
    # The killed parent's workers become this process's children, to be
    # reaped (PR_SET_CHILD_SUBREAPER).
    assert ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) == 0
    parent = subprocess.Popen([sys.executable, "-c", POOL_PARENT, guard_name],
                              stdout=subprocess.PIPE, text=True)
    workers = []
    try:
        line = parent.stdout.readline().split()
        assert line and line[0] == "0", line
        workers = [int(p) for p in line[1:]]
        assert len(workers) == 3
        parent.send_signal(signal.SIGKILL)
        parent.wait(30)
        for pid in workers:
            os.kill(pid, 0)  # alive, holding what fork gave them
        with vz.Guard(guard_name) as g:
            with pytest.warns(vz.AbandonedWarning):
                with g.write(timeout=2) as w:
                    assert w.result == 128
            with g.write(timeout=0) as w:
                assert w.result == 0
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait(30)
        parent.stdout.close()
        for pid in workers:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
    # Nobody holds the files any more: the last close removes them.
    vz.Guard(guard_name).close()
