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

// QSaveFile would follow a link at `path` and replace its target, so the new
// file is written beside it and renamed over the name itself.
bool replaceFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat earlier;
    const bool earlierFile = ::lstat(target.constData(), &earlier) == 0 && S_ISREG(earlier.st_mode);
    if (earlierFile && ::access(target.constData(), W_OK) != 0)
        return false;

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    earlierFile ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(temporary.constData());
        return false;
    }
    bool written = write(file) && file.flush();
    if (written) {
        // Like QSaveFile: the earlier file's permissions, and no failure where
        // the file system cannot keep them or cannot sync.
        if (earlierFile)
            (void)::fchmod(fd, earlier.st_mode & 0777);
        (void)::fsync(fd);
    }
    file.close();
    written = written && file.error() == QFileDevice::NoError
            && ::rename(temporary.constData(), target.constData()) == 0;
    if (!written)
        ::unlink(temporary.constData());
    return written;
}

#else

bool openRegularFile(QFile &file, const QString &path)
{
    file.setFileName(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

bool replaceFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && write(file) && file.commit();
}

#endif
