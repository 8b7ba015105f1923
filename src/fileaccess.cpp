#include "fileaccess.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif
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

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The entries that opening `source` passes through: its own name, then each
// link on the way to the file, a relative one taken from its link's folder.
QList<QByteArray> linkChain(const QByteArray &source)
{
    QList<QByteArray> chain{source};
    char target[PATH_MAX];
    for (int hop = 0; hop < 40; ++hop) {
        const ssize_t size = ::readlink(chain.last().constData(), target, sizeof target);
        if (size < 0 || size_t(size) >= sizeof target)
            break;
        const QByteArray next(target, size);
        chain.append(next.startsWith('/') ? next : folderOf(chain.last()) + '/' + next);
    }
    return chain;
}

// Whether the entry `copy` is one that `chain` passes through, or the file
// it leads to under another name.
bool onChain(const struct stat &copy, const QList<QByteArray> &chain)
{
    struct stat status;
    for (const QByteArray &entry : chain) {
        if (::lstat(entry.constData(), &status) == 0 && sameFile(status, copy))
            return true;
    }
    return false;
}

// Whether `copy` names an entry of `chain` through another mount of its
// folder (a network share, a FUSE mirror), whose device numbers differ:
// there the hidden name `temporary`, just made beside `copy`, shows in the
// entry's own folder too.
bool onChainElsewhere(const QByteArray &copy, const QByteArray &temporary, const QList<QByteArray> &chain)
{
    const QByteArray hidden = temporary.mid(temporary.lastIndexOf('/'));
    const QByteArray name = copy.mid(copy.lastIndexOf('/') + 1);
    struct stat status;
    struct stat entry;
    for (const QByteArray &path : chain) {
        const QByteArray folder = folderOf(path);
        if (::lstat((folder + hidden).constData(), &status) == 0
            && ::lstat((folder + '/' + name).constData(), &status) == 0
            && ::lstat(path.constData(), &entry) == 0 && sameFile(status, entry))
            return true;
    }
    return false;
}

#ifdef Q_OS_LINUX
// The earlier copy's access list on `fd`, or none where it had none.
bool keepAccessList(int fd, const QByteArray &earlier)
{
    static const char name[] = "system.posix_acl_access";
    const ssize_t size = ::lgetxattr(earlier.constData(), name, nullptr, 0);
    if (size < 0) {
        // A new file takes the folder's default list, which the earlier
        // copy may not have had.
        return (errno == ENODATA || errno == ENOTSUP)
                && (::fremovexattr(fd, name) == 0 || errno == ENODATA || errno == ENOTSUP);
    }
    QByteArray list(size, '\0');
    const ssize_t read = ::lgetxattr(earlier.constData(), name, list.data(), size_t(list.size()));
    return read >= 0 && ::fsetxattr(fd, name, list.constData(), size_t(read), 0) == 0;
}
#endif

// Like editors that save by rename: the earlier copy's owner and group
// where this user may set them, its permissions and its access list. Where
// the group or the list cannot be kept, the group's permissions, which
// bound every entry of a list, are dropped: no one gains access. The mode
// comes last and agrees with a list set before it.
void keepAccess(int fd, const QByteArray &earlier, const struct stat &status)
{
    if (::fchown(fd, status.st_uid, status.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), status.st_gid);
    struct stat now;
    bool kept = ::fstat(fd, &now) == 0 && now.st_gid == status.st_gid;
#ifdef Q_OS_LINUX
    kept = kept && keepAccessList(fd, earlier);
#else
    Q_UNUSED(earlier);
#endif
    (void)::fchmod(fd, status.st_mode & (kept ? 0777 : 0707));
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
    const QList<QByteArray> chain = linkChain(QFile::encodeName(source));
    struct stat earlier;
    const bool exists = ::lstat(target.constData(), &earlier) == 0;
    if (exists && onChain(earlier, chain))
        return false;
    const bool earlierFile = exists && S_ISREG(earlier.st_mode);
    if (earlierFile && ::access(target.constData(), W_OK) != 0)
        return false;

    const QByteArray folder = folderOf(target);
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
        if (earlierFile)
            keepAccess(fd, target, earlier);
        // Like QSaveFile, no failure where the file system cannot sync. But
        // a network share may report a full disk or a lost write only here.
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
    written = written && file.error() == QFileDevice::NoError && !onChainElsewhere(target, temporary, chain)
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
