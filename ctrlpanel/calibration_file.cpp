/*
 * Turns the panel's adjustment texts into an XML document and such a document back into numbers
 * and panel texts. On export, Write converts the cells from the locale's notation to the file's
 * and then emits the elements. On import, Read has Parse flatten the document into a list, then
 * looks up each required element by name through Child, Attribute and Number, throwing at the
 * first one missing or malformed. ImportQuestion and ImportedTexts work on the values Read
 * returned, so the caller must check RootMatches before using either. Both directions share the
 * name constants below, so changing one makes files written earlier unreadable.
 */
#include "ctrlpanel/calibration_file.h"

#include "ctrlpanel/panel_texts.h"
#include "platform/convert.h"
#include "platform/formats.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <vector>

namespace calibration_file {

namespace {

const QString kRoot = QStringLiteral("Trimbench");
const QString kVersionAttr = QStringLiteral("TrimbencVersion");
const QString kDevice = QStringLiteral("TROM100x");
const QString kFirmware = QStringLiteral("Firmware");
const QString kFactoryNumber = QStringLiteral("FactoryNumber");
const QString kAiCurrent = QStringLiteral("AI-Current");
const QString kAiVoltage = QStringLiteral("AI-Voltage");
const QString kAo1 = QStringLiteral("AO1-Current");
const QString kAo2 = QStringLiteral("AO2-Current");
const QString kShift = QStringLiteral("LinearShift");

// Rows count from 1 here, while the arrays are indexed from 0: callers pass r + 1, so index 0 is
// stored as Port1 and index 7 as Port8.
QString PortName(int row)
{
    return QStringLiteral("Port%1").arg(row);
}

// The document as a flat list of elements; each knows its parent.
struct Element {
    QString name;
    // Index into the same list, -1 for the root. An index stays valid when the vector reallocates,
    // which a pointer would not.
    int parent = -1;
    QXmlStreamAttributes attributes;
    QString text;
    bool hasElements = false; // a value split by a child element is no value
};

std::vector<Element> Parse(const QByteArray& document)
{
    // A document of nothing but whitespace counts as empty too and gets this plainer message
    // instead of an XML syntax error.
    if (document.trimmed().isEmpty())
        throw ECalibrationFileError(QStringLiteral("Файл регулировок пуст"));
    QXmlStreamReader xml(document);
    // No resolver is installed, so external entities are never fetched; a
    // document that declares anything is refused before its first element.
    std::vector<Element> elements;
    // Indexes of the elements started but not yet ended, innermost last; its back is the parent of
    // the next element and the owner of the next text.
    std::vector<int> open;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            throw ECalibrationFileError(
                QStringLiteral("Файл регулировок содержит объявление DTD, такие файлы не принимаются"));
        case QXmlStreamReader::EntityReference:
            throw ECalibrationFileError(
                QStringLiteral("Файл регулировок содержит ссылку на сущность \"%1\"").arg(xml.name().toString()));
        case QXmlStreamReader::StartElement: {
            Element e;
            // This is the local name, so a namespace prefix in the file plays no part in the
            // lookups.
            e.name = xml.name().toString();
            e.parent = open.empty() ? -1 : open.back();
            if (e.parent >= 0)
                elements[e.parent].hasElements = true;
            e.attributes = xml.attributes();
            elements.push_back(std::move(e));
            open.push_back(static_cast<int>(elements.size()) - 1);
            break;
        }
        case QXmlStreamReader::EndElement: open.pop_back(); break;
        case QXmlStreamReader::Characters:
            // Text may arrive in several pieces, hence the appending. Containers also collect
            // their indentation here, which does no harm because only leaf elements are passed to
            // Number.
            if (!open.empty())
                elements[open.back()].text += xml.text();
            break;
        default: break;
        }
    }
    // The loop also ends on a syntax error, since atEnd() is then true, so the list may be only
    // partly filled and must not be used before this check.
    if (xml.hasError())
        throw ECalibrationFileError(
            QStringLiteral("Файл регулировок не является корректным XML (строка %1, позиция %2): %3")
                .arg(xml.lineNumber())
                .arg(xml.columnNumber())
                .arg(xml.errorString()));
    // Read takes elements[0] without a check of its own and relies on this one.
    if (elements.empty())
        throw ECalibrationFileError(QStringLiteral("Файл регулировок не содержит элементов"));
    return elements;
}

int Child(const std::vector<Element>& elements, int parent, const QString& name, const QString& where)
{
    // Elements are listed in document order, so a child always comes after its parent. Deeper
    // descendants fail the parent test, and of several children with the same name the first wins.
    for (int i = parent + 1; i < static_cast<int>(elements.size()); ++i)
        if (elements[i].parent == parent && elements[i].name == name)
            return i;
    throw ECalibrationFileError(QStringLiteral("В файле регулировок нет элемента %1 в %2").arg(name, where));
}

QString Attribute(const Element& e, const QString& name)
{
    // An attribute that is present but empty passes; only a missing one is refused.
    if (!e.attributes.hasAttribute(name))
        throw ECalibrationFileError(
            QStringLiteral("В файле регулировок у элемента %1 нет атрибута %2").arg(e.name, name));
    return e.attributes.value(name).toString();
}

double Number(const Element& e)
{
    // The texts around a child would be joined into another number altogether.
    if (e.hasElements)
        throw ECalibrationFileError(
            QStringLiteral("В файле регулировок элемент %1 содержит вложенные элементы вместо числа").arg(e.name));
    // Numbers in the file use the C locale's decimal point whatever the system's locale, so a file
    // can move between machines with different separators.
    return platform::StrToFloat(e.text, QLocale::c());
}

} // namespace

