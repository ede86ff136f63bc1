#include "app/itsm/model/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

void secureRandom(unsigned char* into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = getrandom(into, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        into += got;
        count -= static_cast<std::size_t>(got);
    }
}
