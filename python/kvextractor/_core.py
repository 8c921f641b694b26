"""Extractors, results, image files, the template cipher and status texts."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _native

__all__ = [
    "ANGLE_CONVENTION",
    "BIFURCATION",
    "BusyError",
    "ENDING",
    "MINUTIA_DTYPE",
    "MODES",
    "POINT_DTYPE",
    "Error",
    "Extractor",
    "ExtractorBusyError",
    "Result",
    "decrypt",
    "encrypt",
    "error_message",
    "load_image",
]

#: Status codes of the library.
OK = 0
ERROR = -1
ERR_INVALID_PARAMETERS = -112
ERR_EXTRACTION_FAILED = -302
ERR_UNDEFINED_MODE = -311

#: Mode names and their numbers.
MODES = {"profile1": 1001, "profile2": 1002, "profile3": 1003, "default": 1004}
_MODE_NAMES = {number: name for name, number in MODES.items()}

_PARAM_DETECT_CORE = 301
_PARAM_TEMPLATE_SIZE = 302
_PARAM_ISO_FORMAT = 311
_MAX_SIDE = 32767

#: Minutia types in the ``type`` field.
ENDING = 0
BIFURCATION = 1

#: How the ``angle`` of a minutia and the ``direction`` of a singular point are counted.
ANGLE_CONVENTION = (
    "whole degrees 0..359, counter-clockwise from the +x axis (toward growing columns) "
    "as the image is shown on screen: 90 points toward row 0, 270 toward the bottom"
)

#: One minutia: position in the caller's image pixels, angle (ANGLE_CONVENTION), type
#: (ENDING or BIFURCATION) and the quality byte (0 = perfectly regular ridge flow).
MINUTIA_DTYPE = np.dtype(
    [("x", "<i4"), ("y", "<i4"), ("angle", "<i2"), ("type", "u1"), ("quality", "u1")]
)
#: One core or delta: position in the caller's image pixels, direction (ANGLE_CONVENTION) and
#: winding number (1 core, -1 delta, 2 or -2 a full turn).
POINT_DTYPE = np.dtype([("x", "<i4"), ("y", "<i4"), ("direction", "<i2"), ("type", "i1")])

# Records as the extension packs them (output pixels, relative to the template origin).
_RAW_MINUTIA = np.dtype(
    [("x", "<i2"), ("y", "<i2"), ("angle", "<i2"), ("type", "u1"), ("quality", "u1")]
)
_RAW_POINT = np.dtype(
    [("x", "<i2"), ("y", "<i2"), ("direction", "<i2"), ("type", "i1"), ("pad", "u1")]
)

PathLike = Union[str, "os.PathLike[str]"]


class Error(Exception):
    """A failure reported by the library; ``status`` is its status code."""

    def __init__(self, status: int, message: Optional[str] = None) -> None:
        self.status = status
        self.message = message if message is not None else error_message(status)
        super().__init__(self.message if message is not None else f"{self.message} ({status})")


#: Raised when an extractor (or a gallery) is called while another thread is using it in a
#: way the call cannot share; a RuntimeError.
BusyError = _native.BusyError
BusyError.__doc__ = (
    "Raised at once, instead of waiting, when an extractor or gallery is called while another "
    "thread uses it in a way the call cannot share; nothing changes."
)
ExtractorBusyError = BusyError


def error_message(status: int) -> str:
    """The library's message for a status code ("Undefined status" for an unknown code)."""
    _check_int("status", status, -(2**31), 2**31 - 1)
    return _native.error_message(status)[1]


