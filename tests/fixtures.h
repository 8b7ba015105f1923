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
#include <sys/resource.h>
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
