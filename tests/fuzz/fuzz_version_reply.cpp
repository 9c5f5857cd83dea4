// libFuzzer target: the version service's reply as the main form reads it
// (one character dropped at each end, the rest read as JSON, the versions and
// flags taken from it).
#include "app/update/VersionCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const dbmaint::app::update::VersionReply r = dbmaint::app::update::readVersionReply(body);
    // What storeVersions and the comparison make of it.
    (void)r.appVersion.toString();
    (void)r.dbVersion.toFixed(4);
    (void)(r.appVersion > r.dbVersion);
    (void)r.forceApp.size();
    (void)r.forceDb.size();
    return 0;
}
