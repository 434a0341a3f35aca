/*
 * Runs headless Chromium and pdfinfo as child processes and turns what they leave behind into
 * values the tests can check. Screenshot and PrintPdf each hand their own switch to Run, which
 * starts the browser, makes sure the output file was written and sorts the network log into
 * requests and connections. DumpDom starts the browser by itself and returns the page's DOM,
 * without a network log. All of them take their profile folder from dir_ and number it with runs_,
 * so no two runs share one. Failures come back as error text, and it is for the caller to check
 * it.
 */
#include "chromium.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace report_test {

Chromium::Chromium() = default;

// Searches PATH on every call and gives an empty string when there is no such program.
QString Chromium::Path()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// ok is set only on the last step, and every earlier return leaves its reason in error, so a
// caller never sees a half-read log as a good run.
BrowserRun Chromium::Run(const QStringList& extra, const QString& page, const QString& out)
{
    BrowserRun r;
    const QString exe = Path();
    if (exe.isEmpty()) {
        r.error = QStringLiteral("chromium is not installed (scripts/install-deps.sh installs it)");
        return r;
    }
    // A fresh profile per run keeps cache and settings of an earlier run from changing which
    // requests this one makes.
    const QString profile = dir_.filePath(QStringLiteral("profile-%1").arg(runs_));
    const QString netLog = dir_.filePath(QStringLiteral("netlog-%1.json").arg(runs_));
    ++runs_;
    // Without this, a file left by an earlier run would satisfy the check for output below even if
    // the browser wrote nothing.
    QFile::remove(out);
    QStringList args{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-first-run"),
                     QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                     QStringLiteral("--disable-extensions"), QStringLiteral("--disable-domain-reliability"),
                     QStringLiteral("--disable-features=Translate,OptimizationHints,MediaRouter,"
                                    "CertificateTransparencyComponentUpdater,AutofillServerCommunication,"
                                    "NetworkTimeServiceQuerying"),
                     // Whatever still tries to leave resolves nowhere (it still shows in the log).
                     QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                     QStringLiteral("--metrics-recording-only"), QStringLiteral("--hide-scrollbars"),
                     QStringLiteral("--force-device-scale-factor=1"), QStringLiteral("--log-net-log=") + netLog,
                     QStringLiteral("--net-log-capture-mode=Default")};
    args << extra << QUrl::fromLocalFile(page).toString();
    QProcess p;
    // Both channels are merged so that one readAll gives the error messages everything the browser
    // said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    // Up to 30 s to start and 180 s to finish; a failed start skips the second wait.
    const bool finished = p.waitForStarted(30000) && p.waitForFinished(180000);
    const QString output = QString::fromLocal8Bit(p.readAll());
    if (!finished) {
        p.kill();
        // Waits for the killed process to end, so it is not still running when the QProcess is
        // destroyed.
        p.waitForFinished(5000);
        r.error = QStringLiteral("chromium did not finish: ") + output;
        return r;
    }
    // Success is judged by a non-empty output file; the exit code only goes into the message.
    if (!QFileInfo(out).exists() || QFileInfo(out).size() == 0) {
        r.error = QStringLiteral("chromium wrote no %1 (exit %2): %3").arg(out).arg(p.exitCode()).arg(output);
        return r;
    }
    QFile log(netLog);
    if (!log.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("no network log from chromium: ") + output;
        return r;
    }
    QJsonParseError pe;
    const QJsonObject netlog = QJsonDocument::fromJson(log.readAll(), &pe).object();
    if (pe.error != QJsonParseError::NoError) {
        r.error = QStringLiteral("chromium's network log is not JSON: ") + pe.errorString();
        return r;
    }
    // Event types are plain numbers in the log, which carries its own table of names, so they are
    // looked up on each run rather than fixed here. Missing request or connect types are an error,
    // as the lists would then be empty for the wrong reason; a missing attempt type is accepted.
    const QJsonObject types = netlog.value("constants").toObject().value("logEventTypes").toObject();
    const int startJob = types.value("URL_REQUEST_START_JOB").toInt(-1);
    const int connect = types.value("TCP_CONNECT").toInt(-1);
    const int attempt = types.value("TCP_CONNECT_ATTEMPT").toInt(-1);
    if (startJob < 0 || connect < 0) {
        r.error = QStringLiteral("chromium's network log has no request events");
        return r;
    }
    for (const QJsonValue& v : netlog.value("events").toArray()) {
        const QJsonObject e = v.toObject();
        const int type = e.value("type").toInt();
        const QJsonObject params = e.value("params").toObject();
        if (type == startJob && params.contains("url")) { // the job's end carries no parameters
            // The browser's own requests come from no origin; a page's carry its (opaque) file origin.
            const bool own = params.value("initiator").toString() == QLatin1String("not an origin") &&
                             !params.value("network_isolation_key").toString().contains(QLatin1String("file://"));
            (own ? r.ownRequests : r.pageRequests) << params.value("url").toString();
        } else if (type == connect) {
            for (const QJsonValue& a : params.value("address_list").toArray())
                r.connects << a.toString();
        } else if (type == attempt) {
            // Attempts are kept beside the address lists, so one connection may appear twice; that
            // does no harm where each address is checked by itself.
            r.connects << params.value("address").toString();
        }
    }
    r.ok = true;
    return r;
}

