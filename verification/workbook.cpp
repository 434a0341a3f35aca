#include "verification/workbook.h"

#include "platform/app_events.h"
#include "platform/atomic_file.h"
#include "platform/formats.h"
#include "platform/shell.h"
#include "verification/workbook_package.h"
#include "verification/workbook_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <stdexcept>
#include <string>

namespace {

const QString kFolderName = QStringLiteral("Поверки");

// Besides '/', which would make a sub-folder of the date, these are refused
// because the protocols are archived on Windows shares, where they are not allowed.
bool FitsInFileName(const QString& text)
{
    for (QChar ch : text)
        if (ch.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(ch))
            return false;
    return true;
}

// Literal text inside the footer codes, where '&' starts a code.
QString FooterText(const QString& text)
{
    QString t = text;
    return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

QString VerificationWorkbook::LockFileOf(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QStringLiteral(".~lock.") + info.fileName() + QLatin1Char('#'));
}

QString VerificationWorkbook::FailureText(StartResult result)
{
    switch (result) {
    case StartResult::SpreadsheetUnavailable: return QString::fromUtf8(kSpreadsheetUnavailableText);
    case StartResult::FileNotCreated: return QString::fromUtf8(kFileNotCreatedText);
    case StartResult::Started: break;
    }
    return {};
}

QByteArray VerificationWorkbook::ReportBase()
{
    QFile f(QStringLiteral(":/REPORT_BASE"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool VerificationWorkbook::CanStart()
{
    try {
        WorkbookPackage probe(ReportBase());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

VerificationWorkbook::VerificationWorkbook(QString programFolder)
    : VerificationWorkbook(std::move(programFolder), ReportBase())
{
}

VerificationWorkbook::VerificationWorkbook(QString programFolder, QByteArray templateBytes)
    : programFolder_(std::move(programFolder)), template_(std::move(templateBytes)),
      resultsContext_(std::make_unique<QObject>())
{
    writer_ = std::make_unique<WorkbookWriter>([this] {
        // Queued to the window's thread; dropped if the workbook is gone by then.
        QMetaObject::invokeMethod(
            resultsContext_.get(), [this] { TakeWriterResults(); }, Qt::QueuedConnection);
    });
}

VerificationWorkbook::~VerificationWorkbook()
{
    // What is still waiting is written before the writer stops: nothing handed over is lost.
    writer_.reset();
}

QString VerificationWorkbook::WorkbookFolder() const
{
    return QDir(programFolder_).filePath(kFolderName);
}

QString VerificationWorkbook::WorkbookFileName(uint32_t factoryNumber, const QDate& date, const QLocale& locale)
{
    const QString dateText = platform::ShortDate(date, locale);
    if (dateText.isEmpty() || !FitsInFileName(dateText))
        return {};
    return QStringLiteral("TROM-100 №%1 %2.xlsx").arg(factoryNumber).arg(dateText);
}

VerificationWorkbook::StartResult VerificationWorkbook::StartWorkbook(uint32_t testedFactoryNumber, const QDate& today,
                                                                      const QLocale& locale)
{
    PrepareStart();
    return MakeWorkbook(testedFactoryNumber, today, locale);
}

void VerificationWorkbook::PrepareStart()
{
    // An earlier workbook's saves finish first: they may name the same file.
    WaitForWriter();
    TakeWriterResults();
    package_.reset();
    lastError_.clear();
    saveFailing_ = false;
    changed_ = false;
}

VerificationWorkbook::StartResult VerificationWorkbook::MakeWorkbook(uint32_t testedFactoryNumber, const QDate& today,
                                                                     const QLocale& locale)
{
    std::unique_ptr<WorkbookPackage> package;
    try {
        package = std::make_unique<WorkbookPackage>(template_);
    } catch (const std::exception& e) {
        lastError_ = QStringLiteral("шаблон протокола: ") + QString::fromStdString(e.what());
        return StartResult::SpreadsheetUnavailable;
    }

    // Only the one folder; if the program folder itself is gone, the write below fails.
    const QString folder = WorkbookFolder();
    if (!QDir(folder).exists())
        QDir(programFolder_).mkdir(kFolderName);

    const QString name = WorkbookFileName(testedFactoryNumber, today, locale);
    if (name.isEmpty()) {
        workbookPath_.clear();
        lastError_ =
            QStringLiteral("дата \"%1\" не может стоять в имени файла").arg(platform::ShortDate(today, locale));
        return StartResult::FileNotCreated;
    }
    workbookPath_ = QDir(folder).filePath(name);
    // An earlier protocol of the same name that is open in a spreadsheet program
    // stays as the operator sees it: replacing it under the program would lose
    // whatever they type into it, and their next save would undo ours.
    const QString lock = LockFileOf(workbookPath_);
    if (QFileInfo::exists(lock)) {
        lastError_ = QStringLiteral("%1: файл открыт другой программой (%2)").arg(workbookPath_, lock);
        return StartResult::FileNotCreated;
    }
    platform::RemoveLeftoverTemporaries(workbookPath_);

    QByteArray bytes;
    try {
        const QString number = QString::number(testedFactoryNumber);
        const QString date = platform::ShortDate(today, locale);
        package->SetText(kFactoryNumberRow, kFactoryNumberColumn, number);
        package->SetText(kDateRow, kDateColumn, date);
        // G710 lies under the merged certificate note; the printed date line is G711.
        package->SetText(kVisibleDateRow, kVisibleDateColumn, date);
        package->SetFooter(QStringLiteral("&L") + FooterText(QStringLiteral("TROM-100 №") + number) +
                           QStringLiteral("&C") + FooterText(QStringLiteral("Дата поверки: ") + date) +
                           QStringLiteral("&Rстр. &P из &N"));
        package->SetDocumentProperties(QStringLiteral("Протокол поверки TROM-100 №") + number,
                                       QStringLiteral("Trimbench"), QDateTime::currentDateTimeUtc());
        // Made here, so that a folder or file that cannot be written fails the
        // start; the sync, which can take long on a busy disk, is the writer's.
        bytes = package->Serialize();
        platform::WriteFileAtomically(workbookPath_, bytes, false);
    } catch (const std::exception& e) {
        lastError_ = QString::fromStdString(e.what());
        return StartResult::FileNotCreated;
    }
    package_ = std::move(package);
    writer_->Hand(workbookPath_, std::move(bytes));
    return StartResult::Started;
}

void VerificationWorkbook::RequireOpen() const
{
    if (!package_)
        throw std::logic_error("the verification workbook is not open");
}

bool VerificationWorkbook::Save()
{
    RequireOpen();
    QByteArray bytes;
    try {
        // The folder may have been removed during the run: made again here.
        if (!QDir(WorkbookFolder()).exists())
            QDir(programFolder_).mkdir(kFolderName);
        package_->SetModified(QDateTime::currentDateTimeUtc());
        bytes = package_->Serialize();
    } catch (const std::exception& e) {
        lastError_ = QString::fromStdString(e.what());
        if (!saveFailing_)
            platform::AppEvents::Report(QStringLiteral("Не удалось сохранить файл поверки: ") + lastError_);
        saveFailing_ = true;
        return false;
    }
    writer_->Hand(workbookPath_, std::move(bytes));
    changed_ = false;
    TakeWriterResults();
    return !saveFailing_;
}

void VerificationWorkbook::SaveIfChanged()
{
    if (package_ && changed_)
        Save();
}

void VerificationWorkbook::WaitForWriter()
{
    writer_->WaitIdle();
}

bool VerificationWorkbook::WriterBusy() const
{
    return writer_->Busy();
}

bool VerificationWorkbook::WaitForSaves()
{
    WaitForWriter();
    TakeWriterResults();
    return !saveFailing_;
}

void VerificationWorkbook::TakeWriterResults()
{
    for (const WorkbookWriter::Result& r : writer_->TakeResults()) {
        if (r.ok) {
            saveFailing_ = false;
            continue;
        }
        lastError_ = r.error;
        // Reported once per run of failures; the values stay in memory and the
        // next point tries again, so the run goes on and nothing is lost if the
        // disk comes back.
        if (!saveFailing_)
            platform::AppEvents::Report(QStringLiteral("Не удалось сохранить файл поверки: ") + lastError_);
        saveFailing_ = true;
    }
}

bool VerificationWorkbook::WriteAoResult(int output, int pointIndex, double mean)
{
    RequireOpen();
    if (output < 1 || output > 2 || pointIndex < 2 || pointIndex > 6)
        throw std::out_of_range("AO result outside the workbook: output " + std::to_string(output) + ", point " +
                                std::to_string(pointIndex));
    package_->SetNumber(AoRow(output, pointIndex), kAoColumn, mean);
    changed_ = true;
    return Save();
}

bool VerificationWorkbook::WriteAiReading(int row, double value)
{
    RequireOpen();
    int offset = -1;
    for (int first : kAiBlockFirstRow)
        if (row >= first && row < first + kAiBlockRows)
            offset = row - first;
    if (offset < 0)
        throw std::out_of_range("AI reading outside the workbook's blocks: row " + std::to_string(row));
    package_->SetNumber(row, kAiColumn, value);
    changed_ = true;
    // Each point has four rows; its last reading completes it.
    if (offset % 4 == 3)
        return Save();
    return !saveFailing_;
}

bool VerificationWorkbook::CloseWorkbook()
{
    fallbackPath_.clear();
    if (!package_)
        return true;
    // The values since the last point (a run stopped mid-point) go as well.
    SaveIfChanged();
    const bool saved = WaitForSaves();
    if (!saved) {
        // The readings must not go with the package: a copy next to the folder
        // "Поверки", else in the temporary folder.
        const QString name = QFileInfo(workbookPath_).fileName();
        for (const QString& dir : {programFolder_, QDir::tempPath()}) {
            const QString copy = QDir(dir).filePath(name);
            try {
                package_->SaveAs(copy);
                fallbackPath_ = copy;
                break;
            } catch (const std::exception&) {
            }
        }
    }
    package_.reset();
    return saved;
}

bool VerificationWorkbook::OpenInDesktop() const
{
    if (workbookPath_.isEmpty())
        return false;
    return platform::ShellOpen(workbookPath_);
}
