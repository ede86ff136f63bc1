/*
 * Keeps one libmagic cookie in thread-local storage, loaded on first need and closed on release or
 * at thread exit.
 */
#include "dlp/ThreadMagic.h"

#include <magic.h>

namespace qorv {

namespace {

struct ThreadHandle {
    ~ThreadHandle() { close(); }
    void close() {
        if (cookie != nullptr) magic_close(cookie);
        // Null keeps the destructor from closing it twice and makes the next threadMagic() load
        // again.
        cookie = nullptr;
    }
    magic_t cookie = nullptr;
};

thread_local ThreadHandle tHandle;

}  // namespace

magic_set* threadMagic(int flags, std::string& error) {
    if (tHandle.cookie == nullptr) {
        magic_t opened = magic_open(flags);
        if (opened == nullptr) {
            error = "magic_open failed";
            return nullptr;
        }
        if (magic_load(opened, nullptr) != 0) {
            const char* text = magic_error(opened);
            // Copied before magic_close, which frees the handle's text.
            error = text != nullptr ? text : "magic_load failed";
            magic_close(opened);
            return nullptr;
        }
        tHandle.cookie = opened;
    }
    magic_setflags(tHandle.cookie, flags);
    return tHandle.cookie;
}

void releaseThreadMagic() { tHandle.close(); }

}  // namespace qorv
