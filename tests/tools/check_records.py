#!/usr/bin/env python3
"""Independent check of the template records kvextract writes.

A reader of its own for each binary format (ISO/IEC 19794-2:2005, ANSI INCITS 378-2004,
ISO/IEC 19794-2:2011, the compact and normal card formats) and for NIST xyt text, written from
the published layouts with the standard library only and sharing no code with the library.

    check_records.py [--per-folder N] KVEXTRACT WORKDIR SEED_DIR IMAGE_DIR...

Every seed record of the fuzz corpus (SEED_DIR/record_<format>_fuzz/) must pass. For every
folder of BMP prints, `kvextract batch --format F` writes each format; every record must pass,
and the records of one print must agree: the same minutiae in every format (angles and card
units within their rounding), x and y inside an image as large as the print at 500 dpi, and
xyt's y counted up from the bottom row.
"""
import json
import os
import struct
import subprocess
import sys

FORMATS = ["iso2005", "ansi378", "iso2011", "card-normal", "card-compact", "xyt"]
failures = []


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def u16(b, o):
    need(o + 2 <= len(b), "truncated at %d" % o)
    return struct.unpack_from(">H", b, o)[0]


def u32(b, o):
    need(o + 4 <= len(b), "truncated at %d" % o)
    return struct.unpack_from(">I", b, o)[0]


def extended(b, o, end):
    """Extended data: a 2-byte length, then blocks of type, length (>= 4), data."""
    length = u16(b, o)
    o += 2
    need(o + length <= end, "extended data past the view")
    stop = o + length
    while o < stop:
        need(stop - o >= 4, "extended block header cut")
        size = u16(b, o + 2)
        need(4 <= size <= stop - o, "extended block length")
        o += size
    return stop


def minutia6(b, o, w, h, angle_max, with_quality=True):
    t = b[o] >> 6
    x = u16(b, o) & 0x3FFF
    need(t != 3, "type bits 11")
    need(b[o + 2] >> 6 == 0, "reserved y bits")
    y = u16(b, o + 2) & 0x3FFF
    need(x < w and y < h, "minutia (%d, %d) outside %d x %d" % (x, y, w, h))
    a = b[o + 4]
    need(a <= angle_max, "angle %d" % a)
    q = b[o + 5] if with_quality else 0
    need(not with_quality or q <= 100 or q in (254, 255), "minutia quality %d" % q)
    return (t, x, y, a)


def read_fmr(b, ansi):
    need(b[:8] == b"FMR\0 20\0", "identifier and version")
    if ansi:
        length, o = u16(b, 8), 10
        if length == 0:
            length, o = u32(b, 10), 14
        o += 4  # CBEFF product identifier
    else:
        length, o = u32(b, 8), 12
    need(length == len(b), "record length %d, %d bytes" % (length, len(b)))
    o += 2  # capture equipment
    w, h, xr, yr = struct.unpack_from(">HHHH", b, o)
    o += 8
    need(xr > 0 and yr > 0, "resolution")
    views, reserved = b[o], b[o + 1]
    o += 2
    need(reserved == 0, "reserved byte")
    need(views >= 1, "no finger view")
    result = []
    for _ in range(views):
        need(o + 4 <= len(b), "view header cut")
        finger, quality, n = b[o], b[o + 2], b[o + 3]
        need(finger <= 10 and quality <= 100, "finger position or quality")
        o += 4
        need(o + 6 * n <= len(b), "minutiae past the record")
        result.append([minutia6(b, o + 6 * i, w, h, 179 if ansi else 255) for i in range(n)])
        o = extended(b, o + 6 * n, len(b))
    need(o == len(b), "views end at %d of %d" % (o, len(b)))
    return (w, h, xr, yr), result


