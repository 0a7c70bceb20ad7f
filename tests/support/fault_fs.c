/* A FUSE file system for tests: it passes every call through to a folder
 * and fails chosen ones on demand, as a dying disk or a full one would.
 *
 *   velm_fault_fs BACKING_FOLDER MOUNT_POINT RULES_FILE [fuse options]
 *
 * RULES_FILE is read again before each call that may fail; each line is
 *
 *   OPERATION ERROR PATH_PART [FROM_BYTE]
 *
 * OPERATION: write, fsync, read or rename; ERROR: EIO, ENOSPC, HANG (the
 * call waits for as long as the rule stands, as a disk that stopped
 * answering) or (rename only) LIE, a rename that reports success and
 * renames nothing; PATH_PART:
 * a piece of the path the call concerns ("*" for any); FROM_BYTE: reads and
 * writes fail only where they reach that byte of the file (mid-file). An
 * empty or missing file fails nothing. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

static int backing = -1;          /* the backing folder, held open */
static char rules_path[PATH_MAX];

/* A path of the mount as one relative to the backing folder. */
static const char* relative(const char* path)
{
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

/* A rename that says it renamed and did nothing. */
#define LIE (-1)
/* A call that waits while its rule stands. */
#define HANG (-2)

static int error_named(const char* name)
{
    if (strcmp(name, "LIE") == 0)
        return LIE;
    if (strcmp(name, "HANG") == 0)
        return HANG;
    if (strcmp(name, "ENOSPC") == 0)
        return ENOSPC;
    return EIO;
}

/* The error a rule sets for `operation` on `path` over the bytes
 * [offset, offset + size), or 0; HANG while a rule holds the call. */
static int rule_for(const char* operation, const char* path, off_t offset, size_t size)
{
    FILE* rules = fopen(rules_path, "r");
    if (!rules)
        return 0;
    char line[PATH_MAX + 64];
    int error = 0;
    while (!error && fgets(line, sizeof line, rules)) {
        char op[32], name[32], part[PATH_MAX];
        long long from = 0;
        const int fields = sscanf(line, "%31s %31s %4095s %lld", op, name, part, &from);
        if (fields < 3 || strcmp(op, operation) != 0)
            continue;
        if (strcmp(part, "*") != 0 && !strstr(path, part))
            continue;
        if (fields == 4 && offset + (off_t)size <= (off_t)from)
            continue;
        error = error_named(name);
        if (error == LIE && strcmp(operation, "rename") != 0)
            error = EIO;
    }
    fclose(rules);
    return error;
}

/* rule_for, with a held call waiting until its rule is gone. */
static int fault(const char* operation, const char* path, off_t offset, size_t size)
{
    int error;
    while ((error = rule_for(operation, path, offset, size)) == HANG)
        usleep(10000);
    return error;
}

static int result(int value)
{
    return value < 0 ? -errno : value;
}

static void* fault_init(struct fuse_conn_info* connection, struct fuse_config* config)
{
    (void)connection;
    config->use_ino = 1;
    /* Every read and attribute comes from the daemon, not from a cache. */
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int fault_getattr(const char* path, struct stat* info, struct fuse_file_info* file)
{
    if (file)
        return result(fstat((int)file->fh, info));
    return result(fstatat(backing, relative(path), info, AT_SYMLINK_NOFOLLOW));
}

static int fault_readlink(const char* path, char* buffer, size_t size)
{
    const ssize_t got = readlinkat(backing, relative(path), buffer, size - 1);
    if (got < 0)
        return -errno;
    buffer[got] = '\0';
    return 0;
}

static int fault_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* file, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)file;
    (void)flags;
    const int fd = openat(backing, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return -errno;
    }
    for (struct dirent* entry; (entry = readdir(folder));) {
        struct stat info;
        memset(&info, 0, sizeof info);
        info.st_ino = entry->d_ino;
        info.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &info, 0, 0))
            break;
    }
    closedir(folder);
    return 0;
}

static int fault_mkdir(const char* path, mode_t mode)
{
    return result(mkdirat(backing, relative(path), mode));
}

static int fault_unlink(const char* path)
{
    return result(unlinkat(backing, relative(path), 0));
}

