/*
 * Edits an .xlsx package in memory so that values can be put into a template without a spreadsheet
 * application. Loading follows the package's relationships to the workbook, its first worksheet
 * and the document properties, and strips what would go stale: the calculation chain and the
 * cached formula results. The setters then change XML trees and mark them as changed. Serialize
 * turns the changed trees into text and builds a new archive, in which the other parts are copied
 * from the template still compressed. The template's bytes and archive stay open for the object's
 * whole life, so it can be changed and serialized repeatedly. Failures leave as exceptions.
 */
#include "verification/workbook_package.h"

#include "platform/atomic_file.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kContentTypesPart = "[Content_Types].xml";
// The workbook, the properties and the calculation chain are found by these relationship types,
// compared as whole strings, so a template may store those parts under any names.
constexpr const char* kCalcChainType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
constexpr const char* kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kCorePropertiesType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr const char* kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr const char* kDcTermsNs = "http://purl.org/dc/terms/";
constexpr const char* kCpNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// The worksheet elements that come before headerFooter, in schema order.
constexpr const char* kBeforeHeaderFooter[] = {"sheetPr",
                                               "dimension",
                                               "sheetViews",
                                               "sheetFormatPr",
                                               "cols",
                                               "sheetData",
                                               "sheetCalcPr",
                                               "sheetProtection",
                                               "protectedRanges",
                                               "scenarios",
                                               "autoFilter",
                                               "sortState",
                                               "dataConsolidate",
                                               "customSheetViews",
                                               "mergeCells",
                                               "phoneticPr",
                                               "conditionalFormatting",
                                               "dataValidations",
                                               "hyperlinks",
                                               "printOptions",
                                               "pageMargins",
                                               "pageSetup"};

// Trouble with the package is thrown as std::runtime_error, whose text VerificationWorkbook keeps
// for its log. Cell throws std::out_of_range instead, because a wrong row or column is the
// caller's mistake.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// The text belongs to the error object, so it is copied into a string before the caller finishes
// that object.
std::string ZipMessage(zip_error_t* error)
{
    return zip_error_strerror(error);
}

// pugixml delivers a document in several chunks, so each one is appended. The string is borrowed
// and must outlive the save.
struct StringWriter : pugi::xml_writer {
    std::string* out;
    explicit StringWriter(std::string* o) : out(o) {}
    void write(const void* data, size_t size) override { out->append(static_cast<const char*>(data), size); }
};

// The reserve is only a hint that spares regrowing the string; a wrong one costs time, not
// correctness.
std::string ToXml(const pugi::xml_document& doc, size_t reserve = 0)
{
    std::string s;
    s.reserve(reserve);
    StringWriter w(&s);
    // The parts carry their own declaration node; nothing is indented.
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return s;
}

