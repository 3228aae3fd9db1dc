#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace bw::test {

// Sends the process's standard error (the log) to a temporary file while the
// object lives; logMessages() gives the log lines written so far, without
// their date and time.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QStringList logMessages() const;
    // Everything written so far, as it stands.
    QString text() const;

  private:
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace bw::test