QByteArray Write(const QString& firmware, const QString& factoryNumber, const CalibrationTexts& texts,
                 const QLocale& locale)
{
    // Convert everything first, so a bad cell stops the export before any output.
    std::array<QString, 8> current, voltage;
    for (int r = 0; r < 8; ++r) {
        current[r] = panel_texts::FileNumber(platform::StrToFloat(texts.Current[r], locale));
    }
    for (int r = 0; r < 8; ++r)
        voltage[r] = panel_texts::FileNumber(platform::StrToFloat(texts.Voltage[r], locale));
    const QString ao1 = panel_texts::FileNumber(platform::StrToFloat(texts.Ao1Shift, locale));
    const QString ao2 = panel_texts::FileNumber(platform::StrToFloat(texts.Ao2Shift, locale));

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(kRoot);
    // Read does not look at this attribute, so the version has no effect on an import.
    xml.writeAttribute(kVersionAttr, QString::number(kVersion));
    xml.writeStartElement(kDevice);
    xml.writeAttribute(kFirmware, firmware);
    xml.writeAttribute(kFactoryNumber, factoryNumber);
    const auto ports = [&](const QString& group, const std::array<QString, 8>& values) {
        xml.writeStartElement(group);
        for (int r = 0; r < 8; ++r)
            xml.writeTextElement(PortName(r + 1), values[r]);
        xml.writeEndElement();
    };
    ports(kAiCurrent, current);
    ports(kAiVoltage, voltage);
    xml.writeStartElement(kAo1);
    xml.writeTextElement(kShift, ao1);
    xml.writeEndElement();
    xml.writeStartElement(kAo2);
    xml.writeTextElement(kShift, ao2);
    xml.writeEndElement();
    xml.writeEndElement(); // TROM100x
    xml.writeEndElement(); // Trimbench
    xml.writeEndDocument();
    return out;
}

ReadResult Read(const QByteArray& document)
{
    const std::vector<Element> elements = Parse(document);
    ReadResult result;
    // A foreign root is not an error: the result goes back with RootMatches false and its values
    // at their defaults.
    if (elements[0].name != kRoot)
        return result;
    result.RootMatches = true;
    CalibrationFileValues& v = result.Values;
    const Element& device = elements[Child(elements, 0, kDevice, kRoot)];
    v.FactoryNumber = Attribute(device, kFactoryNumber);
    v.Firmware = Attribute(device, kFirmware);
    // The pointer difference gives the index back; this holds because the list is const and no
    // longer grows.
    const int deviceIndex = static_cast<int>(&device - elements.data());
    // Matching by name makes the order of groups and ports in the file irrelevant, and extra
    // elements are ignored, but all eight ports must be there.
    const auto ports = [&](const QString& group, std::array<double, 8>& out) {
        const int g = Child(elements, deviceIndex, group, kDevice);
        for (int r = 0; r < 8; ++r)
            out[r] = Number(elements[Child(elements, g, PortName(r + 1), group)]);
    };
    ports(kAiCurrent, v.Current);
    ports(kAiVoltage, v.Voltage);
    v.Ao1Shift = Number(elements[Child(elements, Child(elements, deviceIndex, kAo1, kDevice), kShift, kAo1)]);
    v.Ao2Shift = Number(elements[Child(elements, Child(elements, deviceIndex, kAo2, kDevice), kShift, kAo2)]);
    return result;
}

QString ImportQuestion(const CalibrationFileValues& file, const QString& panelFactoryNumber)
{
    // The file's texts are shown cut to a sensible length: a huge attribute
    // must not make a box larger than the screen.
    const auto shown = [](QString text) {
        // The limit includes the ellipsis: 64 characters stay whole, while 65 become the first 63
        // plus the ellipsis. Line breaks become spaces so that a value cannot add lines of its own
        // to the question.
        constexpr int kMaxShown = 64;
        text.replace(u'\n', u' ').replace(u'\r', u' ');
        return text.size() <= kMaxShown ? text : text.left(kMaxShown - 1) + QChar(0x2026);
    };
    QStringList lines;
    lines << QStringLiteral("Импортировать регулировки для ПЛК:")
          << QStringLiteral("Заводской номер: ") + shown(file.FactoryNumber)
          << QStringLiteral("Версия прошивки: ") + shown(file.Firmware);
    // Compares the full texts, not the shortened ones, so numbers that differ only past the cut
    // still bring up the warning. A mismatch only warns; the decision stays with the user.
    if (file.FactoryNumber != panelFactoryNumber)
        lines << QString() << QStringLiteral("[!] ВНИМАНИЕ: несоответствие заводских номеров!") << QString();
    lines << QStringLiteral("Текущие регулировки будут заменены, продолжить!?");
    return lines.join(u'\n');
}

CalibrationTexts ImportedTexts(const CalibrationFileValues& values, const QLocale& locale)
{
    CalibrationTexts t;
    for (int r = 0; r < 8; ++r) {
        t.Current[r] = platform::FormatFloat(values.Current[r], locale);
        t.Voltage[r] = platform::FormatFloat(values.Voltage[r], locale);
    }
    t.Ao1Shift = panel_texts::GeneralNumberText(values.Ao1Shift, locale);
    t.Ao2Shift = panel_texts::GeneralNumberText(values.Ao2Shift, locale);
    return t;
}

} // namespace calibration_file
