/*
 * Classifies file errors into the categories shown to the user, builds the "Can't open file"
 * message, and draws random name suffixes. ExclusiveFile owns one descriptor: moves hand it over
 * and leave the source at -1, and close resets it so the destructor never closes it twice. Reads
 * and writes loop in chunks of at most ChunkMax, retrying calls interrupted by a signal.
 */
#include "FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

#include <cerrno>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrel {

namespace {
// One read or write asks for at most this much: the count is an unsigned int on Windows.
constexpr qint64 ChunkMax = 1 << 30;
} // namespace

// Maps an errno to the shown number; for example ENOENT gives 2, EROFS gives 5, and any value not
// listed gives 1 (Generic).
FileErrorCategory categoryFromErrno(int error) {
    switch (error) {
    case 0:
        return FileErrorCategory::None;
    case ENOENT:
        return FileErrorCategory::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FileErrorCategory::BadPath;
    case EMFILE:
    case ENFILE:
        return FileErrorCategory::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return FileErrorCategory::AccessDenied;
    case EBADF:
        return FileErrorCategory::InvalidFile;
    case ESPIPE:
        return FileErrorCategory::BadSeek;
    case EIO:
        return FileErrorCategory::HardIO;
    // This is the errno a non-blocking flock gives when another process holds the lock.
    case EWOULDBLOCK:
        return FileErrorCategory::SharingViolation;
    case ENOLCK:
        return FileErrorCategory::LockViolation;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return FileErrorCategory::DiskFull;
    default:
        return FileErrorCategory::Generic;
    }
}

QString cantOpenFileMessage(const QString& path, FileErrorCategory category, int error) {
    QString text = QStringLiteral("Can't open file %1, error = %2\n")
                       .arg(path)
                       .arg(static_cast<unsigned>(category));
    // NotRegularFile is checked first because -1 is no errno for systemErrorText to explain.
    if (error == NotRegularFile)
        text += QStringLiteral("(not a regular file)");
    else if (error != 0)
        text += QStringLiteral("(%1)").arg(systemErrorText(error));
    return text;
}

QString randomNameSuffix() {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix(6, QChar());
    for (QChar& c : suffix)
        c = QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return suffix;
}

ExclusiveFile::~ExclusiveFile() {
    close();
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : fd_(other.fd_), lastErrno_(other.lastErrno_) {
    other.fd_ = -1;
}

// The self-check keeps a self-move from closing the descriptor it is about to keep.
ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        lastErrno_ = other.lastErrno_;
        other.fd_ = -1;
    }
    return *this;
}

void ExclusiveFile::close() {
    if (fd_ >= 0) {
        ::close(fd_); // closing releases the lock
        fd_ = -1;
    }
}

// A 3 GiB request is read in three calls of 1 GiB each (1 << 30), a size the unsigned count can
// hold.
qint64 ExclusiveFile::read(char* buffer, qint64 size) {
    if (fd_ < 0) return -1;
    qint64 total = 0;
    while (total < size) {
        const auto n = ::read(fd_, buffer + total,
                              static_cast<unsigned>(std::min<qint64>(size - total, ChunkMax)));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastErrno_ = errno;
            // Bytes already read are returned rather than lost; the failure stays in lastErrno_
            // for the caller.
            return total > 0 ? total : -1;
        }
        // End of file stops the loop, so the count returned can be smaller than size.
        if (n == 0) break;
        total += n;
    }
    return total;
}

qint64 ExclusiveFile::write(const char* data, qint64 size) {
    if (fd_ < 0) return -1;
    qint64 total = 0;
    while (total < size) {
        const auto n = ::write(fd_, data + total,
                               static_cast<unsigned>(std::min<qint64>(size - total, ChunkMax)));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastErrno_ = errno;
            // Returns -1 even when some bytes were already written, since a partial write counts
            // as a failure.
            return -1;
        }
        total += n;
    }
    return total;
}

} // namespace kestrel
