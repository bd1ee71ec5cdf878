// What translated code cannot do alone: indirect calls, traps, system registers, guest C++
// exception resumes, guest setjmp/longjmp, and the crash report.
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <algorithm>

#include "core/core_internal.h"
#include "os/os.h"

namespace {

constexpr int JUMP_SLOTS = 64;

struct jump_slot {
    uint64_t key; // guest jmp_buf address
    uint64_t x19_x28[10];
    uint64_t x29, x30, sp;
    uint64_t d8_d15[8];   // low halves of v8..v15
    vmr_eh_frame *eh_top; // chain head at the time of the setjmp
    uint64_t value;       // what longjmp passed, 0 turned into 1
    jmp_buf host;
};

// Per thread, created lazily and never freed.
struct trap_thread {
    vmr_eh_frame *eh_top;
    jump_slot *slots;
    int32_t next;
};
thread_local trap_thread t_traps;

struct host_row {
    uint64_t host;   // translated function address
    uint64_t offset; // its guest image offset
};

struct traps_state {
    host_row *by_host; // built when the crash handler is installed, read by the handler
    uint32_t by_host_count;
};
traps_state s_traps;

// Names two guest addresses at once; rt_symbol_name has only one buffer.
struct two_names {
    char a[512], b[512];
};
void name_pair(two_names *n, uint64_t a, uint64_t b) {
    core_symbol_name_into(n->a, sizeof n->a, a);
    core_symbol_name_into(n->b, sizeof n->b, b);
}

jump_slot *slots() {
    if (!t_traps.slots) {
        t_traps.slots = static_cast<jump_slot *>(calloc(JUMP_SLOTS, sizeof(jump_slot)));
        if (!t_traps.slots) rt_fatal("cannot allocate the guest jump slots");
    }
    return t_traps.slots;
}

} // namespace

// ---- indirect calls and traps ----

namespace {
// Out of line, so the hot path needs no stack frame and ends in a plain jump.
[[noreturn]] __attribute__((noinline, cold)) void indirect_unknown(vmr_cpu *state, uint64_t target) {
    two_names n;
    name_pair(&n, target, state->x[30]);
    rt_fatal("indirect call to unknown address %s (lr %s)", n.a, n.b);
}
} // namespace

void core_call_not_thunk(vmr_cpu *state, uint64_t target) {
    vmr_fn fn = core_resolve_image(target);
    if (__builtin_expect(fn != nullptr, 1)) return fn(state, target);
    indirect_unknown(state, target);
}

// Translated functions first: calls through an import's GOT slot take vmr_call_import, so what
// comes here is mostly function pointers and virtual calls into the image. Every slot of the
// thunk region has an entry in vmr_thunks, so a thunk needs one range test and no look at the
// thunk count.
void vmr_call_indirect(vmr_cpu *state, uint64_t target) {
    vmr_fn fn = core_resolve_image(target);
    if (__builtin_expect(fn != nullptr, 1)) return fn(state, target);
    uint64_t slot = core_thunk_slot(target);
    if (slot < CORE_THUNK_SLOTS) return vmr_thunks.fns[slot](state, target);
    indirect_unknown(state, target);
}

void vmr_brk(vmr_cpu *state, uint32_t imm, uint64_t pc) {
    two_names n;
    name_pair(&n, pc, state->x[30]);
    rt_fatal("guest trap (brk #%#x) at %s, lr %s", imm, n.a, n.b);
}

void vmr_fell_off(vmr_cpu *state, uint64_t pc) {
    two_names n;
    name_pair(&n, pc, state->x[30]);
    rt_fatal("guest code ran past the end of a function at %s, lr %s", n.a, n.b);
}

void vmr_unhandled(vmr_cpu *state, uint64_t pc, const char *operation) {
    two_names n;
    name_pair(&n, pc, state->x[30]);
    rt_fatal("unhandled guest operation '%s' at %s, lr %s", operation ? operation : "?", n.a, n.b);
}

uint64_t vmr_read_sysreg(vmr_cpu *state, uint32_t reg) {
    rt_log("read of unknown system register %#x", reg);
    return 0;
}

void vmr_write_sysreg(vmr_cpu *state, uint32_t reg, uint64_t value) {
    rt_log("write of unknown system register %#x = %#llx", reg, (unsigned long long)value);
}

// ---- guest C++ exceptions ----

vmr_eh_frame **vmr_eh_top(void) { return &t_traps.eh_top; }

void vmr_eh_resume(vmr_cpu *state) {
    uint64_t pad = state->x[30], sp = state->sp;
    uint64_t off = pad - rt_addr(rt_img.base);
    vmr_eh_frame *rec = t_traps.eh_top;
    while (rec && !(rec->first <= off && off < rec->end && rec->sp_bound > sp))
        rec = rec->next;
    if (!rec)
        rt_fatal("exception: no active frame for landing pad %s (sp %#llx)", rt_symbol_name(pad),
                 (unsigned long long)sp);
    if (rt_verbose) rt_log("exception: resuming at %s", rt_symbol_name(pad));
    t_traps.eh_top = rec;
    rec->landing = off;
    longjmp(rec->jb, 1);
}

