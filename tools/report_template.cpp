// Writes the verification protocol template of the TROM-100: the sheet the
// verification run fills with its readings and whose formulas give the verdicts.
// The deployment's own header content (organisation, instruments, procedure,
// registration number, owner) is left as placeholders in angle brackets.
//
// Usage: trimbench-report-template OUTPUT.xlsx

#include <xlsxwriter.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

// Column numbers, zero based as libxlsxwriter counts them.
enum Col : lxw_col_t { A = 0, B, C, D, E, F, G, H, I, J };

// One input range of the protocol: 8 channels of 5 points with 4 readings each, so 160 rows from
// firstRow on. The first range covers rows 42 to 201. Both heading rows sit directly above, which
// makes firstRow equal to headingRow + 2.
struct AiBlock {
    int headingRow; // first of the two heading rows
    int firstRow;   // first reading row
    const char* unit;
    const char* rangeText;
    double points[5];
    const char* permittedError; // formula of the permitted absolute error
};

// Rows are the worksheet's own (1-based) row numbers throughout.
constexpr AiBlock kAiBlocks[] = {
    {40, 42, "мА", "от 4 до 20", {4, 8, 12, 16, 20}, "=0.1/100*(20-4)"},
    {203, 205, "мА", "от 0 до 20", {0, 5, 10, 15, 20}, "=0.075/100*(20-0)"},
    {368, 370, "В", "от 0 до 5", {0, 1.25, 2.5, 3.75, 5}, "=0.06/100*(5-0)"},
    {531, 533, "В", "±5", {-5, -2.5, 0, 2.5, 5}, "=0.03/100*10"},
};

constexpr int kAoHeadingRow = 696;
// Two rows below the heading; two outputs of five points take rows 698 to 707.
constexpr int kAoFirstRow = 698;
constexpr int kLastPrintedRow = 712;

// Deviations and limits are compared as the protocol prints them ("0.0000"):
// the readings are float32, so 20.016 mA arrives as 20.0160007 and a raw
// comparison would fail a point whose printed deviation equals its limit.
// Four decimals keep every digit of the limits (0.016, 0.015, 0.003) and one more.
constexpr const char* kJudgedDecimals = "4";
// Closing compares the number of passed verdicts with this value, 162, so it must change together
// with the blocks, channels or points.
constexpr int kPointCount = 4 * 40 + 2; // verdicts: 40 points per AI block, one per AO output

// Builds the whole sheet through libxlsxwriter. The constructor opens the workbook and creates the
// formats, Build lays out the sections, and Close writes the file. Library errors are gathered by
// Check instead of stopping the work, so the caller asks Ok after Build. There is no destructor,
// which is why both paths in main that create a Template end in Close.
class Template {
public:
    explicit Template(const char* path) : wb_(workbook_new(path))
    {
        if (!wb_)
            return;
        // A fixed creation time keeps the build reproducible.
        static char title[] = "Протокол поверки ТРОМ-100";
        lxw_doc_properties props{};
        props.title = title;
        props.created = 1767225600; // 2026-01-01
        Check(workbook_set_properties(wb_, &props));
        ws_ = workbook_add_worksheet(wb_, "Протокол ТРОМ-100");
        MakeFormats();
    }

    // Turns false once Close has run, since wb_ is null from then on, so it has to be asked before
    // closing.
    bool Ok() const { return wb_ && ws_ && error_ == LXW_NO_ERROR; }
    const char* ErrorText() const { return lxw_strerror(error_); }

    // Sections write to absolute rows and the library holds the cells until closing, so Header can
    // set the title in row 366 before the blocks around it exist.
    void Build()
    {
        Page();
        Header();
        for (const AiBlock& b : kAiBlocks)
            AiBlockRows(b);
        AoBlock();
        Closing();
    }

    lxw_error Close()
    {
        if (!wb_)
            return LXW_NO_ERROR;
        // The library frees the workbook here whether or not writing succeeds, and the sheet and
        // formats go with it. Clearing the pointer makes a second Close do nothing.
        lxw_error e = workbook_close(wb_);
        wb_ = nullptr;
        return e;
    }

private:
    // The library counts rows from zero: sheet row 42 becomes 41. Row numbers in formula text must
    // not pass through here.
    static lxw_row_t R(int row) { return static_cast<lxw_row_t>(row - 1); }

