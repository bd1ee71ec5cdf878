// libFuzzer target: any bytes as an APK are indexed or refused, and every read of every indexed
// entry stays inside the file.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/core.h"
#include "fuzz_log.h"
#include "media/media.h"

static char s_path[1024];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!s_path[0])
        snprintf(s_path, sizeof s_path, "%s/vmr_apk_fuzz_%d.apk",
                 getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp", (int)getpid());
    FILE *f = fopen(s_path, "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    if (rt_apk_try_init(s_path)) {
        for (int i = 0; i < rt_apk_entry_count(); i++) {
            size_t n = 0;
            void *p = rt_apk_read(rt_apk_entry_name(i), &n);
            if (p && n > size) abort(); // an entry can never be larger than the archive
            free(p);
        }
    }
    return 0;
}
