// The POSIX side of ExclusiveFile: an advisory lock (flock) taken on the open
// descriptor, so another program holding the file is noticed.
#include "FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

int replaceFile(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0
               ? 0
               : errno;
}

FileErrorCategory ExclusiveFile::open(const QString& path, Mode mode) {
    close();
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        lastErrno_ = ENOENT;
        return FileErrorCategory::FileNotFound;
    }
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case Mode::ReadStream:
        flags |= O_RDONLY;
        break;
    case Mode::Write:
        // A file someone else holds must not be emptied: opened without
        // truncating, locked, then truncated.
        flags |= O_WRONLY | O_CREAT | O_NONBLOCK;
        break;
    case Mode::CreateNew:
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    // Created under the user's umask, but never writable by everyone, even
    // with a umask of 0: a received memory image is the user's own.
    const int fd = ::open(name.constData(), flags, 0664);
    if (fd < 0) {
        lastErrno_ = errno;
        // ENOENT names both a missing file and a missing folder on its way;
        // only the first is "file not found".
        if (lastErrno_ == ENOENT && !QFileInfo(path).absoluteDir().exists())
            return FileErrorCategory::BadPath;
        return categoryFromErrno(lastErrno_);
    }
    // What was opened is what is looked at: a name looked up before the
    // open could name another file by the time it is opened.
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        lastErrno_ = EISDIR;
        return FileErrorCategory::AccessDenied;
    }
    if (mode == Mode::Read && !(known && S_ISREG(st.st_mode))) {
        ::close(fd);
        lastErrno_ = NotRegularFile;
        return FileErrorCategory::InvalidFile;
    }
    // Reads and writes wait as any file's do.
    if ((flags & O_NONBLOCK) != 0)
        if (const int status = ::fcntl(fd, F_GETFL); status >= 0)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    const int lockType = LOCK_EX;
    if (::flock(fd, lockType | LOCK_NB) != 0) {
        lastErrno_ = errno;
        ::close(fd);
        return lastErrno_ == EWOULDBLOCK ? FileErrorCategory::SharingViolation
                                         : categoryFromErrno(lastErrno_);
    }
    if (mode == Mode::Write && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        lastErrno_ = errno;
        ::close(fd);
        return categoryFromErrno(lastErrno_);
    }
    fd_ = fd;
    lastErrno_ = 0;
    return FileErrorCategory::None;
}

qint64 ExclusiveFile::seek(qint64 offset) {
    if (fd_ < 0) return -1;
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (pos < 0) lastErrno_ = errno;
    return pos;
}

bool ExclusiveFile::isRegular() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int ExclusiveFile::setMode(unsigned mode) {
    if (fd_ < 0) return EBADF;
    return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int ExclusiveFile::sync() {
    if (fd_ < 0) return EBADF;
    return ::fsync(fd_) == 0 ? 0 : errno;
}

qint64 ExclusiveFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

} // namespace kestrel
