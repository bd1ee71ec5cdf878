// The game's window, behind a backend table. Headless runs use the dummy backend: no window, no
// events, and frames that are produced but never shown. The windowed backend (SDL window, GL ES
// context and render target) fills the same table.
#include "app/app_internal.h"

namespace {

const rt_window_backend s_dummy = {
    "dummy",
    [](const rt_run_options &) { return true; },
    [] { return true; },
    [](const rt_run_options &) {},
    [] {},
};

} // namespace

const rt_window_backend *rt_window_backend_for(const rt_run_options &o) { return o.headless ? &s_dummy : nullptr; }
