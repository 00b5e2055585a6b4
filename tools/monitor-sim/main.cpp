// kestrel-monitor-sim: behaves on a pseudo-terminal as the console's resident
// monitor does towards Kestrel, so the terminal can be tried and tested
// without a console.
#include "Session.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* usage = R"(Usage: kestrel-monitor-sim [options]

Opens a pseudo-terminal pair and answers on it as the console's resident
monitor: echo and the ">>" prompt, "bwr" binary write, "brd" binary read,
"sr REGISTER HEX" and "dr". The first line on stdout is the device to open
in Kestrel. Stops on SIGTERM, SIGINT or SIGHUP; SIGUSR1 writes the report.

Options:
  --link PATH          also make PATH a symlink to the device
  --relink             after a hangup open a new device at --link PATH
  --report FILE        write the memory and register report to FILE on
                       SIGUSR1 and at exit
  --transcript FILE    record every byte in and out in FILE
  --baud N             pace both directions at N baud (10 bits a byte)
  --block-timeout MS   drop a header or frame after MS ms of silence (3000)
  --refuse-frame N     answer frame N (1-based, counted over the run) with a
                       refusal; may be given more than once
  --no-end-binary      answer 0x03 with the prompt only, without "end binary"
  --stall-after N      after N acknowledged frames answer nothing at all
  --garbage-prompt     send noise in place of "binary"
  --wrong-read-byte N  change byte N (1-based, counted over every binary read
                       of the run) of what a binary read sends
  --short-read N       end every binary read after N bytes
  --hangup-after N     close the device after N received bytes
  --answer LINE=TEXT   print TEXT (and CR LF) when the line LINE is typed,
                       before the prompt; may be given more than once
  --listen tcp:HOST:PORT
                       serve the line on a TCP port instead (raw bytes, one
                       client at a time; port 0 picks a free one); the first
                       line on stdout is then tcp:HOST:PORT
  --help               show this text
)";

// from_chars accepts only decimal digits, with no sign or spaces, and the whole text must be used
// up. "3000" gives 3000, while "", "12x" and a value too large for 64 bits all fail.
bool parseNumber(std::string_view text, std::uint64_t& value) {
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "kestrel-monitor-sim: %s\n(--help shows the options)\n", message.c_str());
    // Exit status 2 marks a bad command line; Session::run returns 1 when the transcript or the
    // line cannot be opened.
    return 2;
}

bool folderTakesFiles(const std::string& folder) {
#ifdef _WIN32
    // Mode 2 asks _access whether the folder may be written.
    return ::_access(folder.c_str(), 2) == 0; // 2: writing
#else
    // Creating a file in a folder needs both write and search permission on it.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

// A path the simulator will write: its folder must exist and take new files,
// checked now rather than at the first report.
std::string unwritablePath(const char* option, const std::string& path) {
    // An empty path means the option was not given, so there is nothing to check.
    if (path.empty()) return {};
    // Only '/' separates folders here: "r.txt" gives ".", "/r" gives "/", and "out/r.txt" gives
    // "out".
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::string(option) + " " + path + ": the folder " + folder +
               " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return std::string(option) + " " + path + ": " + folder + " is not a folder";
    // The reason printed is the errno left by access.
    if (!folderTakesFiles(folder))
        return std::string(option) + " " + path + ": the folder " + folder +
               " does not take new files: " + std::strerror(errno);
    return {};
}

// Closed standard descriptors would be taken by the pseudo-terminal, and the
// device line on stdout would go down the line itself.
void openStandardDescriptors() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails with EBADF only on a closed descriptor. Since lower descriptors are filled
        // first, open then returns fd itself and stays open; any other number is closed again.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);
    }
#endif
}

} // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    kestrel::sim::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        std::string_view value;
        bool hasValue = false;
        // "--name=value" is split at its first '=', and the value is taken from the text after it
        // instead of the next argument.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        // The value comes from an inline '=' part, or else from the next argument, which advances
        // i so that argument is not read as an option; it fails when no argument is left.
        const auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        const auto takeNumber = [&](std::uint64_t& number) {
            return takeValue() && parseNumber(value, number);
        };
        std::uint64_t number = 0;
        // A branch matches only when its value is present and valid; anything else falls to the
        // last branch. For example, "--baud 0" fails number > 0 and stops with "bad option or
        // value: --baud 0".
        if (name == "--help" || name == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (name == "--link" && takeValue()) {
            options.link = value;
        } else if (name == "--relink") {
            options.relink = true;
        } else if (name == "--report" && takeValue()) {
            options.report = value;
        } else if (name == "--transcript" && takeValue()) {
            options.transcript = value;
        } else if (name == "--baud" && takeNumber(number) && number > 0 && number <= 100'000'000) {
            options.baud = static_cast<std::uint32_t>(number);
        } else if (name == "--block-timeout" && takeNumber(number)) {
            options.blockTimeout = std::chrono::milliseconds(number);
        } else if (name == "--refuse-frame" && takeNumber(number) && number > 0) {
            options.faults.refusedFrames.insert(number);
        } else if (name == "--no-end-binary") {
            options.faults.noEndBinary = true;
        } else if (name == "--stall-after" && takeNumber(number)) {
            options.faults.stallAfter = number;
        } else if (name == "--wrong-read-byte" && takeNumber(number) && number > 0) {
            options.faults.wrongReadByte = number;
        } else if (name == "--short-read" && takeNumber(number)) {
            options.faults.shortRead = number;
        } else if (name == "--garbage-prompt") {
            options.faults.garbagePrompt = true;
        } else if (name == "--hangup-after" && takeNumber(number) && number > 0) {
            options.hangupAfter = number;
        } else if (name == "--answer" && takeValue() && value.find('=') != std::string_view::npos) {
            const auto equals = value.find('=');
            // The value is split at its first '=', so "--answer=a=b" types "a" and prints "b"; a
            // later --answer for the same LINE replaces the earlier text.
            options.answers[std::string(value.substr(0, equals))] =
                std::string(value.substr(equals + 1));
        } else if (name == "--listen" && takeValue() && value.starts_with("tcp:")) {
            // Only the "tcp:" prefix is removed here; Session::openListener splits the rest into
            // host and port.
            options.listen = std::string(value.substr(4));
        } else {
            return fail("bad option or value: " + std::string(name) +
                        (value.empty() ? "" : " " + std::string(value)));
        }
    }
    if (options.relink && options.link.empty()) return fail("--relink needs --link");
    if (!options.listen.empty() && !options.link.empty())
        return fail("--listen serves a TCP port; --link names a pseudo-terminal");
    // Every path the simulator will write is checked before the line opens, so a bad folder fails
    // now and not at the first report; paths that were not given are skipped.
    for (const auto& [option, path] :
         {std::pair{"--report", options.report}, std::pair{"--link", options.link},
          std::pair{"--transcript", options.transcript}})
        if (const std::string error = unwritablePath(option, path); !error.empty())
            return fail(error);
    // run's result becomes the exit status: 0 after a stop request, 1 when the transcript, the
    // device or the listener cannot be opened.
    return kestrel::sim::Session(std::move(options)).run();
}
