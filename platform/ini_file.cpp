/*
 * Keeps a settings file in memory as a list of lines in file order, so that comments and
 * unrecognised rows return to their places when it is written. The constructor decodes and parses
 * the file once, and reads then search the list. Writes change only the list and mark it dirty;
 * nothing reaches the disk until UpdateFile serialises the whole list and replaces the file.
 */
#include "platform/ini_file.h"

#include "platform/convert.h"
#include "platform/cp1251.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace platform {

namespace {

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString Unquote(const QString& v)
{
    // The size check keeps a lone quote from pairing with itself. Only the outer pair goes: "'a'"
    // gives 'a'. Stored values keep their quotes, so an untouched key is written back with them.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path))
{
    QFile f(path_);
    if (f.open(QIODevice::ReadOnly))
        Parse(DecodeBytes(f.readAll(), &legacy_));
}

QString IniFile::DecodeBytes(const QByteArray& bytes, bool* legacy)
{
    // Stateless makes a sequence cut short at the end of the data an error instead of input held
    // for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    bool old = false;
    if (utf8.hasError()) {
        old = true;
        // One invalid byte is enough: the whole file is decoded again from its bytes, never a mix
        // of both encodings.
        text = DecodeCp1251(bytes);
    }
    if (legacy)
        *legacy = old;
    // Every leading byte-order mark goes (editors that add one on each save
    // stack them): one left over would hide the first section from the reader
    // but not from the next write, and the settings would change by being saved.
    qsizetype marks = 0;
    while (marks < text.size() && text.at(marks) == QChar(0xFEFF))
        ++marks;
    text.remove(0, marks);
    return text;
}

void IniFile::Parse(const QString& text)
{
    // A single CRLF anywhere makes every line end in CRLF on the next write.
    crlf_ = text.contains(QLatin1String("\r\n"));
    QString section;
    const QStringList rows = text.split(u'\n');
    for (int i = 0; i < rows.size(); ++i) {
        QString row = rows[i];
        if (row.endsWith(u'\r'))
            row.chop(1);
        // The split leaves one empty piece after a final line break; it is not a line.
        if (i == rows.size() - 1 && row.isEmpty())
            break;
        Line line;
        line.raw = row;
        const QString t = row.trimmed();
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            line.kind = Line::Kind::Section;
            // For "[Office]" close is 7, so the six characters after the bracket are taken. A
            // header without "]" is named by the rest of its row.
            line.name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
            section = line.name;
        } else if (!t.startsWith(u';') && t.contains(u'=')) {
            // The first "=" splits the row, so "a=b=c" is key a with value "b=c".
            const qsizetype eq = t.indexOf(u'=');
            line.kind = Line::Kind::Key;
            line.name = t.left(eq).trimmed();
            line.value = t.mid(eq + 1).trimmed();
            line.section = section;
        }
        lines_.push_back(std::move(line));
    }
}

const IniFile::Line* IniFile::Find(const QString& section, const QString& key) const
{
    // The first of several equal keys wins: a duplicate added below by hand changes nothing.
    for (const Line& l : lines_)
        if (l.kind == Line::Kind::Key && SameName(l.section, section) && SameName(l.name, key))
            return &l;
    return nullptr;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Line* l = Find(section, key);
    // The default stands in only for a missing key; a key with nothing after "=" reads as empty
    // text.
    return l ? Unquote(l->value) : defaultValue;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    const QString s = ReadString(section, key, QString());
    // Missing and empty keys both end here.
    if (s.isEmpty())
        return defaultValue;
    try {
        return StrToInt(s);
    } catch (const EConvertError&) {
        return defaultValue;
    }
}

bool IniFile::KeyExists(const QString& section, const QString& key) const
{
    return Find(section, key) != nullptr;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    QString v = value;
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    for (Line& l : lines_) {
        if (l.kind == Line::Kind::Key && SameName(l.section, section) && SameName(l.name, key)) {
            // An equal value leaves the file clean. The comparison is with the stored text, quotes
            // included, so writing abc over "abc" counts as a change.
            if (l.value != v) {
                l.value = v;
                dirty_ = true;
            }
            return;
        }
    }
    // A new key goes after the last key of its section, or into a new section at the end.
    Line line;
    line.kind = Line::Kind::Key;
    line.name = key;
    line.value = v;
    // With rows [A], x=1, a comment and [B], a new key for A gets insertAt 1 at the header, then 2
    // after x, and so lands above the comment. A header alone is enough for an empty section; if
    // the section appears twice, the later one takes the key.
    size_t insertAt = lines_.size();
    bool inSection = false;
    bool found = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        if (l.kind == Line::Kind::Section) {
            inSection = SameName(l.name, section);
            if (inSection) {
                found = true;
                line.section = l.name;
                insertAt = i + 1;
            }
        } else if (inSection && l.kind == Line::Kind::Key) {
            insertAt = i + 1;
        }
    }
    if (!found) {
        Line head;
        head.kind = Line::Kind::Section;
        head.name = section;
        lines_.push_back(head);
        line.section = section;
        // Taken again because the new header has just lengthened the list.
        insertAt = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
    dirty_ = true;
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

// Section and key rows are rebuilt from their parsed parts, so "a = 1" comes out as "a=1". The
// last line gets a line break too, which Parse does not count as another row.
QString IniFile::Serialise() const
{
    const QString eol = crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    for (const Line& l : lines_) {
        switch (l.kind) {
        case Line::Kind::Section: out += u'[' + l.name + u']'; break;
        case Line::Kind::Key: out += l.name + u'=' + l.value; break;
        case Line::Kind::Other: out += l.raw; break;
        }
        out += eol;
    }
    return out;
}

bool IniFile::UpdateFile(QString* error)
{
    // A Windows-1251 file therefore keeps its encoding until a value really changes.
    if (!dirty_)
        return true;
    QSaveFile f(path_);
    // Until commit succeeds the old file stays in place, and dirty_ stays set on failure, so a
    // later call tries again.
    if (!f.open(QIODevice::WriteOnly) || f.write(Serialise().toUtf8()) < 0 || !f.commit()) {
        if (error)
            *error = QStringLiteral("Unable to write to %1: %2").arg(path_, f.errorString());
        return false;
    }
    dirty_ = false;
    legacy_ = false;
    return true;
}

} // namespace platform
