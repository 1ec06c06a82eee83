# SPDX-License-Identifier: MIT
"""Interfaces of other spatial indexes over :class:`videzurariv.Index`, so
that trying the package is one changed import line.

- :mod:`videzurariv.compat.rtree`: the interface of Python's ``rtree``
  package (``from videzurariv.compat.rtree import index`` in place of
  ``from rtree import index``).
"""
