// Guest C library: POSIX threads, mutexes, conditions, thread keys and once-controls, mapped
// onto SDL threads and synchronisation objects.
#pragma once

#include <cstdint>

// Error numbers the thread shims return, as the guest's C library numbers them.
constexpr int32_t RT_GUEST_ESRCH = 3;
constexpr int32_t RT_GUEST_EAGAIN = 11;
constexpr int32_t RT_GUEST_EBUSY = 16;
constexpr int32_t RT_GUEST_EINVAL = 22;
constexpr int32_t RT_GUEST_ETIMEDOUT = 110;

// The host wait, in milliseconds, of a timed condition wait whose absolute realtime deadline is
// sec:nsec when the wall clock reads now_ns: the remaining time rounded up, 0 once the deadline
// has passed, at most INT32_MAX.
int32_t rt_thread_wait_ms(int64_t now_ns, int64_t sec, int64_t nsec);
