"""Extraction through the package: the same bytes as the C interface, numpy inputs of every
layout, image files, settings, the cipher and status texts."""

import ctypes
import os
import pathlib
import pickle

import numpy as np
import pytest

import kvextractor
from conftest import shared_prints

MODES = {"profile1": 1001, "profile2": 1002, "profile3": 1003, "default": 1004}


def c_extract(clib, pixels, mode, iso=0, core=0, size=384, dpi=500):
    """KVE_Extract through ctypes: (status, quality, template)."""
    handle = ctypes.c_void_p()
    assert clib.KVE_Create(ctypes.byref(handle)) == 0
    try:
        assert clib.KVE_SetMode(handle, mode) == 0
        for parameter, value in ((302, size), (311, iso), (301, core)):
            assert clib.KVE_SetParameter(handle, parameter, ctypes.byref(ctypes.c_int(value))) == 0
        height, width = pixels.shape
        image = (ctypes.c_ubyte * pixels.size).from_buffer_copy(pixels.tobytes())
        out = (ctypes.c_ubyte * 1024)()
        length, quality = ctypes.c_int(0), ctypes.c_int(0)
        status = clib.KVE_Extract(handle, image, width, height, dpi, out, ctypes.byref(length),
                                  ctypes.byref(quality))
    finally:
        clib.KVE_Delete(handle)
    made = status == 0 or -359 <= status <= -351
    return status, quality.value, bytes(out[: length.value]) if made else b""


def c_load_bmp(clib, path):
    image = (ctypes.c_ubyte * (1024 * 768))()
    width, height = ctypes.c_int(), ctypes.c_int()
    assert clib.KVE_LoadImageFromBMPFile(os.fsencode(path), image, ctypes.byref(width),
                                         ctypes.byref(height)) == 0
    count = width.value * height.value
    return np.frombuffer(bytes(image[:count]), np.uint8).reshape(height.value, width.value)


@pytest.mark.parametrize("mode", sorted(MODES))
@pytest.mark.parametrize("iso", [False, True], ids=["native", "iso"])
def test_samples_match_c_interface(clib, samples, mode, iso):
    for path in samples:
        pixels = c_load_bmp(clib, path)
        assert np.array_equal(kvextractor.load_image(path), pixels)
        for core, size in ((False, 384), (True, 256), (False, 1024)):
            expected = c_extract(clib, pixels, MODES[mode], int(iso), int(core), size)
            result = kvextractor.Extractor(mode, size, iso, core).extract(pixels, dpi=500)
            assert (result.status, result.quality, result.template) == expected, (path, core, size)
            assert result.message == kvextractor.error_message(result.status)
            assert result.accepted == (len(result.minutiae) > 0) == (result.status != -302)


def test_shared_prints_match_c_interface(clib):
    prints = shared_prints(6)
    if not prints:
        pytest.skip("../shared/fingerprints not present")
    for path in prints:
        pixels = c_load_bmp(clib, path)
        for mode in MODES:
            # A fresh extractor each time, as on the C side: a print refused for its size
            # reports the quality left by the extractor's previous extraction.
            result = kvextractor.Extractor(mode).extract(pixels, dpi=500)
            assert (result.status, result.quality, result.template) == c_extract(
                clib, pixels, MODES[mode]), (path, mode)


def test_rejected_print_is_a_result():
    result = kvextractor.Extractor().extract(np.full((300, 300), 128, np.uint8))
    assert result.status == -302 and not result.accepted
    assert result.message == "ERROR: Extraction failed" and result.advice is None
    assert result.template == b"" and len(result.minutiae) == 0 and len(result.cores) == 0
    assert 0 <= result.quality <= 100


def test_positions_are_in_caller_pixels(sample_image):
    """At 1000 dpi, a doubled image resamples to the very same working image: the template is
    the same and every position doubles."""
    extractor = kvextractor.Extractor()
    base = extractor.extract(sample_image, dpi=500)
    doubled = np.repeat(np.repeat(sample_image, 2, axis=0), 2, axis=1)
    big = extractor.extract(doubled, dpi=1000)
    assert big.template == base.template
    for name in ("x", "y"):
        assert np.array_equal(big.minutiae[name], 2 * base.minutiae[name])
        assert np.array_equal(big.cores[name], 2 * base.cores[name])
    assert big.origin == (2 * base.origin[0], 2 * base.origin[1])
    assert np.array_equal(big.minutiae["angle"], base.minutiae["angle"])
    height, width = sample_image.shape
    assert (base.minutiae["x"] >= 0).all() and (base.minutiae["x"] < width).all()
    assert (base.minutiae["y"] >= 0).all() and (base.minutiae["y"] < height).all()


