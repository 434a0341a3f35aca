// A template as a spreadsheet application saves it (shared strings, cached
// formula results, a calculation chain, cells without references) must come
// out as a package that recalculates and still opens.

#include "verification/workbook_package.h"

#include "xlsx_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

// Names the calculation chain, as do the workbook relationships. Both mentions have to go when the
// part itself is dropped.
const std::string kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/data.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)"
    R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
    R"(</Types>)";
// Saving must not alter this part, and the test compares it byte for byte.
const std::string kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
// The first sheet in order is not the first relationship, and has no calcPr.
const std::string kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Протокол ТРОМ-100" sheetId="1" r:id="rId3"/></sheets>)"
    R"(<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">'Протокол ТРОМ-100'!$A$1:$I$712</definedName></definedNames>)"
    R"(<extLst/></workbook>)";
// The sheet's target is an absolute path while the other two are relative to the workbook's
// folder, so the loader has to resolve both forms.
const std::string kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/data.xml"/>)"
    R"(</Relationships>)";
// Covers what a loader has to cope with: a shared string in A1, formulas with cached results, a
// second row whose cells are placed only by their order, no third row, and a fourth row with a
// style of its own and a single cell.
const std::string kSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
    R"(<row r="1"><c r="A1" s="3" t="s"><v>0</v></c><c r="B1" s="4" t="str"><f>IF(A2&lt;=1,"Годен","Негоден")</f><v>Годен</v></c></row>)"
    R"(<row r="2"><c s="5"><v>7</v></c><c s="6"><f>A2*2</f><v>14</v></c><c s="7"><is><t> </t></is></c></row>)"
    R"(<row r="4" s="9" customFormat="1"><c r="A4" s="2"/></row>)"
    R"(</sheetData></worksheet>)";
const std::string kSharedStrings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>Заводской номер:</t></si></sst>)";
// Lists the two formula cells, B1 and B2, of the sheet above.
const std::string kCalcChain =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="B1" i="1"/><c r="B2"/></calcChain>)";

QByteArray SpreadsheetAppTemplate()
{
    return MakeZip({{"[Content_Types].xml", kContentTypes},
                    {"_rels/.rels", kRootRels},
                    {"xl/workbook.xml", kWorkbook},
                    {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                    {"xl/worksheets/data.xml", kSheet},
                    {"xl/sharedStrings.xml", kSharedStrings},
                    {"xl/calcChain.xml", kCalcChain}});
}

// Makes one edit for each way a cell can be absent or incomplete, then reads the saved package
// back and checks both what changed and what had to stay.
TEST(WorkbookPackageTest, SavedPackageRecalculatesAndKeepsTheRest)
{
    WorkbookPackage pkg(SpreadsheetAppTemplate());
    pkg.SetNumber(3, 2, 1.5);                  // a row the sheet does not have
    pkg.SetNumber(4, 3, -0.25);                // a new cell in a styled row
    pkg.SetText(1, 3, QStringLiteral(" №1 ")); // after the last cell of a row
    pkg.SetNumber(2, 1, std::nan(""));         // a cell without a reference
    auto entries = ReadZipEntries(pkg.Serialize());

    // A part, its content type and its relationship belong together. Leaving either mention behind
    // would point at a part that is no longer in the package.
    EXPECT_FALSE(entries.count("xl/calcChain.xml"));
    EXPECT_EQ(entries["[Content_Types].xml"].find("calcChain"), std::string::npos);
    EXPECT_EQ(entries["xl/_rels/workbook.xml.rels"].find("calcChain"), std::string::npos);
    EXPECT_NE(entries["xl/_rels/workbook.xml.rels"].find("sharedStrings.xml"), std::string::npos);
    EXPECT_EQ(entries["xl/sharedStrings.xml"], kSharedStrings) << "untouched parts are copied as they were";
    EXPECT_EQ(entries["_rels/.rels"], kRootRels);

    pugi::xml_document wb;
    ASSERT_TRUE(wb.load_string(entries["xl/workbook.xml"].c_str()));
    pugi::xml_node calc = wb.child("workbook").child("calcPr");
    // With the cached results removed, the formula cells hold no value until the application that
    // opens the file computes them.
    EXPECT_TRUE(calc.attribute("fullCalcOnLoad").as_bool());
    // The schema fixes the order of the workbook's children. The template has extLst after
    // definedNames, so appending calcPr at the end would put it in the wrong place.
    EXPECT_STREQ(calc.previous_sibling().name(), "definedNames") << "calcPr in its schema place";

    auto sheet = ParseSheet(entries["xl/worksheets/data.xml"]);
    // Formulas stay, their cached results and result types go.
    EXPECT_STREQ(sheet->Cell("B1").child_value("f"), "IF(A2<=1,\"Годен\",\"Негоден\")");
    EXPECT_FALSE(sheet->Cell("B1").child("v"));
    // The type described the cached text, so it has to go together with that text.
    EXPECT_FALSE(sheet->Cell("B1").attribute("t"));
    EXPECT_FALSE(sheet->Cell("B2").child("v"));
    // The value is an index into the shared strings and means nothing without its type, so both
    // must survive.
    EXPECT_EQ(sheet->Value("A1"), "0");
    EXPECT_STREQ(sheet->Cell("A1").attribute("t").value(), "s");
    EXPECT_EQ(sheet->InlineText("C2"), " ") << "a text of one space survives";

    // A number cell cannot hold NaN, so it is written as an error, which formulas that refer to it
    // pick up. The cell was found by its position, and its style 5 is kept.
    EXPECT_STREQ(sheet->Cell("A2").attribute("t").value(), "e");
    EXPECT_EQ(sheet->Value("A2"), "#NUM!");
    EXPECT_EQ(sheet->Style("A2"), "5");

    EXPECT_EQ(sheet->InlineText("C1"), " №1 ");
    // Without this attribute a reader may drop the spaces at both ends of the text.
    EXPECT_STREQ(sheet->Cell("C1").child("is").child("t").attribute("xml:space").value(), "preserve");
    EXPECT_EQ(sheet->Value("B3"), "1.5");
    EXPECT_EQ(sheet->Value("C4"), "-0.25");
    // Style 9 comes from the row; the only other cell in it, A4, has style 2.
    EXPECT_EQ(sheet->Style("C4"), "9") << "a new cell takes its row's style";

    // Rows and cells stay in ascending order.
    std::vector<std::string> order;
    for (pugi::xml_node row : sheet->doc.child("worksheet").child("sheetData").children("row"))
        for (pugi::xml_node c : row.children("c"))
            order.push_back(c.attribute("r").value());
    // Row 3 has been inserted between 2 and 4. The cells of row 2 had no reference in the
    // template, so their appearance here also shows that references were filled in.
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "C1", "A2", "B2", "C2", "B3", "A4", "C4"}));
}