    // Keeps the first error only, because later ones are often just its consequences.
    void Check(lxw_error e)
    {
        if (e != LXW_NO_ERROR && error_ == LXW_NO_ERROR)
            error_ = e;
    }

    lxw_format* NewFormat(bool border, uint8_t align, bool wrap = false)
    {
        lxw_format* f = workbook_add_format(wb_);
        format_set_font_name(f, "Times New Roman");
        format_set_font_size(f, 10);
        format_set_align(f, align);
        // Horizontal and vertical alignment are stored separately, so this second call does not
        // undo the first.
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        if (border)
            format_set_border(f, LXW_BORDER_THIN);
        if (wrap)
            format_set_text_wrap(f);
        return f;
    }

    // Runs before any section, as they all use these formats. Each NewFormat call returns a
    // separate object, so making title_ bold leaves centre_ as it was.
    void MakeFormats()
    {
        text_ = NewFormat(false, LXW_ALIGN_LEFT);
        centre_ = NewFormat(false, LXW_ALIGN_CENTER);
        title_ = NewFormat(false, LXW_ALIGN_CENTER);
        format_set_bold(title_);
        format_set_font_size(title_, 12);
        bold_ = NewFormat(false, LXW_ALIGN_LEFT);
        format_set_bold(bold_);
        value_ = NewFormat(false, LXW_ALIGN_LEFT);
        // Only a bottom line, so that the value looks like an entry on a ruled form.
        format_set_bottom(value_, LXW_BORDER_THIN);
        head_ = NewFormat(true, LXW_ALIGN_CENTER, true);
        format_set_bold(head_);
        format_set_font_size(head_, 9);
        cell_ = NewFormat(true, LXW_ALIGN_CENTER, true);
        point_ = NewFormat(true, LXW_ALIGN_CENTER);
        format_set_num_format(point_, "0.00");
        reading_ = NewFormat(true, LXW_ALIGN_CENTER);
        format_set_num_format(reading_, "0.0000");
        error_fmt_ = NewFormat(true, LXW_ALIGN_CENTER);
        format_set_num_format(error_fmt_, "0.0000");
        verdict_ = NewFormat(true, LXW_ALIGN_CENTER);
        format_set_bold(verdict_);
    }

    void Page()
    {
        worksheet_set_paper(ws_, 9); // A4
        worksheet_set_portrait(ws_);
        worksheet_set_margins(ws_, 0.6, 0.4, 0.6, 0.6);
        // One page wide, with zero meaning as many pages tall as the rows need.
        worksheet_fit_to_pages(ws_, 1, 0);
        // Every printed page names its protocol; the program writes the number and the date.
        Check(worksheet_set_footer(ws_, "&LTROM-100 №__________&CДата поверки: __.__.____&Rстр. &P из &N"));
        // The area ends at column I, so the verdicts in J are on the sheet but not on the printed
        // page.
        Check(worksheet_print_area(ws_, 0, A, R(kLastPrintedRow), I));
        // One width for each column from A to J; the loop below indexes this array by column
        // number.
        const double widths[] = {11, 13, 5, 8, 5, 11, 13, 10, 10, 10};
        for (lxw_col_t c = A; c <= J; ++c)
            Check(worksheet_set_column(ws_, c, c, widths[c], nullptr));
    }

    void Text(int row, lxw_col_t col, const char* s, lxw_format* f)
    {
        Check(worksheet_write_string(ws_, R(row), col, s, f));
    }
    void Merge(int row1, lxw_col_t col1, int row2, lxw_col_t col2, const char* s, lxw_format* f)
    {
        // Writes the text to the top left cell and formatted blanks to the others. A number or
        // formula for a merged area must therefore be written after the merge, or the merge would
        // replace it. A range of a single cell is refused with an error.
        Check(worksheet_merge_range(ws_, R(row1), col1, R(row2), col2, s, f));
    }
    // Spans A to I, the printed width, and leaves the verdict column free.
    void Line(int row, const char* s, lxw_format* f) { Merge(row, A, row, I, s, f); }
    void Number(int row, lxw_col_t col, double v, lxw_format* f)
    {
        Check(worksheet_write_number(ws_, R(row), col, v, f));
    }
    void Formula(int row, lxw_col_t col, const std::string& formula, lxw_format* f)
    {
        // The library does not compute formulas; the results appear when a spreadsheet application
        // recalculates the file.
        Check(worksheet_write_formula(ws_, R(row), col, formula.c_str(), f));
    }
    void Blank(int row, lxw_col_t col, lxw_format* f) { Check(worksheet_write_blank(ws_, R(row), col, f)); }