def test_profile_positions_agree(sample_image):
    """The 550 dpi profiles, one of them enlarging by a further 8 %, place the same ridge
    features at the same caller pixels as the default mode, give or take a few pixels."""
    reference = kvextractor.Extractor("default").extract(sample_image).minutiae
    for mode in ("profile1", "profile2"):
        found = kvextractor.Extractor(mode).extract(sample_image).minutiae
        dx = found["x"][:, None] - reference["x"][None, :]
        dy = found["y"][:, None] - reference["y"][None, :]
        nearest = np.sqrt(dx.astype(float) ** 2 + dy**2).min(axis=1)
        assert np.median(nearest) <= 3, mode


def test_core_advice_agrees_with_core_positions(samples):
    """The library decides the advice from the cores and the origin; at 500 dpi in the default
    mode, the cores the package reports must lead to the same advice."""
    extractor = kvextractor.Extractor(detect_core=True)
    table = {(-1, -1): -357, (-1, 0): -356, (-1, 1): -355, (0, -1): -358, (0, 0): 0,
             (0, 1): -354, (1, -1): -359, (1, 0): -352, (1, 1): -353}
    for path in samples:
        image = kvextractor.load_image(path)
        result = extractor.extract(image, dpi=500)
        cores = result.cores[result.cores["type"] == 1]
        height, width = image.shape
        if len(cores) == 0:
            assert result.status == -351
            continue
        mx, my = int(cores["x"].sum()) // len(cores), int(cores["y"].sum()) // len(cores)
        column = -1 if mx < width // 4 else 1 if mx > 3 * width // 4 else 0
        row = -1 if my < height // 4 else 1 if my > 3 * height // 4 else 0
        assert result.status == table[column, row], path
        assert result.advice == (None if result.status == 0 else result.message)


def test_array_layouts_give_the_same_template(sample_image):
    extractor = kvextractor.Extractor()
    expected = extractor.extract(sample_image).template
    height, width = sample_image.shape
    wide = np.zeros((2 * height, 3 * width), np.uint8)
    wide[::2, ::3] = sample_image
    flipped = np.ascontiguousarray(sample_image[::-1, ::-1])
    readonly = sample_image.copy()
    readonly.setflags(write=False)
    layouts = {
        "strided view": wide[::2, ::3],
        "Fortran order": np.asfortranarray(sample_image),
        "negative strides": flipped[::-1, ::-1],
        "read-only": readonly,
        "memoryview": memoryview(bytearray(sample_image.tobytes())).cast("B", sample_image.shape),
        "bytearray-backed array": np.frombuffer(bytearray(sample_image.tobytes()), np.uint8)
        .reshape(sample_image.shape),
    }
    for name, image in layouts.items():
        assert extractor.extract(image).template == expected, name


def test_contiguous_array_is_not_copied(sample_image, monkeypatch):
    seen = []
    native = kvextractor.Extractor()._native.__class__
    original = native.extract
    monkeypatch.setattr(native, "extract",
                        lambda self, image, *args: seen.append(image) or original(self, image, *args))
    kvextractor.Extractor().extract(sample_image)
    assert np.shares_memory(seen[0], sample_image)


@pytest.mark.parametrize(
    "image, error",
    [
        (np.zeros((300, 300), np.float32), TypeError),
        (np.zeros((300, 300), np.uint16), TypeError),
        (np.zeros((300, 300), bool), TypeError),
        ([[0, 1], [2, 3]], TypeError),
        (None, TypeError),
        (b"\0" * 100, TypeError),
        (np.zeros((30, 30, 3), np.uint8), ValueError),
        (np.zeros(900, np.uint8), ValueError),
        (np.zeros((0, 300), np.uint8), ValueError),
        (np.zeros((300, 0), np.uint8), ValueError),
        (np.broadcast_to(np.uint8(0), (1, 40000)), ValueError),
        (np.broadcast_to(np.uint8(0), (32768, 32768)), ValueError),
    ],
    ids=["float32", "uint16", "bool", "list", "None", "bytes", "3-D", "1-D", "no rows",
         "no columns", "too wide", "too large"],
)
def test_misuse_raises(image, error):
    with pytest.raises(error):
        kvextractor.Extractor().extract(image)


@pytest.mark.parametrize("shape", [(1, 1), (7, 5), (32767, 3), (3, 32767)])
def test_extreme_shapes_are_rejected_cleanly(shape):
    result = kvextractor.Extractor().extract(np.broadcast_to(np.uint8(90), shape))
    assert not result.accepted and result.template == b""


@pytest.mark.parametrize("dpi", [1, 7, 100_000, 2**31 - 1])
def test_extreme_resolutions_are_rejected_cleanly(sample_image, dpi):
    result = kvextractor.Extractor().extract(sample_image, dpi=dpi)
    assert result.status == -302 and result.template == b""


@pytest.mark.parametrize("dpi, error", [(0, ValueError), (-500, ValueError), (2**31, ValueError),
                                        (500.0, TypeError), ("500", TypeError), (True, TypeError)])
def test_bad_resolution_raises(sample_image, dpi, error):
    with pytest.raises(error):
        kvextractor.Extractor().extract(sample_image, dpi=dpi)


