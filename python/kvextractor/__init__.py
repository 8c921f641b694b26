"""KVExtractor for Python: fingerprint minutiae from numpy arrays and image files.

>>> import kvextractor
>>> extractor = kvextractor.Extractor(mode="default", template_size=384)
>>> result = extractor.extract("samples/001f07_a.bmp")
>>> result.accepted, result.quality, len(result.template)

``batch()`` runs extraction over many images on a Dask distributed cluster, writing the same
files as ``kvextract batch``; ``python3 -m kvextractor batch`` does the same from the shell.
"""

from ._core import (
    ANGLE_CONVENTION,
    BIFURCATION,
    ENDING,
    BusyError,
    MINUTIA_DTYPE,
    MODES,
    POINT_DTYPE,
    Error,
    Extractor,
    ExtractorBusyError,
    Result,
    decrypt,
    encrypt,
    error_message,
    load_image,
)

from . import _native

__version__ = "0.1.0"

#: True when the library has its matcher: match, prepare, Gallery, threshold_for_fmr.
HAS_MATCHER: bool = _native.HAS_MATCHER
if HAS_MATCHER:
    from ._match import DEFAULT_THRESHOLD_FMR, Gallery, Prepared, match, prepare, threshold_for_fmr

#: True when the library has its template toolkit: read_template, convert, detect_format.
HAS_TEMPLATE_TOOLKIT: bool = _native.HAS_TEMPLATE_TOOLKIT
if HAS_TEMPLATE_TOOLKIT:
    from ._formats import (
        FORMATS,
        TEMPLATE_MINUTIA_DTYPE,
        TemplateRecord,
        TemplateView,
        convert,
        detect_format,
        read_template,
    )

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
    "HAS_MATCHER",
    "HAS_TEMPLATE_TOOLKIT",
    "Result",
    "Summary",
    "batch",
    "decrypt",
    "encrypt",
    "error_message",
    "list_inputs",
    "load_image",
]
if HAS_MATCHER:
    __all__ += ["DEFAULT_THRESHOLD_FMR", "Gallery", "Prepared", "match", "prepare", "threshold_for_fmr"]
if HAS_TEMPLATE_TOOLKIT:
    __all__ += ["FORMATS", "TEMPLATE_MINUTIA_DTYPE", "TemplateRecord", "TemplateView", "convert",
                "detect_format", "read_template"]


def __getattr__(name: str):
    # The batch part imports Dask, which takes a while: only when it is used.
    if name in ("batch", "list_inputs", "Summary"):
        from . import _batch

        return getattr(_batch, name)
    raise AttributeError(f"module 'kvextractor' has no attribute {name!r}")
