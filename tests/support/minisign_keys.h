#pragma once

// Signed file lists for the tests: a key pair and signatures made by the
// real minisign program.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace bw::test {

// A minisign key pair made by the minisign program (no password).
class MinisignKeys {
  public:
    MinisignKeys() {
        EXPECT_FALSE(QStandardPaths::findExecutable("minisign").isEmpty())
            << "minisign is missing: run scripts/install-deps.sh";
        ok_ = minisign(
            {"-G", "-W", "-f", "-p", dir_.filePath("key.pub"), "-s", dir_.filePath("key.sec")});
    }
    bool ok() const { return ok_; }
    // The base64 line of the public key file.
    QByteArray publicKey() const {
        QFile file(dir_.filePath("key.pub"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().split('\n').value(1).trimmed();
    }
    // The .minisig minisign writes for `message`; `legacy` for the "Ed" form.
    QByteArray sign(const QByteArray& message, bool legacy = false,
                    const QString& trustedComment = QStringLiteral("brambleway test")) const {
        const QString path = dir_.filePath("filelist.json");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(message);
        file.close();
        QStringList args{"-S", "-s", dir_.filePath("key.sec"), "-m", path, "-t", trustedComment};
        if (legacy) {
            args << "-l";
        }
        EXPECT_TRUE(minisign(args));
        QFile signature(path + ".minisig");
        signature.open(QIODevice::ReadOnly);
        return signature.readAll();
    }

  private:
    static bool minisign(const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("minisign"), args);
        process.closeWriteChannel();
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    QTemporaryDir dir_;
    bool ok_ = false;
};

} // namespace bw::test
