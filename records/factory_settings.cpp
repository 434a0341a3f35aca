/*
 * Turns the keys of one settings section into checked connection settings. ReadFactorySettings
 * fetches the keys through the caller's function and ends in one of three states: nothing set (the
 * feature is off), an error text, or complete settings. FactorySettingsMessage wraps such an error
 * text for the log.
 */
#include "records/factory_settings.h"

#include <QStringList>
#include <QSysInfo>

namespace records {

FactorySettingsResult ReadFactorySettings(const std::function<std::optional<QString>(const QString& key)>& value)
{
    const auto host = value(QStringLiteral("Host"));
    const auto port = value(QStringLiteral("Port"));
    const auto database = value(QStringLiteral("Database"));
    const auto user = value(QStringLiteral("User"));
    const auto password = value(QStringLiteral("Password"));
    const auto station = value(QStringLiteral("Station"));
    const auto sslMode = value(QStringLiteral("SslMode"));
    const auto sslRootCert = value(QStringLiteral("SslRootCert"));
    FactorySettingsResult r;
    // Tests presence, not content: a lone "Host=" with nothing after it counts as a section in use
    // and is reported below as lacking its Host.
    if (!host && !port && !database && !user && !password && !station && !sslMode && !sslRootCert)
        return r;
    // Returns with settings still empty, so a caller never gets both settings and an error.
    auto bad = [&r](const QString& why) {
        r.error = why;
        return r;
    };
    // Even an empty Password key is refused, and before the other checks, so this message comes
    // first when several things are wrong.
    if (password)
        return bad(QStringLiteral("пароль в settings.ini не допускается (используйте ~/.pgpass, PGPASSFILE или "
                                  "PGPASSWORD)"));
    FactorySettings s;
    s.host = host.value_or(QString()).trimmed();
    s.database = database.value_or(QString()).trimmed();
    s.user = user.value_or(QString()).trimmed();
    if (s.host.isEmpty())
        return bad(QStringLiteral("не указан Host"));
    if (s.database.isEmpty())
        return bad(QStringLiteral("не указан Database"));
    if (s.user.isEmpty())
        return bad(QStringLiteral("не указан User"));
    // libpq takes its parameters as key=value text; a blank, a quote or a
    // semicolon here would let the file add parameters of its own.
    for (const QString* v : {&s.host, &s.database, &s.user})
        for (QChar c : *v)
            if (c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char(';') ||
                c == QLatin1Char('\\') || c == QLatin1Char('='))
                return bad(QStringLiteral("недопустимый знак в значении «%1»").arg(*v));
    // Not held to the character check above: SendBatch passes the station as a bound value, not in
    // the connection parameters.
    s.station = station.value_or(QString()).trimmed();
    if (s.station.isEmpty())
        s.station = QSysInfo::machineHostName();
    s.sslMode = sslMode.value_or(QString()).trimmed();
    // Compared exactly as libpq spells them, so "Require" is refused. An empty mode is let through
    // and leaves the choice to libpq.
    static const QStringList modes = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    if (!s.sslMode.isEmpty() && !modes.contains(s.sslMode))
        return bad(QStringLiteral("SslMode должен быть одним из %1, а не «%2»")
                       .arg(modes.join(QStringLiteral(", ")), s.sslMode));
    // Blanks and '=' are allowed here, unlike in the host, because the path is quoted.
    s.sslRootCert = sslRootCert.value_or(QString()).trimmed();
    // The path goes into libpq's parameters quoted; the driver reads ';' as a separator.
    if (s.sslRootCert.contains(QLatin1Char(';')) || s.sslRootCert.contains(QLatin1Char('\'')) ||
        s.sslRootCert.contains(QLatin1Char('\\')))
        return bad(QStringLiteral("недопустимый знак в пути SslRootCert «%1»").arg(s.sslRootCert));
    // An absent key keeps the default of 5432. A key that is there has to hold a whole number
    // after trimming: " 5433 " passes, while "0", "70000" and an empty value are refused.
    if (port) {
        bool ok = false;
        const int p = port->trimmed().toInt(&ok);
        if (!ok || p < 1 || p > 65535)
            return bad(QStringLiteral("Port должен быть числом от 1 до 65535, а не «%1»").arg(*port));
        s.port = p;
    }
    // Reached only when every check has passed, so half-checked settings are never handed out.
    r.settings = s;
    return r;
}

QString FactorySettingsMessage(const QString& error)
{
    return QStringLiteral("[!] Раздел [%1] файла settings.ini неверен: %2. История пишется только на станции.")
        .arg(QLatin1String(kFactorySection), error);
}

} // namespace records