static int fault_rmdir(const char* path)
{
    return result(unlinkat(backing, relative(path), AT_REMOVEDIR));
}

static int fault_symlink(const char* target, const char* path)
{
    return result(symlinkat(target, backing, relative(path)));
}

static int fault_rename(const char* from, const char* to, unsigned int flags)
{
    const int error = fault("rename", to, 0, 0);
    if (error == LIE)
        return 0;
    if (error)
        return -error;
    return result(renameat2(backing, relative(from), backing, relative(to), flags));
}

static int fault_link(const char* from, const char* to)
{
    return result(linkat(backing, relative(from), backing, relative(to), 0));
}

static int fault_chmod(const char* path, mode_t mode, struct fuse_file_info* file)
{
    if (file)
        return result(fchmod((int)file->fh, mode));
    return result(fchmodat(backing, relative(path), mode, 0));
}

static int fault_chown(const char* path, uid_t user, gid_t group, struct fuse_file_info* file)
{
    if (file)
        return result(fchown((int)file->fh, user, group));
    return result(fchownat(backing, relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}

static int fault_truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    if (file)
        return result(ftruncate((int)file->fh, size));
    const int fd = openat(backing, relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int done = result(ftruncate(fd, size));
    close(fd);
    return done;
}

static int fault_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file)
{
    if (file)
        return result(futimens((int)file->fh, times));
    return result(utimensat(backing, relative(path), times, AT_SYMLINK_NOFOLLOW));
}

static int fault_create(const char* path, mode_t mode, struct fuse_file_info* file)
{
    const int fd = openat(backing, relative(path), (file->flags & ~O_DIRECT) | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int fault_open(const char* path, struct fuse_file_info* file)
{
    const int fd = openat(backing, relative(path), (file->flags & ~O_DIRECT) | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int fault_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    const int error = fault("read", path, offset, size);
    if (error)
        return -error;
    return result((int)pread((int)file->fh, buffer, size, offset));
}

static int fault_write(const char* path, const char* buffer, size_t size, off_t offset,
                       struct fuse_file_info* file)
{
    const int error = fault("write", path, offset, size);
    if (error)
        return -error;
    return result((int)pwrite((int)file->fh, buffer, size, offset));
}

static int fault_statfs(const char* path, struct statvfs* info)
{
    (void)path;
    return result(fstatvfs(backing, info));
}

static int fault_release(const char* path, struct fuse_file_info* file)
{
    (void)path;
    close((int)file->fh);
    return 0;
}

static int fault_fsync(const char* path, int data_only, struct fuse_file_info* file)
{
    const int error = fault("fsync", path, 0, 0);
    if (error)
        return -error;
    return result(data_only ? fdatasync((int)file->fh) : fsync((int)file->fh));
}

static const struct fuse_operations operations = {
    .init = fault_init,
    .getattr = fault_getattr,
    .readlink = fault_readlink,
    .readdir = fault_readdir,
    .mkdir = fault_mkdir,
    .unlink = fault_unlink,
    .rmdir = fault_rmdir,
    .symlink = fault_symlink,
    .rename = fault_rename,
    .link = fault_link,
    .chmod = fault_chmod,
    .chown = fault_chown,
    .truncate = fault_truncate,
    .utimens = fault_utimens,
    .create = fault_create,
    .open = fault_open,
    .read = fault_read,
    .write = fault_write,
    .statfs = fault_statfs,
    .release = fault_release,
    .fsync = fault_fsync,
};

int main(int argc, char* argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s BACKING_FOLDER MOUNT_POINT RULES_FILE [fuse options]\n", argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0 || !realpath(argv[3], rules_path)) {
        perror(argv[1]);
        return 1;
    }
    /* fuse_main gets the mount point and the options only. */
    char* fuse_argv[64];
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = argv[0];
    fuse_argv[fuse_argc++] = argv[2];
    for (int i = 4; i < argc && fuse_argc < 63; ++i)
        fuse_argv[fuse_argc++] = argv[i];
    fuse_argv[fuse_argc] = NULL;
    return fuse_main(fuse_argc, fuse_argv, &operations, NULL);
}
