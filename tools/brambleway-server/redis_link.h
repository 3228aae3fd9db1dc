#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

struct redisAsyncContext;
struct redisReply;
class RedisQtAdapter;

namespace bw::server {

// The chat's link to Redis on Qt's event loop: one connection for commands
// and one subscribed to a channel. When Redis goes away the link reports it
// and tries again every second until it is back.
//
// Redis drops a subscriber whose unread messages pass its pub/sub output
// limit (32 MiB by default): a payload over kMaxInline bytes is therefore
// stored once under a key of its own that expires after kBodyTtlMs, and only
// its name goes through the channel; each receiver fetches it, and messages
// are handed on in the order they were published. Should Redis drop the
// subscriber anyway while commands still work, the link subscribes again at
// once and says so (onResubscribed) instead of reporting Redis lost.
class RedisLink : public QObject {
    Q_OBJECT
  public:
    static constexpr qsizetype kMaxInline = 64 * 1024;
    static constexpr int kBodyTtlMs = 10000;

    RedisLink(QString host, quint16 port, QByteArray channel, QObject* parent = nullptr);
    ~RedisLink() override;

    // Whether Redis answers a PING right now; the reason when it does not.
    static bool reachable(const QString& host, quint16 port, QString* error);

    void start();
    bool isUp() const { return up_; }
    // Sends a command; done (if any) gets the reply, or nullptr when the
    // connection went before it came.
    void command(const QList<QByteArray>& args, std::function<void(const redisReply*)> done = {});
    void publish(const QByteArray& payload);

  signals:
    void message(const QByteArray& payload); // from the channel
    // A message published whole, as soon as it arrives: before the ones
    // ahead of it have been handed on (for what needs no order).
    void arrival(const QByteArray& payload);
    void up();           // both connections ready
    void down();         // lost (once per loss)
    void resubscribed(); // subscribed again; messages meanwhile are lost

  private:
    static void connected(const redisAsyncContext* context, int status);
    static void disconnected(const redisAsyncContext* context, int status);
    static void replied(redisAsyncContext* context, void* reply, void* data);
    static void received(redisAsyncContext* context, void* reply, void* data);
    redisAsyncContext* open(RedisQtAdapter*& adapter);
    void lost();
    void retryLater();
    void subscribe();
    void resubscribe();
    void arrived(const QByteArray& message);
    void handOn();

    // Messages from the channel in order; a stored body is fetched first.
    struct Incoming {
        QByteArray payload;
        bool ready = false;
    };
    std::deque<Incoming> incoming_;
    quint64 firstIncoming_ = 0; // number of incoming_.front() since the start

    QString host_;
    quint16 port_;
    QByteArray channel_;
    redisAsyncContext* commands_ = nullptr;
    redisAsyncContext* subscriber_ = nullptr;
    RedisQtAdapter* commandsAdapter_ = nullptr;
    RedisQtAdapter* subscriberAdapter_ = nullptr;
    int ready_ = 0; // connections ready: 2 means up
    bool up_ = false;
    bool retrying_ = false;
    bool resubscribing_ = false;
};

} // namespace bw::server
