#include "framework/kel_uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

bool well_formed(const char* text) {
    for (int i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The kernel's own generator, when /proc is there.
bool from_kernel(std::string& out) {
    const int fd = ::open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[37] = {};
    const ssize_t n = ::read(fd, text, 36);
    ::close(fd);
    if (n != 36 || !well_formed(text)) return false;
    out.assign(text, 36);
    return true;
}

// 122 random bits from getrandom (or, when even that fails, a generator seeded from the
// clock and the process: unique enough to tell two banks apart), with the version and
// variant bits of a random identifier.
std::string from_random_bytes() {
    uint8_t b[16] = {};
    if (::getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
        std::seed_seq seq{static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                          static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
                          static_cast<uint64_t>(::getpid())};
        std::mt19937_64 gen(seq);
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(gen());
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(text, 36);
}

} // namespace

std::string kel_make_uuid() {
    std::string text;
    if (from_kernel(text)) return text;
    return from_random_bytes();
}
