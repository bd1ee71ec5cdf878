// The launcher's side of updates: the release check at every start and from the About page, and
// "Update now", which hands the user over to the release's page. Both run on worker threads that
// report through the private events EV_CHECK_DONE, EV_UPDATE_PROGRESS and EV_UPDATE_DONE; the
// main thread owns `checking`, `updating`, `upd` and `update_pct`.
#include "launcher/launcher_internal.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/online.h"
#include "os/os.h"

// Runs on the check's worker once its result is in place; the main thread joins the worker when
// the event arrives.
static void check_done(void *, const rt_update_result *r) {
    auto *u = (launcher_update *)calloc(1, sizeof(launcher_update));
    if (u) {
        u->status = r->status;
        snprintf(u->latest, sizeof u->latest, "%s", r->latest);
    }
    launcher_post(EV_CHECK_DONE, 0, u);
}

void launcher_start_update_check() {
    launcher_state &L = s_launcher;
    if (L.updating || L.checking) return;
    L.checking = 1;
    if (!rt_update_check_start(check_done, nullptr)) L.checking = 0;
    launcher_trace("update check %s", L.checking ? "started" : "not started");
}

static void update_progress(void *, int percent) { launcher_post(EV_UPDATE_PROGRESS, percent, nullptr); }

static int update_thread(void *arg) {
    auto *result = (rt_update_result *)arg;
    launcher_state &L = s_launcher;
    L.update_err[0] = 0;
    const int status = rt_update_download_and_apply(result, update_progress, nullptr, L.update_err, sizeof L.update_err);
    free(result);
    launcher_post(EV_UPDATE_DONE, status, nullptr);
    return 0;
}

void launcher_start_update() {
    launcher_state &L = s_launcher;
    if (L.upd.status != RT_UPDATE_AVAILABLE || L.updating || L.installing) return;
    // Nothing is downloaded here: the release page opens, and the user applies the archive.
    char text[2 * OS_PATH_MAX + 512];
    snprintf(text, sizeof text,
             "Open the release page of Vellumoor Recomp %s in your browser?\n\nDownload the archive for this "
             "system there, then unpack it over this program's folder (%s), or apply it with:\n\n%s "
             "--apply-update <archive>\n\nYour installed game, saves and settings are kept.",
             L.upd.latest, os_exe_dir(), os_exe_path());
    if (launcher_ask("Update", text, false) != 1) return;
    auto *result = (rt_update_result *)calloc(1, sizeof(rt_update_result));
    if (!result) return;
    result->status = L.upd.status;
    snprintf(result->latest, sizeof result->latest, "%s", L.upd.latest);
    L.grab_cancel = 1;
    L.updating = 1;
    L.update_pct = 0;
    SDL_Thread *t = SDL_CreateThread(update_thread, "update", result);
    if (!t) {
        free(result);
        L.updating = 0;
        return;
    }
    SDL_DetachThread(t);
}
