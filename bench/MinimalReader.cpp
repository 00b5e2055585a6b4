// The floor for the memory-read figure: the binary-read conversation and
// nothing else. Blocking reads and writes on the raw device; no event loop,
// no progress, no time-outs.
//
//   kestrel-bench-reader DEVICE ADDRESS LENGTH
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
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "kestrel-bench-reader: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads until `expected` has arrived, and no further than its end: the
// monitor sends nothing after "binary" until it has the header.
void awaitText(int fd, std::string_view expected) {
    std::string seen;
    char byte = 0;
    while (seen.find(expected) == std::string::npos) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("read");
        seen += byte;
    }
}

void putBigEndian(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: kestrel-bench-reader DEVICE ADDRESS LENGTH\n", stderr);
        return 2;
    }
    const int line = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0) die(argv[1]);
    termios raw{};
    if (tcgetattr(line, &raw) == 0) {
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(line, TCSANOW, &raw);
    }
    const auto address = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
    const auto length = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));

    writeAll(line, reinterpret_cast<const std::uint8_t*>("brd\r"), 4);
    awaitText(line, "brd\r\nbinary");
    std::uint8_t header[9] = {0x01};
    putBigEndian(header + 1, address);
    putBigEndian(header + 5, length);
    writeAll(line, header, sizeof header);
    // The block, then the monitor's prompt.
    std::vector<char> block(length + 4);
    for (std::size_t got = 0; got < block.size();) {
        const ssize_t n = ::read(line, block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("read");
        got += static_cast<std::size_t>(n);
    }
    return 0;
}
