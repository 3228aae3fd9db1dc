#pragma once

#include <QString>

namespace bw {

// Where long-running core work reports to: the updater window's progress
// bar and status label, or a terminal progress bar.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // A value from 0 to 1.
    virtual void setProgress(double value) = 0;
    virtual void setStatus(const QString& text) = 0;
};

} // namespace bw
