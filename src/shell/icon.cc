// SPDX-License-Identifier: MIT
#include "shell/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvane {

GObjectPtr<GdkPixbuf> icon_pixbuf(const RgbaImage& icon) {
  // The pixels are static data, so the pixbuf may point at them for good.
  GBytes* data = g_bytes_new_static(icon.pixels.data(), icon.pixels.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      data, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  g_bytes_unref(data);
  return pixbuf;
}

}  // namespace orvane
