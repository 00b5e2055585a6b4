#pragma once
// The raw device as the floor programs use it: blocking reads and writes, no
// event loop, no time-outs; any failure ends the program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace kestrel::bench {

// The name the floor program's messages start with.
inline const char* program = "kestrel-bench";

[[noreturn]] inline void die(const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(errno));
    std::exit(1);
}

// The device, opened raw: every byte as it comes, a read returns from one on.
inline int openRawLine(const char* path) {
    const int line = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0) die(path);
    termios raw{};
    if (tcgetattr(line, &raw) == 0) {
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(line, TCSANOW, &raw);
    }
    return line;
}

inline void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads until `expected` has arrived; what came before it is dropped. A
// byte at a time when `exact`, so nothing after it is taken.
inline void awaitText(int fd, std::string_view expected, bool exact = false) {
    std::string seen;
    char buffer[256];
    while (seen.find(expected) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, exact ? 1 : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("read");
        seen.append(buffer, static_cast<std::size_t>(n));
    }
}

// A load header: 0x01, the address and the length, most significant byte first.
inline void loadHeader(std::uint8_t (&header)[9], std::uint32_t address, std::uint32_t length) {
    header[0] = 0x01;
    for (int i = 0; i < 4; ++i) {
        header[1 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
        header[5 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
}

} // namespace kestrel::bench
