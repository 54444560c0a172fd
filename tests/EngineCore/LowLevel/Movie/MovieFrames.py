#!/usr/bin/python3
"""Test movies and their expected pictures.

  MovieFrames.py y4m OUT.y4m W H N      a moving test picture as YUV4MPEG2 (4:2:0)
  MovieFrames.py pngs DIR W H N         the same pictures as DIR/frame-%06d.png
  MovieFrames.py rgb DUMP.y4m X Y W H OUT
      each frame of a decoder's dump (theora_dump_video) cropped to the picture
      at X, Y (from the top) of W x H and turned into 8-bit RGB with the
      player's integer formula, rows bottom-up, W rounded down to even; OUT
      gets the frames back to back and the frame count is printed.
  MovieFrames.py nopicture IN.ogg OUT.ogg
      IN with the picture width in its Theora header set to 0 (the first
      page's checksum made again)
  MovieFrames.py rate IN.ogg OUT.ogg NUM DEN
      IN with the frame rate in its Theora header set to NUM / DEN
"""
import sys

import numpy as np


def picture(w, h, k):
    x = np.broadcast_to(np.arange(w)[None, :], (h, w))
    y = np.broadcast_to(np.arange(h)[:, None], (h, w))
    r = (x * 3 + k * 20) % 256
    g = (y * 4 + k * 7) % 256
    b = ((x + y) * 2 + 128 - k * 9) % 256
    # A fixed green block in the corner, for the colour key.
    rgb = np.stack([r, g, b], axis=-1).astype(np.uint8)
    rgb[: h // 4, : w // 4] = (0, 255, 0)
    return rgb


def to_yuv420(rgb):
    f = rgb.astype(np.float64)
    y = 0.299 * f[..., 0] + 0.587 * f[..., 1] + 0.114 * f[..., 2]
    u = 128 - 0.168736 * f[..., 0] - 0.331264 * f[..., 1] + 0.5 * f[..., 2]
    v = 128 + 0.5 * f[..., 0] - 0.418688 * f[..., 1] - 0.081312 * f[..., 2]
    sub = lambda p: p.reshape(p.shape[0] // 2, 2, p.shape[1] // 2, 2).mean(axis=(1, 3))
    q = lambda p: np.clip(np.rint(p), 0, 255).astype(np.uint8)
    return q(y), q(sub(u)), q(sub(v))


def write_y4m(path, w, h, n):
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n" % (w, h))
        for k in range(n):
            y, u, v = to_yuv420(picture(w, h, k))
            f.write(b"FRAME\n" + y.tobytes() + u.tobytes() + v.tobytes())


def write_pngs(folder, w, h, n):
    from PIL import Image

    for k in range(n):
        Image.fromarray(picture(w, h, k), "RGB").save("%s/frame-%06d.png" % (folder, k + 1))


def read_y4m(path):
    data = open(path, "rb").read()
    end = data.index(b"\n")
    fields = data[:end].split()
    w = int([t for t in fields if t.startswith(b"W")][0][1:])
    h = int([t for t in fields if t.startswith(b"H")][0][1:])
    pos = end + 1
    cw, ch = (w + 1) // 2, (h + 1) // 2
    frames = []
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1
        y = np.frombuffer(data, np.uint8, w * h, pos).reshape(h, w)
        pos += w * h
        u = np.frombuffer(data, np.uint8, cw * ch, pos).reshape(ch, cw)
        pos += cw * ch
        v = np.frombuffer(data, np.uint8, cw * ch, pos).reshape(ch, cw)
        pos += cw * ch
        frames.append((y, u, v))
    return frames


def to_rgb(frame, x0, y0, w, h):
    y, u, v = frame
    w &= ~1
    rows = np.arange(y0, y0 + h)[:, None]
    cols = np.arange(x0, x0 + w)[None, :]
    Y = y[rows, cols].astype(np.int64)
    U = u[rows >> 1, cols >> 1].astype(np.int64) - 128
    V = v[rows >> 1, cols >> 1].astype(np.int64) - 128
    r = Y + ((91881 * V) >> 16)
    g = Y - (((22553 * U) >> 16) + ((46801 * V) >> 16))
    b = Y + ((116129 * U) >> 16)
    rgb = np.clip(np.stack([r, g, b], axis=-1), 0, 255).astype(np.uint8)
    return rgb[::-1]


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def no_picture(src, dst):
    # The identification header: "\x80theora", version (3 bytes), frame
    # width and height in macroblocks (2 bytes each), then the picture width
    # (3 bytes).
    patch_header(src, dst, 7 + 3 + 4, b"\0\0\0")


def frame_rate(src, dst, num, den):
    # After the picture width and height (3 bytes each) and offsets (1 byte
    # each): the rate's numerator and denominator, 4 bytes each, big-endian.
    patch_header(src, dst, 7 + 3 + 4 + 3 + 3 + 2, num.to_bytes(4, "big") + den.to_bytes(4, "big"))


def patch_header(src, dst, offset, value):
    data = bytearray(open(src, "rb").read())
    at = data.index(b"\x80theora") + offset
    data[at : at + len(value)] = value
    segments = data[26]
    length = 27 + segments + sum(data[27 : 27 + segments])
    data[22:26] = b"\0\0\0\0"
    data[22:26] = ogg_crc(bytes(data[:length])).to_bytes(4, "little")
    open(dst, "wb").write(data)


def main():
    what = sys.argv[1]
    if what == "y4m":
        write_y4m(sys.argv[2], *map(int, sys.argv[3:6]))
    elif what == "pngs":
        write_pngs(sys.argv[2], *map(int, sys.argv[3:6]))
    elif what == "rgb":
        x0, y0, w, h = map(int, sys.argv[3:7])
        frames = read_y4m(sys.argv[2])
        with open(sys.argv[7], "wb") as out:
            for f in frames:
                out.write(to_rgb(f, x0, y0, w, h).tobytes())
        print(len(frames))
    elif what == "nopicture":
        no_picture(sys.argv[2], sys.argv[3])
    elif what == "rate":
        frame_rate(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))


if __name__ == "__main__":
    main()
