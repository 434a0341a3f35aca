/*
 * Unpacks and builds zip packages in memory and indexes the cells of a worksheet part. A path is
 * read whole and handed to the byte overload, whose result maps entry names to contents; one such
 * content goes to ParseSheet. The returned SheetCells keeps the document and the node index
 * together, and its lookups go through Cell, so a missing cell reads as an empty string.
 */
#include "xlsx_read.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

std::map<std::string, std::string> ReadZipEntries(const QByteArray& zipBytes)
{
    std::map<std::string, std::string> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(zipBytes.constData(), zipBytes.size(), 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    // A failed open leaves the source with the caller, while a successful one passes it to the
    // archive, which zip_discard then frees.
    if (!za) {
        if (src)
            zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out[st.name] = data;
    }
    zip_discard(za);
    return out;
}

std::map<std::string, std::string> ReadZipEntries(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ReadZipEntries(f.readAll());
}

QByteArray MakeZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close drops the archive's reference to the source, so a second one is needed to read the
    // finished bytes back.
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : entries) {
        // The buffer is not copied, so the entries must stay alive until zip_close has read them.
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_file_add(za, name.c_str(), s, 0);
    }
    zip_close(za);
    zip_stat_t st;
    zip_source_open(out);
    zip_source_stat(out, &st);
    QByteArray bytes(static_cast<qsizetype>(st.size), '\0');
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

pugi::xml_node SheetCells::Cell(const std::string& ref) const
{
    auto it = byRef.find(ref);
    return it == byRef.end() ? pugi::xml_node() : it->second;
}

std::string SheetCells::Value(const std::string& ref) const
{
    return Cell(ref).child("v").text().get();
}

std::string SheetCells::InlineText(const std::string& ref) const
{
    return Cell(ref).child("is").child("t").text().get();
}

std::string SheetCells::Style(const std::string& ref) const
{
    return Cell(ref).attribute("s").value();
}

std::unique_ptr<SheetCells> ParseSheet(const std::string& xml)
{
    auto sheet = std::make_unique<SheetCells>();
    pugi::xml_parse_result r =
        sheet->doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    EXPECT_TRUE(r) << r.description();
    for (pugi::xml_node row : sheet->doc.child("worksheet").child("sheetData").children("row"))
        for (pugi::xml_node c : row.children("c"))
            sheet->byRef[c.attribute("r").value()] = c;
    return sheet;
}

std::string Ref(char column, int row)
{
    // One letter only, so columns A to Z: Ref('F', 42) gives "F42".
    return std::string(1, column) + std::to_string(row);
}
