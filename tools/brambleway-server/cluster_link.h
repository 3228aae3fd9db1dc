#pragma once

#include "core/chat/chat_message.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

namespace bw::server {

class RedisLink;

// One record between the nodes of a cluster, through the Redis channel.
struct ClusterRecord {
    enum class Kind {
        All,   // a public message, join or leave, for every client of the other nodes
        Pm,    // a private message for target, checked and delivered by its node
        To,    // a message for the client target only (answers to Pm)
        Alive, // the node's heartbeat
        Other, // a kind this node does not know
    };
    QByteArray node;
    Kind kind = Kind::Other;
    QByteArray target;
    std::optional<bw::ChatMessage> message; // none for Alive, or when it does not read

    // "node\nkind\ntarget\nmessage"
    QByteArray encode() const;
    static std::optional<ClusterRecord> decode(const QByteArray& payload);
    static QByteArray nodeOf(const QByteArray& payload);
};

// A nickname online on some node, as Redis holds it.
struct OnlineName {
    QByteArray node;
    QByteArray key; // NicknamePolicy::lookalikeKey of nickname
    QByteArray nickname;
    bool verified = false;
};

// This node's part in a cluster of chat nodes behind one Redis: the records
// between the nodes, the names online on any of them, the shared history.
// Every Redis command, key and reply stays in here.
//
// A name online anywhere is the key <prefix>:user:<look-alike key> with
// "node\nverified\nnickname", taken with SET NX at login and refreshed with
// the heartbeat; the set <prefix>:users names those keys, so that the
// online names are read without walking all of Redis.
class ClusterLink : public QObject {
    Q_OBJECT
  public:
    // A name holds in Redis this long unless its node refreshes it.
    static constexpr int kUserTtlMs = 5000;

    ClusterLink(RedisLink* link, QByteArray prefix, QObject* parent = nullptr);

    void start();
    bool isUp() const;
    const QByteArray& node() const { return node_; }

    // To the other nodes, while Redis is up.
    void publish(ClusterRecord::Kind kind, const QByteArray& target, const bw::ChatMessage& m);
    void publishAlive();

    enum class Claim { Granted, Taken, NoAnswer };
    // Takes nickname for this node unless some node holds it (or a look-alike).
    void claim(const OnlineName& name, std::function<void(Claim)> done);
    // Frees the name if this node still holds it.
    void release(const OnlineName& name);
    // Holds the name for this node for kUserTtlMs more.
    void refresh(const OnlineName& name);
    // The names online on every node; none when Redis did not answer.
    void readOnline(std::function<void(std::optional<QList<OnlineName>>)> done);

    // The shared public history, count entries long at most.
    void appendHistory(const bw::ChatMessage& message, int count);
    void readHistory(std::function<void(QList<bw::ChatMessage>)> done);

  signals:
    void received(const ClusterRecord& record); // from another node, in order
    void heard(const QByteArray& node);         // any record of a node, as soon as it arrives
    void up();
    void down();
    void resubscribed(); // records published meanwhile are lost

  private:
    QByteArray userKey(const QByteArray& lookalike) const { return prefix_ + ":user:" + lookalike; }
    static QByteArray valueOf(const OnlineName& name);

    RedisLink* redis_;
    QByteArray prefix_;
    QByteArray node_;
};

} // namespace bw::server
