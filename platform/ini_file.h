#pragma once
// settings.ini, read and written by one rule so that files the bench stations
// already keep read the same: a value is the whole text after "=" (commas
// included, no list splitting), with the blanks and one pair of enclosing
// quotes around it dropped. Sections and keys match without regard to case.
// The file is written in UTF-8; a file that is not valid UTF-8 is read as
// Windows-1251, the code page older stations' files are in, so that their
// Office text (and with it factory mode) survives the move.

#include <QString>
#include <vector>

namespace platform {

class IniFile {
public:
    // Reads the file when it is there; a missing or unreadable file reads as empty.
    explicit IniFile(QString path);

    const QString& FileName() const { return path_; }
    // True when the file was read as Windows-1251.
    bool ReadAsLegacyCodePage() const { return legacy_; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The value as a whole number ("0x" or "$" for hexadecimal); anything else gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    bool KeyExists(const QString& section, const QString& key) const;

    // Line breaks in a value become blanks, so that a value can never add keys of its own.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    // Writes the file (UTF-8, atomically) when anything was changed; false with the reason otherwise.
    bool UpdateFile(QString* error = nullptr);

    // Exposed for tests: how a file's bytes are turned into text.
    static QString DecodeBytes(const QByteArray& bytes, bool* legacy = nullptr);

private:
    struct Line {
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        QString raw;     // the line as read, for Other lines
        QString name;    // section name, or key
        QString value;   // for keys
        QString section; // the section a key belongs to
    };

    void Parse(const QString& text);
    const Line* Find(const QString& section, const QString& key) const;
    QString Serialise() const;

    QString path_;
    std::vector<Line> lines_;
    bool legacy_ = false;
    bool crlf_ = false;
    bool dirty_ = false;
};

} // namespace platform