// Part names inside the package have no leading slash; relationship targets are
// relative to the folder of the part that holds the relationship, or absolute.
std::string ResolvePart(const std::string& sourcePart, const std::string& target)
{
    // The path is resolved segment by segment, with ".." taking back the last one. From
    // "xl/workbook.xml", the target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and
    // "../docProps/core.xml" gives "docProps/core.xml". A ".." at the root is ignored.
    std::vector<std::string> parts;
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    size_t start = 0;
    // With <= a path ending in '/' gets one more pass with an empty segment, which is skipped.
    // After the last segment start is size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels"; a part at the root
// has them in "_rels/" directly.
std::string RelsPartOf(const std::string& part)
{
    size_t slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + name + ".rels";
}

// The format's own limits: rows 1..1048576, columns A..XFD.
constexpr long long kMaxRow = 1048576;
// XFD is 24 * 676 + 6 * 26 + 4 = 16384.
constexpr int kMaxColumn = 16384;
// A template is some tens of kilobytes; a part declaring more than this is not one,
// and is refused before anything is allocated for it.
constexpr zip_uint64_t kMaxPartSize = 64u << 20;

// "G42" -> column 7; 0 when the reference has no letters; kMaxColumn + 1 for
// anything beyond XFD, however many letters follow.
int ColumnOf(const char* ref)
{
    // Letters count in base 26 without a zero digit: A is 1, Z is 26, AA is 1 * 26 + 1 = 27.
    // Leaving the loop at the limit also keeps a long run of letters from overflowing the int.
    int col = 0;
    for (; *ref >= 'A' && *ref <= 'Z'; ++ref) {
        col = col * 26 + (*ref - 'A' + 1);
        if (col > kMaxColumn)
            return kMaxColumn + 1;
    }
    return col;
}

std::string CellRef(int row, int column)
{
    // The reverse of ColumnOf. The 1 is subtracted because there is no zero digit: for column 28,
    // 27 % 26 = 1 gives 'B', then 27 / 26 = 1 gives 'A', so "AB".
    std::string letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// Attributes stay, so a cell emptied this way keeps its reference and its style.
void RemoveChildren(pugi::xml_node node)
{
    while (pugi::xml_node child = node.first_child())
        node.remove_child(child);
}

// Content type overrides write part names with a leading slash, the names kept here have none. The
// first test also keeps an empty attribute from being read past its end.
bool SamePartName(const char* partName, const std::string& part)
{
    return partName[0] == '/' && part == partName + 1;
}

// The prefix the element declares for a namespace, declared as preferred when missing.
std::string PrefixFor(pugi::xml_node root, const char* uri, const char* preferred)
{
    // Namespaces are matched by URI because a template may bind them to prefixes of its own. An
    // empty result means the default namespace.
    for (pugi::xml_attribute a : root.attributes()) {
        const std::string name = a.name();
        if (std::strcmp(a.value(), uri) != 0)
            continue;
        if (name == "xmlns")
            return {};
        if (name.compare(0, 6, "xmlns:") == 0)
            return name.substr(6);
    }
    // The declaration goes on the root element, so the next call for the same URI finds it and
    // adds no second one.
    root.append_attribute(("xmlns:" + std::string(preferred)).c_str()).set_value(uri);
    return preferred;
}

std::string Qualified(const std::string& prefix, const char* local)
{
    return prefix.empty() ? std::string(local) : prefix + ":" + local;
}

// Converting to UTC first makes Qt end the text in 'Z', with whole seconds.
std::string W3cdtf(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODate).toStdString();
}

// A source on bytes in memory (none: an empty one to write into).
zip_source_t* BufferSource(const void* data, zip_uint64_t size, const std::string& failure)
{
    // The 0 passed to libzip means that it neither copies nor frees the bytes: the caller keeps
    // them alive and unmoved for as long as the source is read.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &error);
    if (!src) {
        std::string m = ZipMessage(&error);
        zip_error_fini(&error);
        Fail(failure + m);
    }
    zip_error_fini(&error);
    return src;
}

// The archive on a source; a source that holds no archive is freed.
zip_t* ArchiveOn(zip_source_t* src, int flags, const std::string& failure)
{
    // An opened archive takes over the source. After a failed open it still belongs to us, so it
    // is freed here and the caller has nothing to release.
    zip_error_t error;
    zip_error_init(&error);
    zip_t* za = zip_open_from_source(src, flags, &error);
    if (!za) {
        zip_source_free(src);
        std::string m = ZipMessage(&error);
        zip_error_fini(&error);
        Fail(failure + m);
    }
    zip_error_fini(&error);
    return za;
}

// The package being written, in memory. The archive frees its source when it
// closes; the bytes are read from the source after that.
struct OutputArchive {
    zip_source_t* out = nullptr;
    zip_t* za = nullptr;

    OutputArchive()
    {
        out = BufferSource(nullptr, 0, "cannot build the workbook: ");
        za = ArchiveOn(out, ZIP_TRUNCATE, "cannot build the workbook: ");
        // Closing or discarding the archive drops one reference to the source. This second one
        // keeps the finished bytes readable afterwards; CloseAndTake and Abandon release it.
        zip_source_keep(out);
    }

    // Gives up the package under construction and throws. The message is taken first, since its
    // text belongs to the archive that is discarded next.
    [[noreturn]] void Abandon(const std::string& what)
    {
        std::string m = what + ": " + zip_strerror(za);
        zip_discard(za);
        zip_source_free(out);
        Fail("cannot build the workbook: " + m);
    }

    QByteArray CloseAndTake()
    {
        // libzip reads the added sources only now, so the rewritten texts and the template's
        // archive must be alive and unchanged until this call returns. When it fails the archive
        // is still open, and Abandon can discard it.
        if (zip_close(za) != 0)
            Abandon("closing");
        QByteArray result;
        zip_stat_t st;
        // The archive is gone from here on, so an error has only our own reference to the source
        // to release.
        if (zip_source_open(out) != 0 || zip_source_stat(out, &st) != 0) {
            zip_source_free(out);
            Fail("cannot build the workbook");
        }
        result.resize(static_cast<qsizetype>(st.size));
        zip_int64_t n = zip_source_read(out, result.data(), st.size);
        zip_source_close(out);
        zip_source_free(out);
        // Checked only after the source is closed and freed, so that success and failure release
        // it alike. A short read counts as a failure, never as a smaller workbook.
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
            Fail("cannot build the workbook");
        return result;
    }
};

} // namespace

