// The part file's writer: whatever the start (a part continued from any
// byte), the piece sizes and the length, the file holds exactly what was
// written after what it held, and its position is at the end.

#include "platform/sequential_writer.h"
#include "sync_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using bw::platform::SequentialWriter;
using bw::test::randomBytes;

namespace {

// The cases cover empty input, pieces equal to and smaller than the total, starts that are not
// multiples of 4096, and lengths beyond 8 MiB in pieces that do not divide them.
TEST(SequentialWriter, WritesExactlyWhatItIsGivenFromAnyStart) {
    const struct {
        qint64 start;
        qint64 length;
        qint64 piece;
    } cases[] = {
        {0, 0, 1},
        {0, 1, 1},
        {0, 4096, 4096},
        {0, 4095, 1000},
        {1000, 5000, 777},
        {4096, 8 << 20, 256 << 10},
        {3, (8 << 20) + 5000, 1 << 20},
        {(8 << 20) + 3, (20 << 20) + 17, 300'001},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", " << c.length
                                        << " bytes in pieces of " << c.piece);
        // before fills the file up to start, and the writer must append after it.
        const QByteArray before = randomBytes(int(c.start), 1);
        const QByteArray data = randomBytes(int(c.length), 2);
        QFile file(dir.filePath("part"));
        // Truncate starts each case from an empty file. Unbuffered keeps QFile from holding
        // written bytes of its own.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
        ASSERT_EQ(file.write(before), before.size());
        {
            SequentialWriter writer(file);
            // The last piece is cut to what remains: 4095 bytes in pieces of 1000 end with a
            // 95-byte piece.
            for (qint64 at = 0; at < c.length; at += c.piece) {
                ASSERT_TRUE(writer.write(data.constData() + at, std::min(c.piece, c.length - at)))
                    << qPrintable(writer.errorString());
            }
            ASSERT_TRUE(writer.finish()) << qPrintable(writer.errorString());
        }
        // The writer has been destroyed here, and both the position and the size must equal start
        // plus length.
        EXPECT_EQ(file.pos(), c.start + c.length);
        EXPECT_EQ(file.size(), c.start + c.length);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == before + data);
    }
}

// The file is opened read-only, so writing cannot succeed. The result of write is not checked;
// finish must return false with a non-empty error text.
TEST(SequentialWriter, AFileThatCannotBeWrittenFails) {
    QTemporaryDir dir;
    QFile file(dir.filePath("part"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    SequentialWriter writer(file);
    const QByteArray data = randomBytes(9 << 20, 3);
    writer.write(data.constData(), data.size());
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(writer.errorString().isEmpty());
}

} // namespace
