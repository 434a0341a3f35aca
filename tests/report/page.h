#pragma once
// The report page read back as XML: every element with an id, its attributes
// and its text, so tests compare what the page says with the record.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>

namespace report_test {

struct Element {
    QString name;
    QMap<QString, QString> attrs;
    QString text; // all the text inside it
    QStringList classes() const
    {
        return attrs.value(QStringLiteral("class")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    double number(const QString& attr) const { return attrs.value(attr).toDouble(); }
};

struct Page {
    QString error; // empty when the page is well-formed XML
    QMap<QString, Element> byId;
    QList<Element> all;
    QStringList elementNames;
    QString text; // the text of the whole page
};

inline Page ParsePage(const QString& html)
{
    Page page;
    // The XML parser does not know the HTML5 doctype line; everything after it must be XML.
    QString body = html;
    const QString doctype = QStringLiteral("<!DOCTYPE html>");
    if (!body.startsWith(doctype)) {
        page.error = QStringLiteral("no HTML5 doctype");
        return page;
    }
    QXmlStreamReader xml(body);
    QList<int> open; // indexes into page.all
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            Element e;
            e.name = xml.name().toString();
            for (const auto& a : xml.attributes())
                e.attrs.insert(a.qualifiedName().toString(), a.value().toString());
            page.elementNames << e.name;
            page.all.append(e);
            open.append(int(page.all.size()) - 1);
        } else if (xml.isCharacters()) {
            const QString t = xml.text().toString();
            page.text += t;
            for (int i : open)
                page.all[i].text += t;
        } else if (xml.isEndElement()) {
            open.removeLast();
        }
    }
    if (xml.hasError())
        page.error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    for (const Element& e : page.all)
        if (e.attrs.contains(QStringLiteral("id")))
            page.byId.insert(e.attrs.value(QStringLiteral("id")), e);
    return page;
}

// data-* numbers are written exactly; "NaN" and "inf" read back as such.
inline double DataNumber(const QString& text)
{
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : std::numeric_limits<double>::signaling_NaN();
}

inline bool SameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace report_test
