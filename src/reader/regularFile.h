// Only regular files are read. A FIFO blocks its reader until a writer
// comes, a device reads for ever or not at all, a directory and a socket
// are no files: each is refused with what it is, before any byte is read.
#ifndef QUELVARINE_READER_REGULAR_FILE_H
#define QUELVARINE_READER_REGULAR_FILE_H

#include <string>

namespace quelvarine {
namespace reader {

enum class PathState {
    regular,
    missing,      // nothing by that name
    unreachable,  // a loop of links, a directory on the way that may not be searched
    special       // there, but no regular file
};

struct PathCheck {
    PathState state = PathState::regular;
    // What is wrong, as the end of a sentence that starts with the file's
    // name ("is a FIFO, not a regular file; ..."); empty for a regular file.
    std::string reason;
};

// What the system says of `path`, without opening it.
PathCheck checkPath(const std::string& path);

// A descriptor of `path` opened for reading. Throws ReadError, with the
// reason of checkPath() or of the failed open, for anything but a regular
// file. The type is checked on the opened file, so that what is read is
// what was checked, and the open does not wait for a FIFO's writer.
int openRegularFile(const std::string& path);

void closeDescriptor(int descriptor) noexcept;

}  // namespace reader
}  // namespace quelvarine

#endif
