#pragma once
// Windows-1251, the Russian code page of the files the bench shares with Windows programs: the
// recorder's CSV that the spreadsheets open, and a settings.ini carried over from a Windows station.
// Every byte decodes to one character and encodes back to the same byte (0x98, unassigned in the
// code page, is U+0098 both ways, as Windows and Qt's own converter have it).

#include <QByteArray>
#include <QString>

namespace platform {

// A character the code page lacks becomes "?"; a surrogate pair is one such character.
QByteArray EncodeCp1251(const QString& text);
QString DecodeCp1251(const QByteArray& bytes);

} // namespace platform
