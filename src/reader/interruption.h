// How the reader's owner stops a reading under way: the reader asks it
// every few milliseconds of work whether to go on, and passes on, as it
// is, what the owner throws then or from its store.
#ifndef QUELVARINE_READER_INTERRUPTION_H
#define QUELVARINE_READER_INTERRUPTION_H

namespace quelvarine {
namespace reader {

// The base of what the owner throws to end a reading that is not the
// file's fault (R's interrupt, a time limit, an error of R's own): the
// reader reads no further and lets it through, once it is out of libxml2,
// instead of reporting it as a fault of the file.
class ReadingStopped {
public:
    virtual ~ReadingStopped() = default;
};

class InterruptCheck {
public:
    virtual ~InterruptCheck() = default;
    // Returns when the reading may go on; else throws a ReadingStopped.
    virtual void check() = 0;
};

}  // namespace reader
}  // namespace quelvarine

#endif
