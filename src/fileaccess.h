#ifndef FILEACCESS_H
#define FILEACCESS_H

#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>

// Opens `path` for reading only if it is a regular file, without blocking on
// whatever else may stand at that path (a FIFO, a device). False otherwise.
bool openRegularFile(QFile &file, const QString &path);

// Replaces the file at `path` with what `write` puts into the device, or
// leaves the path as it was when `write` or any step of the replacement fails.
// A symbolic link at `path` is replaced itself; its target is never written.
// A file replaced passes on its owner, group, permissions and access list.
// The save fails, keeping what is there, where `path` is not writable or
// names `source` or a link on the way to it, however a linked folder, a
// second mount of the folder or a link at `source` reaches it.
bool replaceFile(const QString &path, const QString &source,
                 const std::function<bool(QIODevice &)> &write);

#endif