// The template, its open archive, and the parts that are edited. Parts that change after loading
// (sheet, core) are held as trees beside their text; those settled by Load are held as text alone.
struct WorkbookPackage::Impl {
    QByteArray bytes; // the template; the source archive reads from it
    zip_t* archive = nullptr;

    std::string workbookPart;
    std::string sheetPart;
    std::string calcChainPart; // empty when there is none
    std::string corePart;      // empty when there is none

    // Filled only when corePart is not empty. coreXml is its text as of the last Serialize or
    // Load, and coreChanged tells that the tree has moved on since.
    pugi::xml_document core;
    std::string coreXml;
    bool coreChanged = false;

    pugi::xml_document sheet;
    pugi::xml_node sheetData;
    // Handles into the sheet's tree, empty where the sheet has no such row. They stay valid
    // because rows are added to the tree but not removed from it.
    std::vector<pugi::xml_node> rows; // index = row number

    // Parts rewritten once when the package is loaded.
    std::string contentTypesXml;
    std::string workbookXml;
    std::string workbookRelsXml;
    // A member and not a local, because libzip reads it as late as the closing of the output.
    std::string sheetXml;
    // Starts as true because Load leaves sheetXml empty: the first Serialize has to produce it
    // even if no cell was set.
    bool sheetChanged = true;

    // Discarding writes nothing back. This runs before the members are destroyed, so the bytes the
    // archive reads from are still there; the archive is null when the template could not be
    // opened.
    ~Impl()
    {
        if (archive)
            zip_discard(archive);
    }