// Declares `size` bytes for the entry `name` in both of its zip headers, as a
// crafted package would; the data stays as it was.
QByteArray DeclareSize(QByteArray zip, const std::string& name, uint32_t size)
{
    // Zip fields are little-endian: 0xFFFFFFF0 is stored as F0 FF FF FF.
    const auto put32 = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char(size >> (8 * i));
    };
    int patched = 0;
    // The bound keeps the fixed part of a central header, 46 bytes, inside the data.
    for (qsizetype at = 0; at + 46 < zip.size(); ++at) {
        const bool local = zip.mid(at, 4) == QByteArray("PK\x03\x04", 4);
        const bool central = zip.mid(at, 4) == QByteArray("PK\x01\x02", 4);
        // The entry name follows the fixed part of the header, which is 30 bytes long in a local
        // header and 46 in a central one.
        const qsizetype nameAt = at + (local ? 30 : 46);
        if ((local || central) && zip.mid(nameAt, qsizetype(name.size())) == QByteArray::fromStdString(name)) {
            // The uncompressed size stands at offset 22 in a local header and at 24 in a central
            // one.
            put32(at + (local ? 22 : 24));
            ++patched;
        }
    }
    // One local and one central header must have been changed. Any other count means that the name
    // was not found or matched elsewhere too.
    EXPECT_EQ(patched, 2) << name;
    return zip;
}

// Replaces the first occurrence only and reports a text that is not there, since a case would
// otherwise run on the unchanged template and test nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The same package as SpreadsheetAppTemplate except for the two parts a case may alter.
QByteArray TemplateWith(const std::string& sheet, const std::string& workbookRels = kWorkbookRels)
{
    return MakeZip({{"[Content_Types].xml", kContentTypes},
                    {"_rels/.rels", kRootRels},
                    {"xl/workbook.xml", kWorkbook},
                    {"xl/_rels/workbook.xml.rels", workbookRels},
                    {"xl/worksheets/data.xml", sheet},
                    {"xl/sharedStrings.xml", kSharedStrings},
                    {"xl/calcChain.xml", kCalcChain}});
}

