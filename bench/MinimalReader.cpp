// The floor for the memory-read figure: the binary-read conversation and
// nothing else. Blocking reads and writes on the raw device; no event loop,
// no progress, no time-outs.
//
//   kestrel-bench-reader DEVICE ADDRESS LENGTH
#include "RawLine.h"

#include <vector>

using namespace kestrel::bench;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: kestrel-bench-reader DEVICE ADDRESS LENGTH\n", stderr);
        return 2;
    }
    program = "kestrel-bench-reader";
    const int line = openRawLine(argv[1]);
    const auto address = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
    const auto length = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));

    writeAll(line, reinterpret_cast<const std::uint8_t*>("brd\r"), 4);
    // The monitor sends nothing after "binary" until it has the header, so
    // no byte of the block is taken with it.
    awaitText(line, "brd\r\nbinary", true);
    std::uint8_t header[9];
    loadHeader(header, address, length);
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
