#pragma once

#include <QString>

namespace bw {

// Where long-running core work reports to: the updater window's progress
// bar and status label, or a terminal progress bar.
class ProgressSink {
  public:
    enum class Stage { Hashing, Downloading };

    virtual ~ProgressSink() = default;
    // A value from 0 to 1.
    virtual void setProgress(double value) = 0;
    virtual void setStatus(const QString& text) = 0;
    // The byte counts of the file being worked on, for a progress bar with
    // sizes, speed and time left; `total` is -1 when the server does not
    // announce the size. A sink that shows no bytes ignores them.
    virtual void setBytes(Stage /*stage*/, const QString& /*name*/, qint64 /*done*/,
                          qint64 /*total*/) {}
    // After a file was built from its old version: bytes taken from it and
    // bytes downloaded (its chunk index included).
    virtual void setDelta(const QString& /*name*/, qint64 /*reused*/, qint64 /*fetched*/) {}
};

} // namespace bw
