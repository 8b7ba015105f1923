"""Pillow's side of the benchmark: one file after another, JPEG quality 75.

By default a full decode, fitted with the same truncated size as Tovaline,
Lanczos. With --thumbnail, Image.thumbnail at its defaults, as people making
thumbnails with Pillow call it: JPEGs are decoded at a reduced size (draft
mode), the fitted size is rounded, and a picture is never enlarged.

usage: pillow_resize.py [--thumbnail] OUTDIR WIDTH HEIGHT FILE...
"""
import os
import sys

from PIL import Image


def fitted(w, h, bw, bh):
    rw = bh * w // h
    if rw <= bw:
        return rw, bh
    return bw, bw * h // w


def resized(im, bw, bh):
    im.load()
    size = fitted(im.width, im.height, bw, bh)
    if 0 in size:
        return None
    return im if size == im.size else im.resize(size, Image.LANCZOS)


def thumbnail(im, bw, bh):
    im.thumbnail((bw, bh))
    return im


def main():
    args = sys.argv[1:]
    scale = resized
    if args[:1] == ["--thumbnail"]:
        scale, args = thumbnail, args[1:]
    out, bw, bh = args[0], int(args[1]), int(args[2])
    for path in args[3:]:
        with Image.open(path) as im:
            scaled = scale(im, bw, bh)
            if scaled is None:
                continue
            target = os.path.join(out, os.path.basename(path))
            if path.lower().endswith(".jpg"):
                scaled.save(target, "JPEG", quality=75)
            else:
                scaled.save(target, "PNG")


if __name__ == "__main__":
    main()
