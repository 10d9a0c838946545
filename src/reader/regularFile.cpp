#include "regularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

namespace {

#ifdef O_NONBLOCK
constexpr int nonBlocking = O_NONBLOCK;
#else
constexpr int nonBlocking = 0;
#endif
#ifdef O_BINARY
constexpr int binary = O_BINARY;
#else
constexpr int binary = 0;
#endif
#ifdef O_CLOEXEC
constexpr int closedOnExec = O_CLOEXEC;
#else
constexpr int closedOnExec = 0;
#endif

// What a file of mode `mode` is, when it is not a regular one.
const char* specialKind(const unsigned mode) {
    if (S_ISDIR(mode)) return "a directory";
#ifdef S_ISFIFO
    if (S_ISFIFO(mode)) return "a FIFO";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(mode)) return "a socket";
#endif
#ifdef S_ISCHR
    if (S_ISCHR(mode)) return "a character device";
#endif
#ifdef S_ISBLK
    if (S_ISBLK(mode)) return "a block device";
#endif
    return nullptr;
}

PathCheck special(const unsigned mode) {
    const char* const kind = specialKind(mode);
    const std::string what = kind == nullptr ? "is not a regular file"
                                             : std::string("is ") + kind + ", not a regular file";
    return {PathState::special, what + "; only regular files are read"};
}

PathCheck notFound(const int error) {
    if (error == ENOENT || error == ENOTDIR) return {PathState::missing, "does not exist"};
#ifdef ELOOP
    if (error == ELOOP) {
        return {PathState::unreachable,
                "cannot be reached: too many levels of symbolic links, as in a loop of links"};
    }
#endif
    if (error == EACCES) {
        return {PathState::unreachable,
                "cannot be reached: permission denied on a directory of its path"};
    }
    return {PathState::unreachable, std::string("cannot be reached: ") + std::strerror(error)};
}

}  // namespace

PathCheck checkPath(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return notFound(errno);
    if (!S_ISREG(status.st_mode)) return special(status.st_mode);
    return {};
}

void closeDescriptor(const int descriptor) noexcept {
    close(descriptor);
}

int openRegularFile(const std::string& path) {
    errno = 0;
    const int descriptor = open(path.c_str(), O_RDONLY | nonBlocking | binary | closedOnExec);
    if (descriptor < 0) {
        const int error = errno;
        // A socket, or a name that is no longer there, says more than the
        // open's errno.
        const PathCheck check = checkPath(path);
        if (check.state != PathState::regular) throw ReadError(check.reason);
        throw ReadError(std::string("cannot be opened: ") + std::strerror(error));
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        const int error = errno;
        closeDescriptor(descriptor);
        throw ReadError(std::string("cannot be opened: ") + std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        closeDescriptor(descriptor);
        throw ReadError(special(status.st_mode).reason);
    }
#if defined(O_NONBLOCK) && defined(F_GETFL)
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
#endif
    return descriptor;
}

}  // namespace reader
}  // namespace quelvarine