// On success error is left untouched, so the caller has to pass a valid pointer to an empty string
// to tell the outcomes apart.
QString Chromium::DumpDom(const QString& page, QString* error)
{
    const QString exe = Path();
    if (exe.isEmpty()) {
        *error = QStringLiteral("chromium is not installed (scripts/install-deps.sh installs it)");
        return {};
    }
    const QString profile = dir_.filePath(QStringLiteral("profile-%1").arg(runs_++));
    QProcess p;
    p.start(exe, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                  QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-first-run"),
                  QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                  QStringLiteral("--disable-extensions"), QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"),
                  QStringLiteral("--force-device-scale-factor=1"), QStringLiteral("--window-size=760,2000"),
                  QStringLiteral("--dump-dom"), QUrl::fromLocalFile(page).toString()});
    // The result is on standard output, with no file to look for, so here the exit code has to be
    // zero. The channels stay separate to keep browser messages out of the DOM.
    if (!p.waitForStarted(30000) || !p.waitForFinished(180000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        *error = QStringLiteral("chromium --dump-dom failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The size is that of the window, and the picture shows no more than fits in it, so the caller
// must pass a height that reaches what it wants to see.
BrowserRun Chromium::Screenshot(const QString& page, const QString& png, int width, int height)
{
    return Run({QStringLiteral("--screenshot=") + png, QStringLiteral("--window-size=%1,%2").arg(width).arg(height)},
               page, png);
}

// The browser's own header and footer are switched off, so page numbers found in the PDF come from
// the page itself.
BrowserRun Chromium::PrintPdf(const QString& page, const QString& pdf)
{
    return Run({QStringLiteral("--print-to-pdf=") + pdf, QStringLiteral("--no-pdf-header-footer")}, page, pdf);
}

// Asks pdfinfo twice: first for the page count, then for the size of every page from 1 to that
// count, since without a range it describes only the first page.
PdfPages PdfPageSizes(const QString& pdf)
{
    PdfPages out;
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pdfinfo"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            out.error = QStringLiteral("pdfinfo failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
            return QString();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    const QString info = run({pdf});
    const auto pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption).match(info);
    if (!pages.hasMatch()) {
        // If the call itself failed, run has already stored the reason, which is kept.
        if (out.error.isEmpty())
            out.error = QStringLiteral("pdfinfo gave no page count: ") + info;
        return out;
    }
    const QString each = run({QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), pages.captured(1), pdf});
    static const QRegularExpression size(QStringLiteral("^Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts"),
                                         QRegularExpression::MultilineOption);
    // A line such as "Page 2 size: 595.28 x 841.89 pts (A4)" gives the pair 595.28 and 841.89, in
    // page order.
    for (auto it = size.globalMatch(each); it.hasNext();) {
        const auto m = it.next();
        out.sizes.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    // A size line the pattern did not match would otherwise leave a page unchecked; a failed
    // second call ends here too, with no sizes at all.
    if (int(out.sizes.size()) != pages.captured(1).toInt())
        out.error = QStringLiteral("pdfinfo listed %1 sizes for %2 pages").arg(out.sizes.size()).arg(pages.captured(1));
    return out;
}

} // namespace report_test