    // Reads a whole part into memory. The declared size is checked before the allocation, and a
    // part that yields fewer bytes than declared is an error.
    std::string ReadPart(const std::string& name)
    {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(archive, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            Fail("the workbook has no part " + name);
        if (st.size > kMaxPartSize)
            Fail("the part " + name + " declares " + std::to_string(st.size) + " bytes, more than a template holds");
        zip_file_t* f = zip_fopen_index(archive, st.index, 0);
        if (!f)
            Fail("cannot read " + name + ": " + zip_strerror(archive));
        std::string data(st.size, '\0');
        zip_int64_t n = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
            Fail("cannot read " + name);
        return data;
    }

    // pugixml copies the buffer, so the temporary string from ReadPart may go right after the
    // call. Keeping the declaration as a node lets ToXml write it back.
    static void Parse(pugi::xml_document& doc, const std::string& data, const std::string& name)
    {
        // Whitespace-only texts (a cell holding " ") must survive the round trip.
        pugi::xml_parse_result r = doc.load_buffer(
            data.data(), data.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single,
            pugi::encoding_utf8);
        if (!r)
            Fail(name + " is not well-formed XML: " + r.description());
    }

    // The order matters: each step supplies the name of a part that a later one reads or drops. A
    // failure throws out of the WorkbookPackage constructor, so no half-loaded package can be
    // used.
    void Load()
    {
        OpenArchive();
        FindPackageParts();
        pugi::xml_document workbook;
        Parse(workbook, ReadPart(workbookPart), workbookPart);
        pugi::xml_node wbRoot = workbook.child("workbook");
        const std::string sheetRelId = FirstSheetRelationship(wbRoot);

        const std::string wbRelsPart = RelsPartOf(workbookPart);
        pugi::xml_document wbRels;
        Parse(wbRels, ReadPart(wbRelsPart), wbRelsPart);
        FindSheetAndDropCalcChain(wbRels.child("Relationships"), sheetRelId);

        pugi::xml_document types;
        Parse(types, ReadPart(kContentTypesPart), kContentTypesPart);
        if (!calcChainPart.empty())
            DropOverridesOf(types.child("Types"), calcChainPart);

        // Must come before the workbook's tree is turned into text below, since the tree is local
        // and is not kept.
        AskFullCalculation(wbRoot);

        Parse(sheet, ReadPart(sheetPart), sheetPart);
        sheetData = sheet.child("worksheet").child("sheetData");
        if (!sheetData)
            Fail("the first worksheet has no cell data");
        IndexRowsAndDropCaches();

        if (!corePart.empty()) {
            Parse(core, ReadPart(corePart), corePart);
            if (!core.document_element())
                Fail(corePart + " has no root element");
            // Made at once, so that a Serialize without any property change still has a text for
            // this part.
            coreXml = ToXml(core);
        }

        contentTypesXml = ToXml(types);
        workbookXml = ToXml(workbook);
        workbookRelsXml = ToXml(wbRels);
    }

    // The template's archive, read in place from its bytes.
    void OpenArchive()
    {
        // The consistency check makes a damaged archive fail here, at the start, and not in the
        // middle of a run.
        zip_source_t* src = BufferSource(bytes.constData(), bytes.size(), "cannot read the workbook: ");
        archive = ArchiveOn(src, ZIP_RDONLY | ZIP_CHECKCONS, "the workbook is not a zip package: ");
    }

    // The workbook and the document properties, as the package's own relationships name them.
    void FindPackageParts()
    {
        // Targets in the root relationships count from the package root, hence the empty source
        // part.
        pugi::xml_document rootRels;
        Parse(rootRels, ReadPart("_rels/.rels"), "_rels/.rels");
        for (pugi::xml_node rel : rootRels.child("Relationships").children("Relationship")) {
            if (std::strcmp(rel.attribute("Type").value(), kOfficeDocumentType) == 0)
                workbookPart = ResolvePart("", rel.attribute("Target").value());
            if (std::strcmp(rel.attribute("Type").value(), kCorePropertiesType) == 0)
                corePart = ResolvePart("", rel.attribute("Target").value());
        }
        if (workbookPart.empty())
            Fail("the package holds no workbook");
    }

    // The relationship id of the first sheet in the workbook's order.
    static std::string FirstSheetRelationship(pugi::xml_node wbRoot)
    {
        pugi::xml_node firstSheet = wbRoot.child("sheets").child("sheet");
        if (!firstSheet)
            Fail("the workbook has no worksheet");
        std::string sheetRelId;
        // The attribute is matched by its ending because the prefix of the relationships namespace
        // is the template's choice, as in "r:id". The colon keeps "sheetId" from matching.
        for (pugi::xml_attribute a : firstSheet.attributes()) {
            std::string n = a.name();
            if (n.size() >= 3 && n.compare(n.size() - 3, 3, ":id") == 0)
                sheetRelId = a.value();
        }
        return sheetRelId;
    }

    // The first sheet's part; the calculation chain lists formula cells in the
    // order a reader may trust, so it goes, together with every reference to it.
    void FindSheetAndDropCalcChain(pugi::xml_node relsRoot, const std::string& sheetRelId)
    {
        bool sheetIsCalcChain = false;
        std::vector<std::string> calcChainTargets;
        for (pugi::xml_node rel = relsRoot.child("Relationship"); rel;) {
            // Taken before the node may be removed, since a removed node has no next sibling to
            // ask for.
            pugi::xml_node next = rel.next_sibling("Relationship");
            if (sheetRelId == rel.attribute("Id").value())
                sheetPart = ResolvePart(workbookPart, rel.attribute("Target").value());
            if (std::strcmp(rel.attribute("Type").value(), kCalcChainType) == 0) {
                calcChainPart = ResolvePart(workbookPart, rel.attribute("Target").value());
                sheetIsCalcChain = sheetIsCalcChain || sheetRelId == rel.attribute("Id").value();
                // All targets are collected, so the check below also catches a chain entry that
                // names the sheet's part under a different id.
                calcChainTargets.push_back(calcChainPart);
                relsRoot.remove_child(rel);
            }
            rel = next;
        }
        if (sheetPart.empty())
            Fail("the first worksheet of the workbook has no part");
        // Taking it would drop the sheet together with the calculation chain.
        if (sheetIsCalcChain ||
            std::find(calcChainTargets.begin(), calcChainTargets.end(), sheetPart) != calcChainTargets.end())
            Fail("the first worksheet's relationship is typed as the calculation chain");
    }

    static void DropOverridesOf(pugi::xml_node typesRoot, const std::string& part)
    {
        for (pugi::xml_node o = typesRoot.child("Override"); o;) {
            pugi::xml_node next = o.next_sibling("Override");
            if (SamePartName(o.attribute("PartName").value(), part))
                typesRoot.remove_child(o);
            o = next;
        }
    }

    // Makes a reader compute every formula on opening. Nothing here evaluates formulas and their
    // cached results are dropped, so the verdicts depend on it.
    static void AskFullCalculation(pugi::xml_node wbRoot)
    {
        pugi::xml_node calc = wbRoot.child("calcPr");
        if (!calc) {
            // calcPr follows these elements in the workbook's schema order.
            pugi::xml_node after;
            // The names are in schema order, so the last one found is the place to insert after.
            for (const char* name : {"sheets", "functionGroups", "externalReferences", "definedNames"})
                if (pugi::xml_node n = wbRoot.child(name))
                    after = n;
            calc = after ? wbRoot.insert_child_after("calcPr", after) : wbRoot.append_child("calcPr");
        }
        pugi::xml_attribute full = calc.attribute("fullCalcOnLoad");
        if (!full)
            full = calc.append_attribute("fullCalcOnLoad");
        full.set_value("1");
    }

    void IndexRowsAndDropCaches()
    {
        // A row without a number is one after the row before it: following row 41 it is row 42.
        // Cells below are counted in the same way.
        int implicitRow = 0;
        for (pugi::xml_node row : sheetData.children("row")) {
            // Read as a 64-bit number so that an oversized one is refused by the check below and
            // not cut to an int. The check also bounds the size of the rows index.
            const long long number = row.attribute("r").as_llong(implicitRow + 1);
            if (number < 1 || number > kMaxRow)
                Fail("the first worksheet has a row numbered outside 1.." + std::to_string(kMaxRow));
            const int r = static_cast<int>(number);
            implicitRow = r;
            if (static_cast<size_t>(r) >= rows.size())
                rows.resize(r + 1);
            rows[r] = row;
            int column = 0;
            for (pugi::xml_node c : row.children("c")) {
                column = c.attribute("r") ? ColumnOf(c.attribute("r").value()) : column + 1;
                if (column > kMaxColumn)
                    Fail("the first worksheet has a cell beyond column XFD in row " + std::to_string(r));
                // Only formula cells lose their value; constants of the template stay.
                if (!c.child("f"))
                    continue;
                // A cached result would be shown as it is by a reader that trusts it.
                c.remove_child("v");
                // The type describes the cached value just removed, so it goes with it.
                c.remove_attribute("t");
            }
        }
    }

    // Finds a row or makes it in its place, as rows must stand in ascending order. The next
    // existing row marks that place; without one the new row goes to the end. An unnumbered row
    // directly follows its predecessor, so no row is ever inserted in front of one and its number
    // cannot shift.
    pugi::xml_node Row(int r)
    {
        if (static_cast<size_t>(r) < rows.size() && rows[r])
            return rows[r];
        pugi::xml_node next;
        for (size_t k = r + 1; k < rows.size() && !next; ++k)
            next = rows[k];
        pugi::xml_node row = next ? sheetData.insert_child_before("row", next) : sheetData.append_child("row");
        row.append_attribute("r").set_value(r);
        if (static_cast<size_t>(r) >= rows.size())
            rows.resize(r + 1);
        rows[r] = row;
        return row;
    }

    pugi::xml_node Cell(int r, int column)
    {
        // Checked before Row is called, which would otherwise add a row to the sheet or grow the
        // index for a bad number.
        if (r < 1 || r > 1048576 || column < 1 || column > 16384)
            throw std::out_of_range("cell outside the worksheet: row " + std::to_string(r) + ", column " +
                                    std::to_string(column));
        pugi::xml_node row = Row(r);
        // Cells may omit their reference and count on their position; once a
        // cell is added among them, each needs its own.
        int implicitCol = 0;
        // After an explicit C, a cell without a reference becomes D; the first in a row becomes A.
        for (pugi::xml_node c : row.children("c")) {
            if (!c.attribute("r"))
                c.prepend_attribute("r").set_value(CellRef(r, implicitCol + 1).c_str());
            implicitCol = ColumnOf(c.attribute("r").value());
        }
        // The first cell further right is where the new one belongs, which keeps the columns
        // ascending. With C and F present, a request for E stops at F (6 > 5) and inserts before
        // it.
        pugi::xml_node before;
        for (pugi::xml_node c : row.children("c")) {
            int col = ColumnOf(c.attribute("r").value());
            if (col == column)
                return c;
            if (col > column) {
                before = c;
                break;
            }
        }
        pugi::xml_node c = before ? row.insert_child_before("c", before) : row.append_child("c");
        c.append_attribute("r").set_value(CellRef(r, column).c_str());
        // A new cell takes the row's style, as a spreadsheet application would.
        if (row.attribute("customFormat").as_bool() && row.attribute("s"))
            c.append_attribute("s").set_value(row.attribute("s").value());
        return c;
    }

    // Sets one document property, reusing the element when it exists so that repeated calls do not
    // pile up duplicates.
    void SetCoreText(const char* uri, const char* preferredPrefix, const char* local, const std::string& text,
                     bool isTime)
    {
        pugi::xml_node root = core.document_element();
        const std::string prefix = PrefixFor(root, uri, preferredPrefix);
        const std::string name = Qualified(prefix, local);
        pugi::xml_node e = root.child(name.c_str());
        if (!e)
            e = root.append_child(name.c_str());
        // The type's value is itself a qualified name, such as "dcterms:W3CDTF", so it must use
        // the prefix this document really declares.
        if (isTime) {
            const std::string type = Qualified(PrefixFor(root, kXsiNs, "xsi"), "type");
            pugi::xml_attribute a = e.attribute(type.c_str());
            if (!a)
                a = e.append_attribute(type.c_str());
            a.set_value(Qualified(prefix, "W3CDTF").c_str());
        }
        RemoveChildren(e);
        e.text().set(text.c_str());
        coreChanged = true;
    }

    // The text of a part rewritten when the package was loaded or changed; null for one copied as it is.
    const std::string* Rewritten(const std::string& part) const
    {
        // Pointers to the members are returned, not copies, because the texts are read only when
        // the output is closed.
        if (part == sheetPart)
            return &sheetXml;
        if (part == workbookPart)
            return &workbookXml;
        if (part == RelsPartOf(workbookPart))
            return &workbookRelsXml;
        if (part == kContentTypesPart)
            return &contentTypesXml;
        if (part == corePart)
            return &coreXml;
        return nullptr;
    }

    // The template's entry i into the package, rewritten or copied; the calculation chain stays out.
    void CopyEntry(OutputArchive& package, zip_int64_t i)
    {
        zip_t* za = package.za;
        // The raw name is carried over byte for byte, without any conversion of its encoding.
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (!name)
            package.Abandon("entry without a name");
        const std::string part = name;
        if (part == calcChainPart)
            return;
        const std::string* replaced = Rewritten(part);
        // Unchanged parts are copied still compressed.
        zip_source_t* s = replaced ? zip_source_buffer(za, replaced->data(), replaced->size(), 0)
                                   : zip_source_zip(za, archive, i, 0, 0, -1);
        if (!s)
            package.Abandon(part);
        zip_int64_t idx = zip_file_add(za, name, s, 0);
        // A successful add hands the source to the archive; after a failed one it is still ours to
        // free.
        if (idx < 0) {
            zip_source_free(s);
            package.Abandon(part);
        }
        // Each entry keeps the template's modification time, rewritten ones too.
        zip_stat_t st;
        if (zip_stat_index(archive, i, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME))
            zip_file_set_mtime(za, idx, st.mtime, 0);
        // The fastest deflate level: the sheet is rewritten at every saved point.
        if (replaced && zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 1) != 0)
            package.Abandon(part);
    }

