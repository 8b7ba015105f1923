#ifndef WRAPS_H
#define WRAPS_H

// A test that includes this is linked with --wrap for each call below, so
// that a row can make the program meet what only another file system, a
// second mount or a race would show it. Each hook is off by default.

#include <QByteArray>

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Wraps {

// Runs after each stat of a path, so that a row can change what stands
// there between the program's look at it and its open.
inline std::function<void(const char *)> afterStat;

// Paths that begin with this report another device, as a second mount of
// a folder (a network share, a FUSE mirror) does.
inline QByteArray otherMount;

// fsync fails with this error, as on a full network share (EIO) or on a
// file system that cannot sync (EINVAL).
inline int syncError = 0;

// Files without a name cannot be made, as on NFS and many FUSE file systems.
inline bool noUnnamedFiles = false;

// Access lists cannot be set, as on a file system without them.
inline int aclError = 0;

// Files cannot be given to another owner or group, as for a user who is
// neither root nor in that group.
inline int ownerError = 0;

inline void onOtherMount(const char *path, struct stat *status)
{
    if (!otherMount.isEmpty() && QByteArray(path).startsWith(otherMount))
        status->st_dev ^= 0x5a5a;
}

}

extern "C" {

int __real_stat(const char *path, struct stat *status);
int __wrap_stat(const char *path, struct stat *status)
{
    const int result = __real_stat(path, status);
    if (result == 0)
        Wraps::onOtherMount(path, status);
    if (Wraps::afterStat)
        Wraps::afterStat(path);
    return result;
}

int __real_lstat(const char *path, struct stat *status);
int __wrap_lstat(const char *path, struct stat *status)
{
    const int result = __real_lstat(path, status);
    if (result == 0)
        Wraps::onOtherMount(path, status);
    return result;
}

int __real_fsync(int fd);
int __wrap_fsync(int fd)
{
    if (Wraps::syncError == 0)
        return __real_fsync(fd);
    errno = Wraps::syncError;
    return -1;
}

int __real_open(const char *path, int flags, ...);
int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (Wraps::noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_open(path, flags, mode);
}

int __real_fchown(int fd, uid_t owner, gid_t group);
int __wrap_fchown(int fd, uid_t owner, gid_t group)
{
    if (Wraps::ownerError == 0)
        return __real_fchown(fd, owner, group);
    errno = Wraps::ownerError;
    return -1;
}

int __real_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
int __wrap_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    if (Wraps::aclError == 0)
        return __real_fsetxattr(fd, name, value, size, flags);
    errno = Wraps::aclError;
    return -1;
}

}

#endif