    static std::string Cell(lxw_col_t col, int row)
    {
        // Takes the sheet's own row number: column F and row 42 give "F42". One letter is
        // produced, which is enough for the columns A to J.
        char ref[16];
        std::snprintf(ref, sizeof ref, "%c%d", char('A' + col), row);
        return ref;
    }
    // Appends the pieces; plain operator+ chains trip a false -Wrestrict in GCC 12.
    static std::string Join(std::initializer_list<std::string> pieces)
    {
        std::string s;
        for (const std::string& p : pieces)
            s.append(p);
        return s;
    }

    // "Годен" or "Негоден" for a point whose readings are all there, empty while
    // any is missing; a reading that is not a number fails the point.
    static std::string Verdict(const std::string& incomplete, const std::string& largest, const std::string& limit)
    {
        // The arguments are formula fragments without a leading equals sign. The incomplete test
        // comes first because an empty deviation is text that cannot be rounded, and ISERROR comes
        // before ROUND so that an error becomes a failed verdict instead of spreading. With a
        // limit of 0.016, a deviation of 0.0160007 rounds to 0.0160 and passes, while 0.0161
        // fails.
        return Join({"=IF(", incomplete, ",\"\",IF(ISERROR(", largest, "),\"Негоден\",IF(ROUND(", largest, ",",
                     kJudgedDecimals, ")<=ROUND(", limit, ",", kJudgedDecimals, "),\"Годен\",\"Негоден\")))"});
    }