    // Null removes the attribute: a cell without a type is a number by the format's default.
    static void SetType(pugi::xml_node c, const char* type)
    {
        if (!type) {
            c.remove_attribute("t");
            return;
        }
        pugi::xml_attribute t = c.attribute("t");
        if (!t)
            t = c.append_attribute("t");
        t.set_value(type);
    }
};

WorkbookPackage::WorkbookPackage(const QByteArray& xlsx) : d(std::make_unique<Impl>())
{
    // The assignment may only share the caller's buffer. It is detached before Load opens the
    // archive, because a later detach would move the bytes the archive points to.
    d->bytes = xlsx;
    d->bytes.detach(); // the archive reads from this buffer for as long as we live
    d->Load();
}

// Defined here because Impl is a complete type only in this file, which its unique_ptr needs for
// deletion.
WorkbookPackage::~WorkbookPackage() = default;

// The text is stored inside the cell itself, so the package's shared string table needs no change.
// Whatever the cell held before, a formula included, is replaced.
void WorkbookPackage::SetText(int row, int column, const QString& text)
{
    pugi::xml_node c = d->Cell(row, column);
    RemoveChildren(c);
    Impl::SetType(c, "inlineStr");
    pugi::xml_node t = c.append_child("is").append_child("t");
    const std::string utf8 = text.toStdString();
    // Without this attribute a reader may drop the spaces at either end.
    if (!utf8.empty() && (std::isspace(static_cast<unsigned char>(utf8.front())) ||
                          std::isspace(static_cast<unsigned char>(utf8.back()))))
        t.append_attribute("xml:space").set_value("preserve");
    t.text().set(utf8.c_str());
    d->sheetChanged = true;
}

