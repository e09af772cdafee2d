// Files in tests: reading one back, listing a folder, and a limit on the
// size of the files the process writes, for writes the system refuses (POSIX).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QStringList filesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

// A character device like /dev/<name> ("null", "full") to write to: a
// node of the same device made in `dir` where the process may make one
// (as root), so that a writer that replaced it would not replace the
// system's; the system's own otherwise, which only root could replace.
inline QString characterDevice(const QTemporaryDir& dir, const char* name)
{
    const QByteArray system = QByteArray("/dev/") + name;
    struct stat st = {};
    if (::stat(system.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    const QString copy = dir.filePath(QString::fromLatin1(name));
    if (::mknod(QFile::encodeName(copy).constData(), S_IFCHR | 0666, st.st_rdev) == 0)
        return copy;
    return QString::fromLatin1(system);
}

inline bool isCharacterDevice(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

inline bool isFifo(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Files may not grow past `bytes` while it lives: writing more fails. The
// signal the system sends for it keeps its default action, which ends the
// process unless the writer takes the refusal as a write error.
struct FileSizeLimit
{
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

// While it lives, the calling thread is bound by file permissions even as
// root: the capabilities that override them leave its effective set (they
// stay permitted, and come back at the end). True when permissions bind the
// thread, as they always do for another user.
class FilePermissionsBind
{
public:
    FilePermissionsBind()
    {
#ifdef __linux__
        if (::geteuid() != 0)
            return;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct bound[2] = {m_saved[0], m_saved[1]};
        bound[0].effective &=
            ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
        m_dropped = ::syscall(SYS_capset, &m_header, bound) == 0;
#endif
    }
    ~FilePermissionsBind()
    {
#ifdef __linux__
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
#endif
    }
    FilePermissionsBind(const FilePermissionsBind&) = delete;
    FilePermissionsBind& operator=(const FilePermissionsBind&) = delete;

    bool binds() const
    {
        return ::geteuid() != 0 || m_dropped;
    }

private:
#ifdef __linux__
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
#endif
    bool m_dropped = false;
};