    // Fills rows 1 to 38 and also the voltage title in row 366, which lies between the last row of
    // the second block, 364, and the heading of the third, 368.
    void Header()
    {
        Line(1, "<НАИМЕНОВАНИЕ ПОВЕРЯЮЩЕЙ ОРГАНИЗАЦИИ>", title_);
        Line(2, "Юридический адрес: <ЮРИДИЧЕСКИЙ АДРЕС>", centre_);
        Line(3, "Почтовый адрес: <ПОЧТОВЫЙ АДРЕС>", centre_);
        Line(4, "Телефон: <НОМЕРА ТЕЛЕФОНОВ>", centre_);
        Line(6, "Протокол  № <НОМЕР СЮДА>/п/<ШИФР ПОВЕРИТЕЛЯ>", title_);
        Line(7, "первичной поверки", title_);

        struct Field {
            int row;
            const char* label;
            const char* value;
        };
        const Field fields[] = {
            {9, "Наименование СИ:", "контроллер программируемый ТРОМ-100"},
            {10, "Заводской номер:", ""},
            {11, "Дата изготовления:", "<ДАТУ СЮДА>"},
            {12, "Регистрационный номер:", "<РЕГИСТРАЦИОННЫЙ НОМЕР>"},
        };
        // Labels take A and B, values C to I. The serial number in row 10 stays empty here, and
        // C10 is where the LibreOffice test looks for it.
        for (const Field& f : fields) {
            Merge(f.row, A, f.row, B, f.label, bold_);
            Merge(f.row, C, f.row, I, f.value, value_);
        }
        Merge(13, A, 13, B, "Принадлежащий:", bold_);
        Merge(13, C, 13, D, "<ВЛАДЕЛЕЦ>", value_);
        Text(13, E, "ИНН", bold_);
        Merge(13, F, 13, I, "<ИНН ВЛАДЕЛЬЦА>", value_);

        Line(15, "Средства поверки:", bold_);
        Line(16, "калибратор <ТИП КАЛИБРАТОРА>, зав. № <ЗАВОДСКОЙ НОМЕР>", text_);
        Line(17, "мультиметр <ТИП МУЛЬТИМЕТРА>, зав. № <ЗАВОДСКОЙ НОМЕР>", text_);
        Line(18, "термогигрометр <ТИП ТЕРМОГИГРОМЕТРА>, зав. № <ЗАВОДСКОЙ НОМЕР>", text_);
        Line(19, "измеритель сопротивления изоляции <ТИП ИЗМЕРИТЕЛЯ>, зав. № <ЗАВОДСКОЙ НОМЕР>", text_);

        Merge(21, A, 21, E, "Условия поверки:", bold_);
        Merge(21, F, 21, G, "Измеренные значения", head_);
        Merge(21, H, 21, I, "Допускаемые пределы", head_);
        const char* conditions[] = {"температура окружающего воздуха, °С", "относительная влажность воздуха, %",
                                    "атмосферное давление, кПа", "напряжение питания, В"};
        for (int k = 0; k < 4; ++k) {
            int row = 22 + k;
            Merge(row, A, row, E, conditions[k], text_);
            // The measured value is left empty between the condition's name and its limits, to be
            // filled in for each protocol.
            Merge(row, F, row, G, "", cell_);
            Merge(row, H, row, I, "<ПРЕДЕЛЫ>", cell_);
        }

        Line(27, "Методика поверки: ", bold_);
        Line(28, "<НАИМЕНОВАНИЕ МЕТОДИКИ ПОВЕРКИ>", text_);

        Line(30, "Результаты поверки:", bold_);
        struct Finding {
            int row;
            const char* item;
            const char* first;
            const char* second;
        };
        const Finding findings[] = {
            {31, "1 Внешний осмотр:", "соответствует ", "требованиям методики поверки"},
            {32, "2 Опробование:", "соответствует ", "требованиям методики поверки"},
            {33, "2.1 Идентификация программного обеспечения:", "соответствует ", "требованиям методики поверки"},
            {36, "2.2 Электрическое сопротивление изоляции:", "в допуске", "допуск 20 МОм"},
        };
        for (const Finding& f : findings) {
            Merge(f.row, A, f.row, E, f.item, text_);
            Merge(f.row, F, f.row, G, f.first, text_);
            Merge(f.row, H, f.row, I, f.second, text_);
        }
        // Rows 34 and 35 fill the gap that the findings table leaves between its items in rows 33
        // and 36.
        Line(34, "    идентификационное наименование ПО: <НАИМЕНОВАНИЕ ПО>", text_);
        Line(35, "    номер версии ПО: <НОМЕР ВЕРСИИ ПО>", text_);

        Line(37, "3 Определение метрологических характеристик:", bold_);
        Line(38, "3.1 Определение основной погрешности каналов измерения силы постоянного тока", bold_);
        Line(366, "3.2 Определение основной погрешности каналов измерения напряжения постоянного тока", bold_);
    }

    // Lays out two heading rows. Channel, range and verdict are merged over both, while the other
    // titles stand above their own sub-columns in the second row.
    void AiHeading(int row, const char* unit)
    {
        std::string range = std::string("Диапазон измерения, ") + unit;
        std::string error = std::string("Абсолютная погрешность, ") + unit;
        Merge(row, A, row + 1, A, "Наименование канала", head_);
        Merge(row, B, row + 1, B, range.c_str(), head_);
        Merge(row, C, row, D, "Проверяемые точки Xi", head_);
        Merge(row, E, row, F, "Наблюдаемые отсчеты Yij(Xi)", head_);
        Merge(row, G, row, I, error.c_str(), head_);
        Merge(row, J, row + 1, J, "Вывод", head_);
        Check(worksheet_set_row(ws_, R(row), 27, nullptr));
        const int r2 = row + 1;
        Text(r2, C, "i", head_);
        Text(r2, D, unit, head_);
        Text(r2, E, "j", head_);
        Text(r2, F, unit, head_);
        Text(r2, G, "Yij(Xi) - Xi ", head_);
        Text(r2, H, "Δаi ", head_);
        Text(r2, I, "Δа", head_);
    }

