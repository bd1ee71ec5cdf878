/* The few C library symbols that the GNU C++ runtime (libsupc++) and unwinder (libgcc_eh,
 * libgcc) need beyond the imports the desktop host provides, and its thread-local state, defined
 * inside the game library on top of imports it does provide. Linked into every guest library that links those archives
 * statically (the sample game and the C++ test programs). */
#include <stddef.h>
#include <stdint.h>

typedef struct guest_file guest_file;
typedef uint32_t pthread_key_t;

extern char __sF[3][152];
size_t fwrite(const void *p, size_t size, size_t n, guest_file *f);
size_t strlen(const char *s);
int pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
int pthread_once(int *once, void (*routine)(void));
void *pthread_getspecific(pthread_key_t key);
int pthread_setspecific(pthread_key_t key, const void *value);
void *calloc(size_t n, size_t size);
void free(void *p);
void abort(void);

#define GLUE __attribute__((visibility("hidden")))

/* The standard error stream: bionic's third FILE record, which the host's stream shims map to
 * its own standard error. */
GLUE guest_file *stderr = (guest_file *)__sF[2];

GLUE int fputs(const char *s, guest_file *f) {
    size_t n = strlen(s);
    return fwrite(s, 1, n, f) == n ? 0 : -1;
}

GLUE char *strchr(const char *s, int c) {
    for (;; s++) {
        if (*s == (char)c) return (char *)s;
        if (!*s) return NULL;
    }
}

/* A pure virtual call is a fatal program error. */
GLUE void __cxa_pure_virtual(void) { abort(); }

/* The threads test of libgcc's gthreads: with this defined the runtime takes its locks. */
GLUE int __pthread_key_create(pthread_key_t *key, void (*destructor)(void *)) {
    return pthread_key_create(key, destructor);
}

/* The C++ runtime's per-thread exception state (the caught exceptions' stack and the count of
 * uncaught ones). libsupc++ keeps it in an ELF thread-local variable, which Android libraries
 * built for the game's system version cannot use: here it lives in a thread key, as the NDK's
 * own C++ runtime keeps it. */
struct cxa_eh_globals {
    void *caught;
    unsigned int uncaught;
};

static pthread_key_t s_globals_key;
static int s_globals_once;

static void free_globals(void *g) { free(g); }
static void make_globals_key(void) { pthread_key_create(&s_globals_key, free_globals); }

GLUE struct cxa_eh_globals *__cxa_get_globals_fast(void) {
    pthread_once(&s_globals_once, make_globals_key);
    return pthread_getspecific(s_globals_key);
}

GLUE struct cxa_eh_globals *__cxa_get_globals(void) {
    struct cxa_eh_globals *g = __cxa_get_globals_fast();
    if (!g) {
        g = calloc(1, sizeof *g);
        if (!g || pthread_setspecific(s_globals_key, g) != 0) abort();
    }
    return g;
}

/* No hardware capabilities: libgcc's outline atomics use exclusive pairs, which every
 * processor has. */
GLUE unsigned long __getauxval(unsigned long type) {
    (void)type;
    return 0;
}

/* glibc's _dl_find_object, the unwinder's way to the .eh_frame_hdr of the object that holds a
 * code address, answered from dl_iterate_phdr. */
struct dl_find_object {
    unsigned long long dlfo_flags;
    void *dlfo_map_start;
    void *dlfo_map_end;
    void *dlfo_link_map;
    void *dlfo_eh_frame;
    unsigned long long dlfo_reserved[7];
};

typedef struct {
    uint32_t p_type, p_flags;
    uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
} elf_phdr;

struct dl_phdr_info {
    uint64_t dlpi_addr;
    const char *dlpi_name;
    const elf_phdr *dlpi_phdr;
    uint16_t dlpi_phnum;
};

int dl_iterate_phdr(int (*callback)(struct dl_phdr_info *info, size_t size, void *data), void *data);

struct find_request {
    uintptr_t pc;
    struct dl_find_object *result;
};

static int find_object(struct dl_phdr_info *info, size_t size, void *data) {
    struct find_request *req = data;
    uintptr_t start = 0, end = 0;
    void *eh = NULL;
    int hit = 0;
    (void)size;
    for (uint16_t i = 0; i < info->dlpi_phnum; i++) {
        const elf_phdr *ph = &info->dlpi_phdr[i];
        uintptr_t lo = info->dlpi_addr + ph->p_vaddr, hi = lo + ph->p_memsz;
        if (ph->p_type == 1 /* PT_LOAD */) {
            if (req->pc >= lo && req->pc < hi) {
                hit = 1;
                start = lo;
                end = hi;
            }
        } else if (ph->p_type == 0x6474e550 /* PT_GNU_EH_FRAME */) {
            eh = (void *)lo;
        }
    }
    if (!hit) return 0;
    req->result->dlfo_flags = 0;
    req->result->dlfo_map_start = (void *)start;
    req->result->dlfo_map_end = (void *)end;
    req->result->dlfo_link_map = NULL;
    req->result->dlfo_eh_frame = eh;
    return 1;
}

GLUE int _dl_find_object(void *pc, struct dl_find_object *result) {
    struct find_request req = {(uintptr_t)pc, result};
    return dl_iterate_phdr(find_object, &req) ? 0 : -1;
}
