/*
 * Answers HTTP requests about the fleet from a FleetStore, for reading only. handleRequest refuses
 * methods other than GET and HEAD; for these two, Route matches the path, queries the store and
 * builds a Reply, which Send writes out with a common set of headers. Route never touches the
 * responder, so an error is just another Reply. The store signals trouble with an empty result and
 * a text in why, which ends up on a 503 page.
 */
#include "fleet/fleet_server.h"

#include "fleet/fleet_pages.h"
#include "report/run_report.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QUrlQuery>

namespace fleet {

namespace {

using Status = QHttpServerResponder::StatusCode;

struct Reply {
    Status status = Status::Ok;
    QByteArray type = "text/html; charset=utf-8";
    QByteArray body;
};

Reply Html(Status status, QByteArray body)
{
    return {status, "text/html; charset=utf-8", std::move(body)};
}

// The same status goes into the response line and onto the page, so the two cannot differ.
Reply Failure(Status status, const QString& text)
{
    return Html(status, ErrorPage(int(status), text));
}

Reply Json(QByteArray body)
{
    return {Status::Ok, "application/json; charset=utf-8", std::move(body)};
}

Reply ServerDown(const QString& why)
{
    return Failure(Status::ServiceUnavailable, QStringLiteral("Сервер базы данных недоступен: ") + why);
}

// A date of the query string, or today when it is absent; nullopt when malformed.
std::optional<QDate> DateArgument(const QUrlQuery& q, const QString& key)
{
    // Only a missing key means today. A key with an empty value goes on to the parser, fails there
    // and counts as malformed.
    if (!q.hasQueryItem(key))
        return QDate::currentDate();
    const QDate d = QDate::fromString(q.queryItemValue(key, QUrl::FullyDecoded), Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

Reply Route(FleetStore& store, const QHttpServerRequest& request)
{
    const QString path = request.url().path();
    const QUrlQuery query = request.query();
    QString why;
    if (path == QLatin1String("/")) {
        Floor f;
        f.now = QDateTime::currentDateTime();
        auto benches = store.Benches(&why);
        // Each query runs only if the one before succeeded, so why keeps the first error. A filled
        // failures therefore proves that benches and today are filled too, and the one check below
        // covers all three.
        auto today = benches ? store.Today(&why) : std::nullopt;
        auto failures = today ? store.LatestFailures(20, &why) : std::nullopt;
        if (!failures)
            return ServerDown(why);
        f.benches = std::move(*benches);
        f.today = *today;
        f.failures = std::move(*failures);
        // The page's script asks for this piece alone, to put inside the main element it already
        // has.
        if (query.queryItemValue(QStringLiteral("part")) == QLatin1String("floor"))
            return Html(Status::Ok, FloorPart(f));
        return Html(Status::Ok, FloorPage(f));
    }
    if (path == QLatin1String("/floor.js"))
        return {Status::Ok, "text/javascript; charset=utf-8", FloorScript()};
    if (path == QLatin1String("/api/benches")) {
        auto benches = store.Benches(&why);
        if (!benches)
            return ServerDown(why);
        return Json(BenchesJson(*benches));
    }
    if (path == QLatin1String("/api/yield")) {
        const auto from = DateArgument(query, QStringLiteral("from"));
        const auto to = DateArgument(query, QStringLiteral("to"));
        // The null checks come first because the comparisons dereference both dates. Leaving out
        // both gives the single day today; leaving out only from makes it today, so an earlier to
        // is refused. The limit of 3660 days leaves a little room over ten calendar years.
        if (!from || !to || *to < *from || from->daysTo(*to) > 3660)
            return Failure(Status::BadRequest,
                           QStringLiteral("from и to — даты вида 2027-01-31, from не позже to, не больше 10 лет"));
        auto rows = store.Yield(*from, *to, &why);
        if (!rows)
            return ServerDown(why);
        return Json(YieldJson(*rows));
    }
    // The pattern checks only the length and the characters of a run id; whether such a run exists
    // is for the store to say.
    static const QRegularExpression runPath(QStringLiteral("^/runs/([0-9A-Fa-f-]{36})$"));
    static const QRegularExpression plcPath(QStringLiteral("^/plc/([0-9]{1,10})$"));
    if (const auto m = runPath.match(path); m.hasMatch()) {
        auto record = store.Run(m.captured(1), &why);
        // An empty result has two meanings, told apart by why: with a text the database failed and
        // the answer is 503, without one the run does not exist and it is 404.
        if (!record && !why.isEmpty())
            return ServerDown(why);
        if (!record)
            return Failure(Status::NotFound, QStringLiteral("Прогона с таким номером на сервере нет."));
        return Html(Status::Ok, report::RenderRunReport(*record, QString()).toUtf8());
    }
    if (const auto m = plcPath.match(path); m.hasMatch()) {
        const qint64 n = m.captured(1).toLongLong();
        // Ten digits can reach 9999999999, which fits the 64-bit n but not 32 bits. Refusing
        // larger values here makes the quint32 cast below lossless.
        if (n > 0xFFFFFFFFLL)
            return Failure(Status::NotFound, QStringLiteral("Такого заводского номера быть не может."));
        auto runs = store.PlcRuns(n, &why);
        if (!runs)
            return ServerDown(why);
        if (runs->empty())
            return Failure(Status::NotFound, QStringLiteral("Прогонов ПЛК %1 на сервере нет.").arg(n));
        return Html(Status::Ok, report::RenderHistoryReport(*runs, quint32(n)).toUtf8());
    }
    return Failure(Status::NotFound, QStringLiteral("Такой страницы нет."));
}

void Send(const QHttpServerRequest& request, QHttpServerResponder& responder, const Reply& r, bool allowHeader = false)
{
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    responder.writeStatusLine(r.status);
    responder.writeHeader("Content-Type", r.type);
    // A HEAD answer also states the size of the body that GET would return, though it sends none.
    responder.writeHeader("Content-Length", QByteArray::number(r.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    // Inline styles must stay allowed for the page's style element and the width of the progress
    // bars, and connect-src for the script's fetch. New pages that load anything from another
    // origin would be blocked.
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; "
                          "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // HTTP requires a 405 answer to list the permitted methods.
    if (allowHeader)
        responder.writeHeader("Allow", "GET, HEAD");
    if (!head)
        responder.writeBody(r.body);
    else
        responder.writeBody(QByteArray());
}

} // namespace

FleetServer::FleetServer(FleetStore& store, QObject* parent) : QAbstractHttpServer(parent), store_(store)
{
}

// Returns true in both cases, since a reply has been written and the base class must not pass the
// request on. Other methods are refused before Route, so they cause no database query.
bool FleetServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto method = request.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        Send(request, responder, Failure(Status::MethodNotAllowed, QStringLiteral("Здесь можно только смотреть.")),
             true);
        return true;
    }
    Send(request, responder, Route(store_, request));
    return true;
}

// Gives the same 404 page as Route does for an unknown path.
void FleetServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    Send(request, responder, Failure(Status::NotFound, QStringLiteral("Такой страницы нет.")));
}

} // namespace fleet
