#pragma once

#include <QString>

namespace dbmaint::platform {

// The version of the Chrome or Chromium browser installed here, from the
// first of google-chrome, google-chrome-stable, chromium, chromium-browser
// that answers --version (within a few seconds); "" when none does.
QString installedBrowserVersion();

// The registry query's output file as the browser driver form reads it: the
// value "version" of the browser's key in the shape "    version    REG_SZ
// <version>", or no value line when no browser is installed.
QString browserVersionReport(const QString& version);

} // namespace dbmaint::platform
