// SPDX-License-Identifier: MIT
#pragma once

#include "config/app_context.h"
#include "shell/gobject_ptr.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace orvane {

// A pixbuf over the compiled-in raw RGBA pixels; no copy, no decoding.
// Thread: main.
GObjectPtr<GdkPixbuf> icon_pixbuf(const RgbaImage& icon);

}  // namespace orvane
