// The launcher's side of updates: the About page's check and the Play page's update card read
// `checking`, `updating`, `upd` and `update_pct`, and the workers report through the private
// events EV_CHECK_DONE, EV_UPDATE_PROGRESS and EV_UPDATE_DONE.
//
// The update check itself is not part of this build yet: until it is, both commands leave the
// state as it is, so the status reads "not checked yet". The check plugs in here: start a worker
// that fills a heap launcher_update and posts EV_CHECK_DONE with it (checking = 1 meanwhile).
#include "launcher/launcher_internal.h"

void launcher_start_update_check() {
    if (s_launcher.updating) return;
    // No check to run yet: `checking` stays 0 and `upd.status` 0 ("not checked yet").
}

void launcher_start_update() {
    launcher_state &L = s_launcher;
    if (L.upd.status != 4 || L.updating || L.installing) return;
    // No update to run yet.
}
