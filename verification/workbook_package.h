#pragma once
// An Office Open XML workbook (.xlsx) edited in place: cells of its first
// worksheet are set, and the whole package is written back with every other
// part copied as it came. The parsed worksheet stays in memory, so writing the
// package again after a few cells costs one serialisation of that sheet.
//
// The written package makes any spreadsheet application compute its formulas
// afresh: it asks for a full calculation on load and carries no cached formula
// results: LibreOffice shows cached results as they are, fullCalcOnLoad or not,
// whatever application docProps/app.xml names, so a stale cache would show the
// template's verdicts instead of the ones the readings give.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

class WorkbookPackage {
public:
    // Throws std::runtime_error when the bytes are not a workbook with a first worksheet.
    explicit WorkbookPackage(const QByteArray& xlsx);
    ~WorkbookPackage();
    WorkbookPackage(const WorkbookPackage&) = delete;
    WorkbookPackage& operator=(const WorkbookPackage&) = delete;

    // Rows and columns count from 1 (column 1 is A). A cell keeps its style;
    // whatever it held before (value, formula) is replaced.
    void SetText(int row, int column, const QString& text);
    // A value that is not finite goes in as the error value #NUM!, since the
    // file format has no number for it.
    void SetNumber(int row, int column, double value);

    // The page footer of the first worksheet, in the application's header and
    // footer codes ("&L", "&P", ...); it replaces the template's and applies to every page.
    void SetFooter(const QString& codes);
    // docProps/core.xml: title, creator (also the last one to modify it) and the
    // creation time, which is also the modification time until SetModified.
    // Nothing happens when the package has no core properties part.
    void SetDocumentProperties(const QString& title, const QString& creator, const QDateTime& created);
    void SetModified(const QDateTime& modified);

    // The whole package. Throws std::runtime_error.
    QByteArray Serialize();
    // Writes the package to path atomically and synced (platform::WriteFileAtomically). Throws std::runtime_error with
    // the reason; path is then left as it was.
    void SaveAs(const QString& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
