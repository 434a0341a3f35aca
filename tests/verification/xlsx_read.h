#pragma once
// Reads a saved workbook back the way a test wants to look at it: the raw
// parts of the zip package, and the cells of a worksheet by reference.

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Every entry of the zip package by name; empty when the file is not a zip.
std::map<std::string, std::string> ReadZipEntries(const QByteArray& zipBytes);
std::map<std::string, std::string> ReadZipEntries(const QString& path);

// A zip package from entries in the given order (names and contents).
QByteArray MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

struct SheetCells {
    pugi::xml_document doc;
    std::map<std::string, pugi::xml_node> byRef; // "F42" -> <c>

    // An empty node when the sheet has no such cell.
    pugi::xml_node Cell(const std::string& ref) const;
    // The cached or literal value text of a cell (<v>), "" when it has none.
    std::string Value(const std::string& ref) const;
    // The text of an inline string cell.
    std::string InlineText(const std::string& ref) const;
    std::string Style(const std::string& ref) const;
};

// Parses a worksheet part; fails the calling test when it is not XML.
std::unique_ptr<SheetCells> ParseSheet(const std::string& xml);

std::string Ref(char column, int row);
