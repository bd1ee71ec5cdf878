// The overlay renderer exists only with a window and a GL context; headless runs have none.
#include "gfx/gfx.h"

static struct { bool ready; } s_overlay;

bool rt_overlay_ready() { return s_overlay.ready; }
