#include "fileaccess.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QByteArray>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#include <QSaveFile>
#endif

#ifdef Q_OS_UNIX

bool openRegularFile(QFile &file, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // Opening a device can act on it (a tape rewinds, a watchdog starts), so
    // what is plainly no regular file is not even opened.
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Something swapped in since may be a FIFO: the open must not wait for a
    // writer, and what was opened is checked again.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether replacing `target` would replace the picture read from `source`:
// the same entry, reached through a size sub-folder linked to its own
// folder, or the file that a link at `source` leads to.
bool isSource(const struct stat &target, const QByteArray &source)
{
    struct stat status;
    return (::lstat(source.constData(), &status) == 0 && sameFile(status, target))
            || (::stat(source.constData(), &status) == 0 && sameFile(status, target));
}

// A short hidden name in `folder` that `create` takes, or an empty one. The
// name does not grow with the copy's, so every name the file system allows
// gets its copy, and the run does not list it.
QByteArray temporaryName(const QByteArray &folder, const std::function<bool(const QByteArray &)> &create)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = folder + "/.tovaline-"
                + QByteArray::number(QRandomGenerator::global()->bounded(1u << 30), 36);
        if (create(name))
            return name;
        if (errno != EEXIST)
            break;
    }
    return QByteArray();
}

// A file with no name yet, which a killed run cannot leave behind; -1 where
// the file system or the system has none.
int openUnnamed(const QByteArray &folder, mode_t mode)
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) == 0)
        return ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    Q_UNUSED(folder);
    Q_UNUSED(mode);
#endif
    return -1;
}

}

// QSaveFile would follow a link at `path` and replace its target, so the new
// file is written beside it and renamed over the name itself.
bool replaceFile(const QString &path, const QString &source,
                 const std::function<bool(QIODevice &)> &write)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat earlier;
    const bool exists = ::lstat(target.constData(), &earlier) == 0;
    if (exists && isSource(earlier, QFile::encodeName(source)))
        return false;
    const bool earlierFile = exists && S_ISREG(earlier.st_mode);
    if (earlierFile && ::access(target.constData(), W_OK) != 0)
        return false;

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const mode_t mode = earlierFile ? 0600 : 0666;
    QByteArray temporary;
    int fd = openUnnamed(folder, mode);
    if (fd < 0) {
        temporary = temporaryName(folder, [&](const QByteArray &name) {
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            return fd >= 0;
        });
        if (fd < 0)
            return false;
    }

    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return false;
    }
    bool written = write(file) && file.flush();
    if (written) {
        // Like QSaveFile: the earlier file's permissions, and no failure where
        // the file system cannot keep them or cannot sync. But a network
        // share may report a full disk or a lost write only here.
        if (earlierFile)
            (void)::fchmod(fd, earlier.st_mode & 0777);
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
            written = false;
        // Only a complete copy gets a name. A link cannot replace a name,
        // so the rename below does.
        if (written && temporary.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            temporary = temporaryName(folder, [&](const QByteArray &name) {
                return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
            });
            written = !temporary.isEmpty();
        }
    }
    file.close();
    written = written && file.error() == QFileDevice::NoError
            && ::rename(temporary.constData(), target.constData()) == 0;
    if (!written && !temporary.isEmpty())
        ::unlink(temporary.constData());
    return written;
}

#else

bool openRegularFile(QFile &file, const QString &path)
{
    file.setFileName(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

bool replaceFile(const QString &path, const QString &source,
                 const std::function<bool(QIODevice &)> &write)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == QFileInfo(source).canonicalFilePath())
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && write(file) && file.commit();
}

#endif
