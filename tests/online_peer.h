// A Discord client's IPC end, played by the tests: a Unix socket server speaking the frame format
// (8-byte little-endian header: opcode, length; then a JSON payload). It records every frame it
// receives and answers each, or misbehaves once in a chosen way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

enum class Reply {
    Good,
    UnknownOpcode,   // a header with opcode 77
    Oversized,       // a header announcing 16 MB
    ClosedInHeader,  // 7 bytes of a header, then the end
    ClosedMidFrame,  // a header announcing 100 bytes, 99 of them, then the end
    NotJson,         // a whole frame whose payload is not JSON
    Refuse,          // opcode 2 (close) with a reason, as Discord answers an unknown application
    Silent,          // never answers
    Largest,         // a JSON reply of exactly 65536 bytes, the most a client takes
    JustTooLarge,    // the same, one byte longer
};

// A JSON object of exactly n bytes.
inline std::string json_of_size(size_t n) { return "{\"pad\":\"" + std::string(n - 10, 'x') + "\"}"; }

struct PeerFrame {
    uint32_t op;
    std::string payload;
    std::chrono::steady_clock::time_point at;
    int connection; // 1 for the first connection accepted, and so on
};

class DiscordPeer {
  public:
    // Listens at `path`. The reply to frame number `bad_at` (0 the handshake, 1 the first
    // activity, ...) of the first connection is `bad`; every other reply is a good one.
    DiscordPeer(const std::string &path, Reply bad = Reply::Good, int bad_at = 0)
        : path_(path), bad_(bad), bad_at_(bad_at) {
        unlink(path.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ok_ = listener_ >= 0 && bind(listener_, (sockaddr *)&addr, sizeof addr) == 0 && listen(listener_, 4) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~DiscordPeer() { stop(); }

    bool ok() const { return ok_; }

    // Closes the listener and every connection, and removes the socket file.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ < 0) return; // stopped already: the path may be another peer's by now
        close(listener_);
        listener_ = -1;
        unlink(path_.c_str());
    }

    std::vector<PeerFrame> frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    std::vector<PeerFrame> activities() {
        std::vector<PeerFrame> out;
        for (const PeerFrame &f : frames())
            if (f.op == 1) out.push_back(f);
        return out;
    }
    int connections() const { return connections_; }

    // Waits until `pred` holds, at most `ms` milliseconds (a bound against a hang, not a timing).
    template <class Pred> bool wait_until(Pred pred, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 10) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }

  private:
    static bool write_all(int fd, const void *data, size_t n) {
        const char *p = (const char *)data;
        while (n > 0) {
            ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= (size_t)w;
        }
        return true;
    }
    // Reads exactly n bytes, watching for stop; false at the end of the stream or on stop.
    bool read_exact(int fd, void *data, size_t n) {
        char *p = (char *)data;
        while (n > 0) {
            pollfd pfd = {fd, POLLIN, 0};
            if (stop_) return false;
            if (poll(&pfd, 1, 20) <= 0) continue;
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= (size_t)r;
        }
        return true;
    }
    static void put32(unsigned char *p, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[i] = (unsigned char)(v >> (8 * i));
    }
    static bool send_frame(int fd, uint32_t op, const std::string &payload) {
        unsigned char h[8];
        put32(h, op);
        put32(h + 4, (uint32_t)payload.size());
        return write_all(fd, h, 8) && write_all(fd, payload.data(), payload.size());
    }

    // Answers one frame; false when the connection is to end.
    bool answer(int fd, Reply how, uint32_t op) {
        unsigned char h[8];
        switch (how) {
        case Reply::Good:
            return send_frame(fd, 1,
                              op == 0 ? R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})"
                                      : R"({"cmd":"SET_ACTIVITY","data":{},"evt":null})");
        case Reply::UnknownOpcode:
            send_frame(fd, 77, "{}");
            return true; // the client is the one that must hang up
        case Reply::Oversized:
            put32(h, 1);
            put32(h + 4, 16u << 20);
            write_all(fd, h, 8);
            return true;
        case Reply::ClosedInHeader:
            write_all(fd, "\x01\x00\x00\x00\x02\x00\x00", 7);
            return false;
        case Reply::ClosedMidFrame:
            put32(h, 1);
            put32(h + 4, 100);
            write_all(fd, h, 8);
            write_all(fd, json_of_size(100).data(), 99);
            return false;
        case Reply::NotJson:
            send_frame(fd, 1, "not json at all");
            return true;
        case Reply::Refuse:
            send_frame(fd, 2, R"({"code":4000,"message":"Invalid Client ID"})");
            return true;
        case Reply::Silent:
            return true;
        case Reply::Largest:
            return send_frame(fd, 1, json_of_size(65536));
        case Reply::JustTooLarge:
            return send_frame(fd, 1, json_of_size(65537));
        }
        return false;
    }

    void serve_connection(int fd, int number) {
        for (int index = 0; !stop_; index++) {
            unsigned char h[8];
            if (!read_exact(fd, h, 8)) break;
            uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | (uint32_t)h[3] << 24;
            uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | (uint32_t)h[7] << 24;
            if (len > (1u << 20)) break;
            std::string payload(len, '\0');
            if (!read_exact(fd, payload.data(), len)) break;
            {
                std::lock_guard<std::mutex> guard(lock_);
                frames_.push_back({op, payload, std::chrono::steady_clock::now(), number});
            }
            Reply how = number == 1 && index == bad_at_ ? bad_ : Reply::Good;
            if (!answer(fd, how, op)) break;
        }
        close(fd);
    }

    void serve() {
        std::vector<std::thread> conns;
        while (!stop_) {
            pollfd pfd = {listener_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            int number = ++connections_;
            conns.emplace_back([this, fd, number] { serve_connection(fd, number); });
        }
        for (std::thread &t : conns)
            t.join();
    }

    std::string path_;
    Reply bad_;
    int bad_at_;
    int listener_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<PeerFrame> frames_;
    std::thread thread_;
};
