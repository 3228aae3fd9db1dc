#include "redis_link.h"

#include <QTimer>
#include <QUuid>
#include <hiredis/adapters/qt.h>
#include <hiredis/hiredis.h>
#include <vector>

namespace bw::server {

namespace {

using Done = std::function<void(const redisReply*)>;

// Begins a message whose payload is stored under the key that follows.
// Payloads the chat publishes begin with their node's id, never with this.
const QByteArray kStoredMark = QByteArrayLiteral("@stored\n");

} // namespace

RedisLink::RedisLink(QString host, quint16 port, QByteArray channel, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port), channel_(std::move(channel)) {}

RedisLink::~RedisLink() {
    disconnect(this, nullptr, nullptr, nullptr); // nothing is reported while it goes
    for (redisAsyncContext* context : {commands_, subscriber_}) {
        if (context) {
            context->data = nullptr;
            redisAsyncFree(context);
        }
    }
    // hiredis' Qt adapter keeps a pointer to the last context it served and
    // writes through it when deleted; that context is freed by now, so the
    // adapter is pointed at one of our own first.
    for (RedisQtAdapter* adapter : {commandsAdapter_, subscriberAdapter_}) {
        if (adapter) {
            redisAsyncContext parked{};
            adapter->setContext(&parked);
            delete adapter;
        }
    }
}

bool RedisLink::reachable(const QString& host, quint16 port, QString* error) {
    const timeval timeout{3, 0};
    redisContext* context = redisConnectWithTimeout(host.toUtf8().constData(), port, timeout);
    if (!context || context->err) {
        *error = context ? QString::fromUtf8(context->errstr) : QStringLiteral("out of memory");
        redisFree(context);
        return false;
    }
    redisSetTimeout(context, timeout);
    auto* reply = static_cast<redisReply*>(redisCommand(context, "PING"));
    bool ok = reply && reply->type == REDIS_REPLY_STATUS;
    if (!reply) {
        *error = QString::fromUtf8(context->errstr);
    } else if (!ok) {
        *error = QString::fromUtf8(reply->str, int(reply->len));
    }
    freeReplyObject(reply);
    redisFree(context);
    return ok;
}

redisAsyncContext* RedisLink::open(RedisQtAdapter*& adapter) {
    redisAsyncContext* context = redisAsyncConnect(host_.toUtf8().constData(), port_);
    if (!context) {
        return nullptr;
    }
    if (context->err) {
        redisAsyncFree(context);
        return nullptr;
    }
    context->data = this;
    // One adapter per connection for the whole run: it serves each new
    // context in turn (deleting it after hiredis freed its context would
    // write into freed memory).
    if (!adapter) {
        adapter = new RedisQtAdapter;
    }
    adapter->setContext(context);
    redisAsyncSetConnectCallback(context, &RedisLink::connected);
    redisAsyncSetDisconnectCallback(context, &RedisLink::disconnected);
    return context;
}

void RedisLink::start() {
    retrying_ = false;
    ready_ = 0;
    commands_ = open(commandsAdapter_);
    subscriber_ = open(subscriberAdapter_);
    if (!commands_ || !subscriber_) {
        lost();
        return;
    }
    subscribe();
}

void RedisLink::subscribe() {
    const QByteArray channel = channel_;
    redisAsyncCommand(subscriber_, &RedisLink::received, this, "SUBSCRIBE %b", channel.constData(),
                      size_t(channel.size()));
}

void RedisLink::connected(const redisAsyncContext* context, int status) {
    auto* self = static_cast<RedisLink*>(context->data);
    if (!self) {
        return;
    }
    if (status != REDIS_OK) {
        // hiredis frees the context after this call.
        if (context == self->commands_) {
            self->commands_ = nullptr;
        } else if (context == self->subscriber_) {
            self->subscriber_ = nullptr;
        }
        self->lost();
    }
    // The subscriber counts as ready with its confirmation (received).
    if (status == REDIS_OK && context == self->commands_ && ++self->ready_ == 2) {
        self->up_ = true;
        emit self->up();
    }
}

void RedisLink::disconnected(const redisAsyncContext* context, int) {
    auto* self = static_cast<RedisLink*>(context->data);
    if (!self) {
        return;
    }
    if (context == self->commands_) {
        self->commands_ = nullptr;
    } else if (context == self->subscriber_) {
        self->subscriber_ = nullptr;
        if (self->up_ && self->commands_) {
            // Redis dropped the subscriber only: subscribe again on the next
            // turn, once hiredis is done with this connection.
            self->resubscribing_ = true;
            QTimer::singleShot(0, self, [self] { self->resubscribe(); });
            return;
        }
    }
    self->lost();
}

void RedisLink::resubscribe() {
    if (!resubscribing_ || subscriber_ || !commands_) {
        return;
    }
    subscriber_ = open(subscriberAdapter_);
    if (!subscriber_) {
        lost();
        return;
    }
    subscribe();
}

// Ends both connections and tries again in a second.
void RedisLink::lost() {
    const bool wasUp = up_;
    up_ = false;
    ready_ = 0;
    resubscribing_ = false;
    for (redisAsyncContext** context : {&commands_, &subscriber_}) {
        if (*context) {
            redisAsyncContext* open = *context;
            *context = nullptr;
            open->data = nullptr;
            redisAsyncFree(open);
        }
    }
    firstIncoming_ += incoming_.size(); // bodies still asked for are not waited for
    incoming_.clear();
    if (wasUp) {
        emit down();
    }
    retryLater();
}

void RedisLink::retryLater() {
    if (retrying_) {
        return;
    }
    retrying_ = true;
    QTimer::singleShot(1000, this, [this] {
        if (!commands_ && !subscriber_) {
            start();
        } else {
            retrying_ = false;
        }
    });
}

void RedisLink::replied(redisAsyncContext*, void* reply, void* data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    if (done && *done) {
        (*done)(static_cast<const redisReply*>(reply));
    }
}

void RedisLink::received(redisAsyncContext* context, void* reply, void* data) {
    auto* self = static_cast<RedisLink*>(data);
    const auto* r = static_cast<const redisReply*>(reply);
    if (!self || !r || context->data != self || r->type != REDIS_REPLY_ARRAY || r->elements < 3) {
        return;
    }
    const QByteArray kind(r->element[0]->str, int(r->element[0]->len));
    if (kind == "subscribe") {
        if (self->resubscribing_) {
            self->resubscribing_ = false;
            emit self->resubscribed();
        } else if (++self->ready_ == 2) {
            self->up_ = true;
            emit self->up();
        }
    } else if (kind == "message" && r->element[2]->type == REDIS_REPLY_STRING) {
        self->arrived(QByteArray(r->element[2]->str, qsizetype(r->element[2]->len)));
    }
}

void RedisLink::arrived(const QByteArray& message) {
    if (!message.startsWith(kStoredMark)) {
        emit arrival(message);
        incoming_.push_back({message, true});
        handOn();
        return;
    }
    const quint64 number = firstIncoming_ + incoming_.size();
    incoming_.push_back({});
    command({"GET", message.mid(kStoredMark.size())}, [this, number](const redisReply* reply) {
        if (number < firstIncoming_ || number - firstIncoming_ >= incoming_.size()) {
            return; // dropped with the connection
        }
        Incoming& entry = incoming_[size_t(number - firstIncoming_)];
        entry.ready = true; // an expired body is skipped
        if (reply && reply->type == REDIS_REPLY_STRING) {
            entry.payload = QByteArray(reply->str, qsizetype(reply->len));
        }
        handOn();
    });
}

// Hands on the messages that are complete, up to the first still fetched.
void RedisLink::handOn() {
    while (!incoming_.empty() && incoming_.front().ready) {
        const QByteArray payload = std::move(incoming_.front().payload);
        incoming_.pop_front();
        ++firstIncoming_;
        if (!payload.isEmpty()) {
            emit this->message(payload);
        }
    }
}

void RedisLink::command(const QList<QByteArray>& args,
                        std::function<void(const redisReply*)> done) {
    if (!up_ || !commands_) {
        if (done) {
            done(nullptr);
        }
        return;
    }
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const QByteArray& arg : args) {
        argv.push_back(arg.constData());
        lengths.push_back(size_t(arg.size()));
    }
    auto* data = done ? new Done(std::move(done)) : nullptr;
    if (redisAsyncCommandArgv(commands_, data ? &RedisLink::replied : nullptr, data,
                              int(argv.size()), argv.data(), lengths.data()) != REDIS_OK) {
        std::unique_ptr<Done> owned(data);
        if (owned) {
            (*owned)(nullptr);
        }
    }
}

void RedisLink::publish(const QByteArray& payload) {
    if (payload.size() <= kMaxInline) {
        command({QByteArrayLiteral("PUBLISH"), channel_, payload});
        return;
    }
    const QByteArray key =
        channel_ + ":body:" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    command({"SET", key, payload, "PX", QByteArray::number(kBodyTtlMs)});
    command({QByteArrayLiteral("PUBLISH"), channel_, kStoredMark + key});
}

} // namespace bw::server