def _check_int(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be in {low}..{high}, not {value}")
    return int(value)


def _is_path(image: Any) -> bool:
    return isinstance(image, (str, os.PathLike))


def _load(path: PathLike) -> Tuple[np.ndarray, int]:
    name = os.fsencode(path)
    try:
        pixels, dpi, _notes = _native.load_image(name)
    except _native.ImageError as error:
        if not os.path.exists(name):
            raise FileNotFoundError(2, "No such file", os.fsdecode(name)) from None
        raise Error(ERROR, str(error)) from None
    return pixels, dpi


def load_image(path: PathLike) -> np.ndarray:
    """Reads an image file as a 2-D uint8 array (rows from the top).

    BMP files go through the library's own loader (uncompressed 1/4/8/24/32-bit, up to
    1024 x 768); PNG, JPEG and PGM are decoded as the ``kvextract`` tool decodes them, colour
    and 16-bit images reduced to 8-bit grey. A missing file raises FileNotFoundError; a file
    that is no readable image raises Error with status -1 and the reason.
    """
    if not _is_path(path):
        raise TypeError(f"path must be str or os.PathLike, not {type(path).__name__}")
    return _load(path)[0]


def _as_image(image: Any) -> np.ndarray:
    """A C-contiguous 2-D uint8 view of `image`, copied only when its layout requires it."""
    try:
        array = np.asarray(image)
    except Exception as error:  # objects numpy cannot read at all
        raise TypeError(f"cannot read an image from {type(image).__name__}: {error}") from None
    if array.dtype != np.uint8:
        raise TypeError(f"image must hold uint8 values, not {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"image must be 2-D (rows, columns), not {array.ndim}-D")
    height, width = array.shape
    if height < 1 or width < 1:
        raise ValueError(f"image is empty ({height} x {width})")
    if height > _MAX_SIDE or width > _MAX_SIDE:
        raise ValueError(f"image sides are at most {_MAX_SIDE} pixels, not {height} x {width}")
    return np.ascontiguousarray(array)


def _key_bytes(key: Any) -> Optional[bytes]:
    if key is None:
        return None
    if isinstance(key, str):
        try:
            key = bytes.fromhex(key)
        except ValueError:
            raise ValueError("a key given as text is 64 hex digits") from None
    try:
        data = bytes(memoryview(key))
    except TypeError:
        raise TypeError(f"key must be bytes or hex text, not {type(key).__name__}") from None
    if len(data) != 32:
        raise ValueError(f"a key is 32 bytes, not {len(data)}")
    return data


def _cipher(encrypt_: bool, data: Any, key: Any) -> bytes:
    try:
        payload = bytes(memoryview(data))
    except TypeError:
        raise TypeError(f"template must be bytes-like, not {type(data).__name__}") from None
    native = _native.NativeExtractor()
    raw_key = _key_bytes(key)
    if raw_key is not None:
        native.set_key(raw_key)
    status, out = native.cipher(encrypt_, payload)
    if status != OK:
        raise Error(status)
    return out


def encrypt(template: Any, key: Any = None) -> bytes:
    """Enciphers a template (Rijndael, 256-bit block and key, blocks independently).

    The template is padded with zero bytes to a multiple of 32. ``key`` is 32 bytes or 64 hex
    digits; None uses the library's built-in key.
    """
    return _cipher(True, template, key)


def decrypt(template: Any, key: Any = None) -> bytes:
    """Deciphers a template enciphered by encrypt() with the same key.

    The result keeps the zero padding; the template's own length is in its header.
    """
    return _cipher(False, template, key)


def _advice_status(status: int) -> bool:
    return -359 <= status <= -351


@dataclass(frozen=True)
class Result:
    """The outcome of one extraction.

    ``accepted`` is True when a template was made (``status`` 0, or a core-position advice
    -351..-359 with ``detect_core``); a rejected print has ``status`` -302, an empty
    ``template`` and empty point arrays, and still its ``quality``. Positions are in the
    caller's image pixels; ``origin`` is the template's coordinate origin in those pixels.
    """

    status: int
    message: str
    accepted: bool
    quality: int
    template: bytes
    advice: Optional[str]
    minutiae: np.ndarray = field(repr=False)
    cores: np.ndarray = field(repr=False)
    deltas: np.ndarray = field(repr=False)
    origin: Tuple[int, int]
    dpi: int

    def __repr__(self) -> str:
        return (
            f"Result(status={self.status}, message={self.message!r}, accepted={self.accepted}, "
            f"quality={self.quality}, template={len(self.template)} bytes, "
            f"minutiae={len(self.minutiae)}, cores={len(self.cores)}, deltas={len(self.deltas)})"
        )


def _to_caller_pixels(values: np.ndarray, numerator: int, denominator: int) -> np.ndarray:
    return (values.astype(np.int64) * numerator + denominator // 2) // denominator


def _rebuild_extractor(settings: dict) -> "Extractor":
    return Extractor(**settings)


class Extractor:
    """A fingerprint extractor with its settings.

    ``mode``: "default" (1004, 500 dpi), "profile1".."profile3" (1001..1003, 550 dpi
    profiles), or the number. ``template_size``: bound on the template in bytes, stored
    clamped to 256..1024 and rounded down to a multiple of 32. ``iso``: write the ISO/IEC
    19794-2 record in the library's layout instead of the native template; ``iso2005``: the
    strict ISO/IEC 19794-2:2005 form of that record. ``detect_core``: check where the core lies
    and give the advice with the template.

    The GIL is released during extraction, so threads with an extractor each run in parallel.
    One extractor serves one thread at a time: a call while another thread is inside one
    raises BusyError and leaves the extractor as it was.
    """

    def __init__(
        self,
        mode: Union[str, int] = "default",
        template_size: int = 384,
        iso: bool = False,
        detect_core: bool = False,
        *,
        iso2005: bool = False,
    ) -> None:
        self._native = _native.NativeExtractor()
        self._iso2005 = False
        self.mode = mode
        self.template_size = template_size
        self.iso = iso
        self.iso2005 = iso2005
        self.detect_core = detect_core

    @property
    def mode(self) -> str:
        """The mode's name: "default", "profile1", "profile2" or "profile3"."""
        return _MODE_NAMES[self._native.mode()]

    @mode.setter
    def mode(self, value: Union[str, int]) -> None:
        if isinstance(value, str):
            number = MODES.get(value.lower())
            if number is None and value.isdigit():
                number = int(value)
            if number is None:
                raise ValueError(f"unknown mode {value!r}; modes: {', '.join(MODES)}, 1001..1004")
        else:
            number = _check_int("mode", value, -(2**31), 2**31 - 1)
        if number not in _MODE_NAMES:
            raise ValueError(f"unknown mode {value!r}; modes: {', '.join(MODES)}, 1001..1004")
        status = self._native.set_mode(number)
        if status != OK:
            raise Error(status)

    @property
    def mode_number(self) -> int:
        """The mode as its number, 1001..1004."""
        return self._native.mode()

    @property
    def template_size(self) -> int:
        """Bound on the template size in bytes (256..1024, a multiple of 32)."""
        return self._native.parameter(_PARAM_TEMPLATE_SIZE)

    @template_size.setter
    def template_size(self, value: int) -> None:
        self._set(_PARAM_TEMPLATE_SIZE, _check_int("template_size", value, -(2**31), 2**31 - 1))

    @property
    def iso(self) -> bool:
        """True when templates are ISO/IEC 19794-2 records (also with iso2005)."""
        return self._native.parameter(_PARAM_ISO_FORMAT) != 0

    @iso.setter
    def iso(self, value: bool) -> None:
        self._set(_PARAM_ISO_FORMAT, 1 if value else 0)
        if not value:
            self._iso2005 = False

    @property
    def iso2005(self) -> bool:
        """True when templates are strict ISO/IEC 19794-2:2005 records."""
        return self._iso2005

    @iso2005.setter
    def iso2005(self, value: bool) -> None:
        if value:
            self._set(_PARAM_ISO_FORMAT, 1)
        self._iso2005 = bool(value)

    @property
    def detect_core(self) -> bool:
        """True when extraction checks the core position (advice -351..-359)."""
        return self._native.parameter(_PARAM_DETECT_CORE) != 0

    @detect_core.setter
    def detect_core(self, value: bool) -> None:
        self._set(_PARAM_DETECT_CORE, 1 if value else 0)

    def _set(self, parameter: int, value: int) -> None:
        status = self._native.set_parameter(parameter, value)
        if status != OK:
            raise Error(status)

    def settings(self) -> dict:
        """The settings as keyword arguments for Extractor() or batch()."""
        return {
            "mode": self.mode,
            "template_size": self.template_size,
            "iso": self.iso,
            "iso2005": self.iso2005,
            "detect_core": self.detect_core,
        }

    def __reduce__(self):
        # Pickled as its settings, so that an extractor can be sent to other processes.
        return (_rebuild_extractor, (self.settings(),))

    def __repr__(self) -> str:
        settings = ", ".join(f"{k}={v!r}" for k, v in self.settings().items())
        return f"Extractor({settings})"

    def extract(self, image: Any, dpi: Optional[int] = None) -> Result:
        """Extracts the minutiae of one fingerprint image.

        ``image``: a 2-D uint8 numpy array (any strides; copied only when its rows are not
        contiguous), any object with the buffer protocol and a 2-D shape, or a path (str or
        os.PathLike) to a BMP, PNG, JPEG or PGM file (see load_image). ``dpi``: the image's
        resolution; when None, 500 for arrays and, for a file, the resolution the file states
        or else 500.

        A rejected print gives a Result with ``accepted`` False. A wrong type raises TypeError,
        a wrong shape or resolution ValueError, any other library failure Error.
        """
        if _is_path(image):
            pixels, file_dpi = _load(image)
            if dpi is None:
                dpi = file_dpi if file_dpi > 0 else 500
        else:
            pixels = _as_image(image)
            if dpi is None:
                dpi = 500
        dpi = _check_int("dpi", dpi, 1, 2**31 - 1)
        status, quality, template, raw, points, origin_x, origin_y, output_dpi, mode = (
            self._native.extract(pixels, dpi, self._iso2005)
        )
        if status != OK and status != ERR_EXTRACTION_FAILED and not _advice_status(status):
            raise Error(status)
        numerator, denominator = (dpi * 100, output_dpi * 108) if mode == 1002 else (dpi, output_dpi)
        minutiae = np.frombuffer(raw, dtype=_RAW_MINUTIA)
        out = np.zeros(len(minutiae), dtype=MINUTIA_DTYPE)
        out["x"] = _to_caller_pixels(minutiae["x"] + origin_x, numerator, denominator)
        out["y"] = _to_caller_pixels(minutiae["y"] + origin_y, numerator, denominator)
        for name in ("angle", "type", "quality"):
            out[name] = minutiae[name]
        singular = np.frombuffer(points, dtype=_RAW_POINT)

        def points_of(kind: np.ndarray) -> np.ndarray:
            chosen = singular[kind]
            result = np.zeros(len(chosen), dtype=POINT_DTYPE)
            result["x"] = _to_caller_pixels(chosen["x"] + origin_x, numerator, denominator)
            result["y"] = _to_caller_pixels(chosen["y"] + origin_y, numerator, denominator)
            result["direction"] = chosen["direction"]
            result["type"] = chosen["type"]
            return result

        accepted = bool(template)
        return Result(
            status=status,
            message=error_message(status),
            accepted=accepted,
            quality=quality,
            template=template,
            advice=error_message(status) if _advice_status(status) else None,
            minutiae=out,
            cores=points_of(singular["type"] > 0),
            deltas=points_of(singular["type"] < 0),
            origin=(
                (origin_x * numerator + denominator // 2) // denominator,
                (origin_y * numerator + denominator // 2) // denominator,
            )
            if accepted
            else (0, 0),
            dpi=dpi,
        )
