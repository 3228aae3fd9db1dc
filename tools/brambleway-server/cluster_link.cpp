/*
 * Connects this chat node to the others behind one Redis. Records are encoded as
 * "node\nkind\ntarget\nmessage", published through RedisLink and, when another node's arrive,
 * decoded and re-emitted. Online names are Redis keys taken with SET NX and expiring after
 * kUserTtlMs unless refreshed, listed in the <prefix>:users set, and the public history is a Redis
 * list trimmed to a given length. Every reply is handled in callbacks passed to
 * RedisLink::command.
 */
#include "cluster_link.h"

#include "redis_link.h"

#include <QUuid>
#include <hiredis/hiredis.h>

namespace bw::server {

using bw::ChatMessage;

namespace {

// The kind names sent on the wire; Other has none and is encoded as "other", which decode leaves
// as Other.
constexpr std::pair<ClusterRecord::Kind, const char*> kKindNames[] = {
    {ClusterRecord::Kind::All, "all"},
    {ClusterRecord::Kind::Pm, "pm"},
    {ClusterRecord::Kind::To, "to"},
    {ClusterRecord::Kind::Alive, "alive"},
};

// KEYS[1] the name's key, KEYS[2] the set of names, ARGV[1] the value this
// node set: deletes the name only while it is still this node's.
constexpr char kReleaseScript[] = "if redis.call('get', KEYS[1]) == ARGV[1] then "
                                  "redis.call('srem', KEYS[2], KEYS[1]) "
                                  "return redis.call('del', KEYS[1]) end return 0";

// KEYS[1] the set of names: the values of those still held; the expired
// ones leave the set.
constexpr char kOnlineScript[] = "local online = {} "
                                 "for _, key in ipairs(redis.call('smembers', KEYS[1])) do "
                                 "local value = redis.call('get', key) "
                                 "if value then online[#online + 1] = value "
                                 "else redis.call('srem', KEYS[1], key) end end "
                                 "return online";

QByteArray bytesOf(const redisReply* reply) {
    return QByteArray(reply->str, qsizetype(reply->len));
}

} // namespace

QByteArray ClusterRecord::encode() const {
    // Any kind missing from kKindNames is sent as "other".
    QByteArray name = "other";
    for (const auto& [k, text] : kKindNames) {
        if (k == kind) {
            name = text;
        }
    }
    return node + '\n' + name + '\n' + target + '\n' +
           (message ? bw::writeChatMessage(*message) : QByteArray());
}

std::optional<ClusterRecord> ClusterRecord::decode(const QByteArray& payload) {
    // A record needs three newlines; without them it is not decoded at all.
    const qsizetype a = payload.indexOf('\n');
    const qsizetype b = a < 0 ? -1 : payload.indexOf('\n', a + 1);
    const qsizetype c = b < 0 ? -1 : payload.indexOf('\n', b + 1);
    if (c < 0) {
        return std::nullopt;
    }
    ClusterRecord record;
    record.node = payload.left(a);
    const QByteArray kind = payload.mid(a + 1, b - a - 1);
    for (const auto& [k, text] : kKindNames) {
        if (kind == text) {
            record.kind = k;
        }
    }
    // A heartbeat needs no target or message, so the rest of the payload is ignored.
    if (record.kind == Kind::Alive) {
        return record;
    }
    record.target = payload.mid(b + 1, c - b - 1);
    // A message that does not read leaves message empty while the record itself still decodes.
    if (auto m = bw::readChatMessage(payload.mid(c + 1))) {
        record.message = std::move(*m);
    }
    return record;
}

QByteArray ClusterRecord::nodeOf(const QByteArray& payload) {
    return payload.left(payload.indexOf('\n'));
}

ClusterLink::ClusterLink(RedisLink* link, QByteArray prefix, QObject* parent)
    : QObject(parent), redis_(link), prefix_(std::move(prefix)),
      node_(QUuid::createUuid().toByteArray(QUuid::WithoutBraces)) {}

void ClusterLink::start() {
    // Connected before redis_->start so that signals from the link once started reach this object.
    connect(redis_, &RedisLink::message, this, [this](const QByteArray& payload) {
        const auto record = ClusterRecord::decode(payload);
        // Records from this node are dropped; its own clients have had them already.
        if (record && record->node != node_) { // this node's own clients have had it already
            emit received(*record);
        }
    });
    // Only the node field is read, so a heartbeat is heard before the full record is decoded.
    connect(redis_, &RedisLink::arrival, this, [this](const QByteArray& payload) {
        const QByteArray node = ClusterRecord::nodeOf(payload);
        if (node != node_) {
            emit heard(node);
        }
    });
    connect(redis_, &RedisLink::up, this, &ClusterLink::up);
    connect(redis_, &RedisLink::down, this, &ClusterLink::down);
    connect(redis_, &RedisLink::resubscribed, this, &ClusterLink::resubscribed);
    redis_->start();
}

bool ClusterLink::isUp() const {
    return redis_->isUp();
}

void ClusterLink::publish(ClusterRecord::Kind kind, const QByteArray& target,
                          const ChatMessage& m) {
    // Records published while Redis is down are dropped, not queued.
    if (isUp()) {
        redis_->publish(ClusterRecord{node_, kind, target, m}.encode());
    }
}

void ClusterLink::publishAlive() {
    if (isUp()) {
        redis_->publish(ClusterRecord{node_, ClusterRecord::Kind::Alive, {}, {}}.encode());
    }
}

QByteArray ClusterLink::valueOf(const OnlineName& name) {
    return name.node + '\n' + (name.verified ? "1" : "0") + '\n' + name.nickname;
}

void ClusterLink::claim(const OnlineName& name, std::function<void(Claim)> done) {
    const QByteArray key = userKey(name.key);
    // The key is built from the look-alike key, so two look-alike nicknames collide on one key. A
    // status reply means SET NX set it; any other reply (nil when held) is Taken; no reply at all
    // is NoAnswer.
    redis_->command({"SET", key, valueOf(name), "NX", "PX", QByteArray::number(kUserTtlMs)},
                    [done = std::move(done)](const redisReply* reply) {
                        done(!reply                              ? Claim::NoAnswer
                             : reply->type == REDIS_REPLY_STATUS ? Claim::Granted
                                                                 : Claim::Taken);
                    });
    // Added to the set whatever the claim's outcome; kOnlineScript removes the key again once it
    // has expired.
    redis_->command({"SADD", prefix_ + ":users", key});
}

void ClusterLink::release(const OnlineName& name) {
    redis_->command(
        {"EVAL", kReleaseScript, "2", userKey(name.key), prefix_ + ":users", valueOf(name)});
}

void ClusterLink::refresh(const OnlineName& name) {
    const QByteArray key = userKey(name.key);
    // Without NX this overwrites, renewing both the value and the expiry.
    redis_->command({"SET", key, valueOf(name), "PX", QByteArray::number(kUserTtlMs)});
    redis_->command({"SADD", prefix_ + ":users", key});
}

void ClusterLink::readOnline(std::function<void(std::optional<QList<OnlineName>>)> done) {
    redis_->command({"EVAL", kOnlineScript, "1", prefix_ + ":users"},
                    [done = std::move(done)](const redisReply* values) {
                        // No reply or a non-array reply is reported as none, which callers can
                        // tell apart from an empty list.
                        if (!values || values->type != REDIS_REPLY_ARRAY) {
                            done(std::nullopt);
                            return;
                        }
                        QList<OnlineName> online;
                        for (size_t i = 0; i < values->elements; ++i) {
                            if (values->element[i]->type != REDIS_REPLY_STRING) {
                                continue;
                            }
                            // Values split into node, verified flag and nickname; anything not in
                            // three parts is skipped, and key stays empty.
                            const QList<QByteArray> parts = bytesOf(values->element[i]).split('\n');
                            if (parts.size() == 3) {
                                online.append(OnlineName{parts[0], {}, parts[2], parts[1] == "1"});
                            }
                        }
                        done(online);
                    });
}

void ClusterLink::appendHistory(const ChatMessage& message, int count) {
    const QByteArray key = prefix_ + ":history";
    redis_->command({"RPUSH", key, bw::writeChatMessage(message)});
    // Keeps the count newest entries, e.g. with count 50, indexes -50 to -1.
    redis_->command({"LTRIM", key, QByteArray::number(-count), "-1"});
}

void ClusterLink::readHistory(std::function<void(QList<ChatMessage>)> done) {
    redis_->command({"LRANGE", prefix_ + ":history", "0", "-1"}, [done = std::move(done)](
                                                                     const redisReply* list) {
        QList<ChatMessage> history;
        // No reply gives an empty history, the same as an empty list; entries that do not read are
        // skipped.
        for (size_t i = 0; list && list->type == REDIS_REPLY_ARRAY && i < list->elements; ++i) {
            if (auto m = bw::readChatMessage(bytesOf(list->element[i]))) {
                history.append(std::move(*m));
            }
        }
        done(history);
    });
}

} // namespace bw::server