def read_iso2011(b):
    need(b[:8] == b"FMR\x00030\x00", "identifier and version")
    need(u32(b, 8) == len(b), "record length")
    reps, cert = u16(b, 12), b[14]
    need(cert in (0, 1), "certification flag")
    o, result, frame = 15, [], None
    for _ in range(reps):
        start, length = o, u32(b, o)
        end = start + length
        need(end <= len(b), "representation past the record")
        o += 4 + 9 + 1 + 2 + 2
        qn = b[o]
        o += 1
        for i in range(qn):
            need(b[o + 5 * i] <= 100 or b[o + 5 * i] == 255, "quality score")
        o += 5 * qn
        if cert:
            o += 1 + 3 * b[o]
        finger, _, xr, yr, imp, w, h, field, n = struct.unpack_from(">BBHHBHHBB", b, o)
        o += 13
        need(finger <= 10 and xr > 0 and yr > 0, "finger position or resolution")
        size = field >> 4
        need(size in (5, 6) and field & 15 in (0, 1), "minutia field length, ridge ending type")
        need(o + size * n + 2 <= end, "minutiae past the representation")
        result.append([minutia6(b, o + size * i, w, h, 255, size == 6) for i in range(n)])
        o = extended(b, o + size * n, end)
        need(o == end, "representation ends at %d, its length says %d" % (o, end))
        frame = (w, h, xr, yr)
    need(o == len(b), "representations end early")
    return frame, result


def read_card(b, compact):
    size = 3 if compact else 5
    need(len(b) % size == 0, "not whole minutiae")
    out = []
    for o in range(0, len(b), size):
        if compact:
            t, x, y, a = b[o + 2] >> 6, b[o], b[o + 1], b[o + 2] & 63
            need(t != 3, "type bits 11")
        else:
            t, x = b[o] >> 6, u16(b, o) & 0x3FFF
            need(t != 3 and b[o + 2] >> 6 == 0, "type or reserved bits")
            y, a = u16(b, o + 2), b[o + 4]
        out.append((t, x, y, a))
    return None, [out]


def read_xyt(b, height):
    out = []
    for line in b.decode("ascii").splitlines():
        if not line.strip():
            continue
        fields = [int(v) for v in line.split()]
        need(len(fields) == 4, "xyt line of %d numbers" % len(fields))
        x, y, theta, q = fields
        need(0 <= theta < 360 and 0 <= q <= 100 and 0 <= y < height, "xyt values")
        out.append((x, height - 1 - y, theta))
    return None, [out]


def read(fmt, data, height=0):
    if fmt == "iso2005":
        return read_fmr(data, False)
    if fmt == "ansi378":
        return read_fmr(data, True)
    if fmt == "iso2011":
        return read_iso2011(data)
    if fmt.startswith("card"):
        return read_card(data, fmt == "card-compact")
    return read_xyt(data, height)


def circular(a, b, circle):
    d = abs(a - b) % circle
    return min(d, circle - d)


def check_print(name, records, size):
    """records: format -> (frame, views) of one print; size: the print at 500 dpi."""
    frame, views = records["iso2005"]
    need(frame[:2] == size, "image size %s, the print is %s at 500 dpi" % (frame[:2], size))
    iso = views[0]
    for fmt, (other_frame, other) in records.items():
        mins = other[0]
        need(len(mins) == len(iso), "%s: %d minutiae, iso2005 %d" % (fmt, len(mins), len(iso)))
        # Each format rounds the same angle to its own step: they agree within both half steps.
        slack = 360 / 512 + 1e-9
        for (t, x, y, a), m in zip(iso, mins):
            degrees = a * 360 / 256
            if fmt in ("ansi378", "iso2011"):
                need(m[:3] == (t, x, y), "%s: minutia differs" % fmt)
                unit = 2 if fmt == "ansi378" else 360 / 256
                need(circular(m[3] * unit, degrees, 360) <= unit / 2 + slack, fmt + ": angle")
            elif fmt.startswith("card"):
                per_cm = 100 if fmt == "card-compact" else 1000
                step = 360 / 64 if fmt == "card-compact" else 360 / 256
                need(m[0] == t, fmt + ": type")
                for got, px in ((m[1], x), (m[2], y)):
                    need(abs(got - px * per_cm / frame[2]) <= 0.5 + 1e-9, fmt + ": card units")
                need(circular(m[3] * step, degrees, 360) <= step / 2 + slack, fmt + ": angle")
            elif fmt == "xyt":
                need(m[:2] == (x, y), "xyt: position")
                need(circular(m[2], degrees, 360) <= 0.5 + slack, "xyt: theta")


