// The chunker and the chunk index format: boundaries that follow the
// content, an index that is read only when it is whole and consistent, and
// the file list keys that name it.

#include "core/update/chunk_index.h"
#include "core/update/delta_update.h"
#include "core/update/file_hash.h"
#include "core/update/file_list.h"
#include "core/update/old_file_chunks.h"
#include "core/update/xxh64.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <set>

using namespace bw;
using bw::test::randomBytes;

namespace {

// Splits the whole buffer into chunk lengths by calling cutChunk on what is left from each offset.
// The lengths add up to the buffer size, the last one may be short, and an empty buffer gives no
// lengths.
std::vector<std::size_t> cut(const QByteArray& data) {
    std::vector<std::size_t> lengths;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    for (std::size_t at = 0; at < std::size_t(data.size());) {
        lengths.push_back(cutChunk(p + at, std::size_t(data.size()) - at));
        at += lengths.back();
    }
    return lengths;
}

// The boundaries are part of the index format: the same bytes are cut the
// same way by every version of the program.
TEST(Chunker, BoundariesAreFixedByTheContent) {
    QByteArray data(1 << 20, Qt::Uninitialized);
    quint32 state = 1;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        // The top byte of the state is taken because the low bits of such a generator repeat with
        // short periods.
        c = char(state >> 24);
    }
    const auto lengths = cut(data);
    const std::vector<std::size_t> first(lengths.begin(), lengths.begin() + 6);
    // The first six lengths are pinned, so any change to the cutting rule fails here.
    EXPECT_EQ(first, (std::vector<std::size_t>{5300, 3025, 4462, 7364, 5404, 5108}));
    // The last chunk is left out of the range check because it ends where the data ends and may be
    // shorter than the minimum.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
        EXPECT_GE(lengths[i], kChunkSizes.min);
        EXPECT_LE(lengths[i], kChunkSizes.max);
    }
    // Without any boundary (all bytes alike) chunks are of the largest size.
    EXPECT_EQ(cut(QByteArray(200'000, '\0')).front(), kChunkSizes.max);
}

// Inserts 1,000 random bytes at the 1 MiB mark of 2 MiB of random data, then compares the chunk
// lengths before and after from both ends.
TEST(Chunker, AnInsertionMovesOnlyTheBoundariesNearIt) {
    const QByteArray data = randomBytes(2 << 20, 3);
    QByteArray changed = data;
    changed.insert(1 << 20, randomBytes(1000, 4));
    const auto before = cut(data);
    const auto after = cut(changed);
    // The same chunks from the start, and the same chunks to the end.
    std::size_t head = 0;
    // head counts the leading lengths that agree and tail counts the trailing ones. A length that
    // differs near the insertion is what stops each loop.
    while (before[head] == after[head]) {
        ++head;
    }
    std::size_t tail = 0;
    while (before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    // At most four old chunks may lie outside the matching head and tail, so only the chunks
    // around the inserted bytes are cut differently.
    EXPECT_GE(head + tail + 4, before.size());
}

// Little-endian, as the index stores its integers. Used both to build expected bytes and to patch
// single fields.
QByteArray u32(quint32 value) {
    QByteArray bytes(4, 0);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray u64(quint64 value) {
    QByteArray bytes(8, 0);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The digest is the low bytes of XXH64 (the reference values are those of
// xxhsum -H64): the generator and every client must agree on it.
TEST(ChunkDigest, IsTheLowBytesOfXxh64) {
    // Bytes 0 to 255 four times over, because char(i) wraps.
    QByteArray counting;
    for (int i = 0; i < 1024; ++i) {
        counting.append(char(i));
    }
    const struct {
        QByteArray data;
        quint64 xxh64;
    } cases[] = {
        {"", 0xef46db3751d8e999},
        {"abc", 0x44bc2cf5ad770999},
        {QByteArray(100, '\0'), 0x17bb1103c92c502f},
        {counting, 0x6f3914f18fe4df57},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xxh64(c.data.constData(), std::size_t(c.data.size())), c.xxh64) << c.data.size();
        // chunkDigest keeps the low 24 bits, so for "abc" it is 0x770999.
        EXPECT_EQ(chunkDigest(c.data.constData(), std::size_t(c.data.size())), c.xxh64 & 0xffffff);
        // The same in pieces of every size that splits a stripe differently.
        for (const int piece : {1, 7, 31, 33, 500}) {
            // The streaming hasher must give the one-shot value. Pieces of 31 and 33 bytes
            // straddle XXH64's 32-byte stripes, and pieces of 1 and 500 cover byte-by-byte and
            // multi-stripe input.
            Xxh64Hasher hasher;
            for (qsizetype at = 0; at < c.data.size(); at += piece) {
                hasher.add(c.data.constData() + at,
                           std::size_t(std::min<qsizetype>(piece, c.data.size() - at)));
            }
            EXPECT_EQ(hasher.finish(), c.xxh64) << c.data.size() << " in pieces of " << piece;
        }
    }
    // The hex form is sixteen lowercase digits, padded with zeros on the left.
    EXPECT_EQ(xxh64Hex(0x44bc2cf5ad770999), "44bc2cf5ad770999");
    EXPECT_EQ(xxh64Hex(0x17), "0000000000000017");
    // Parsing accepts either letter case.
    EXPECT_EQ(parseXxh64Hex("44BC2cf5ad770999"), 0x44bc2cf5ad770999u);
    // Length alone is not enough: sixteen characters containing a space or a g are refused, as are
    // fifteen or seventeen digits and a 0x prefix.
    for (const char* wrong : {"", "44bc2cf5ad77099", "44bc2cf5ad7709990", "0x4bc2cf5ad770999",
                              " 4bc2cf5ad770999", "44bc2cf5ad77099g"}) {
        EXPECT_FALSE(parseXxh64Hex(QString::fromLatin1(wrong))) << wrong;
    }
}

TEST(ChunkIndex, WrittenAndReadBack) {
    QTemporaryDir dir;
    const QByteArray data = randomBytes(9 << 20, 7); // several blocks read, many groups
    QFile file(dir.filePath("f"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    // indexFile reads the file and gives both its SHA-256 and its chunk index.
    const auto indexed = indexFile(file.fileName());
    ASSERT_TRUE(indexed);
    EXPECT_EQ(
        indexed->sha256,
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
    const std::vector<std::size_t> lengths = cut(data);
    const std::size_t count = lengths.size();
    // Chunks are grouped by 64, rounding up, so 130 chunks make 3 groups.
    const std::size_t groups = (count + 63) / 64;
    // More than two groups are required so that middle groups are checked, not only the first and
    // the last.
    ASSERT_GT(groups, 2u);
    const QByteArray bytes = writeChunkIndex(indexed->index);
    // The expected header is 40 bytes: the 8-byte magic, version 3, three 32-bit sizes, then the
    // 64-bit file size and the chunk count.
    QByteArray expected = "\x89"
                          "BWIDX\r\n" +
                          u32(3) + u32(1024) + u32(4096) + u32(16384) + u64(quint64(data.size())) +
                          u64(count);
    qint64 offset = 0;
    std::vector<qint64> starts;
    for (std::size_t i = 0; i < count; ++i) {
        // A group starts at the offset of every 64th chunk, beginning with chunk 0 at offset 0.
        if (i % 64 == 0) {
            starts.push_back(offset);
        }
        offset += qint64(lengths[i]);
    }
    for (std::size_t g = 0; g < groups; ++g) {
        // Each group's byte length follows the header. It is the next group's start minus this
        // group's start, and for the last group the file size minus its start.
        expected += u32(quint32((g + 1 < groups ? starts[g + 1] : data.size()) - starts[g]));
    }
    offset = 0;
    for (const std::size_t length : lengths) {
        // One 3-byte digest per chunk follows: the first three little-endian bytes, which are the
        // same 24 bits chunkDigest keeps.
        expected += u32(chunkDigest(data.constData() + offset, length)).left(3);
        offset += qint64(length);
    }
    EXPECT_TRUE(bytes == expected);
    // Reading the written bytes must give back the file size, the same digests and the group
    // starts computed above.
    const auto read = readChunkIndex(bytes);
    ASSERT_TRUE(read) << qPrintable(read.error().message);
    EXPECT_EQ(read->fileSize, data.size());
    EXPECT_EQ(read->digests, indexed->index.digests);
    EXPECT_EQ(read->groupStarts, starts);
}

TEST(ChunkIndex, RefusedUnlessWholeAndConsistent) {
    ChunkIndex index;
    // Two chunks of 5,000 bytes make a 10,000-byte file in one group.
    index.add({0, 5000, 0x010203});
    index.add({5000, 5000, 0x040506});
    const QByteArray good = writeChunkIndex(index);
    // 40 header bytes, one 4-byte group length and two 3-byte digests.
    ASSERT_EQ(good.size(), 40 + 4 + 6);
    ASSERT_TRUE(readChunkIndex(good));
    // Copies the good bytes and overwrites value.size() bytes at offset, so the length stays the
    // same and only that field changes.
    const auto patched = [&](int offset, const QByteArray& value) {
        return QByteArray(good).replace(offset, value.size(), value);
    };
    // The patched offsets are: version at 8, a chunk size at 20, file size at 24, chunk count at
    // 32, the group length at 40. The file sizes 9,999 and 10,001 miss the 10,000 the chunks sum
    // to. In the group cases the file size is patched to match, so only the group is wrong: 32,769
    // is one more than two 16,384-byte chunks hold, and 1,024 is far less than the two 5,000-byte
    // chunks.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"header only, cut short", good.left(39)},
        {"other magic", patched(1, "X")},
        {"the version before", patched(8, u32(2))},
        {"a later version", patched(8, u32(4))},
        {"other chunk sizes", patched(20, u32(1 << 20))},
        {"one byte missing", good.chopped(1)},
        {"one byte more", good + "x"},
        {"no chunks for a file", patched(32, u64(0)).left(40)},
        {"a huge chunk count", patched(32, u64(quint64(1) << 62))},
        {"groups above the size", patched(24, u64(9999))},
        {"groups below the size", patched(24, u64(10001))},
        {"a group longer than its chunks hold",
         patched(24, u64(2 * 16384 + 1)).replace(40, 4, u32(2 * 16384 + 1))},
        {"a group shorter than its chunks hold", patched(24, u64(1024)).replace(40, 4, u32(1024))},
    };
    for (const auto& c : cases) {
        // Every case must be refused, whether it is cut short, too long or inconsistent.
        EXPECT_FALSE(readChunkIndex(c.bytes)) << c.what;
    }
    // A short last chunk is how files end; an empty file has no chunks.
    ChunkIndex shortLast;
    // A 1-byte last chunk is accepted because it ends the file.
    shortLast.add({0, 5000, 1});
    shortLast.add({5000, 1, 2});
    EXPECT_TRUE(readChunkIndex(writeChunkIndex(shortLast)));
    // An index with no chunks writes and reads back with a count of zero.
    const auto empty = readChunkIndex(writeChunkIndex(ChunkIndex()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
}

// Entry a spells its keys Size and DELTA and is still read, so these keys are matched without
// regard to letter case.
TEST(FileListDelta, SizeAndDeltaAreReadWhenWellFormed) {
    const QByteArray sha(64, 'a');
    const auto parsed = parseFileList(R"({"files":[
        {"name":"a","sha256":"x","Size":12,"DELTA":{"url":"u","sha256":")" +
                                      sha +
                                      R"(","size":40,"xxh64":"00ff00ff00ff00ff"}},
        {"name":"b","size":-1,"delta":{"url":"u","sha256":"s"}},
        {"name":"c","size":1.5,"delta":"u"},
        {"name":"d","size":"12","delta":{"url":7,"sha256":"s","size":3,"more":[1]}},
        {"name":"e","delta":null,"size":null},
        {"name":"f","delta":{"url":"u","sha256":"s","size":3,"xxh64":"0x0ff00ff00ff00ff"}}]})");
    ASSERT_TRUE(parsed) << qPrintable(parsed.error().message);
    ASSERT_EQ(parsed->files.size(), 6);
    EXPECT_EQ(parsed->files[0].size, 12);
    ASSERT_TRUE(parsed->files[0].delta);
    EXPECT_EQ(parsed->files[0].delta->url, "u");
    EXPECT_EQ(parsed->files[0].delta->sha256, QString::fromLatin1(sha));
    EXPECT_EQ(parsed->files[0].delta->size, 40);
    EXPECT_EQ(parsed->files[0].delta->xxh64, 0x00ff00ff00ff00ffu);
    // Entries b to e each give the unknown size -1 and no delta. Their sizes are negative,
    // fractional, a string and null. Their deltas lack a size, are a plain string, have a numeric
    // url and are null.
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(parsed->files[i].size, -1) << i;
        EXPECT_FALSE(parsed->files[i].delta) << i;
    }
    // An XXH64 that is not 16 hex digits is left out; the index still counts.
    ASSERT_TRUE(parsed->files[5].delta);
    // Entry f's value has a 0x prefix, which parseXxh64Hex refuses, so only the XXH64 is dropped.
    EXPECT_FALSE(parsed->files[5].delta->xxh64);
    // Written back as read.
    const auto again = parseFileList(writeFileList(*parsed));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->files[0].delta->size, 40);
    EXPECT_EQ(again->files[0].delta->xxh64, 0x00ff00ff00ff00ffu);
    EXPECT_EQ(again->files[0].size, 12);
    EXPECT_FALSE(again->files[1].delta);
    // An unknown size is left out of the written text rather than written as -1.
    EXPECT_FALSE(writeFileList(*parsed).contains("\"size\": -1"));
}

TEST(FileListDelta, GeneratorWritesIndexesAndNeverListsThem) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QByteArray big = randomBytes(300'000, 8);
    write("big.pak", big);
    write("small.txt", "small");
    // No file named lone lies beside this one, so it is listed as an ordinary file.
    write("lone.bwidx", "not beside a file of its name");
    // The second run finds big.pak.bwidx left by the first. It must still not be listed, so there
    // are three files both times.
    for (int run = 0; run < 2; ++run) {
        const auto list =
            generateFileList(dir.path(), "http://h/g", {}, {}, chunkIndexWriter(100'000));
        ASSERT_TRUE(list) << qPrintable(list.error().message);
        ASSERT_EQ(list->files.size(), 3) << run;
        const FileEntry& entry = list->files[0];
        EXPECT_EQ(entry.path, "big.pak");
        EXPECT_EQ(entry.size, big.size());
        ASSERT_TRUE(entry.delta);
        // The delta URL is the base URL, then the file's path, then ".bwidx".
        EXPECT_EQ(entry.delta->url, "http://h/g/big.pak.bwidx");
        QFile index(dir.filePath("big.pak.bwidx"));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        const QByteArray bytes = index.readAll();
        // The listed delta size and SHA-256 describe the index file as written on disk.
        EXPECT_EQ(entry.delta->size, bytes.size());
        EXPECT_EQ(entry.delta->sha256,
                  QString::fromLatin1(
                      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        // For 300,000 bytes the bound is 1,000 bytes: 3 digest bytes per chunk of a few thousand
        // bytes, plus the header and group lengths.
        EXPECT_LT(bytes.size(), big.size() * 3 / 1000 + 100);
        EXPECT_EQ(entry.delta->xxh64, xxh64(big.constData(), std::size_t(big.size())));
        // Entries come in path order.
        EXPECT_EQ(list->files[1].path, "lone.bwidx");
        EXPECT_EQ(list->files[2].path, "small.txt");
        EXPECT_FALSE(list->files[2].delta);
        EXPECT_EQ(list->files[2].size, 5);
    }
}

// The quick look at a file tells another version by the XXH64 the list
// gives, and the listed one as the same.
TEST(QuickCheck, TellsAnotherVersionByItsXxh64) {
    const bw::test::TempGameFolder folder;
    const QByteArray data = randomBytes(3 << 20, 15);
    folder.write("old.pak", data);
    const quint64 same = xxh64(data.constData(), std::size_t(data.size()));
    // same ^ 1 flips only the lowest bit, the smallest change to the listed value.
    for (const quint64 listed : {same, same ^ 1}) {
        QuickCheck check(folder.gameFolder(), "old.pak", listed);
        // The check runs on its own; the test polls done() until it is true or the wait gives up.
        ASSERT_TRUE(bw::test::waitUntil([&] { return check.done(); }, 20000));
        EXPECT_EQ(check.differs(), listed != same);
    }
}

// What is kept of the old file's chunks follows the index: the chunks it
// names, not every chunk of an old file that may be far larger.
TEST(OldFileChunks, OnlyThoseTheIndexNamesAreKept) {
    const bw::test::TempGameFolder folder;
    const QByteArray shared = randomBytes(1 << 20, 12);
    // The old file is 16 MiB, of which only the first MiB is shared; the new file adds 1 MiB of
    // its own after it.
    const QByteArray old = shared + randomBytes(15 << 20, 13);
    folder.write("old.pak", old);
    const ChunkIndex index = bw::test::chunkIndexOf(shared + randomBytes(1 << 20, 14));
    OldFileCut cut(folder.gameFolder(), "old.pak", index, nullptr);
    // Taken as the cut goes: a part first, then the rest, in file order.
    std::vector<Chunk> chunks;
    // Asks for 4 MiB. The cut may go past that to reach a boundary, and only chunks lying wholly
    // before cutTo are returned.
    const auto part = cut.take(chunks, 4 << 20);
    ASSERT_TRUE(part) << qPrintable(part.error().message);
    EXPECT_GE(part->cutTo, 4 << 20);
    for (const Chunk& chunk : chunks) {
        EXPECT_LE(chunk.offset + chunk.length, part->cutTo);
    }
    // A second call cuts to the end of the file and reports completion, with cutTo at the old
    // file's size.
    const auto whole = cut.take(chunks, std::numeric_limits<qint64>::max());
    ASSERT_TRUE(whole) << qPrintable(whole.error().message);
    EXPECT_TRUE(whole->complete);
    EXPECT_EQ(whole->cutTo, old.size());
    EXPECT_TRUE(std::is_sorted(chunks.begin(), chunks.end(),
                               [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; }));
    // Every kept chunk's digest must be one that the index names.
    const std::set<ChunkDigest> named(index.digests.begin(), index.digests.end());
    qint64 sharedBytes = 0;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(named.count(chunk.digest));
        // Counts the kept bytes that lie wholly within the shared first MiB.
        sharedBytes += chunk.offset + chunk.length <= shared.size() ? chunk.length : 0;
    }
    // The shared start but its last chunk, and hardly any other (3 bytes
    // alike by chance: about 1 in 37,000 per chunk here), of some 3,600.
    EXPECT_GE(sharedBytes, shared.size() - qint64(kChunkSizes.max));
    EXPECT_LT(chunks.size(), index.count() + 50);
}

} // namespace
