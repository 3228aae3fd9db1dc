#pragma once

#include "base/error.h"
#include "base/game_folder.h"

#include <QString>
#include <optional>

namespace bw {

inline constexpr const char* kLauncherIni = "launcher.ini";
inline constexpr const char* kReportIni = "report.ini";

struct LoginServerAddress {
    QString host;
    qint64 port = 0;
};

struct ReportConfig {
    QString endpoint;       // the cheat-tool monitor's report service
    QString chatServerHost; // host[:port] of [Report] BaseURL
    QString authToken;      // the cheat-tool monitor's token
};

// The readers read the file `fileName` of the game folder.

// [LOGIN_SERVER] IP_0 and Port_0 of launcher.ini.
Result<LoginServerAddress> readServerConfig(const GameFolder& folder, const QString& fileName);
// [Server] BaseURL of launcher.ini followed by "/filelist.json".
Result<QString> getServerFileListURL(const GameFolder& folder);
// [Report] of report.ini (names folded to lower case).
Result<ReportConfig> ReadReportConfig(const GameFolder& folder, const QString& fileName);
// [Bad] BaseURL of report.ini without its trailing slashes.
Result<QString> readBadConfig(const GameFolder& folder, const QString& fileName);

// An integer with automatic base: optional sign, then decimal digits, "0x"
// and hex digits, "0o" or a leading "0" and octal digits, or "0b" and binary
// digits. Anything else is not a number.
std::optional<qint64> parseIntegerAutoBase(const QString& text);

} // namespace bw
