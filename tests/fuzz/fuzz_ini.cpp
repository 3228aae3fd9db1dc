// The INI dialect reader on arbitrary bytes, with and without case folding.
#include "core/config/ini_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (auto names : {bw::IniFile::Names::CaseSensitive, bw::IniFile::Names::FoldToLower}) {
        const auto ini = bw::IniFile::parse(bytes, names);
        if (ini) {
            (void)ini->hasSection(QStringLiteral("Report"));
            (void)ini->value(QStringLiteral("LOGIN_SERVER"), QStringLiteral("Port_0"));
        }
    }
    return 0;
}