def bmp_size_at_500(path):
    with open(path, "rb") as f:
        head = f.read(42)
    width, height = struct.unpack_from("<ii", head, 18)
    ppm = struct.unpack_from("<I", head, 38)[0]
    dpi = (ppm * 254 + 5000) // 10000 if 0 < ppm <= 1000000 else 500
    dpi = dpi or 500
    return ((width * 500 * 2 + dpi) // (2 * dpi), (abs(height) * 500 * 2 + dpi) // (2 * dpi))


def check_folder(tool, work, folder, per_folder):
    prints = sorted(f for f in os.listdir(folder) if f.lower().endswith(".bmp"))[:per_folder]
    if not prints:
        return 0
    name = os.path.basename(folder.rstrip("/"))
    os.makedirs(os.path.join(work, name), exist_ok=True)
    listing = os.path.join(work, name, "prints.txt")
    with open(listing, "w") as f:
        f.writelines(os.path.join(folder, p) + "\n" for p in prints)
    out = {}
    for fmt in FORMATS:
        target = os.path.join(work, name, fmt)
        # Exit 1 is a batch where some print gave no record; the summary says which and why.
        run = subprocess.run([tool, "batch", listing, "-o", target, "--format", fmt, "--jobs", "4"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if run.returncode not in (0, 1):
            raise subprocess.CalledProcessError(run.returncode, run.args)
        out[fmt] = target
        with open(os.path.join(target, "summary.jsonl")) as f:
            for line in f:
                row = json.loads(line)
                error = row.get("error", "")
                if error and "cannot hold" not in error.lower():
                    failures.append("%s %s: %s" % (row.get("file"), fmt, error))
    checked = 0
    ext = {"iso2005": ".fmr", "ansi378": ".ansi", "iso2011": ".fmr", "card-normal": ".nc",
           "card-compact": ".cc", "xyt": ".xyt"}
    for p in prints:
        stem = os.path.splitext(p)[0]
        size = bmp_size_at_500(os.path.join(folder, p))
        records = {}
        try:
            for fmt in FORMATS:
                path = os.path.join(out[fmt], stem + ext[fmt])
                if not os.path.exists(path):
                    continue
                with open(path, "rb") as f:
                    records[fmt] = read(fmt, f.read(), size[1])
            if "iso2005" in records:
                check_print(p, records, size)
                checked += 1
        except Bad as e:
            failures.append("%s/%s: %s" % (folder, p, e))
    return checked


def check_seeds(seed_dir):
    count = 0
    for fmt in FORMATS:
        folder = os.path.join(seed_dir, "record_%s_fuzz" % fmt.replace("-", "_"))
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            try:
                read(fmt, data, 1 << 16)
                count += 1
            except Bad as e:
                failures.append("seed %s/%s: %s" % (fmt, name, e))
    return count


def main():
    args = sys.argv[1:]
    per_folder = 1 << 30
    if args[0] == "--per-folder":
        per_folder, args = int(args[1]), args[2:]
    tool, work, seeds, folders = args[0], args[1], args[2], args[3:]
    os.makedirs(work, exist_ok=True)
    seeds_checked = check_seeds(seeds)
    prints = sum(check_folder(tool, work, d, per_folder) for d in folders if os.path.isdir(d))
    print("%d seed records, %d prints in %d formats checked" % (seeds_checked, prints,
                                                                len(FORMATS)))
    for f in failures[:40]:
        print("FAIL", f)
    return 1 if failures or prints == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
