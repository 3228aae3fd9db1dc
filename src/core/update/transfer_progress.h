#pragma once

#include <QString>

namespace bw {

// An optional extension of ProgressSink: a sink that also implements this
// interface learns the byte counts of the file being worked on, for a
// progress bar with sizes, speed and time left.
class TransferProgress {
  public:
    enum class Stage { Hashing, Downloading };
    virtual ~TransferProgress() = default;
    // `total` is -1 when the server does not announce the size.
    virtual void setBytes(Stage stage, const QString& name, qint64 done, qint64 total) = 0;
    // After a file was built from its old version: bytes taken from it and
    // bytes downloaded (its chunk index included).
    virtual void setDelta(const QString& /*name*/, qint64 /*reused*/, qint64 /*fetched*/) {}
};

} // namespace bw
