#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

struct redisAsyncContext;
struct redisReply;
class RedisQtAdapter;

// The chat's link to Redis on Qt's event loop: one connection for commands
// and one subscribed to a channel. When Redis goes away the link reports it
// and tries again every second until it is back.
class RedisLink : public QObject {
  public:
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

    std::function<void(const QByteArray&)> onMessage; // from the channel
    std::function<void()> onUp;                       // both connections ready
    std::function<void()> onDown;                     // lost (once per loss)

  private:
    static void connected(const redisAsyncContext* context, int status);
    static void disconnected(const redisAsyncContext* context, int status);
    static void replied(redisAsyncContext* context, void* reply, void* data);
    static void received(redisAsyncContext* context, void* reply, void* data);
    redisAsyncContext* open(RedisQtAdapter*& adapter);
    void lost();
    void retryLater();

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
};