void WorkbookPackage::SetNumber(int row, int column, double value)
{
    pugi::xml_node c = d->Cell(row, column);
    RemoveChildren(c);
    // The format has no number for NaN or infinity. An error value makes the failed reading
    // visible in the cell and to the formulas that use it.
    if (!std::isfinite(value)) {
        Impl::SetType(c, "e");
        c.append_child("v").text().set("#NUM!");
    } else {
        // Shortest text that reads back as the same double, always with '.'.
        char buf[32];
        // The longest shortest form of a double has 24 characters, so it fits with room for the
        // terminator, which to_chars does not write.
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        *res.ptr = '\0';
        Impl::SetType(c, nullptr);
        c.append_child("v").text().set(buf);
    }
    d->sheetChanged = true;
}

void WorkbookPackage::SetFooter(const QString& codes)
{
    pugi::xml_node ws = d->sheet.child("worksheet");
    pugi::xml_node hf = ws.child("headerFooter");
    if (!hf) {
        // Ends as the last child that the schema places before headerFooter. With sheetData,
        // pageSetup and drawing present the footer goes between the last two; a wrong order would
        // break the schema.
        pugi::xml_node after;
        for (pugi::xml_node n : ws.children())
            for (const char* name : kBeforeHeaderFooter)
                if (std::strcmp(n.name(), name) == 0)
                    after = n;
        hf = after ? ws.insert_child_after("headerFooter", after) : ws.append_child("headerFooter");
    }
    // One footer for every page: no separate first or even pages.
    hf.remove_attribute("differentFirst");
    hf.remove_attribute("differentOddEven");
    pugi::xml_node footer = hf.child("oddFooter");
    if (!footer) {
        // The schema wants the odd header before the odd footer; without a header the footer comes
        // first.
        pugi::xml_node header = hf.child("oddHeader");
        footer = header ? hf.insert_child_after("oddFooter", header) : hf.prepend_child("oddFooter");
    }
    RemoveChildren(footer);
    footer.text().set(codes.toStdString().c_str());
    d->sheetChanged = true;
}

