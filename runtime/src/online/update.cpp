// Self-update: asks the project's release service for the latest release, hands the user over to
// its page, and checks the update worker the launcher runs.
#include "online/online.h"
#include "online/online_internal.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "os/os.h"

// VMR_REPOSITORY ("owner/name") and VMR_VERSION (the project's version) come from the build's
// configuration.

// The archive a release offers for this system, and the tar that reads ZIP here. A Linux archive
// names its machine (package.sh), so that an Arm computer never takes the x86-64 one.
#if defined(__APPLE__)
const update_platform UPDATE_PLATFORM = {"macos", "tar"};
#elif defined(__aarch64__)
const update_platform UPDATE_PLATFORM = {"linux-aarch64", "bsdtar"};
#else
const update_platform UPDATE_PLATFORM = {"linux-x86_64", "bsdtar"};
#endif

rt_update_config &rt_update_configuration() {
    static rt_update_config config = {VMR_REPOSITORY, "https://api.github.com", "https://github.com", VMR_VERSION,
                                      20};
    return config;
}

// Copies text into a fixed field, cut to fit (callers check lengths where a cut would matter).
static void copy_field(char *field, size_t size, const char *text) {
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = 0;
}
#define COPY(field, value) copy_field(field, sizeof field, value)

// Up to three numbers separated by dots, from the first decimal digit on; missing ones are 0.
static void parse_version(const char *text, uint64_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    const char *p = text;
    while (*p && !isdigit((unsigned char)*p))
        p++;
    for (int i = 0; i < 3 && isdigit((unsigned char)*p); i++) {
        uint64_t v = 0;
        for (; isdigit((unsigned char)*p); p++)
            v = v < 100000000000ull ? v * 10 + (uint64_t)(*p - '0') : v; // absurd lengths saturate
        out[i] = v;
        if (*p != '.') break;
        p++;
    }
}

