// Discord "Now playing" presence: the local IPC protocol over a Unix-domain socket, spoken on a
// thread of its own so that the game never waits for Discord.
#include "online/online.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/core.h"

constexpr size_t TEXT_SIZE = 128;    // pending texts: up to 127 bytes
constexpr size_t ESCAPED_SIZE = 160; // an escaped text: up to 159 bytes
constexpr uint32_t REPLY_MAX = 65536; // longer replies are not Discord's
constexpr int SOCKET_TIMEOUT_MS = 2000;

enum : uint32_t { OP_HANDSHAKE = 0, OP_FRAME = 1, OP_CLOSE = 2, OP_PING = 3, OP_PONG = 4 };

static struct {
    char client_id[32];
    SDL_Mutex *lock; // the pending texts; also the pause between sends
    char pending_details[TEXT_SIZE];
    char pending_state[TEXT_SIZE];
    std::atomic<int> have_pending;
    SDL_Semaphore *wake;
    SDL_Condition *stopped; // ends the pause between sends at shutdown
    std::atomic<int> running;
    int64_t start_time;
    SDL_Mutex *sock_lock; // `sock` against a shutdown from another thread
    int sock = -1;
    SDL_Thread *thread;
    int interval_ms = 4000;
    int retry_ms = 15000;
} s_dc;

void rt_discord_set_timing(int interval_ms, int retry_ms) {
    s_dc.interval_ms = interval_ms;
    s_dc.retry_ms = retry_ms;
}

bool rt_discord_running() { return s_dc.running.load() != 0; }

// Copies at most size - 1 bytes of text, never ending inside a UTF-8 sequence.
static void copy_text(char *out, size_t size, const char *text) {
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    }
    memcpy(out, text, n);
    out[n] = 0;
}

// A JSON string body of at most ESCAPED_SIZE - 1 bytes; a cut never splits a UTF-8 sequence.
static void escape_text(char *out, const char *text) {
    size_t n = 0;
    for (size_t i = 0; text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        if (i > 0 && n + 7 >= ESCAPED_SIZE) break;
        if (c >= 0x80) { // a UTF-8 sequence is taken whole (at most 4 bytes: it fits)
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            size_t have = 1;
            while (have < len && ((unsigned char)text[i + have] & 0xC0) == 0x80)
                have++;
            memcpy(out + n, text + i, have);
            n += have;
            i += have - 1;
        } else if (c == '"' || c == '\\') {
            out[n++] = '\\';
            out[n++] = (char)c;
        } else if (c < 0x20) {
            n += (size_t)snprintf(out + n, ESCAPED_SIZE - n, "\\u%04x", c);
        } else {
            out[n++] = (char)c;
        }
    }
    out[n] = 0;
}

static void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

static uint32_t get_le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static bool write_all(int fd, const void *data, size_t length) {
    const char *p = (const char *)data;
    while (length > 0) {
#ifdef MSG_NOSIGNAL
        ssize_t w = send(fd, p, length, MSG_NOSIGNAL);
#else
        ssize_t w = send(fd, p, length, 0); // SO_NOSIGPIPE is set on the socket
#endif
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        length -= (size_t)w;
    }
    return true;
}

