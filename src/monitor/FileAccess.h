#pragma once
// Files the transfers read and write: opened for exclusive use (an advisory
// lock on POSIX systems, a share mode that shares nothing on Windows, so
// another program holding the file is noticed), closed by RAII, and a failed
// open classified into the number the user is shown.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrel {

// The number shown by "Can't open file %s, error = %u\n". It classifies the
// failure; it is not the operating system's error code.
enum class FileErrorCategory : unsigned {
    None = 0,
    Generic = 1,
    FileNotFound = 2,
    BadPath = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidFile = 6,
    RemoveCurrentDir = 7,
    DirectoryFull = 8,
    BadSeek = 9,
    HardIO = 10,
    SharingViolation = 11,
    LockViolation = 12,
    DiskFull = 13,
    EndOfFile = 14,
};

FileErrorCategory categoryFromErrno(int error);

// What lastErrno() holds for a file refused because it is not a regular
// file: no errno value says that, so the reason shown is the program's own.
inline constexpr int NotRegularFile = -1;

// "Can't open file %s, error = %u\n", followed by the system's reason when
// `error` (an errno value, or NotRegularFile) gives one: the number alone
// tells only a category.
QString cantOpenFileMessage(const QString& path, FileErrorCategory category, int error = 0);

// The system's reason for an errno value.
QString systemErrorText(int error);

// Renames `from` to `to`, replacing whatever has that name (a link is
// replaced, not followed); 0, or an errno value.
int replaceFile(const QString& from, const QString& to);

// Six letters and digits drawn at random, for a temporary file's name.
QString randomNameSuffix();

class ExclusiveFile {
public:
    // Read: a regular file only. A pipe or a device has no length to send,
    // and a pipe nobody writes to would hold the reader for good: it is
    // looked at once open, and the open does not wait for a writer. Refused
    // as InvalidFile, with NotRegularFile as the errno.
    // ReadStream: also a pipe, a terminal or a device, read to its end (the
    // command line's standard input); a pipe's writer is waited for.
    // Write: creates the file or empties it; a device or a pipe is written as
    // it is, and a pipe without a reader is refused at once (ENXIO).
    // CreateNew: a file that is not there yet, made for writing; a name that
    // is taken, by a symbolic link too, is refused (EEXIST), never followed.
    enum class Mode { Read, ReadStream, Write, CreateNew };

    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // A file that is made has mode 0664 less the umask: never writable by
    // others. Returns the category of the failure, or None.
    FileErrorCategory open(const QString& path, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Up to `size` bytes; 0 at the end of the file, -1 on a read error.
    qint64 read(char* buffer, qint64 size);
    // Writes everything or fails (-1; errno tells why).
    qint64 write(const char* data, qint64 size);
    // Position from the start; the new position, or -1.
    qint64 seek(qint64 offset);
    qint64 size() const;
    int lastErrno() const { return lastErrno_; }
    // A file with a length (not a pipe, a terminal or a device).
    bool isRegular() const;
    // Sets the permission bits; errno on failure, else 0.
    int setMode(unsigned mode);
    // Puts what was written on the disk; errno on failure, else 0.
    int sync();

private:
    int fd_ = -1;
    int lastErrno_ = 0;
};

} // namespace kestrel
