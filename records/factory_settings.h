#pragma once
// The factory history's section of settings.ini:
//
//   [FACTORY_HISTORY]
//   Host=db.factory.local      (a name, an address, or a folder holding the server's socket)
//   Port=5432                  (optional, 5432 by default)
//   Database=trimbench
//   User=bench07
//   Station=Линия 1, стенд 7 (optional: the bench's name on the floor view; the host name by default)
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
    QString station; // never empty once read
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
