/*
 * Checks checkServerStatus(host, port), which returns true once a TCP connection opens, writes a
 * fixed packet and hangs up, and otherwise returns false after printing a Turkish "cannot connect"
 * line on stdout. probe() captures that stdout and runs the blocking check on another thread while
 * this thread's event loop serves the test's peer. The Linux-only case re-runs this binary under
 * unshare in private user, mount and network namespaces, with a local DNS server, to show that the
 * three-second deadline includes the name lookup.
 */
#include "core/status/server_status.h"
#include "http_peer.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#ifdef Q_OS_LINUX
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace bw;

namespace {

// Runs the blocking probe beside the test's event loop, which serves the peer.
bool probe(const QString& host, qint64 port, std::string* output) {
    // Capture starts before the check, so every byte it prints lands in output; the tests compare
    // the whole string, and success must print nothing.
    testing::internal::CaptureStdout();
    const bool result = test::runBeside([&] { return checkServerStatus(host, port); });
    *output = testing::internal::GetCapturedStdout();
    return result;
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
    // The peer may see the hang-up after probe returns, so the bytes are compared only once the
    // disconnect has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return peerClosed; }, 3000));
    EXPECT_EQ(received, QByteArray::fromHex("AA55011112 55AA"));
    EXPECT_EQ(output, "");
}

TEST(ServerStatus, ClosedWhenNothingListens) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Port 0 lets the system pick a free port; closing the server right after leaves nothing
    // listening there, so the connection is refused.
    const quint16 port = server.serverPort();
    server.close();

