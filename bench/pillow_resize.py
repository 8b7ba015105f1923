"""Pillow's side of the benchmark: one file after another, full decode,
fitted with the same truncated size as Tovaline, Lanczos, JPEG quality 75.

usage: pillow_resize.py OUTDIR WIDTH HEIGHT FILE...
"""
import os
import sys

from PIL import Image


def fitted(w, h, bw, bh):
    rw = bh * w // h
    if rw <= bw:
        return rw, bh
    return bw, bw * h // w


def main():
    out, bw, bh = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    for path in sys.argv[4:]:
        with Image.open(path) as im:
            im.load()
            size = fitted(im.width, im.height, bw, bh)
            if 0 in size:
                continue
            scaled = im if size == im.size else im.resize(size, Image.LANCZOS)
            target = os.path.join(out, os.path.basename(path))
            if path.lower().endswith(".jpg"):
                scaled.save(target, "JPEG", quality=75)
            else:
                scaled.save(target, "PNG")


if __name__ == "__main__":
    main()
