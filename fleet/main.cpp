// trimbench-fleet: the floor view of every bench, read from the factory's
// PostgreSQL server and served over HTTP (GET and HEAD only).

#include "fleet/fleet_server.h"
#include "fleet/fleet_store.h"
#include "platform/ini_file.h"
#include "records/factory_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <csignal>
#include <cstdio>

namespace {

// Returns the exit status so that main can report and leave in one statement. Status 2 stands for
// bad options or settings; a failure to listen passes 3 instead.
int Fail(const QString& text, int status = 2)
{
    std::fprintf(stderr, "trimbench-fleet: %s\n", text.toUtf8().constData());
    return status;
}

void Quit(int)
{
    QCoreApplication::quit();
}

} // namespace

// Options and settings are checked completely before the store and the server are created, so a
// mistake in them ends the program before anything is opened.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trimbench-fleet"));
    QCoreApplication::setApplicationVersion(QString::number(TRIMBENCH_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The floor view of the Trimbench benches: their live state, today's yield and the reports of their runs, "
        "read from the factory's PostgreSQL server."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to serve on (default 127.0.0.1:8080)."),
                                    QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:8080"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("INI file whose [FACTORY_HISTORY] section names the server and a "
                                                     "read-only role (default /etc/trimbench/fleet.ini)."),
                                      QStringLiteral("FILE"), QStringLiteral("/etc/trimbench/fleet.ini"));
    const QCommandLineOption offline(
        QStringLiteral("offline-after"),
        QStringLiteral("Seconds without a heartbeat after which a running bench shows as offline (default 10)."),
        QStringLiteral("S"), QStringLiteral("10"));
    parser.addOptions({listen, settings, offline});
    parser.addHelpOption();
    parser.addVersionOption();
    // Prints and exits by itself for --help, --version and unknown options, so the code below sees
    // only a well-formed command line.
    parser.process(app);

    const QString where = parser.value(listen);
    // The last colon separates the port, since an IPv6 address has colons of its own: [::1]:8080
    // splits into [::1] and 8080, and the brackets are then removed to leave ::1. With nothing
    // before the colon, as in :8080, the host stays empty and is refused below.
    const int colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? where.mid(colon + 1).toInt(&portOk) : 0;
    QString host = colon > 0 ? where.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Parses numeric addresses only and looks up no names, so localhost is refused.
    const QHostAddress address(host);
    // The range has to be checked before the cast to quint16 below, where 65536 would wrap to 0.
    if (address.isNull() || !portOk || port < 1 || port > 65535)
        return Fail(QStringLiteral("--listen wants ADDR:PORT with a numeric address, e.g. 127.0.0.1:8080, not \"%1\"")
                        .arg(where));
    bool secondsOk = false;
    const int offlineAfter = parser.value(offline).toInt(&secondsOk);
    if (!secondsOk || offlineAfter < 1)
        return Fail(QStringLiteral("--offline-after wants a whole number of seconds above 0"));

    const QString file = parser.value(settings);
    // Tested first so that an unreadable file is not reported as one that lacks the section.
    if (!QFileInfo(file).isReadable())
        return Fail(QStringLiteral("cannot read the settings file %1").arg(file));
    const platform::IniFile ini(file);
    const QString section = QString::fromLatin1(records::kFactorySection);
    // An absent key is passed on as nullopt, which keeps it distinct from a key present with an
    // empty value.
    const auto read = records::ReadFactorySettings([&](const QString& key) -> std::optional<QString> {
        if (!ini.KeyExists(section, key))
            return std::nullopt;
        return ini.ReadString(section, key, QString());
    });
    // Checked ahead of the missing settings, so a faulty section is reported with its own reason.
    if (!read.error.isEmpty())
        return Fail(QStringLiteral("the [%1] section of %2 is wrong: %3").arg(section, file, read.error));
    if (!read.settings)
        return Fail(QStringLiteral("%1 has no [%2] section").arg(file, section));

    // Declared before the server, which keeps a reference to it; locals are destroyed in reverse
    // order, so the store outlives the server.
    fleet::FleetStore store(*read.settings, offlineAfter);
    QString why;
    // A server that is not there yet is no reason not to serve: each page says so until it is.
    if (!store.Open(&why))
        std::fprintf(stderr, "trimbench-fleet: the factory server is not reachable yet: %s\n",
                     why.toUtf8().constData());

    fleet::FleetServer server(store);
    auto* tcp = new QTcpServer(&server);
    // Listening comes before bind, which expects a server that already listens.
    if (!tcp->listen(address, quint16(port)))
        return Fail(QStringLiteral("cannot listen on %1: %2").arg(where, tcp->errorString()), 3);
    server.bind(tcp);
    std::signal(SIGTERM, Quit);
    std::signal(SIGINT, Quit);
    std::printf("trimbench-fleet: serving http://%s/\n", where.toUtf8().constData());
    // Output to a pipe or file is buffered, and the line could otherwise stay unseen while the
    // event loop runs.
    std::fflush(stdout);
    return app.exec();
}
