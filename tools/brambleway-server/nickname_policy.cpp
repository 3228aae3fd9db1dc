/*
 * Decides whether a UTF-8 nickname may be used and derives the keys under which nicknames are
 * compared, all through ICU. Each public method first turns the bytes into UTF-16 and NFC, so a
 * decomposed and a composed spelling give the same result. check() returns the first rule the name
 * breaks, in a fixed order. lookalikeKey() folds case and Turkish i forms and then takes the spoof
 * checker's skeleton. The one spoof checker is opened in the constructor and shared read-only by
 * check() and lookalikeKey(); when it cannot be opened, both skip the steps that need it.
 */
#include "nickname_policy.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

namespace bw::server {

namespace {

std::u16string toUtf16(const QString& text) {
    // text.size() counts UTF-16 code units, so a character outside the BMP adds two units to the
    // copy.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

QString fromUtf16(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

std::u16string nfc(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) {
        return text;
    }
    // Three units of output per input unit plus one is the room given; if ICU needs more or fails
    // in any way, the input comes back unnormalized rather than cut.
    std::u16string out(text.size() * 3 + 1, u'\0');
    const int32_t length = unorm2_normalize(
        normalizer, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
        reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &status);
    if (U_FAILURE(status)) {
        return text;
    }
    out.resize(size_t(length));
    return out;
}

// Characters that draw nothing, steer the text direction or control the
// terminal: never part of a nickname. A plain space between words is fine.
bool hiddenOrControl(UChar32 c) {
    // Categories are tested first; the binary properties below then catch characters such as
    // zero-width joiners that belong to ordinary categories.
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        break;
    }
    // Any Unicode white space other than U+0020 counts as hidden, so a tab or a no-break space is
    // refused while "a b" passes.
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
           u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR) || (u_isUWhiteSpace(c) && c != u' ');
}

} // namespace

// On any failure of uspoof_open, checker_ stays null and the object still works with the spoof
// checks left out.
NicknamePolicy::NicknamePolicy(int maxBytes, int maxCharacters)
    : maxBytes_(maxBytes), maxCharacters_(maxCharacters) {
    UErrorCode status = U_ZERO_ERROR;
    checker_ = uspoof_open(&status);
    if (U_FAILURE(status)) {
        checker_ = nullptr;
        return;
    }
    // One script per nickname (Latin with Turkish letters is one), no mixed
    // digit systems, no invisible marks stacked on a letter.
    uspoof_setChecks(checker_, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS,
                     &status);
    uspoof_setRestrictionLevel(checker_, USPOOF_MODERATELY_RESTRICTIVE);
}

// checker_ is closed only here; copying is deleted, so it is never closed twice.
NicknamePolicy::~NicknamePolicy() {
    if (checker_) {
        uspoof_close(checker_);
    }
}

QByteArray NicknamePolicy::normalized(const QByteArray& nickname) const {
    // QString::fromUtf8 turns malformed bytes into U+FFFD, so for input that is not valid UTF-8
    // the result differs from the bytes given.
    return fromUtf16(nfc(toUtf16(QString::fromUtf8(nickname)))).toUtf8();
}

QString NicknamePolicy::check(const QByteArray& nickname) const {
    if (nickname.isEmpty()) {
        return QStringLiteral("Nickname boş olamaz");
    }
    // The byte limit is tested on the raw input before decoding, so oversized input costs no
    // Unicode work.
    if (nickname.size() > maxBytes_) {
        return QStringLiteral("Nickname en fazla %1 bayt olabilir.").arg(maxBytes_);
    }
    const QString text = QString::fromUtf8(nickname);
    // Malformed bytes turn into U+FFFD when decoded and so do not survive the round trip; any
    // difference means the input was not valid UTF-8.
    if (text.toUtf8() != nickname) {
        return QStringLiteral("Nickname geçerli UTF-8 değil.");
    }
    const std::u16string form = nfc(toUtf16(text));
    // Characters are code points of the NFC form: "e" followed by a combining acute (3 bytes)
    // becomes "é" and counts as 1.
    int characters = 0;
    for (int32_t i = 0; i < int32_t(form.size());) {
        UChar32 c;
        // U16_NEXT moves i past one code point, one unit or a surrogate pair of two, so c is
        // always a whole character.
        U16_NEXT(form.data(), i, int32_t(form.size()), c);
        if (hiddenOrControl(c)) {
            return QStringLiteral("Nickname görünmeyen, denetim ya da yazı yönü karakterleri "
                                  "içeremez.");
        }
        ++characters;
    }
    if (characters > maxCharacters_) {
        return QStringLiteral("Nickname en fazla %1 karakter olabilir.").arg(maxCharacters_);
    }
    if (checker_) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t result = uspoof_check2(checker_, reinterpret_cast<const UChar*>(form.data()),
                                             int32_t(form.size()), nullptr, &status);
        // A nonzero result means at least one of the enabled checks failed; if ICU itself fails,
        // the nickname is let through.
        if (U_SUCCESS(status) && result != 0) {
            return QStringLiteral("Nickname farklı alfabelerin harflerini ya da yanıltıcı "
                                  "karakterleri karıştıramaz.");
        }
    }
    return {};
}

QByteArray NicknamePolicy::lookalikeKey(const QByteArray& nickname) const {
    std::u16string text = nfc(toUtf16(QString::fromUtf8(nickname)));
    // Turkish dotted capital I and dotless i both stand for "i" here; case
    // folding alone would keep them apart.
    for (char16_t& c : text) {
        // Maps "İstanbul" and "istanbul" to the same text before folding, which would otherwise
        // turn "İ" into "i" plus a combining dot.
        if (c == u'\u0130' || c == u'\u0131') {
            c = u'i';
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::u16string folded(text.size() * 3 + 1, u'\0');
    const int32_t foldedLength =
        u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                      reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                      U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        // Folding failed, so the key falls back to Qt's lowercase of the raw input.
        return QString::fromUtf8(nickname).toLower().toUtf8();
    }
    folded.resize(size_t(foldedLength));
    // Without a checker the key is only the folded text, so a Latin "o" and a Cyrillic "о" give
    // different keys.
    if (!checker_) {
        return fromUtf16(folded).toUtf8();
    }
    // A skeleton can be longer than its input; four units each plus 16 is the room given, and any
    // failure falls back to the folded text.
    std::u16string skeleton(folded.size() * 4 + 16, u'\0');
    const int32_t length = uspoof_getSkeleton(
        checker_, 0, reinterpret_cast<const UChar*>(folded.data()), int32_t(folded.size()),
        reinterpret_cast<UChar*>(skeleton.data()), int32_t(skeleton.size()), &status);
    if (U_FAILURE(status)) {
        return fromUtf16(folded).toUtf8();
    }
    skeleton.resize(size_t(length));
    return fromUtf16(skeleton).toUtf8();
}

} // namespace bw::server
