/*
 * Gives SequentialWriter plain QFile writes with an error that sticks: once a write fails, every
 * later write returns false, and finish flushes Qt's buffer only when no error has been recorded.
 */
#include "platform/sequential_writer.h"

#include <QFile>

namespace bw::platform {

// Plain writes: the system's cache writes them out on its own.
struct SequentialWriter::State {
    QFile& file;
    QString error;
};

SequentialWriter::SequentialWriter(QFile& file) : d_(new State{file, {}}) {}

SequentialWriter::~SequentialWriter() = default;

bool SequentialWriter::write(const char* data, qint64 size) {
    if (!d_->error.isEmpty()) {
        return false;
    }
    // A short write counts as a failure, and the file's own error text is kept for errorString.
    if (d_->file.write(data, size) != size) {
        d_->error = d_->file.errorString();
        return false;
    }
    return true;
}

bool SequentialWriter::finish() {
    if (d_->error.isEmpty() && !d_->file.flush()) {
        d_->error = d_->file.errorString();
    }
    return d_->error.isEmpty();
}

QString SequentialWriter::errorString() const {
    return d_->error;
}

} // namespace bw::platform
