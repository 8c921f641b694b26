"""Comparing templates: 1:1 scores and 1:N search in a gallery (the library's matcher)."""

from __future__ import annotations

from typing import Any, List, Tuple, Union

from . import _core, _native

__all__ = ["DEFAULT_THRESHOLD_FMR", "Gallery", "Prepared", "match", "prepare", "threshold_for_fmr"]

#: The false-match rate, 1 in this many, of the default decision threshold.
DEFAULT_THRESHOLD_FMR: int = _native.DEFAULT_THRESHOLD_FMR


class Prepared:
    """A template prepared for comparison: made once, compared any number of times, shared
    freely between threads."""

    __slots__ = ("_native",)

    def __init__(self, native: Any) -> None:
        self._native = native


Comparable = Union[Prepared, bytes, bytearray, memoryview]


def prepare(template: Any, key: Any = None) -> Prepared:
    """Prepares a template (native, plain or enciphered with `key`, or the library's ISO
    record; the format is found from the bytes). Raises Error for bytes that hold no valid
    template."""
    try:
        data = bytes(memoryview(template))
    except TypeError:
        raise TypeError(f"template must be bytes-like, not {type(template).__name__}") from None
    status, native = _native.prepare(data, _core._key_bytes(key))
    if status != _core.OK:
        raise _core.Error(status)
    return Prepared(native)


def _prepared(template: Comparable, key: Any) -> Prepared:
    return template if isinstance(template, Prepared) else prepare(template, key)


def match(a: Comparable, b: Comparable, key: Any = None) -> int:
    """The similarity score of two templates (bytes or Prepared): an integer, higher is more
    alike, 0 for nothing in common; symmetric. The GIL is released while comparing."""
    status, score = _native.compare(_prepared(a, key)._native, _prepared(b, key)._native)
    if status != _core.OK:
        raise _core.Error(status)
    return score


def threshold_for_fmr(one_in: int = DEFAULT_THRESHOLD_FMR) -> int:
    """The lowest score threshold whose measured false-match rate is at most 1 in `one_in`;
    a score at or above it is a match."""
    status, threshold = _native.threshold_for_fmr(_core._check_int("one_in", one_in, 1, 2**31 - 1))
    if status != _core.OK:
        raise _core.Error(status)
    return threshold


class Gallery:
    """Templates by integer id, for 1:N search.

    Any number of threads may search at once; ``add`` needs the gallery to itself, and a call
    that would have to wait for the other kind raises BusyError instead.
    """

    def __init__(self) -> None:
        self._native = _native.NativeGallery()

    def add(self, id: int, template: Comparable, key: Any = None) -> None:
        """Adds a template (bytes or Prepared) under `id`; an id already present raises Error."""
        status = self._native.add(_core._check_int("id", id, -(2**31), 2**31 - 1),
                                  _prepared(template, key)._native)
        if status != _core.OK:
            raise _core.Error(status)

    def search(self, probe: Comparable, k: int = 10, key: Any = None) -> List[Tuple[int, int]]:
        """The best `k` as (id, score) pairs: score descending, ties by id ascending. The GIL
        is released while searching."""
        k = _core._check_int("k", k, 1, 2**31 - 1)
        status, ids, scores = self._native.search(_prepared(probe, key)._native, k)
        if status != _core.OK:
            raise _core.Error(status)
        return list(zip(ids, scores))

    def __len__(self) -> int:
        return self._native.count()