    // Writes one range, channel by channel, in steps of 20 rows, and point by point in steps of 4.
    // In the first block, channel 3 starts at 42 + 40 = 82 and its point 2 covers rows 86 to 89.
    // The code that writes the readings has to arrive at the same rows.
    void AiBlockRows(const AiBlock& b)
    {
        AiHeading(b.headingRow, b.unit);
        for (int ch = 1; ch <= 8; ++ch) {
            const int group = b.firstRow + 20 * (ch - 1);
            std::string name = Join({"AI ", std::to_string(ch)});
            Merge(group, A, group + 19, A, name.c_str(), cell_);
            Merge(group, B, group + 19, B, b.rangeText, cell_);
            for (int i = 1; i <= 5; ++i) {
                const int top = group + 4 * (i - 1);
                const int bottom = top + 3;
                // Merge first, then the number; in the other order the merge would blank the
                // point's index.
                Merge(top, C, bottom, C, "", cell_);
                Number(top, C, i, cell_);
                Merge(top, D, bottom, D, "", point_);
                Number(top, D, b.points[i - 1], point_);
                for (int j = 1; j <= 4; ++j) {
                    const int row = top + j - 1;
                    Number(row, E, j, cell_);
                    // A formatted cell without a value, which COUNTA does not count, so an
                    // untouched point remains incomplete.
                    Blank(row, F, reading_);
                    // No deviation is shown for a reading that was not taken.
                    Formula(row, G, Join({"=IF(", Cell(F, row), "=\"\",\"\",", Cell(F, row), "-", Cell(D, top), ")"}),
                            error_fmt_);
                }
                // The largest deviation of the point's four readings, once all four are there.
                const std::string readings = Join({Cell(F, top), ":", Cell(F, bottom)});
                // COUNTA counts text as well as numbers. A reading entered as text thus counts as
                // taken, its deviation becomes an error, and the verdict fails; COUNT would leave
                // the point blank instead.
                const std::string incomplete = Join({"COUNTA(", readings, ")<4"});
                // ABS is applied to each cell because ABS over a range would need an array
                // formula. For the first point this gives
                // MAX(ABS(G42),ABS(G43),ABS(G44),ABS(G45)), and the IF around it keeps ABS away
                // from the empty text of a missing reading.
                std::string largest = Join({"=IF(", incomplete, ",\"\",MAX("});
                for (int j = 0; j < 4; ++j)
                    largest += Join({j ? "," : "", "ABS(", Cell(G, top + j), ")"});
                largest += "))";
                Merge(top, H, bottom, H, "", error_fmt_);
                Formula(top, H, largest, error_fmt_);
                Merge(top, I, bottom, I, "", error_fmt_);
                // The limit stays a formula, so the sheet shows how it follows from the range:
                // 0.1/100*(20-4) is 0.016.
                Formula(top, I, b.permittedError, error_fmt_);
                Merge(top, J, bottom, J, "", verdict_);
                // The readings are tested for completeness again, since H holds empty text until
                // all four are present. The result stands in the point's top row.
                Formula(top, J, Verdict(incomplete, Cell(H, top), Cell(I, top)), verdict_);
            }
        }
    }

    // Unlike the inputs, an output has one measured value per point and one verdict for all five
    // points. AO 1 takes rows 698 to 702 and AO 2 rows 703 to 707, with the verdict in the first
    // row of each.
    void AoBlock()
    {
        Line(694, "3.3 Определение основной погрешности каналов  воспроизведения силы  постоянного тока", bold_);
        const int h = kAoHeadingRow;
        Merge(h, A, h + 1, A, "Наименование канала", head_);
        Merge(h, B, h + 1, B, "Диапазон воспроизведения, мА", head_);
        Merge(h, C, h, D, "Проверяемые точки Y(Ni)", head_);
        Merge(h, E, h + 1, F, "Значение выходного сигнала Yi, мА", head_);
        Merge(h, G, h, I, "Абсолютная погрешность, мА", head_);
        Merge(h, J, h + 1, J, "Вывод", head_);
        Check(worksheet_set_row(ws_, R(h), 27, nullptr));
        Text(h + 1, C, "i", head_);
        Text(h + 1, D, "мА", head_);
        Merge(h + 1, G, h + 1, H, "Δbi ", head_);
        Text(h + 1, I, "Δb", head_);

        for (int out = 1; out <= 2; ++out) {
            const int top = kAoFirstRow + 5 * (out - 1);
            const int bottom = top + 4;
            std::string name = Join({"AO ", std::to_string(out)});
            Merge(top, A, bottom, A, name.c_str(), cell_);
            Merge(top, B, bottom, B, "от 4 до 20", cell_);
            // Collects the five deviations into one MAX expression. It goes straight into the
            // verdict formula, as this block has no column for the largest deviation.
            std::string largest = "MAX(";
            for (int i = 1; i <= 5; ++i) {
                const int row = top + i - 1;
                Number(row, C, i, cell_);
                // The points are 4, 8, 12, 16 and 20 mA.
                Number(row, D, 4.0 * i, point_);
                Merge(row, E, row, F, "", reading_);
                Merge(row, G, row, H, "", error_fmt_);
                Formula(row, G, Join({"=IF(", Cell(E, row), "=\"\",\"\",", Cell(E, row), "-", Cell(D, row), ")"}),
                        error_fmt_);
                largest += Join({i > 1 ? "," : "", "ABS(", Cell(G, row), ")"});
            }
            largest += ")";
            Merge(top, I, bottom, I, "", error_fmt_);
            Formula(top, I, "=0.1/100*(20-4)", error_fmt_);
            Merge(top, J, bottom, J, "", verdict_);
            // Five values are needed here, one per point, against four readings per point in the
            // input blocks.
            const std::string incomplete = Join({"COUNTA(", Cell(E, top), ":", Cell(E, bottom), ")<5"});
            Formula(top, J, Verdict(incomplete, largest, Cell(I, top)), verdict_);
        }
    }

