# SPDX-License-Identifier: MIT
"""Saves KWin's whole workspace as a PNG file (argv[1]) through
org.kde.KWin.ScreenShot2, which writes the raw image into a pipe."""
import os
import sys
import threading

import dbus
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

QIMAGE_ARGB32 = (5, 6)  # premultiplied or not; 32-bit words, B G R A in memory
QIMAGE_RGB32 = 4


def main(path):
    bus = dbus.SessionBus()
    shot = bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
    read_end, write_end = os.pipe()
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(
        lambda: os.read(read_end, 1 << 20), b"")))
    reader.start()
    meta = shot.CaptureWorkspace({"native-resolution": True}, dbus.types.UnixFd(write_end),
                                 dbus_interface="org.kde.KWin.ScreenShot2")
    os.close(write_end)
    reader.join(60)
    data = b"".join(chunks)
    width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
    kind = int(meta["format"])
    if kind not in QIMAGE_ARGB32 and kind != QIMAGE_RGB32:
        raise SystemExit("unexpected image format %d" % kind)
    rgba = bytearray(width * height * 4)
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        out = row * width * 4
        rgba[out + 0:out + width * 4:4] = line[2::4]
        rgba[out + 1:out + width * 4:4] = line[1::4]
        rgba[out + 2:out + width * 4:4] = line[0::4]
        rgba[out + 3:out + width * 4:4] = b"\xff" * width
    image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB,
                                            True, 8, width, height, width * 4)
    image.savev(path, "png", [], [])


if __name__ == "__main__":
    main(sys.argv[1])
