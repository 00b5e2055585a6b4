// The floor for the frame-overhead figure: the binary-write conversation and
// nothing else. Blocking reads and writes on the raw device, one write per
// frame, the same acknowledgements awaited; no event loop, no progress, no
// time-outs.
//
//   kestrel-bench-sender DEVICE FILE ADDRESS
#include "RawLine.h"

#include <algorithm>
#include <sys/stat.h>

using namespace kestrel::bench;

namespace {
constexpr std::size_t frameData = 2048;
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: kestrel-bench-sender DEVICE FILE ADDRESS\n", stderr);
        return 2;
    }
    program = "kestrel-bench-sender";
    const int line = openRawLine(argv[1]);
    const int file = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || fstat(file, &info) != 0) die(argv[2]);
    const auto length = static_cast<std::uint32_t>(info.st_size);
    const auto address = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));

    writeAll(line, reinterpret_cast<const std::uint8_t*>("bwr\r"), 4);
    awaitText(line, "bwr\r\nbinary");
    std::uint8_t header[9];
    loadHeader(header, address, length);
    writeAll(line, header, sizeof header);

    std::uint8_t frame[1 + frameData + 1];
    for (std::uint32_t sent = 0; sent < length;) {
        const ssize_t n = ::read(file, frame + 1, std::min<std::size_t>(frameData, length - sent));
        if (n <= 0) die("read file");
        sent += static_cast<std::uint32_t>(n);
        std::memset(frame + 1 + n, ' ', frameData - static_cast<std::size_t>(n));
        std::uint8_t sum = 0;
        for (std::size_t i = 1; i <= frameData; ++i)
            sum = static_cast<std::uint8_t>(sum + frame[i]);
        frame[0] = 0x02;
        frame[1 + frameData] = sum;
        writeAll(line, frame, sizeof frame);
        awaitText(line, "Y");
    }
    const std::uint8_t end = 0x03;
    writeAll(line, &end, 1);
    awaitText(line, "end binary");
    return 0;
}
