// When SDL's disk audio driver wrote what. The driver paces itself with sleeps, which on a busy
// machine run long, so its own count of frames is no clock: a thread notes the output file's
// length every millisecond instead, and a frame of the output gets the time it reached the file
// (within the file's write buffering, a few milliseconds).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "os/os.h"

class disk_clock {
  public:
    // Starts noting the length of `file` (interleaved stereo float frames).
    explicit disk_clock(const std::filesystem::path &file)
        : file_(file), thread_([this] {
              while (!quit_.load()) {
                  std::error_code error;
                  const uintmax_t bytes = std::filesystem::file_size(file_, error);
                  const uint64_t now = os_ticks_ns();
                  {
                      std::lock_guard<std::mutex> guard(lock_);
                      samples_.push_back({now, error ? 0 : (size_t)(bytes / 8)});
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~disk_clock() { stop(); }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The first time (os_ticks_ns) the file held more than `frame` frames; 0 when it never did.
    uint64_t when(size_t frame) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const sample &s : samples_)
            if (s.frames > frame) return s.at;
        return 0;
    }

  private:
    struct sample {
        uint64_t at;
        size_t frames;
    };
    std::filesystem::path file_;
    std::atomic<bool> quit_{false};
    std::mutex lock_;
    std::vector<sample> samples_;
    std::thread thread_; // last: it starts once the rest is in place
};
