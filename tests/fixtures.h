#ifndef FIXTURES_H
#define FIXTURES_H

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>
#endif

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every entry below `root`, hidden ones included, but the sub-folder `skip`,
// with the bytes of files: what a run must leave alone, to compare.
inline QMap<QString, QByteArray> fileTree(const QString &root, const QString &skip = QString())
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next().mid(root.size() + 1);
        if (skip.isEmpty() || (name != skip && !name.startsWith(skip + "/")))
            entries.insert(name, it.fileInfo().isDir() ? "<dir>" : readBytes(it.filePath()));
    }
    return entries;
}

// Runs `work` with the process's soft limit on `resource` lowered to
// `value`. False where there is no such limit to lower.
inline bool withResourceLimit(int resource, qint64 value, const std::function<void()> &work)
{
#ifdef Q_OS_UNIX
    rlimit previous;
    if (getrlimit(resource, &previous) != 0)
        return false;
    rlimit limited = previous;
    limited.rlim_cur = rlim_t(value);
    const bool lowered = setrlimit(resource, &limited) == 0;
    if (lowered)
        work();
    setrlimit(resource, &previous);
    return lowered;
#else
    Q_UNUSED(resource);
    Q_UNUSED(value);
    Q_UNUSED(work);
    return false;
#endif
}

// Runs `work` with the file size limit lowered to `bytes`, which fails a
// write part-way as a full disk does.
inline bool withFileSizeLimit(qint64 bytes, const std::function<void()> &work)
{
#ifdef Q_OS_UNIX
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    const bool lowered = withResourceLimit(RLIMIT_FSIZE, bytes, work);
    std::signal(SIGXFSZ, handler);
    return lowered;
#else
    return withResourceLimit(0, bytes, work);
#endif
}

// Runs `work` as a user to whom permissions apply. Root reads and writes
// any file, so as root on Linux `work` runs as "nobody", made owner of
// `tree`, and root comes back after it. False where no such user can be
// had or reach `tree`.
inline bool asUnprivilegedUser(const QString &tree, const std::function<void()> &work)
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0) {
        work();
        return true;
    }
#endif
#ifdef Q_OS_LINUX
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0)
        return false;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    QStringList paths{tree};
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : paths) {
        if (::lchown(QFile::encodeName(path).constData(), uid, gid) != 0)
            return false;
    }
    std::vector<gid_t> groups(size_t(qMax(::getgroups(0, nullptr), 0)));
    if (::getgroups(int(groups.size()), groups.data()) != int(groups.size()))
        return false;
    // The saved user stays root, so that root can come back.
    bool dropped = ::setgroups(1, &gid) == 0 && ::setresgid(gid, gid, 0) == 0 && ::setresuid(uid, uid, 0) == 0;
    dropped = dropped && ::access(QFile::encodeName(tree).constData(), R_OK | W_OK | X_OK) == 0;
    if (dropped)
        work();
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0
        || ::setgroups(groups.size(), groups.data()) != 0)
        qFatal("could not become root again");
    return dropped;
#elif defined(Q_OS_UNIX)
    Q_UNUSED(tree);
    Q_UNUSED(work);
    return false;
#else
    Q_UNUSED(tree);
    work();
    return true;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
#define FIXTURES_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIXTURES_ADDRESS_SANITIZER
#endif
#endif

// Lowers the process's address-space limit to `bytes`, so that a picture
// the program should refuse but lets through fails to allocate instead of
// filling the machine's memory. False where there is no such limit, and
// under AddressSanitizer, whose shadow memory takes terabytes of addresses.
inline bool capAddressSpace(qint64 bytes)
{
#if defined(Q_OS_UNIX) && !defined(FIXTURES_ADDRESS_SANITIZER)
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    if (limit.rlim_cur <= rlim_t(bytes))
        return true;
    limit.rlim_cur = rlim_t(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
#else
    Q_UNUSED(bytes);
    return false;
#endif
}

#endif