def write_pgm(path, pixels):
    height, width = pixels.shape
    path.write_bytes(b"P5\n%d %d\n255\n" % (width, height) + pixels.tobytes())


def test_paths(samples, tmp_path):
    extractor = kvextractor.Extractor()
    bmp = samples[0]
    expected = extractor.extract(kvextractor.load_image(bmp), dpi=500)
    pgm = tmp_path / "print.pgm"
    write_pgm(pgm, kvextractor.load_image(bmp))
    for path in (str(bmp), pathlib.Path(bmp), pgm, str(pgm)):
        assert extractor.extract(path, dpi=500).template == expected.template, path
    # Without a resolution, a file without one counts as 500 dpi.
    assert extractor.extract(pgm).template == expected.template


def test_unreadable_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        kvextractor.load_image(tmp_path / "missing.bmp")
    bad = tmp_path / "bad.bmp"
    bad.write_bytes(b"BM" + b"\0" * 60)
    for call in (kvextractor.load_image, kvextractor.Extractor().extract):
        with pytest.raises(kvextractor.Error) as raised:
            call(bad)
        assert raised.value.status == -1 and "not a BMP the library accepts" in str(raised.value)
    with pytest.raises(TypeError):
        kvextractor.load_image(b"samples/001f07_a.bmp")


def test_settings():
    extractor = kvextractor.Extractor()
    assert extractor.settings() == {"mode": "default", "template_size": 384, "iso": False,
                                    "iso2005": False, "detect_core": False}
    for value, name in ((1001, "profile1"), ("profile2", "profile2"), ("1003", "profile3"),
                        ("DEFAULT", "default")):
        extractor.mode = value
        assert extractor.mode == name and extractor.mode_number == MODES[name]
    for bad in ("fast", 1000, 1005):
        with pytest.raises(ValueError):
            extractor.mode = bad
    with pytest.raises(TypeError):
        extractor.mode = 1001.0
    for value, stored in ((300, 288), (100, 256), (5000, 1024), (512, 512)):
        extractor.template_size = value
        assert extractor.template_size == stored
    extractor.iso2005 = True
    assert extractor.iso and extractor.iso2005
    extractor.iso = False
    assert not extractor.iso2005
    extractor.detect_core = True
    assert extractor.detect_core


def test_extractor_pickles_as_its_settings(sample_image):
    extractor = kvextractor.Extractor("profile3", 512, detect_core=True, iso2005=True)
    copy = pickle.loads(pickle.dumps(extractor))
    assert copy.settings() == extractor.settings()
    assert copy.extract(sample_image).template == extractor.extract(sample_image).template


def test_iso2005_record(samples):
    plain = kvextractor.Extractor(iso=True).extract(samples[0]).template
    strict = kvextractor.Extractor(iso2005=True).extract(samples[0]).template
    assert plain[4:8] == b"\0\0\1\0" and strict[4:8] == b" 20\0"
    assert len(plain) == len(strict) and strict[22] == 1 and strict[23] == 0
    assert plain[27] == strict[27] > 0  # the same number of minutiae


def test_template_size_bounds_the_template(samples):
    for size in (256, 320):
        result = kvextractor.Extractor(template_size=size).extract(samples[1])
        assert 0 < len(result.template) <= size


def test_cipher(clib, samples):
    template = kvextractor.Extractor().extract(samples[0]).template
    key = bytes(range(100, 132))
    for given in (None, key, key.hex(), bytearray(key)):
        sealed = kvextractor.encrypt(template, given)
        assert len(sealed) % 32 == 0 and sealed[: len(template)] != template
        opened = kvextractor.decrypt(sealed, given)
        assert opened == template + b"\0" * (len(sealed) - len(template))
    # The same bytes as the C interface with the same key.
    handle = ctypes.c_void_p()
    clib.KVE_Create(ctypes.byref(handle))
    clib.KVE_SetEncryptionKey(handle, key)
    out = (ctypes.c_ubyte * 1024)()
    size = ctypes.c_int(1024)
    assert clib.KVE_EncryptTemplate(handle, template, len(template), out, ctypes.byref(size)) == 0
    clib.KVE_Delete(handle)
    assert kvextractor.encrypt(template, key) == bytes(out[: size.value])
    assert kvextractor.encrypt(b"") == b""
    for bad, error in ((b"short", ValueError), ("zz" * 32, ValueError), (42, TypeError)):
        with pytest.raises(error):
            kvextractor.encrypt(template, bad)
    with pytest.raises(TypeError):
        kvextractor.encrypt("text")


@pytest.mark.parametrize("status, text", [(0, "OK"), (-1, "ERROR"), (-302, "ERROR: Extraction failed"),
                                          (-355, "ERROR: Move finger to right-top"),
                                          (-2, "Undefined status"), (12345, "Undefined status")])
def test_error_message(status, text):
    assert kvextractor.error_message(status) == text
    assert kvextractor.Error(status).status == status
