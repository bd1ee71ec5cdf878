// What the program says to the outside world: Discord "Now playing" presence, and the release
// check and update archives of the self-update.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Discord presence ----

// Starts presence for an application ID (digits only; anything else logs and starts nothing).
void rt_discord_init(const char *client_id);
// Queues new texts; never waits for Discord. An empty or missing state is sent as one blank.
void rt_discord_update(const char *details, const char *state);
// Stops the thread and drops the connection.
void rt_discord_shutdown();
bool rt_discord_running();
// The pause after each send (updates coalesce over it) and the longest wait before a dropped
// update is tried again; 4000 and 15000 ms unless a test shortens them.
void rt_discord_set_timing(int interval_ms, int retry_ms);

// ---- Self-update ----

enum rt_update_status : int32_t {
    RT_UPDATE_NOT_CHECKED = 0,
    RT_UPDATE_NO_CONNECTION = 1, // or the release service could not be asked, or answered nonsense
    RT_UPDATE_NO_RELEASE = 2,
    RT_UPDATE_CURRENT = 3, // this version is current, or a newer release has no archive for us
    RT_UPDATE_AVAILABLE = 4,
};

struct rt_update_result {
    int32_t status;
    char current[32];  // this program's version
    char latest[64];   // the latest release's tag as the service gives it
    char url[1024];    // download address of this platform's archive; empty when none
    int64_t size;      // that archive's size in bytes; 0 when unknown
};

// Where releases come from and what this program is: one record, filled from the build's
// configuration. Tests may change the version and the time limit.
struct rt_update_config {
    char repository[128]; // "owner/name" of the project's repository
    char api_base[128];   // the release service's address, without a trailing slash
    char web_base[128];   // the repository pages' address, without a trailing slash
    char version[32];     // this program's version
    int timeout_s;        // the longest a release check may take
};
rt_update_config &rt_update_configuration();

// Asks for the latest release (blocking: it runs curl). VMR_UPDATE_API, when set, is the address.
int32_t rt_update_check(rt_update_result *result);
// True when version `latest` is newer than `current`: up to three numbers from the first digit on.
bool rt_update_newer(const char *latest, const char *current);
// Hands the user over to the release's web page; 0 on success. `message` gets the text to show.
int rt_update_download_and_apply(const rt_update_result *result, void (*progress)(void *user, int percent),
                                 void *user, char *message, size_t message_size);
// Replaces the program's files from an archive, all or nothing; on failure `message` (when given)
// gets the reason.
bool rt_update_apply_zip(const char *archive, char *message, size_t message_size);
// Deletes the scratch folder and the ".old" files an earlier update left behind.
void rt_update_cleanup();

// The check on a worker thread "update-check", for the launcher's main thread: starting it does
// nothing while one runs (false); `done`, when given, runs on the worker with the result (the
// launcher posts its event there) and must not join the worker.
bool rt_update_check_start(void (*done)(void *user, const rt_update_result *result), void *user);
bool rt_update_check_running();
// Waits for a worker that has finished; only the thread that started it may (any other, the
// worker itself above all, is refused with a log line). True when one was joined.
bool rt_update_check_join();
// At exit: no more `done` calls; a finished worker is joined, a running one let go.
void rt_update_check_release();
// How many workers have been joined (for the tests).
int rt_update_check_joins();
// The last finished check's result (status 0 before the first one finishes).
rt_update_result rt_update_check_result();
