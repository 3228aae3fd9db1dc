// Writing and reading a chat message that carries a 10 MiB picture, against
// Qt's own JSON writer and reader on the same message.
//   build/bin/chat_wire_bench

#include "core/chat/chat_message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cstdio>
#include <functional>

namespace {

// Best of several runs, in MB/s over bytes.
double rate(qint64 bytes, const std::function<void()>& work) {
    // Starts at the maximum so the first run replaces it; the fastest of 7 runs counts, which
    // damps scheduling noise.
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed());
    }
    // For example, 14 MB done in 20 ms gives 14 / 0.02 = 700 MB/s.
    return double(bytes) / 1e6 / (double(best) / 1e9);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QByteArray picture(10 * 1024 * 1024, '\0');
    QRandomGenerator generator(42);
    // 10 MiB is a multiple of 4, so size/4 words fill the buffer exactly; seed 42 makes every run
    // alike.
    generator.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);

    bw::ChatMessage message;
    message.Type = "image";
    message.Nickname = "oyuncu1";
    // Base64 grows it by 4/3: 10485760 bytes become 13981016 characters, about 14.0 MB.
    message.ImageData = picture.toBase64();
    message.ImageFormat = "png";
    const QByteArray wire = bw::writeChatMessage(message);
    // The same fields as a Qt object; all four rates divide by the size of our wire, not of Qt's
    // output.
    const QJsonObject object{{"type", "image"},
                             {"nickname", "oyuncu1"},
                             {"image_data", QString::fromLatin1(message.ImageData)},
                             {"image_format", "png"},
                             {"timestamp", 0}};

    QByteArray sink;
    // Keeping the result in sink stops the write from being thrown away.
    const double write = rate(wire.size(), [&] { sink = bw::writeChatMessage(message); });
    const double qtWrite =
        rate(wire.size(), [&] { sink = QJsonDocument(object).toJson(QJsonDocument::Compact); });
    bool ok = true;
    // ok stays false after any failed read in any of the 14 runs.
    const double read =
        rate(wire.size(), [&] { ok = ok && bw::readChatMessage(wire).has_value(); });
    const double qtRead =
        rate(wire.size(), [&] { ok = ok && QJsonDocument::fromJson(wire).isObject(); });
    if (!ok) {
        std::fputs("reading failed\n", stderr);
        return 1;
    }
    std::printf("message of %.1f MB (10 MiB picture in Base64)\n", double(wire.size()) / 1e6);
    std::printf("write: %8.0f MB/s   QJsonDocument::toJson: %8.0f MB/s   ratio %.2fx\n", write,
                qtWrite, write / qtWrite);
    std::printf("read:  %8.0f MB/s   QJsonDocument::fromJson: %6.0f MB/s   ratio %.2fx\n", read,
                qtRead, read / qtRead);
    // The goal counts only our writer and reader; the Qt figures are shown for scale, and the exit
    // status is 0 either way.
    std::printf("goal: at least 200 MB/s each way: %s\n",
                write >= 200 && read >= 200 ? "met" : "NOT met");
    return 0;
}
