#pragma once
// The factory history's section of settings.ini:
//
//   [FACTORY_HISTORY]
//   Host=db.factory.local      (a name, an address, or a folder holding the server's socket)
//   Port=5432                  (optional, 5432 by default)
//   Database=trimbench
//   User=bench07
//   Station=bench-07           (optional: the station's name on the server, the host name by default)
//   SslMode=verify-full        (optional: libpq's sslmode; prefer by default)
//   SslRootCert=/etc/trimbench/factory-ca.pem  (optional: the CA that signed the server's certificate)
//
// The password is never kept here: libpq takes it from ~/.pgpass, the file
// named by PGPASSFILE, or PGPASSWORD, as every PostgreSQL client does. A
// Password key in the section makes the section malformed, so that a secret
// written there by mistake is refused rather than silently used.

#include <QString>
#include <functional>
#include <optional>

namespace records {

inline constexpr char kFactorySection[] = "FACTORY_HISTORY";

struct FactorySettings {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString station = {}; // the host name unless set
    QString sslMode = {}; // empty: libpq's default
    QString sslRootCert = {};
};

struct FactorySettingsResult {
    std::optional<FactorySettings> settings; // nullopt: local history only
    QString error;                           // set when the section is there but malformed
};

// value(key) gives a key of the section (key names as above, matched without
// regard to case by the caller's INI reader), nullopt when the key is absent.
// No key present at all means the factory history is off, without a message.
FactorySettingsResult ReadFactorySettings(const std::function<std::optional<QString>(const QString& key)>& value);

// The one line the program logs for a malformed section.
QString FactorySettingsMessage(const QString& error);

} // namespace records
