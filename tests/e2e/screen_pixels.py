# SPDX-License-Identifier: MIT
"""Reads screenshots: whether the test page is painted in a window."""
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

# The home page's background (pages.HOME_PAGE: #eef4ff).
PAGE_BACKGROUND = (0xee, 0xf4, 0xff)


def pixel(path, x, y):
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    channels, stride = image.get_n_channels(), image.get_rowstride()
    data = image.get_pixels()
    offset = y * stride + x * channels
    return tuple(data[offset:offset + 3])


def page_painted(path, rect):
    """Whether the middle of the window rectangle `rect` (x, y, width,
    height, in screen pixels) shows the page's background: the window is on
    screen, on top there, and its page has been drawn (a window whose
    content is not drawn yet shows black)."""
    x, y, width, height = rect
    color = pixel(path, x + width // 2, y + height // 2)
    return all(abs(a - b) <= 8 for a, b in zip(color, PAGE_BACKGROUND))