bool rt_update_newer(const char *latest, const char *current) {
    uint64_t a[3], b[3];
    parse_version(latest, a);
    parse_version(current, b);
    for (int i = 0; i < 3; i++)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

static void collect(void *user, const char *line) {
    std::string &out = *(std::string *)user;
    out += line;
    out += '\n';
}

// Reads the release record. False when it is not a JSON object.
static bool read_release(const char *text, size_t length, rt_update_result *r) {
    nlohmann::json doc = nlohmann::json::parse(text, text + length, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    auto tag = doc.find("tag_name");
    if (tag != doc.end() && tag->is_string() && tag->get_ref<const std::string &>().size() < sizeof r->latest)
        COPY(r->latest, tag->get_ref<const std::string &>().c_str());
    auto assets = doc.find("assets");
    if (assets == doc.end() || !assets->is_array()) return true;
    for (const nlohmann::json &asset : *assets) {
        if (!asset.is_object()) continue;
        auto link = asset.find("browser_download_url");
        if (link == asset.end() || !link->is_string()) continue;
        const std::string &url = link->get_ref<const std::string &>();
        if (url.size() >= sizeof r->url || url.find(".zip") == std::string::npos ||
            url.find(UPDATE_PLATFORM.asset_word) == std::string::npos)
            continue;
        COPY(r->url, url.c_str());
        auto size = asset.find("size");
        if (size != asset.end() && size->is_number_integer() && size->get<int64_t>() > 0)
            r->size = size->get<int64_t>();
        break;
    }
    return true;
}

int32_t rt_update_check(rt_update_result *r) {
    const rt_update_config &config = rt_update_configuration();
    *r = {};
    COPY(r->current, config.version);
    r->status = RT_UPDATE_NO_CONNECTION;

    const char *api = getenv("VMR_UPDATE_API");
    const std::string address =
        api ? api : std::string(config.api_base) + "/repos/" + config.repository + "/releases/latest";
    // The body goes to a file of its own: what curl prints on its output is only the status line
    // and its error messages, so neither can be mistaken for the other.
    char body_path[OS_PATH_MAX];
    const char *tmp = getenv("TMPDIR");
    snprintf(body_path, sizeof body_path, "%s/vmr-release-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    int fd = mkstemp(body_path);
    if (fd < 0) {
        rt_log("update: cannot make a temporary file in %s", tmp && *tmp ? tmp : "/tmp");
        return r->status;
    }
    close(fd);
    char timeout[16], agent[64];
    snprintf(timeout, sizeof timeout, "%d", config.timeout_s);
    snprintf(agent, sizeof agent, "VellumoorRecomp-updater/%s", config.version);
    const char *argv[] = {"curl", "-sSL", "--proto", "=https,http", "--proto-redir", "=https,http", "--max-time",
                          timeout, "-A", agent, "-H",
                          "Accept: application/vnd.github+json", "-o", body_path, "-w", "\n%{http_code}",
                          "--url", address.c_str(), nullptr};
    std::string output;
    int exit_code = os_run(argv, nullptr, collect, &output, nullptr);
    size_t body_length = 0;
    char *body = os_read_file(body_path, &body_length);
    os_remove(body_path);

    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    size_t last = output.rfind('\n');
    std::string code = output.substr(last == std::string::npos ? 0 : last + 1);
    if (exit_code != 0 || code.empty() || code.find_first_not_of("0123456789") != std::string::npos) {
        rt_log("update: the release check failed (curl exit %d%s%s)", exit_code, output.empty() ? "" : ": ",
               output.substr(0, output.find('\n')).c_str());
    } else if (code == "404") {
        r->status = RT_UPDATE_NO_RELEASE;
    } else if (code != "200") {
        rt_log("update: the release service answered HTTP %s", code.c_str());
    } else if (!body || !read_release(body, body_length, r)) {
        rt_log("update: the release service's answer is not a release record");
    } else {
        r->status = rt_update_newer(r->latest, r->current) && r->url[0] ? RT_UPDATE_AVAILABLE : RT_UPDATE_CURRENT;
    }
    free(body);
    rt_log("update: latest release %s, this is %s: status %d", r->latest[0] ? r->latest : "unknown", r->current,
           r->status);
    return r->status;
}

int rt_update_download_and_apply(const rt_update_result *r, void (*)(void *, int), void *, char *message,
                                 size_t message_size) {
    const rt_update_config &config = rt_update_configuration();
    // A tag is the service's text: anything but the characters of a plain path segment is escaped.
    std::string page = std::string(config.web_base) + "/" + config.repository + "/releases/tag/";
    for (const char *p = r->latest; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (isalnum(c) || strchr("-._~", c)) {
            page += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            page += hex;
        }
    }
    if (!SDL_OpenURL(page.c_str())) {
        rt_log("update: cannot open %s: %s", page.c_str(), SDL_GetError());
        if (message) snprintf(message, message_size, "The download page couldn't be opened: %s", page.c_str());
        return 1;
    }
    rt_log("update: opened %s", page.c_str());
    if (message)
        snprintf(message, message_size,
                 "The download page opened in your browser. Replace the app with the new one; your game, saves "
                 "and settings are kept.");
    return 0;
}

// ---- the check on a worker thread ----

// The launcher's main thread starts checks, joins their workers and reads results; the worker only
// fills `last` and reports. A worker never joins itself: joining the calling thread fails, and SDL
// would then free the record of a thread that still runs.
static struct {
    std::atomic<int> checking;
    SDL_Mutex *lock; // `last`, `done`
    rt_update_result last;
    SDL_Thread *thread;   // the last worker, until the starting thread joins or lets go of it
    SDL_ThreadID starter; // the thread that started it, the only one that may join it
    void (*done)(void *, const rt_update_result *);
    void *user;
    int joins; // workers joined, for the tests
} s_up;

static int check_thread(void *) {
    rt_update_result result;
    rt_update_check(&result);
    SDL_LockMutex(s_up.lock);
    s_up.last = result;
    s_up.checking = 0;
    // Under the lock: a launcher that lets go of the worker at exit clears `done` first.
    if (s_up.done) s_up.done(s_up.user, &result);
    SDL_UnlockMutex(s_up.lock);
    return 0;
}

bool rt_update_check_join() {
    if (!s_up.thread || s_up.checking) return false;
    if (SDL_GetCurrentThreadID() != s_up.starter) {
        rt_log("update: the check's worker is joined only by the thread that started it");
        return false;
    }
    SDL_WaitThread(s_up.thread, nullptr);
    s_up.thread = nullptr;
    s_up.joins++;
    return true;
}

void rt_update_check_release() {
    if (!s_up.thread) return;
    SDL_LockMutex(s_up.lock);
    s_up.done = nullptr;
    SDL_UnlockMutex(s_up.lock);
    if (!rt_update_check_join()) {
        SDL_DetachThread(s_up.thread);
        s_up.thread = nullptr;
    }
}

int rt_update_check_joins() { return s_up.joins; }

bool rt_update_check_start(void (*done)(void *, const rt_update_result *), void *user) {
    if (s_up.checking) return false;
    rt_update_check_join();
    if (!s_up.lock) s_up.lock = SDL_CreateMutex();
    s_up.checking = 1;
    s_up.done = done;
    s_up.user = user;
    s_up.starter = SDL_GetCurrentThreadID();
    s_up.thread = SDL_CreateThread(check_thread, "update-check", nullptr);
    if (!s_up.thread) {
        rt_log("update: cannot start the check: %s", SDL_GetError());
        s_up.checking = 0;
        return false;
    }
    return true;
}

bool rt_update_check_running() { return s_up.checking.load() != 0; }

rt_update_result rt_update_check_result() {
    rt_update_result r = {};
    if (!s_up.lock) return r;
    SDL_LockMutex(s_up.lock);
    r = s_up.last;
    SDL_UnlockMutex(s_up.lock);
    return r;
}