void vmr_hook_cxa_throw(vmr_cpu *state) {
    const char *type = "?";
    if (state->x[1]) type = *rt_ptr<const char *>(state->x[1] + 8);
    rt_log("C++ exception thrown: %s, from %s", type ? type : "?", rt_symbol_name(state->x[30]));
}

// ---- guest setjmp and longjmp ----

int32_t vmr_gsetjmp(vmr_cpu *state) {
    jump_slot *all = slots();
    uint64_t key = state->x[0];
    int32_t index = -1;
    for (int32_t i = 0; i < JUMP_SLOTS; i++)
        if (all[i].key == key) {
            index = i;
            break;
        }
    if (index < 0) {
        // Slots are never released: the 65th distinct buffer takes over the oldest-taken slot.
        index = t_traps.next;
        t_traps.next = (t_traps.next + 1) % JUMP_SLOTS;
    }
    jump_slot *j = &all[index];
    j->key = key;
    memcpy(j->x19_x28, &state->x[19], sizeof j->x19_x28);
    j->x29 = state->x[29];
    j->x30 = state->x[30];
    j->sp = state->sp;
    for (int i = 0; i < 8; i++)
        j->d8_d15[i] = state->v[8 + i].d[0];
    j->eh_top = t_traps.eh_top;
    return index;
}

void *vmr_gsetjmp_buf(int32_t slot) { return &slots()[slot].host; }

uint64_t vmr_gsetjmp_value(int32_t slot) { return slots()[slot].value; }

RT_SHIM(longjmp) {
    jump_slot *all = slots();
    uint64_t key = s->x[0];
    jump_slot *j = nullptr;
    for (int i = 0; i < JUMP_SLOTS && !j; i++)
        if (all[i].key == key) j = &all[i];
    if (!j)
        rt_fatal("longjmp to an unknown jmp_buf %#llx (lr %s)", (unsigned long long)key,
                 rt_symbol_name(s->x[30]));
    memcpy(&s->x[19], j->x19_x28, sizeof j->x19_x28);
    s->x[29] = j->x29;
    s->x[30] = j->x30;
    s->sp = j->sp;
    for (int i = 0; i < 8; i++) {
        s->v[8 + i] = vmr_v128{};
        s->v[8 + i].d[0] = j->d8_d15[i];
    }
    t_traps.eh_top = j->eh_top;
    uint32_t value = (uint32_t)s->x[1];
    j->value = value ? value : 1;
    longjmp(j->host, 1);
}

RT_SHIM(setjmp) {
    rt_fatal("setjmp called through a function pointer is not supported (lr %s)", rt_symbol_name(s->x[30]));
}

// ---- crash report ----

namespace {

void crash_line(const core_text *t) {
    char line[1100];
    size_t n = std::min(t->len, sizeof line - 1);
    memcpy(line, t->buf, n);
    line[n++] = '\n';
    rt_log_raw(line, n);
}

void crash_handler(int sig, siginfo_t *info, void *context) {
    char buf[1024];
    core_text t = {buf, sizeof buf, 0};
    core_text_str(&t, "CRASH: signal ");
    core_text_dec(&t, sig);
    core_text_str(&t, ", fault address ");
    uint64_t fault = info ? rt_addr(info->si_addr) : 0;
    if (fault || OS_NULL_FAULT_AS_HEX)
        core_text_hex(&t, fault);
    else
        core_text_str(&t, "(nil)");
    crash_line(&t);

    uint64_t pc = os_context_pc(context);
    t.len = 0;
    core_text_str(&t, "  at host ");
    core_text_hex(&t, pc);
    crash_line(&t);

    // The highest translated function starting at or below the counter.
    uint32_t lo = 0, hi = s_traps.by_host_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (s_traps.by_host[mid].host <= pc)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0) {
        t.len = 0;
        core_text_str(&t, "  in translated function ");
        char name[512];
        core_symbol_name_into(name, sizeof name, rt_addr(rt_img.base) + s_traps.by_host[lo - 1].offset);
        core_text_str(&t, name);
        crash_line(&t);
    }

    vmr_cpu *state = rt_thread_peek();
    t.len = 0;
    core_text_str(&t, "  guest lr ");
    char lr[512];
    core_symbol_name_into(lr, sizeof lr, state ? state->x[30] : 0);
    core_text_str(&t, lr);
    crash_line(&t);
    _exit(4);
}

} // namespace

void rt_install_crash_handler() {
    uint32_t n = core_mod.count;
    host_row *rows = static_cast<host_row *>(malloc((n ? n : 1) * sizeof(host_row)));
    if (!rows) rt_fatal("cannot allocate the crash report's function table");
    for (uint32_t i = 0; i < n; i++)
        rows[i] = {(uint64_t)(uintptr_t)core_mod.table[i].fn, core_mod.table[i].offset};
    std::sort(rows, rows + n, [](const host_row &a, const host_row &b) { return a.host < b.host; });
    free(s_traps.by_host);
    s_traps.by_host = rows;
    s_traps.by_host_count = n;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    for (int sig : signals)
        sigaction(sig, &sa, nullptr);
}
