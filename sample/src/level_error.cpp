// The level reader's error: a C++ exception thrown from anywhere in the reader (written in C,
// built with unwind tables) and caught where the reading started.
#include "assets.h"

namespace orin {
struct level_error {
    char text[LEVEL_ERROR_MAX];
};
}  // namespace orin

extern "C" void orin_level_throw(const char *message) {
    orin::level_error e;
    size_t n = 0;
    for (; message[n] && n + 1 < sizeof e.text; n++) e.text[n] = message[n];
    e.text[n] = 0;
    throw e;
}

extern "C" int orin_level_catch(int (*parse)(void *context), void *context, char *err, size_t err_size) {
    try {
        return parse(context);
    } catch (const orin::level_error &e) {
        if (err_size) {
            size_t n = 0;
            for (; e.text[n] && n + 1 < err_size; n++) err[n] = e.text[n];
            err[n] = 0;
        }
        return -1;
    }
}
