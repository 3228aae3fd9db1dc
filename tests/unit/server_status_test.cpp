#include "core/status/server_status.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// Runs the blocking probe beside the test's event loop, which serves the peer.
bool probe(const QString& host, qint64 port, std::string* output) {
    testing::internal::CaptureStdout();
    auto result = std::async(std::launch::async, [&] { return checkServerStatus(host, port); });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    *output = testing::internal::GetCapturedStdout();
    return result.get();
}

TEST(ServerStatus, SendsPacketAndHangsUp) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    bool peerClosed = false;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead,
                         [&, socket] { received += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, [&] { peerClosed = true; });
    });

    std::string output;
    EXPECT_TRUE(probe("127.0.0.1", server.serverPort(), &output));
    ASSERT_TRUE(BW_WAIT_UNTIL(peerClosed, 3000));
    EXPECT_EQ(received, QByteArray::fromHex("AA55011112 55AA"));
    EXPECT_EQ(output, "");
}

TEST(ServerStatus, ClosedWhenNothingListens) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    server.close();

    std::string output;
    EXPECT_FALSE(probe("127.0.0.1", port, &output));
    EXPECT_EQ(output.rfind("Sunucuya bağlanılamadı (127.0.0.1:" + std::to_string(port) + "): ", 0),
              0u)
        << output;
    EXPECT_EQ(output.back(), '\n');
}

TEST(ServerStatus, ClosedForBadAddresses) {
    const std::pair<QString, qint64> cases[] = {
        {"host.invalid", 15100}, // does not resolve
        {"::1", 15100},          // IPv6 without brackets
        {"127.0.0.1", 70000},    // out of range
    };
    for (const auto& [host, port] : cases) {
        std::string output;
        EXPECT_FALSE(probe(host, port, &output)) << qPrintable(host);
        const std::string address = host.toStdString() + ":" + std::to_string(port);
        EXPECT_EQ(output.rfind("Sunucuya bağlanılamadı (" + address + "): ", 0), 0u) << output;
    }
}

} // namespace
