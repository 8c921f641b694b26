#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (small files, deterministic)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(bytes(data))


def bmp(width, height, bpp, rows, palette=None, colours_used=0):
    """rows: list of stored rows (bytes, unpadded); stored order as given."""
    stride = (width * bpp + 31) // 32 * 4
    pixels = b"".join(bytes(r) + bytes(stride - len(r)) for r in rows)
    pal = b"".join(bytes(e) for e in (palette or []))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, len(pixels), 2835, 2835,
                       colours_used, 0)
    header = b"BM" + struct.pack("<IHHI", 14 + 40 + len(pal) + len(pixels), 0, 0, 54 + len(pal))
    return header + info + pal + pixels


def grey_palette(n):
    return [(i * 255 // max(n - 1, 1),) * 3 + (0,) for i in range(n)]


def bmp_seeds():
    t = "bmp_buffer_fuzz"
    write(t, "1bit_8x2", bmp(8, 2, 1, [[0x80], [0x0F]], [(0, 0, 0, 0), (255, 255, 255, 0)]))
    write(t, "4bit_3x3", bmp(3, 3, 4, [[0x2F, 0x10]] * 3, grey_palette(16)))
    write(t, "8bit_5x4_bottom_up", bmp(5, 4, 8, [[i * 40 + j for j in range(5)] for i in range(4)],
                                       grey_palette(256)))
    write(t, "8bit_5x4_top_down", bmp(5, -4, 8, [[i * 40 + j for j in range(5)] for i in range(4)],
                                      grey_palette(256)))
    write(t, "8bit_short_palette", bmp(4, 1, 8, [[0, 1, 2, 200]], grey_palette(3), colours_used=3))
    write(t, "24bit_3x2", bmp(3, 2, 24, [[10, 20, 31] * 3, [255, 0, 0] * 3]))
    write(t, "32bit_2x2", bmp(2, 2, 32, [[1, 2, 3, 4] * 2, [250, 251, 252, 0] * 2]))
    write(t, "truncated", bmp(5, 4, 8, [[7] * 5] * 4, grey_palette(256))[:-3])


def edgy(selector, raw):
    return bytes([selector]) + struct.pack("<I", raw)


def extract_seeds():
    t = "extract_fuzz"

    def seed(mode_byte, detect, size, iso, width, height, res_byte, style, period, cx, cy, rest):
        return (bytes([mode_byte]) + edgy(4, detect) + edgy(5, size) + edgy(4, iso) + bytes([0]) +
                bytes([0]) + struct.pack("<H", width - 1) + bytes([0]) +
                struct.pack("<H", height - 1) + bytes([res_byte, style, period, cx, cy]) + rest)

    noise = bytes((i * 37 + (i >> 3) * 11) % 256 for i in range(509))
    write(t, "stripes_default_native", seed(3, 0, 256, 0, 240, 260, 4, 1, 4, 4, 5, noise))
    write(t, "stripes_profile1_iso_core", seed(0, 1, 256 + 100, 1, 220, 250, 4, 1, 3, 5, 2, noise))
    write(t, "stripes_profile2_1000dpi", seed(1, 0, 256, 0, 300, 290, 5, 1, 6, 3, 3, noise))
    write(t, "stripes_profile3_background", seed(2, 1, 256, 0, 260, 260, 4, 1, 4, 2, 6, noise))
    write(t, "noise_small", seed(3, 0, 256, 1, 40, 40, 4, 0, 0, 0, 0, noise))
    write(t, "resolution_zero", seed(3, 0, 256, 0, 64, 64, 0, 0, 0, 0, 0, noise))
    write(t, "resolution_one", seed(0, 0, 256, 0, 3, 2, 2, 0, 0, 0, 0, noise))
    write(t, "resolution_10000", seed(2, 0, 256, 0, 300, 300, 3, 1, 5, 1, 4, noise))
    edge = (bytes([3]) + edgy(4, 0) + edgy(1, 0) + edgy(0, 0) + bytes([1]) + bytes([255, 2, 0]) +
            bytes([255, 5, 0]) + bytes([255]) + edgy(0, 0))
    write(t, "extreme_values", edge)


def cipher_seeds():
    t = "cipher_fuzz"
    key = bytes(range(100, 132))
    for name, flags, cap_sel, cap_raw, plain in [
            ("empty", 0, 4, 0, b""),
            ("35_bytes_key", 3, 5, 256 + 33, bytes(range(35))),
            ("two_equal_blocks", 1, 5, 256, bytes([7] * 64)),
            ("capacity_too_small", 0, 3, 1, bytes(range(40))),
            ("capacity_max", 2, 1, 0, bytes(range(90)))]:
        write(t, name, bytes([flags]) + key + edgy(cap_sel, cap_raw) + plain)


def reader_seeds():
    t = "template_reader_fuzz"
    # Native, 5-byte records, full 2 x 2 block map.
    recs = b""
    for x, y, typ, angle, q in [(100, 200, 0, 45, 60), (300, 50, 1, 359, 80)]:
        recs += bytes([x >> 2, (x & 3) << 6 | y >> 4, (y & 15) << 4 | typ, angle >> 1,
                       (angle & 1) << 7 | q])
    length = 8 + len(recs) + 4
    header = bytes([0x45, 2, 128 | 2, 2, 30, 4, ord("K"), ord("V")])
    assert length == 2 * 5 + 8 + 4
    write(t, "native_5byte_full_map", header + recs + bytes([10, 127, 255, 119]))
    # Native, 4-byte records, packed 3 x 1 map.
    recs = bytes([50, 60, 10, 0x80 | 40, 70, 80, 254, 20])
    write(t, "native_4byte_packed", bytes([0x44, 2, 3, 1, 25, 9, ord("K"), ord("V")]) + recs +
          bytes([0x12, 0xF0]))
    write(t, "native_empty", bytes(8))
    # ISO record, two minutiae.
    mins = b""
    for x, y, typ, angle, q in [(120, 230, 1, 64, 70), (40, 400, 2, 200, 55)]:
        mins += struct.pack(">HHBB", typ << 14 | x, y, angle, q)
    n = 2
    iso = (b"FMR\0" + bytes([0, 0, 1, 0]) + struct.pack(">IH", 30 + 6 * n, 0) +
           struct.pack(">HHHH", 300, 400, 197, 197) + bytes([0, 17, 0, 0, 60, n]) + mins +
           bytes(2))
    write(t, "iso_two_minutiae", iso)
    write(t, "iso_truncated", iso[:-1])


def native(minutiae, w=0, h=0, codes=()):
    """Native template, 5-byte records, packed map of 4-bit codes."""
    recs = b""
    for x, y, typ, angle in minutiae:
        recs += bytes([x >> 2, (x & 3) << 6 | y >> 4, (y & 15) << 4 | typ, angle >> 1,
                       (angle & 1) << 7 | 20])
    packed = bytearray((w * h + 1) // 2)
    for i, c in enumerate(codes):
        packed[i // 2] |= c << 4 if i % 2 == 0 else c
    return bytes([0x45, len(minutiae), w, h, 100, 0, ord("K"), ord("V")]) + recs + bytes(packed)


def match_seeds():
    t = "match_fuzz"
    # A spiral of minutiae, and the same turned by a quarter and shifted.
    base = [(40 + (i * 37) % 200, 30 + (i * 53) % 260, i % 2, (i * 47) % 360) for i in range(24)]
    turned = [(300 - y, x + 20, typ, (angle + 270) % 360) for x, y, typ, angle in base]
    a = native(base, 3, 3, [4] * 9)
    b = native(turned, 3, 3, [11] * 9)
    write(t, "native_pair", bytes([0, len(a) >> 8, len(a) & 255]) + a + b)
    iso_mins = b"".join(struct.pack(">HHBB", (1 + typ) << 14 | x, y, angle * 256 // 360, 0)
                        for x, y, typ, angle in base)
    iso = (b"FMR\0" + bytes([0, 0, 1, 0]) + struct.pack(">IH", 30 + 6 * len(base), 0) +
           struct.pack(">HHHH", 320, 320, 197, 197) + bytes([0, 17, 0, 0, 100, len(base)]) +
           iso_mins + bytes(2))
    write(t, "native_and_iso", bytes([0, len(a) >> 8, len(a) & 255]) + a + iso)
    write(t, "empty_and_native", bytes([0, 0, 4]) + bytes(4) + a)
    write(t, "truncated_pair", bytes([0, 0, 20]) + a[:20] + b[:-1])
    # keyed_and_plain (kept, not written here): the first template above enciphered by
    # `kvextract encrypt --key 0102...20`, then the same template plain, flags 1.
    # Bytes that only decipher with the key (not the enciphered form of a template).
    write(t, "keyed_noise", bytes([3, 0, 32]) + bytes(range(64)))


if __name__ == "__main__":
    bmp_seeds()
    extract_seeds()
    cipher_seeds()
    reader_seeds()
    match_seeds()
