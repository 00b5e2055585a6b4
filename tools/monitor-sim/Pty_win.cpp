// Windows has no pseudo-terminals: the simulator serves its line on a TCP
// port there (--listen), which the Pty holds once a client has connected.
#include "Pty.h"

namespace kestrel::sim {

std::string Pty::open() {
    close();
    return "there are no pseudo-terminals on Windows: serve the line with --listen tcp:HOST:PORT";
}

void Pty::closeMaster() {
    closeLine(master_);
    master_ = NoLine;
}

void Pty::closeSlave() {}

std::string replaceLink(const std::string& link, const std::string&) {
    return link + ": --link names a pseudo-terminal, which Windows does not have";
}

void removeLink(const std::string&, const std::string&) {}

} // namespace kestrel::sim
