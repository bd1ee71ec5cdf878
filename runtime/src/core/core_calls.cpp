// Calls across the guest/host border: thunks, import binding, guest CPU states and their thread
// numbers, host-to-guest calls, and the guest errno.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "core/core_internal.h"
#include "os/os.h"

core_thunk_table core_thunks;

static_assert(VMR_THUNK_SLOTS == CORE_THUNK_SLOTS && 16ull * CORE_THUNK_SLOTS == CORE_THUNK_REGION,
              "thunk layout");

// Filled when the program is loaded, before any constructor could make a thunk.
static constexpr vmr_thunk_map initial_thunks() {
    vmr_thunk_map m{};
    for (vmr_fn &f : m.fns)
        f = core_call_not_thunk;
    return m;
}
constinit vmr_thunk_map vmr_thunks = initial_thunks();

namespace {

constexpr uint64_t GUEST_STACK_SIZE = 8388608;
constexpr uint64_t THREAD_AREA_SIZE = 4096;
// Read by the guest's stack protector from word 5 of the thread area; any fixed value will do.
constexpr uint64_t STACK_GUARD = 0x7a3c9e15d04b6f28ull;

struct calls_state {
    std::mutex thunk_lock; // serialises thunk creation; lookups never take it
    std::once_flag imports_once;
    uint64_t import_thunks[512];
    std::atomic<int64_t> thread_number{1000};
};
calls_state s_calls;

thread_local vmr_cpu *t_cpu;

} // namespace

// Bound to every import whose shim has not been written: the run stops naming the import.
void core_placeholder_shim(vmr_cpu *s, uint64_t address) {
    const char *name = core_thunk_name(address);
    char lr[512];
    core_symbol_name_into(lr, sizeof lr, s->x[30]);
    rt_fatal("the guest called %s, which has no host implementation yet (lr %s)", name ? name : "?", lr);
}

namespace {

void bind_imports() {
    static_assert(sizeof s_calls.import_thunks / sizeof s_calls.import_thunks[0] >= 269, "import table size");
    if (rt_import_count > (int)(sizeof s_calls.import_thunks / sizeof s_calls.import_thunks[0]))
        rt_fatal("the import table has %d rows, more than the runtime can bind", rt_import_count);
    int missing = 0;
    for (int i = 0; i < rt_import_count; i++) {
        vmr_fn shim = rt_imports[i].shim;
        if (!shim) {
            shim = core_placeholder_shim;
            missing++;
        }
        s_calls.import_thunks[i] = rt_thunk(shim, rt_imports[i].name);
    }
    if (missing) rt_log("loader: %d of %d imports have no host implementation yet", missing, rt_import_count);
}

} // namespace

uint64_t rt_thunk(vmr_fn fn, const char *name) {
    if (!fn) rt_fatal("a thunk for %s needs a host function", name ? name : "?");
    std::lock_guard<std::mutex> lock(s_calls.thunk_lock);
    if (!vmr_thunks.region) {
        void *region = os_alloc_pages(CORE_THUNK_REGION);
        if (!region) rt_fatal("cannot allocate thunk region");
        vmr_thunks.region = rt_addr(region);
    }
    uint64_t slot = core_thunks.count.load(std::memory_order_relaxed);
    if (slot >= CORE_THUNK_SLOTS) rt_fatal("too many thunks");
    core_thunks.rows[slot] = {fn, name};
    vmr_thunks.fns[slot] = fn;
    core_thunks.count.store(slot + 1, std::memory_order_release);
    return vmr_thunks.region + 16 * slot;
}

const char *core_thunk_name(uint64_t address) {
    uint64_t slot = core_thunk_slot(address);
    if (!vmr_thunks.region || slot >= core_thunks.count.load(std::memory_order_acquire)) return nullptr;
    return core_thunks.rows[slot].name;
}

uint64_t rt_import_addr(const char *name) {
    std::call_once(s_calls.imports_once, bind_imports);
    // The table is in ascending byte order with unique names (the generator checks), so a binary
    // search finds the same row as a walk in order.
    int lo = 0, hi = rt_import_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcmp(rt_imports[mid].name, name);
        if (c == 0) return s_calls.import_thunks[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

vmr_fn rt_lookup(uint64_t address) { return core_resolve(address); }

// ---- guest CPU states ----

vmr_cpu *rt_thread_peek() { return t_cpu; }

vmr_cpu *rt_thread_current() {
    if (t_cpu) return t_cpu;
    auto *s = static_cast<vmr_cpu *>(calloc(1, sizeof(vmr_cpu)));
    uint8_t *stack = static_cast<uint8_t *>(os_alloc_pages(GUEST_STACK_SIZE));
    uint8_t *area = static_cast<uint8_t *>(os_alloc_pages(THREAD_AREA_SIZE));
    if (!s || !stack || !area) rt_fatal("cannot allocate guest thread state");
    uint64_t words[6] = {};
    words[0] = rt_addr(area);
    words[1] = (uint64_t)(s_calls.thread_number.fetch_add(1) + 1);
    words[5] = STACK_GUARD;
    memcpy(area, &words[0], 16);
    memcpy(area + 40, &words[5], 8);
    s->stack_base = rt_addr(stack);
    s->stack_size = GUEST_STACK_SIZE;
    s->sp = ((s->stack_base + s->stack_size) & ~(uint64_t)15) - 64;
    s->tpidr = rt_addr(area);
    s->excl_addr = ~(uint64_t)0;
    s->thread_area = rt_addr(area);
    t_cpu = s;
    return s;
}

// ---- host-to-guest calls ----
// A guest longjmp or exception resume may jump over these frames: they hold nothing to destroy.

void rt_call_cpu(vmr_cpu *state, uint64_t address) {
    vmr_fn fn = core_resolve(address);
    if (!fn) rt_fatal("call to unknown guest address %s", rt_symbol_name(address));
    uint64_t lr = state->x[30];
    state->x[30] = 0; // the called guest code sees a zero return address
    fn(state, address);
    state->x[30] = lr;
}

uint64_t rt_call(uint64_t address, int count, ...) {
    vmr_cpu *s = rt_thread_current();
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count && i < 8; i++)
        s->x[i] = va_arg(ap, uint64_t);
    va_end(ap);
    rt_call_cpu(s, address);
    return s->x[0];
}

// ---- guest errno ----

int32_t *rt_errno_ptr() { return &rt_thread_current()->guest_errno; }

void rt_set_errno(int host_errno) { rt_thread_current()->guest_errno = os_guest_errno(host_errno); }
