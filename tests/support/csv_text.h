#pragma once
// Reading the CSV that LibreOffice writes when it converts a workbook:
// one record per line, fields may be quoted, "" for a quote.

#include <QString>
#include <QStringList>
#include <vector>

namespace csvtext {

using Rows = std::vector<std::vector<QString>>;

inline Rows Parse(const QString& text)
{
    Rows rows;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        std::vector<QString> fields(1);
        bool quoted = false;
        for (int k = 0; k < line.size(); ++k) {
            const QChar ch = line[k];
            if (quoted) {
                if (ch == QLatin1Char('"') && k + 1 < line.size() && line[k + 1] == QLatin1Char('"')) {
                    fields.back() += ch;
                    ++k;
                } else if (ch == QLatin1Char('"')) {
                    quoted = false;
                } else {
                    fields.back() += ch;
                }
            } else if (ch == QLatin1Char('"')) {
                quoted = true;
            } else if (ch == QLatin1Char(',')) {
                fields.emplace_back();
            } else if (ch != QLatin1Char('\r')) {
                fields.back() += ch;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

// The field at a spreadsheet row and column (both from 1); empty outside the data.
inline QString Cell(const Rows& rows, int row, int column)
{
    if (row < 1 || static_cast<size_t>(row) > rows.size())
        return {};
    const auto& r = rows[row - 1];
    return column >= 1 && static_cast<size_t>(column) <= r.size() ? r[column - 1] : QString();
}

} // namespace csvtext