    std::string output;
    EXPECT_FALSE(probe("127.0.0.1", port, &output));
    // rfind(prefix, 0) == 0 is a starts-with test; the reason after the colon comes from the
    // system and is not fixed.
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

TEST(ServerStatus, OpenWhenThePeerHangsUpAtOnce) {
    // The peer closes every connection the moment it has accepted it, on a
    // thread of its own so that it can beat the probe's write.
    std::promise<quint16> listening;
    std::atomic<bool> stop = false;
    std::thread peer([&] {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        // The promise hands the chosen port to the test thread, whose get() blocks until the peer
        // is listening.
        listening.set_value(server.serverPort());
        while (!stop) {
            // The 50 ms wait bounds how long the loop takes to see stop.
            if (server.waitForNewConnection(50)) {
                delete server.nextPendingConnection();
            }
        }
    });
    const quint16 port = listening.get_future().get();
    ASSERT_NE(port, 0);
    // The race between the peer's close and the probe's write depends on timing, so many rounds
    // make the losing order likely; every one of them must still count as open.
    const int rounds = 200;
    int open = 0;
    std::string lastOutput;
    for (int i = 0; i < rounds; ++i) {
        std::string output;
        if (probe("127.0.0.1", port, &output)) {
            ++open;
        } else {
            lastOutput = output;
        }
    }
    stop = true;
    peer.join();
    EXPECT_EQ(open, rounds) << lastOutput;
}

#ifdef Q_OS_LINUX
// Runs only inside a user, mount and network namespace of its own (see
// DeadlineCoversNameLookup): there /etc/resolv.conf names a DNS server that
// this process runs on 127.0.0.1:53, which answers "fast.*" at once with
// 127.0.0.1 and never answers "slow.*".
void lookupDeadlineInsideNamespace() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &loopback), 0);
    loopback.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &loopback), 0);
    ::close(fd);

    QTemporaryFile resolvConf;
    QTemporaryFile nsswitch;
    ASSERT_TRUE(resolvConf.open() && nsswitch.open());
    resolvConf.write("nameserver 127.0.0.1\n");
    nsswitch.write("hosts: files dns\n");
    resolvConf.flush();
    nsswitch.flush();
    // The bind mounts replace both files only inside this mount namespace; the mapped root user is
    // what permits mount and binding port 53.
    for (const auto& [file, target] :
         {std::pair{&resolvConf, "/etc/resolv.conf"}, std::pair{&nsswitch, "/etc/nsswitch.conf"}}) {
        ASSERT_EQ(::mount(qPrintable(file->fileName()), target, nullptr, MS_BIND, nullptr), 0)
            << target;
    }

    QUdpSocket dns;
    ASSERT_TRUE(dns.bind(QHostAddress::LocalHost, 53));
    QObject::connect(&dns, &QUdpSocket::readyRead, [&dns] {
        while (dns.hasPendingDatagrams()) {
            const QNetworkDatagram query = dns.receiveDatagram();
            const QByteArray data = query.data();
            // Header, then the question: labels up to a zero byte, type, class.
            const qsizetype nameEnd = data.indexOf('\0', 12);
            // Short queries and "slow" names get no reply at all, so the resolver is left waiting.
            if (data.size() < 12 || nameEnd < 0 || data.size() < nameEnd + 5 ||
                data.mid(13, 4) == "slow") {
                continue;
            }
            const bool wantsIpv4 = data.at(nameEnd + 1) == 0 && data.at(nameEnd + 2) == 1;
            // The reply keeps the query's header, including its ID and question count, and its
            // question unchanged.
            QByteArray answer = data.left(nameEnd + 5);
            answer[2] = char(0x81); // response, recursion desired
            answer[3] = char(0x80); // recursion available, no error
            // Bytes 6–7 are the answer count; 8–11, the authority and additional counts, are
            // cleared.
            answer[6] = 0;
            answer[7] = wantsIpv4 ? 1 : 0; // one answer for A, none for AAAA
            answer[8] = answer[9] = answer[10] = answer[11] = 0;
            if (wantsIpv4) {
                answer += QByteArray::fromHex("c00c 0001 0001 0000003c 0004 7f000001");
            }
            dns.writeDatagram(query.makeReply(answer));
        }
    });

    QTcpServer login;
    ASSERT_TRUE(login.listen(QHostAddress::LocalHost, 0));
    std::string output;
    EXPECT_TRUE(probe("fast.brambleway.test", login.serverPort(), &output)) << output;

    QElapsedTimer clock;
    clock.start();
    // This lookup is never answered, so only the probe's own deadline can end it.
    EXPECT_FALSE(probe("slow.brambleway.test", login.serverPort(), &output));
    const std::string address = "slow.brambleway.test:" + std::to_string(login.serverPort());
    EXPECT_EQ(output,
              "Sunucuya bağlanılamadı (" + address + "): dial tcp " + address + ": i/o timeout\n");
    // The full 3 seconds, not the resolver's own 5 seconds per attempt.
    EXPECT_GE(clock.elapsed(), 3000);
    // Under 4.5 s shows the probe stopped at its own deadline instead of waiting out the resolver.
    EXPECT_LT(clock.elapsed(), 4500);
}

TEST(ServerStatus, DeadlineCoversNameLookup) {
    // Only the child started below sets this variable.
    if (qEnvironmentVariableIsSet("BW_RESOLVER_NAMESPACE")) {
        lookupDeadlineInsideNamespace();
        // The abandoned lookup may still hold a resolver thread: leave at once.
        std::fflush(stdout);
        // _Exit skips static destructors; the exit code alone tells the parent whether any check
        // failed.
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BW_RESOLVER_NAMESPACE"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The child is this same binary, filtered to this one test, so it takes the branch above.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                 QStringLiteral("--mount"), QStringLiteral("--net"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=ServerStatus.DeadlineCoversNameLookup")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray errors = child.readAllStandardError();
    // When unshare itself cannot create the namespaces, it fails with its own "unshare:" message,
    // and the case is skipped instead of failing.
    if (child.exitCode() != 0 && errors.startsWith("unshare:")) {
        GTEST_SKIP() << "no user namespaces here: " << errors.toStdString();
    }
    EXPECT_EQ(child.exitCode(), 0)
        << child.readAllStandardOutput().toStdString() << errors.toStdString();
}

#endif // Q_OS_LINUX

} // namespace
