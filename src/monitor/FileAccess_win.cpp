// The Windows side of ExclusiveFile: the file is opened with a share mode that
// shares nothing, so an open by another program (or a second open here) is a
// sharing violation, and the handle becomes a C runtime descriptor.
#include "FileAccess.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>

namespace kestrel {

namespace {

// The errno value that stands for a Windows error, so that the categories and
// the tests of lastErrno() are the same on every system.
int errnoFromWindows(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_PATHNAME:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return EIO;
    default:
        return EINVAL;
    }
}

} // namespace

QString systemErrorText(int error) {
    // The C runtime has no text for the values beyond its own few.
    if (error == EWOULDBLOCK) return QStringLiteral("the file is in use by another program");
    if (error == ELOOP) return QStringLiteral("too many levels of links");
    return QString::fromLocal8Bit(std::strerror(error));
}

int replaceFile(const QString& from, const QString& to) {
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return errnoFromWindows(::GetLastError());
}

FileErrorCategory ExclusiveFile::open(const QString& path, Mode mode) {
    close();
    if (path.isEmpty()) {
        lastErrno_ = ENOENT;
        return FileErrorCategory::FileNotFound;
    }
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int descriptorFlags = _O_RDONLY | _O_BINARY;
    switch (mode) {
    case Mode::Read:
    case Mode::ReadStream:
        break;
    case Mode::Write:
        // A file someone else holds must not be emptied: opened without
        // truncating, and emptied once it is known to be this program's.
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        descriptorFlags = _O_WRONLY | _O_BINARY;
        break;
    case Mode::CreateNew:
        // Fails on any name that is taken, a link included.
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        descriptorFlags = _O_WRONLY | _O_BINARY;
        break;
    }
    // Standard input has no name of its own here; the stream reads it.
    if (mode == Mode::ReadStream && path == QLatin1String("/dev/stdin")) {
        const int fd = ::_dup(0);
        if (fd < 0) {
            lastErrno_ = errno;
            return categoryFromErrno(lastErrno_);
        }
        ::_setmode(fd, _O_BINARY);
        fd_ = fd;
        lastErrno_ = 0;
        return FileErrorCategory::None;
    }
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Share mode 0: nobody else may open the file while it is held.
    HANDLE handle = ::CreateFileW(name.c_str(), access, 0, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        lastErrno_ = errnoFromWindows(error);
        // A folder cannot be opened as a file.
        if (error == ERROR_ACCESS_DENIED && QFileInfo(path).isDir()) {
            lastErrno_ = EISDIR;
            return FileErrorCategory::AccessDenied;
        }
        // ENOENT names both a missing file and a missing folder on its way;
        // only the first is "file not found".
        if (lastErrno_ == ENOENT && !QFileInfo(path).absoluteDir().exists())
            return FileErrorCategory::BadPath;
        return categoryFromErrno(lastErrno_);
    }
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
    if (mode == Mode::Read && !regular) {
        ::CloseHandle(handle);
        lastErrno_ = NotRegularFile;
        return FileErrorCategory::InvalidFile;
    }
    if (mode == Mode::Write && regular && !::SetEndOfFile(handle)) {
        lastErrno_ = errnoFromWindows(::GetLastError());
        ::CloseHandle(handle);
        return categoryFromErrno(lastErrno_);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), descriptorFlags);
    if (fd < 0) {
        ::CloseHandle(handle);
        lastErrno_ = EMFILE;
        return FileErrorCategory::TooManyOpenFiles;
    }
    fd_ = fd;
    lastErrno_ = 0;
    return FileErrorCategory::None;
}

qint64 ExclusiveFile::seek(qint64 offset) {
    if (fd_ < 0) return -1;
    const qint64 pos = ::_lseeki64(fd_, offset, SEEK_SET);
    if (pos < 0) lastErrno_ = errno;
    return pos;
}

bool ExclusiveFile::isRegular() const {
    return fd_ >= 0 &&
           ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_))) == FILE_TYPE_DISK;
}

// Windows keeps no permission bits a program could carry over; the file has
// those of its folder.
int ExclusiveFile::setMode(unsigned) {
    return fd_ < 0 ? EBADF : 0;
}

int ExclusiveFile::sync() {
    if (fd_ < 0) return EBADF;
    return ::_commit(fd_) == 0 ? 0 : errno;
}

qint64 ExclusiveFile::size() const {
    struct _stati64 st {};
    if (fd_ < 0 || ::_fstati64(fd_, &st) != 0) return -1;
    return st.st_size;
}

} // namespace kestrel
