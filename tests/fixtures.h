#ifndef FIXTURES_H
#define FIXTURES_H

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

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

#endif
