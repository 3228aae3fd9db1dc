/*
 * Reads the launcher's and the report's INI settings from the game folder through IniFile, and
 * parses integers written in several bases. Each reader returns a Result that fails with a message
 * naming the missing part. launcher.ini is read with case-sensitive names and report.ini with
 * names folded to lower case.
 */
#include "core/config/config.h"

#include "core/config/ini_file.h"

#include <QUrl>
#include <limits>
#include <optional>

namespace bw {

std::optional<qint64> parseIntegerAutoBase(const QString& text) {
    QStringView s(text);
    bool negative = false;
    // Example: for "-0x10" the sign is dropped here, then the prefix below, giving -16.
    if (!s.isEmpty() && (s.front() == QLatin1Char('+') || s.front() == QLatin1Char('-'))) {
        negative = s.front() == QLatin1Char('-');
        s = s.mid(1);
    }
    int base = 10;
    // A prefix is only looked for when two or more characters follow the sign. "0" alone stays
    // decimal and gives 0, "017" is octal 15, and "08" fails because 8 is not an octal digit.
    if (s.size() >= 2 && s[0] == QLatin1Char('0')) {
        const QChar p = s[1].toLower();
        if (p == QLatin1Char('x')) {
            base = 16, s = s.mid(2);
        } else if (p == QLatin1Char('o')) {
            base = 8, s = s.mid(2);
        } else if (p == QLatin1Char('b')) {
            base = 2, s = s.mid(2);
        } else {
            base = 8, s = s.mid(1);
        }
    }
    // A bare sign, or a prefix with no digits after it ("-", "0x"), is not a number.
    if (s.isEmpty()) {
        return std::nullopt;
    }
    // Accumulate as unsigned so that the most negative value still fits.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (const QChar c : s) {
        int digit = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digit = c.unicode() - '0';
        } else if (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) {
            digit = c.toLower().unicode() - 'a' + 10;
        }
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        // Checks that value * base + digit stays within limit before computing it. Example in
        // decimal: at value 922337203685477580, a digit 7 reaches exactly 9223372036854775807 and
        // is kept, while 8 fails.
        if (value > (limit - quint64(digit)) / quint64(base)) {
            return std::nullopt;
        }
        value = value * quint64(base) + quint64(digit);
    }
    if (negative) {
        // -qint64(limit) would overflow, so the value 2^63 maps straight to the minimum.
        return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    }
    return qint64(value);
}

Result<LoginServerAddress> readServerConfig(const GameFolder& folder, const QString& fileName) {
    const auto ini = IniFile::read(folder, fileName, IniFile::Names::CaseSensitive);
    if (!ini) {
        return fail(QStringLiteral("launcher.ini okunamadı"), ini.error());
    }
    const QString host = ini->value(QStringLiteral("LOGIN_SERVER"), QStringLiteral("IP_0"));
    const auto port =
        parseIntegerAutoBase(ini->value(QStringLiteral("LOGIN_SERVER"), QStringLiteral("Port_0")));
    // A port that is not a number fails the same way as a missing one; its range is not checked.
    if (host.isEmpty() || !port) {
        return fail(QStringLiteral("IP_0 veya Port_0 bulunamadı"));
    }
    return LoginServerAddress{host, *port};
}

Result<QString> getServerFileListURL(const GameFolder& folder) {
    const auto ini =
        IniFile::read(folder, QString::fromLatin1(kLauncherIni), IniFile::Names::CaseSensitive);
    if (!ini) {
        return fail(QStringLiteral("launcher.ini okunamadı"), ini.error());
    }
    const QString base = ini->value(QStringLiteral("Server"), QStringLiteral("BaseURL"));
    // Only an empty value fails; BaseURL is not checked as a URL here.
    if (base.isEmpty()) {
        return fail(QStringLiteral("launcher.ini içinde [Server] BaseURL bulunamadı"));
    }
    return base + QStringLiteral("/filelist.json");
}

Result<ReportConfig> ReadReportConfig(const GameFolder& folder, const QString& fileName) {
    const auto ini = IniFile::read(folder, fileName, IniFile::Names::FoldToLower);
    if (!ini) {
        return fail(QStringLiteral("report.ini okunamadı"), ini.error());
    }
    if (!ini->hasSection(QStringLiteral("Report"))) {
        return fail(QStringLiteral("[Report] bölümü bulunamadı"));
    }
    const QString baseUrl =
        ini->value(QStringLiteral("Report"), QStringLiteral("BaseURL")).trimmed();
    if (baseUrl.isEmpty()) {
        return fail(QStringLiteral("BaseURL bulunamadı"));
    }
    ReportConfig config;
    // endpoint is the whole trimmed BaseURL, path included.
    config.endpoint = baseUrl;
    // StrictMode makes the parse report invalid characters instead of quietly correcting them.
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid()) {
        return fail(QStringLiteral("BaseURL geçersiz formatta"), Error{url.errorString()});
    }
    // The host as written in the authority, with its port, without user
    // information; an IPv6 address keeps its brackets.
    if (!url.host().isEmpty()) {
        QString host = url.host(QUrl::FullyEncoded);
        if (host.contains(QLatin1Char(':'))) {
            host = QLatin1Char('[') + host + QLatin1Char(']');
        }
        if (url.port() >= 0) {
            host += QLatin1Char(':') + QString::number(url.port());
        }
        // A URL with no host leaves chatServerHost empty.
        config.chatServerHost = host;
    }
    // A missing token gives an empty string, not a failure.
    config.authToken = ini->value(QStringLiteral("Report"), QStringLiteral("AuthToken")).trimmed();
    return config;
}

Result<QString> readBadConfig(const GameFolder& folder, const QString& fileName) {
    const auto ini = IniFile::read(folder, fileName, IniFile::Names::FoldToLower);
    if (!ini) {
        return fail(QStringLiteral("report.ini okunamadı"), ini.error());
    }
    if (!ini->hasSection(QStringLiteral("Bad"))) {
        return fail(QStringLiteral("[Bad] bölümü bulunamadı"));
    }
    QString baseUrl = ini->value(QStringLiteral("Bad"), QStringLiteral("BaseURL")).trimmed();
    if (baseUrl.isEmpty()) {
        return fail(QStringLiteral("Bad BaseURL bulunamadı"));
    }
    while (baseUrl.endsWith(QLatin1Char('/'))) {
        baseUrl.chop(1);
    }
    return baseUrl;
}

} // namespace bw