    // Writes the overall conclusion and the signature lines under the last block.
    void Closing()
    {
        Text(709, A, "Заключение:", bold_);
        // "Годен" only when every point of every block has its readings and is "Годен".
        std::string fit = "=IF(";
        // First and last reading rows of the four input blocks and the output block; they have to
        // move along with kAiBlocks and kAoFirstRow. Merged verdicts hold text in their top cell
        // only, so an input range of 160 rows yields at most 40 matches.
        const int verdictRanges[][2] = {{42, 201}, {205, 364}, {370, 529}, {533, 692}, {698, 707}};
        bool first = true;
        for (const auto& r : verdictRanges) {
            // An equality test matches whole cells whatever the application's search settings.
            fit += Join({first ? "" : "+", "SUMPRODUCT((", Cell(J, r[0]), ":", Cell(J, r[1]), "=\"Годен\")*1)"});
            first = false;
        }
        // The sum must reach exactly 162. One missing or failed verdict is enough for "Негоден",
        // so an unfilled template shows that too, although its point verdicts are still empty.
        fit += Join({"=", std::to_string(kPointCount), ",\"Годен\",\"Негоден\")"});
        Formula(709, B, fit, bold_);
        Merge(709, C, 709, F, "По результатам поверки выдано:", text_);
        Merge(709, G, 710, H, "свидетельство о поверке", cell_);
        Text(711, A, "Поверитель: ", text_);
        Merge(711, B, 711, D, "____________________", text_);
        Merge(711, E, 711, F, "Дата поверки:", text_);
        Merge(711, G, 711, H, "__.__.____", centre_);
    }

    lxw_workbook* wb_ = nullptr;
    // Belongs to the workbook, like the formats below, and must not be used after Close.
    lxw_worksheet* ws_ = nullptr;
    lxw_error error_ = LXW_NO_ERROR;
    lxw_format* text_ = nullptr;
    lxw_format* centre_ = nullptr;
    lxw_format* title_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* value_ = nullptr;
    lxw_format* head_ = nullptr;
    lxw_format* cell_ = nullptr;
    lxw_format* point_ = nullptr;
    lxw_format* reading_ = nullptr;
    lxw_format* error_fmt_ = nullptr;
    lxw_format* verdict_ = nullptr;
};

} // namespace

// Returns 2 for wrong usage, 1 when building or writing fails, and 0 once the file is written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.xlsx\n", argv[0]);
        return 2;
    }
    Template t(argv[1]);
    if (t.Ok())
        t.Build();
    // Covers the constructor as well as Build, since a template that was not ready skipped Build
    // above.
    if (!t.Ok()) {
        std::fprintf(stderr, "%s: cannot build the template: %s\n", argv[1], t.ErrorText());
        // Releases the workbook; its result is dropped because the failure has already been
        // reported.
        t.Close();
        return 1;
    }
    // The file is written at this point, so an output path that cannot be written shows up here
    // and not in the constructor.
    lxw_error e = t.Close();
    if (e != LXW_NO_ERROR) {
        std::fprintf(stderr, "%s: cannot write the template: %s\n", argv[1], lxw_strerror(e));
        return 1;
    }
    return 0;
}