// Templates a deployer might hand over, cut down from what fuzzing the loader
// found: each asked the loader to allocate or count beyond any real sheet, or
// made every saved workbook lack its sheet while the save reported success.
TEST(WorkbookPackageTest, TemplatesBeyondTheFormatsLimitsAreRefused)
{
    // Each entry departs from the working template in one place, so a refusal can be put down to
    // that place. Rows end at 1048576 and columns at XFD, which makes 1048577 and XFE the first
    // values beyond.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"row 10^9 (8 GB of row index)", TemplateWith(Replaced(kSheet, R"(<row r="4")", R"(<row r="1000000000")"))},
        {"row INT_MAX (the next row number overflows)",
         TemplateWith(Replaced(kSheet, R"(<row r="4")", R"(<row r="2147483647")"))},
        {"row past 2^63", TemplateWith(Replaced(kSheet, R"(<row r="4")", R"(<row r="99999999999999999999")"))},
        {"row 1048577", TemplateWith(Replaced(kSheet, R"(<row r="4")", R"(<row r="1048577")"))},
        {"column letters past int",
         TemplateWith(Replaced(kSheet, R"(<c r="A4" s="2"/>)", R"(<c r="ZZZZZZZZZZZZZ4" s="2"/>)"))},
        {"column XFE", TemplateWith(Replaced(kSheet, R"(<c r="A4" s="2"/>)", R"(<c r="XFE4" s="2"/>)"))},
        {"sheet part declaring 4 GB", DeclareSize(SpreadsheetAppTemplate(), "xl/worksheets/data.xml", 0xFFFFFFF0u)},
        {"first sheet's relationship typed as the calculation chain",
         TemplateWith(
             kSheet,
             Replaced(
                 kWorkbookRels,
                 R"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet")",
                 R"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain")"))},
        {"first sheet's relationship typed as the calculation chain, beside the real chain",
         TemplateWith(
             kSheet, Replaced(kWorkbookRels, R"(Target="/xl/worksheets/data.xml")",
                              R"(Target="/xl/worksheets/data.xml"/><Relationship Id="rId9" )"
                              R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" )"
                              R"(Target="/xl/worksheets/data.xml")"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written out instead of using EXPECT_THROW, so that a template wrongly accepted is also
        // edited and saved, and the failure message can tell whether its sheet survived.
        try {
            WorkbookPackage pkg(c.bytes);
            // Had it been taken, the cells of the verification and the saved package would show the fault.
            pkg.SetText(4, 1, QStringLiteral("x"));
            pkg.SetText(10, 3, QStringLiteral("12345"));
            const auto entries = ReadZipEntries(pkg.Serialize());
            ADD_FAILURE() << "taken; the saved package " << (entries.count("xl/worksheets/data.xml") ? "has" : "lacks")
                          << " its sheet";
        } catch (const std::runtime_error& e) {
            // The refusal has to carry a message, not just the exception type.
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
    // The limits themselves are still a sheet's.
    WorkbookPackage edge(TemplateWith(Replaced(Replaced(kSheet, R"(<row r="4")", R"(<row r="1048576")"),
                                               R"(<c r="A4" s="2"/>)", R"(<c r="XFD1048576" s="2"/>)")));
    // 1048576 is 2^20, and XFD is 24 * 676 + 6 * 26 + 4 = 16384, so this writes to the very cell
    // the template was given in the last row and column.
    edge.SetNumber(1048576, 16384, 2.5);
    EXPECT_FALSE(ReadZipEntries(edge.Serialize()).at("xl/worksheets/data.xml").empty());
}

TEST(WorkbookPackageTest, WhatIsNotAWorkbookIsRefused)
{
    EXPECT_THROW(WorkbookPackage{QByteArray()}, std::runtime_error);
    // Starts with the signature of a zip entry but has no directory behind it, so checking the
    // first bytes alone would not be enough.
    EXPECT_THROW(WorkbookPackage{QByteArray("PK\x03\x04 broken")}, std::runtime_error);
    std::string noSheet = kWorkbook;
    // Both tags are renamed, so the XML stays well formed and the refusal is due to the absent
    // sheet list, not to a parse error.
    noSheet.replace(noSheet.find("<sheets>"), std::string("<sheets>").size(), "<other>");
    noSheet.replace(noSheet.find("</sheets>"), std::string("</sheets>").size(), "</other>");
    EXPECT_THROW(WorkbookPackage(MakeZip({{"[Content_Types].xml", kContentTypes},
                                          {"_rels/.rels", kRootRels},
                                          {"xl/workbook.xml", noSheet},
                                          {"xl/_rels/workbook.xml.rels", kWorkbookRels}})),
                 std::runtime_error);
}

} // namespace
