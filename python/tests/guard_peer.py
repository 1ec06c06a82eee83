# SPDX-License-Identifier: MIT
"""The other process of the guard tests.

    guard_peer.py NAME read|write

Enters a read or write section of guard NAME, prints "admitted RESULT",
and leaves when a line arrives on stdin (or stays until it is killed).
"""

import sys

import videzurariv as vz


def main():
    name, kind = sys.argv[1], sys.argv[2]
    with vz.Guard(name) as g:
        section = g.write(timeout=10) if kind == "write" else g.read(timeout=10)
        with section:
            print("admitted", section.result, flush=True)
            sys.stdin.readline()
    print("left", flush=True)


if __name__ == "__main__":
    main()
