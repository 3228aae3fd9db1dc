#pragma once

#include <QString>
#include <memory>

class QFile;

namespace bw::platform {

// Writes a long run of bytes into an open file, from its position on and in
// order, from one thread, with no other write to the file meanwhile.
//
// On Linux the bytes go to the disk past the file cache (O_DIRECT) in whole
// aligned blocks gathered here: a new file of gigabytes then needs no fresh
// cache pages (which on a virtual machine cost more than the disk: 3.6 s per
// GiB against 0.9 s written this way, measured on the development machine),
// and nothing of it is left to write out when it is renamed over the old
// one. Where the file system refuses that, and on other systems, plain
// writes, sent on to the disk as they go where the system can.
class SequentialWriter {
  public:
    explicit SequentialWriter(QFile& file);
    ~SequentialWriter();
    SequentialWriter(const SequentialWriter&) = delete;
    SequentialWriter& operator=(const SequentialWriter&) = delete;

    // False when the bytes could not be written (errorString() tells why);
    // what comes after a failure is dropped.
    bool write(const char* data, qint64 size);

    // Writes what is gathered and leaves the file's position after the last
    // byte: false as write().
    bool finish();

    QString errorString() const;

  private:
    struct State;
    std::unique_ptr<State> d_;
};

} // namespace bw::platform
