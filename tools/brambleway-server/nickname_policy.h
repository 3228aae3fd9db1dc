#pragma once

#include <QByteArray>
#include <QString>

struct USpoofChecker;

namespace bw::server {

// What the chat server accepts as a nickname, and when two nicknames are too
// much alike to be online (or registered) side by side. Built on ICU: NFC
// normalisation, character properties and the spoof checker's skeletons.
class NicknamePolicy {
  public:
    NicknamePolicy(int maxBytes, int maxCharacters);
    ~NicknamePolicy();
    NicknamePolicy(const NicknamePolicy&) = delete;
    NicknamePolicy& operator=(const NicknamePolicy&) = delete;

    // Empty when the nickname may be used; otherwise the Turkish reason.
    QString check(const QByteArray& nickname) const;
    // The NFC form, used wherever nicknames are compared.
    QByteArray normalized(const QByteArray& nickname) const;
    // Equal for nicknames that differ only by letter case or by characters
    // that look alike (Latin "o" and Cyrillic "о", "i" and dotless "ı").
    QByteArray lookalikeKey(const QByteArray& nickname) const;

  private:
    int maxBytes_;
    int maxCharacters_;
    USpoofChecker* checker_ = nullptr;
};

} // namespace bw::server
