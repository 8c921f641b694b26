"""Reading, converting and telling apart template formats (the library's template toolkit)."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, List, Optional, Tuple

import numpy as np

from . import _core, _native

__all__ = ["FORMATS", "TEMPLATE_MINUTIA_DTYPE", "TemplateRecord", "TemplateView", "convert",
           "detect_format", "read_template"]

#: Format names, as read_template reports them and convert takes them.
FORMATS = ("native", "iso", "iso2005", "ansi378", "iso2011", "card-compact", "card-normal", "xyt")

#: One minutia of a read record, in the record's own units: ``type`` 0 other, 1 ending,
#: 2 bifurcation; ``x``, ``y`` (pixels, on cards 0.1 or 0.01 mm); ``angle`` in the format's
#: steps; ``angle_centidegrees`` 0..35999 counter-clockwise from the x axis with y pointing
#: down; ``quality`` as stored.
TEMPLATE_MINUTIA_DTYPE = np.dtype([("type", "u1"), ("x", "<i4"), ("y", "<i4"), ("angle", "<i4"),
                                   ("angle_centidegrees", "<i4"), ("quality", "<i2")])


@dataclass(frozen=True)
class TemplateView:
    """One finger view of a record: its header fields and its minutiae
    (TEMPLATE_MINUTIA_DTYPE). Resolutions are in record units per centimetre (197 = 500 dpi);
    ``extended_data`` holds the view's extended-data blocks as stored."""

    finger_position: int
    view_number: int
    impression_type: int
    finger_quality: int
    image_width: int
    image_height: int
    x_resolution: int
    y_resolution: int
    y_axis_up: bool
    capture_date_time: bytes
    device_technology: int
    device_vendor: int
    device_type: int
    quality_blocks: List[Tuple[int, int, int]]
    certification_blocks: List[Tuple[int, int]]
    minutia_bytes: int
    ridge_ending_type: int
    minutiae: np.ndarray = field(repr=False)
    extended_data: bytes = field(repr=False)


@dataclass(frozen=True)
class TemplateRecord:
    """A template as the toolkit reads it, every field in the record's own units. ``format``
    names the format it was read from; the native fields (record bytes, profile, tag, block
    map) are 0 or empty for other formats. ``block_map`` is the 40 x 40 cell grid (row stride
    40) of a native template. ``detection`` says how the format was decided."""

    format: str
    capture_equipment: int
    product_owner: int
    product_type: int
    certification_flag: int
    ridge_density: int
    native_record_bytes: int
    native_profile: int
    native_tag: bytes
    block_width: int
    block_height: int
    full_block_map: bool
    block_map: np.ndarray = field(repr=False)
    views: List[TemplateView] = field(default_factory=list)
    detection: str = ""

    @property
    def minutiae(self) -> np.ndarray:
        """The minutiae of the first view (empty without one)."""
        return self.views[0].minutiae if self.views else np.zeros(0, TEMPLATE_MINUTIA_DTYPE)


def _bytes(name: str, value: Any) -> bytes:
    if isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be bytes-like (the record itself), not a path")
    try:
        return bytes(memoryview(value))
    except TypeError:
        raise TypeError(f"{name} must be bytes-like, not {type(value).__name__}") from None


def _read_options(format: Optional[str], image_size: Optional[Tuple[int, int]],
                  resolution: Optional[int]) -> Tuple[int, int, int, int]:
    number = 0
    if format is not None:
        number = _native.template_format_number(format)
        if number <= 0:
            raise ValueError(f"unknown format {format!r}; formats: {', '.join(FORMATS)}")
    width, height = (0, 0) if image_size is None else image_size
    width = _core._check_int("image width", width, 0, 2**31 - 1)
    height = _core._check_int("image height", height, 0, 2**31 - 1)
    ppcm = 0 if resolution is None else _core._check_int("resolution", resolution, 1, 2**31 - 1)
    return number, width, height, ppcm


def _raise(status: int, message: str, offset: int) -> None:
    detail = f": {message}" if message else ""
    where = f" (byte {offset})" if offset >= 0 else ""
    raise _core.Error(status, f"{_core.error_message(status)}{detail}{where}")


def read_template(data: Any, key: Any = None, *, format: Optional[str] = None,
                  image_size: Optional[Tuple[int, int]] = None,
                  resolution: Optional[int] = None) -> TemplateRecord:
    """Reads a template of any format (FORMATS) into a TemplateRecord.

    The format is detected from the bytes unless given (card minutiae have no header and must
    be named). ``key``: deciphers a native template first (32 bytes or 64 hex digits).
    ``image_size`` (width, height) in pixels and ``resolution`` (pixels per centimetre) serve
    records that hold none (XYT, cards). A malformed record raises Error naming the rule and
    the byte.
    """
    options = _read_options(format, image_size, resolution)
    status, model, message, offset = _native.read_template(
        _bytes("data", data), _core._key_bytes(key), *options)
    if status != _core.OK:
        _raise(status, message, offset)
    views = []
    for view in model.pop("views"):
        view["minutiae"] = np.array(view["minutiae"], dtype=TEMPLATE_MINUTIA_DTYPE)
        views.append(TemplateView(**view))
    block_map = np.frombuffer(model.pop("block_map"), np.uint8).reshape(40, 40)
    return TemplateRecord(views=views, block_map=block_map, **model)


def convert(data: Any, to: str, key: Any = None, *, out_key: Any = None,
            format: Optional[str] = None, image_size: Optional[Tuple[int, int]] = None,
            resolution: Optional[int] = None) -> bytes:
    """Reads a template (as read_template) and writes it in format `to` (FORMATS).
    ``out_key`` enciphers a native result. A record the target cannot hold raises Error."""
    if to not in FORMATS:
        raise ValueError(f"unknown format {to!r}; formats: {', '.join(FORMATS)}")
    options = _read_options(format, image_size, resolution)
    status, out, message, offset = _native.convert_template(
        _bytes("data", data), to, _core._key_bytes(key), _core._key_bytes(out_key), *options)
    if status != _core.OK:
        _raise(status, message, offset)
    return out


def detect_format(data: Any) -> Optional[str]:
    """The format of a record from its bytes (FORMATS), or None when it is none of them
    (card minutiae are never guessed)."""
    return _native.detect_template_format(_bytes("data", data))[1]