// Does nothing for a template without a properties part. Creation and modification times start out
// equal; later saves move only the second, through SetModified.
void WorkbookPackage::SetDocumentProperties(const QString& title, const QString& creator, const QDateTime& created)
{
    if (d->corePart.empty())
        return;
    d->SetCoreText(kDcNs, "dc", "title", title.toStdString(), false);
    d->SetCoreText(kDcNs, "dc", "creator", creator.toStdString(), false);
    d->SetCoreText(kCpNs, "cp", "lastModifiedBy", creator.toStdString(), false);
    d->SetCoreText(kDcTermsNs, "dcterms", "created", W3cdtf(created), true);
    SetModified(created);
}

void WorkbookPackage::SetModified(const QDateTime& modified)
{
    if (d->corePart.empty())
        return;
    d->SetCoreText(kDcTermsNs, "dcterms", "modified", W3cdtf(modified), true);
}

// Builds the whole package anew from the template's archive each time, so one call does not depend
// on the package made by the previous one. The texts are brought up to date first, since they must
// not change between CopyEntry and CloseAndTake.
QByteArray WorkbookPackage::Serialize()
{
    if (d->coreChanged) {
        d->coreXml = ToXml(d->core);
        d->coreChanged = false;
    }
    if (d->sheetChanged) {
        // The previous text's size plus some room for new cells is a good guess at the new size,
        // as little changes between two saves.
        d->sheetXml = ToXml(d->sheet, d->sheetXml.size() + 4096);
        d->sheetChanged = false;
    }
    OutputArchive package;
    const zip_int64_t count = zip_get_num_entries(d->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        d->CopyEntry(package, i);
    return package.CloseAndTake();
}

// Failures of building and of writing both leave as exceptions. CloseWorkbook relies on that: a
// normal return means that the readings are in the copy, an exception sends it to the next folder.
void WorkbookPackage::SaveAs(const QString& path)
{
    platform::WriteFileAtomically(path, Serialize());
}