// Reads up to `length` bytes; returns how many arrived before the end of the stream or an error.
static size_t read_full(int fd, void *data, size_t length) {
    char *p = (char *)data;
    size_t got = 0;
    while (got < length) {
        ssize_t r = recv(fd, p + got, length - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    return got;
}

// Sends one frame and reads Discord's reply to it. A reply that is not a whole frame of a known
// opcode carrying a JSON object, or that refuses us, fails the exchange with a log line.
static bool send_frame(int fd, uint32_t opcode, const char *payload) {
    size_t length = strlen(payload);
    unsigned char header[8];
    put_le32(header, opcode);
    put_le32(header + 4, (uint32_t)length);
    if (!write_all(fd, header, 8) || !write_all(fd, payload, length)) {
        rt_log("discord: the connection broke while sending (%s)", strerror(errno));
        return false;
    }
    errno = 0;
    size_t got = read_full(fd, header, 8);
    if (got == 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            rt_log("discord: the Discord client did not answer");
        else
            rt_log("discord: the other side closed the connection");
        return false;
    }
    if (got < 8) {
        rt_log("discord: dropped the connection: it closed inside a reply's header");
        return false;
    }
    uint32_t op = get_le32(header), reply_length = get_le32(header + 4);
    if (op > OP_PONG) {
        rt_log("discord: dropped the connection: a reply with the unknown opcode %u", op);
        return false;
    }
    if (reply_length > REPLY_MAX) {
        rt_log("discord: dropped the connection: a reply of %u bytes", reply_length);
        return false;
    }
    char *reply = (char *)malloc(reply_length + 1);
    if (!reply) return false;
    got = read_full(fd, reply, reply_length);
    bool ok = got == reply_length;
    if (!ok) {
        rt_log("discord: dropped the connection: it closed after %zu of a reply's %u bytes", got, reply_length);
    } else {
        nlohmann::json doc = nlohmann::json::parse(reply, reply + reply_length, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            rt_log("discord: dropped the connection: a reply that is not a JSON object");
            ok = false;
        } else if (op == OP_CLOSE) {
            auto message = doc.find("message");
            rt_log("discord: the Discord client refused the connection (%s)",
                   message != doc.end() && message->is_string() ? message->get_ref<const std::string &>().c_str()
                                                               : "no reason given");
            ok = false;
        }
    }
    free(reply);
    return ok;
}

static void set_sock(int fd) {
    SDL_LockMutex(s_dc.sock_lock);
    s_dc.sock = fd;
    SDL_UnlockMutex(s_dc.sock_lock);
}

static void drop_connection() {
    SDL_LockMutex(s_dc.sock_lock);
    if (s_dc.sock >= 0) close(s_dc.sock);
    s_dc.sock = -1;
    SDL_UnlockMutex(s_dc.sock_lock);
}

static void set_socket_options(int fd) {
    struct timeval tv = {SOCKET_TIMEOUT_MS / 1000, (SOCKET_TIMEOUT_MS % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#ifdef SO_NOSIGPIPE
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

// Finds a listening Discord client: index 0 in every base folder first, then index 1, and so on.
static bool connect_any() {
    const char *bases[5];
    int n_bases = 0;
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (const char *v = getenv(name)) bases[n_bases++] = v;
    bases[n_bases++] = "/tmp";
    char handshake[96];
    snprintf(handshake, sizeof handshake, "{\"v\":1,\"client_id\":\"%s\"}", s_dc.client_id);
    for (int i = 0; i < 10 && s_dc.running; i++) {
        for (int b = 0; b < n_bases; b++) {
            struct sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            // A path cut to fit would name another socket: such a folder is passed over.
            if ((size_t)snprintf(addr.sun_path, sizeof addr.sun_path, "%s/discord-ipc-%d", bases[b], i) >=
                sizeof addr.sun_path)
                continue;
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) break;
            set_socket_options(fd);
            if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
                close(fd);
                continue;
            }
            set_sock(fd);
            if (send_frame(fd, OP_HANDSHAKE, handshake)) {
                rt_log("discord: connected to %s", addr.sun_path);
                return true;
            }
            drop_connection();
            break;
        }
    }
    return false;
}

// Waits out the pause between sends, or until shutdown.
static void pause_between_sends() {
    uint64_t end = SDL_GetTicks() + (uint64_t)s_dc.interval_ms;
    SDL_LockMutex(s_dc.lock);
    for (uint64_t now; s_dc.running && (now = SDL_GetTicks()) < end;)
        SDL_WaitConditionTimeout(s_dc.stopped, s_dc.lock, (Sint32)(end - now));
    SDL_UnlockMutex(s_dc.lock);
}

static int discord_thread(void *) {
    uint32_t nonce = 1;
    while (s_dc.running) {
        SDL_WaitSemaphoreTimeout(s_dc.wake, s_dc.retry_ms);
        if (!s_dc.running) break;
        if (!s_dc.have_pending.exchange(0)) continue;
        if (s_dc.sock < 0 && !connect_any()) continue; // nobody listens: this update is dropped
        char details[ESCAPED_SIZE], state[ESCAPED_SIZE];
        SDL_LockMutex(s_dc.lock);
        escape_text(details, s_dc.pending_details);
        escape_text(state, s_dc.pending_state);
        SDL_UnlockMutex(s_dc.lock);
        char payload[768];
        snprintf(payload, sizeof payload,
                 "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":%lu,\"activity\":{\"details\":\"%s\",\"state\":\"%s\","
                 "\"timestamps\":{\"start\":%lld}}},\"nonce\":\"%u\"}",
                 (unsigned long)getpid(), details, state, (long long)s_dc.start_time, nonce);
        if (!send_frame(s_dc.sock, OP_FRAME, payload)) {
            drop_connection();
            s_dc.have_pending = 1; // tried again after the next wake
        }
        nonce++;
        pause_between_sends();
    }
    drop_connection();
    return 0;
}

void rt_discord_init(const char *client_id) {
    if (s_dc.running) return;
    size_t n = strlen(client_id);
    if (n == 0 || n >= sizeof s_dc.client_id || strspn(client_id, "0123456789") != n) {
        rt_log("discord: application ID must be digits");
        return;
    }
    memcpy(s_dc.client_id, client_id, n + 1);
    if (!s_dc.lock) {
        s_dc.lock = SDL_CreateMutex();
        s_dc.sock_lock = SDL_CreateMutex();
        s_dc.wake = SDL_CreateSemaphore(0);
        s_dc.stopped = SDL_CreateCondition();
    }
    while (SDL_TryWaitSemaphore(s_dc.wake)) { // no wakes left from an earlier run
    }
    s_dc.start_time = (int64_t)time(nullptr);
    s_dc.sock = -1;
    s_dc.have_pending = 0;
    s_dc.running = 1;
    s_dc.thread = SDL_CreateThread(discord_thread, "discord", nullptr);
    if (!s_dc.thread) {
        rt_log("discord: cannot start the thread: %s", SDL_GetError());
        s_dc.running = 0;
        return;
    }
    rt_discord_update("Playing Vellumoor", "Starting up");
}

void rt_discord_update(const char *details, const char *state) {
    if (!s_dc.running) return;
    SDL_LockMutex(s_dc.lock);
    copy_text(s_dc.pending_details, TEXT_SIZE, details ? details : "");
    copy_text(s_dc.pending_state, TEXT_SIZE, state && state[0] ? state : " ");
    SDL_UnlockMutex(s_dc.lock);
    s_dc.have_pending = 1;
    SDL_SignalSemaphore(s_dc.wake);
}

void rt_discord_shutdown() {
    if (!s_dc.running.exchange(0)) return;
    SDL_LockMutex(s_dc.lock);
    SDL_BroadcastCondition(s_dc.stopped);
    SDL_UnlockMutex(s_dc.lock);
    SDL_SignalSemaphore(s_dc.wake);
    // Ends a socket call the thread may be blocked in; the thread itself closes the descriptor.
    SDL_LockMutex(s_dc.sock_lock);
    if (s_dc.sock >= 0) shutdown(s_dc.sock, SHUT_RDWR);
    SDL_UnlockMutex(s_dc.sock_lock);
    SDL_WaitThread(s_dc.thread, nullptr);
    s_dc.thread = nullptr;
}
