/*
 * Downloads vendor archives and files through files::DownloadFile while keeping the user informed
 * through a Reporter. fetchFile is the common transfer. For archives it installs an acceptance
 * check that the archive opens and, when publishedChecksum finds a checksum, that its SHA-256
 * matches. downloadScripts, downloadApplication and downloadSingleFile wrap it with status and log
 * lines, and downloadApplication then hands the archive to inspectApplicationArchive to read the
 * program's date.
 */
#include "procedures/UpdateDownload.h"

#include "common/files/Files.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

namespace dbmaint::procedures {

std::optional<QString> publishedChecksum(const QString& url)
{
    const auto body = files::HttpGet(url + QStringLiteral(".sha256"));
    if (!body)
        return std::nullopt;
    // Takes the first space-separated word of the body, trimmed and lower-cased, so a line of a
    // hash, two spaces and a file name yields the hash. Anything that is not exactly 64 hex digits
    // counts as no checksum.
    const QString sum = QString::fromLatin1(*body).section(u' ', 0, 0, QString::SectionSkipEmpty).trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(sum).hasMatch() ? std::optional<QString>(sum) : std::nullopt;
}

namespace {
QString sha256Of(const QString& file)
{
    QFile f(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Returns an empty string when the file cannot be read; that can never equal a published
    // 64-digit sum, so such a file is rejected.
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}
} // namespace

bool fetchFile(const QString& url, const QString& file, const files::TransferOptions& given, Reporter& reporter,
    bool archive)
{
    // Works on a copy; for archives its accept check is replaced, not added to.
    files::TransferOptions options = given;
    const QString name = QFileInfo(file).fileName();
    if (archive) {
        const std::optional<QString> published = publishedChecksum(url);
        if (!published)
            reporter.log(stampedLine(
                QStringLiteral(" The archive %1 was not checked: the server publishes no checksum for it.").arg(name)));
        // published is captured by value because the check runs later, inside DownloadFile; the
        // archive must open before its hash is taken.
        options.accept = [published](const QString& received, QString* why) {
            if (!files::archiveOpens(received, why))
                return false;
            if (!published)
                return true;
            const QString sum = sha256Of(received);
            if (sum == *published)
                return true;
            if (why)
                *why = QStringLiteral("it does not match its published checksum: published %1, received %2; the "
                                      "earlier file was kept")
                           .arg(*published, sum);
            return false;
        };
        if (published)
            reporter.log(stampedLine(QStringLiteral(" The archive %1 is checked against its published checksum %2.")
                                         .arg(name, *published)));
    }
    // Progress starts at 0 of 0 before the first callback, and the callback returns false to stop
    // the transfer once the reporter is cancelled.
    reporter.progress(0, 0);
    const files::TransferResult result
        = files::DownloadFile(url, file, options, [&reporter](qint64 received, qint64 total) {
              reporter.progress(received, total);
              return !reporter.cancelled();
          });
    reporter.letEventsRun();
    if (result.cancelled())
        reporter.log(stampedLine(QStringLiteral(" The download of %1 was cancelled.").arg(url)));
    else if (!result.ok())
        reporter.log(stampedLine(QStringLiteral(" The download of %1 failed: %2").arg(url, result.error)));
    return result.ok();
}

ScriptDownload downloadScripts(const QString& url, const QString& toolFolder, const files::TransferOptions& options,
    Reporter& r, UpdateStyle style, const ScriptArchive& what)
{
    const bool install = style == UpdateStyle::Install;
    const auto log = [&](const QString& text) {
        if (install)
            r.log(text);
    };
    ScriptDownload out;
    const QString archive = toolFolder + QStringLiteral("/") + what.archive;
    // Nothing is cached here: every request asks for the newest copy.
    r.status(QStringLiteral("Please wait Cleaning Cache"));
    r.status(install ? QStringLiteral("Please Wait ... Downloading Script") : QStringLiteral("Please Wait ... Downloading"));
    log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Downloading Script....")));
    // The archive is deleted before the transfer, so the existence check below only finds a file
    // that appeared after this deletion.
    QFile::remove(archive);
    out.transferred = fetchFile(url, archive, options, r, true);
    if (!out.transferred) {
        log(stampedLine(QStringLiteral(" Downloading Script failed...")));
        r.status(install ? QStringLiteral("Script Download Failed") : QStringLiteral("Download Failed"));
        // Under the install style a failed transfer does not stop here; the code continues to the
        // existence check.
        if (!install)
            return out; // the form's download ends here
    } else {
        log(stampedLine(QStringLiteral(" Downloading Script Success...")));
        r.status(install ? QStringLiteral("Script Download Completed") : QStringLiteral("Download Completed"));
    }
    r.letEventsRun();
    if (!QFile::exists(archive)) {
        r.status(what.missingText);
        log(stampedLine(QStringLiteral(" Script.Zip File Not Found..")));
        return out;
    }
    if (install)
        r.status(QStringLiteral("Extracting Script Files"));
    log(stampedLine(QStringLiteral(" Extracting Script Files")));
    // The named scripts are deleted first, so none from an earlier archive remains if this one
    // lacks it.
    for (const QString& script : what.scripts)
        QFile::remove(files::fileInFolder(toolFolder, script));
    files::UnZip(archive, toolFolder);
    out.unpacked = true;
    r.status(install ? QStringLiteral("Extracting Script Files Completed") : QStringLiteral("Over..."));
    log(stampedLine(QStringLiteral(" Extracting Script Files Completed")));
    return out;
}

ApplicationDownload downloadApplication(
    const QString& downloadBase, const QString& productFolder, const files::TransferOptions& options, Reporter& r)
{
    ApplicationDownload out;
    r.status(QStringLiteral("Please wait Cleaning Cache"));
    const QString url = downloadBase + QStringLiteral("/ZEPHRA09.ZIP");
    r.status(QStringLiteral("Please Wait ... Downloading Application"));
    r.log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Downloading Application....")));
    // The folder is checked before any transfer; the archive path below joins it to the name
    // without a separator, so it must already end with one.
    if (!files::FolderExists(productFolder)) {
        r.status(QString());
        r.log(stampedLine(QStringLiteral(" Program Path Not found,Retry....")));
        r.tell(QStringLiteral("Program Path Not found,Retry"), true);
        out.outcome = ApplicationDownload::NoProductFolder;
        return out;
    }
    const QString archive = productFolder + QStringLiteral("ZEPHRA09.ZIP");
    if (!fetchFile(url, archive, options, r, true)) {
        r.status(QStringLiteral("Downloading Application....Failed"));
        r.log(stampedLine(QStringLiteral(" Downloading Application....Failed...")));
        out.outcome = ApplicationDownload::TransferFailed;
        return out;
    }
    r.status(QStringLiteral("Downloading Application.... Completed"));
    r.log(stampedLine(QStringLiteral(" Downloading Application.... Completed")));
    if (!QFile::exists(archive)) {
        r.tell(QStringLiteral("ZIP File Not Found,Retry"), true);
        out.outcome = ApplicationDownload::ArchiveMissing;
        return out;
    }
    // The archive stays in the product folder; only the unpacked program is removed after its date
    // is read.
    out.programDate = inspectApplicationArchive(archive, productFolder + QStringLiteral("TEMP_234"));
    out.outcome = ApplicationDownload::Inspected;
    return out;
}

std::optional<QDateTime> inspectApplicationArchive(const QString& archive, const QString& inspection)
{
    QDir().mkpath(inspection);
    // Old copies are removed before unpacking so the existence check reflects this archive only;
    // NewUpdate.PDF is cleared but left in place after the unpack.
    QFile::remove(files::fileInFolder(inspection, QStringLiteral("NewUpdate.PDF")));
    QFile::remove(files::fileInFolder(inspection, QStringLiteral("ZEPHRA09.EXE")));
    files::UnZip(archive, inspection);
    const QString program = files::fileInFolder(inspection, QStringLiteral("ZEPHRA09.EXE"));
    if (!QFile::exists(program))
        return std::nullopt;
    // The date is the unpacked file's modification time as UnZip leaves it; an archive without the
    // program gives no date.
    const QDateTime date = QFileInfo(program).lastModified();
    QFile::remove(program);
    return date;
}

bool downloadSingleFile(const QString& url, const QString& file, const QString& doneText,
    const files::TransferOptions& options, Reporter& r, bool archive)
{
    r.status(QStringLiteral("Please Wait ... Downloading"));
    const bool ok = fetchFile(url, file, options, r, archive);
    r.status(ok ? doneText : QStringLiteral("Download Failed"));
    r.letEventsRun();
    return ok;
}

} // namespace dbmaint::procedures
