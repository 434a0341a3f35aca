#pragma once
// The real headless Chromium from Debian, each run with its own profile in a
// temporary folder and a network log, so a test can see every URL it asked for.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace report_test {

struct BrowserRun {
    bool ok = false;
    QString error;            // why it did not run, with the browser's output
    QStringList pageRequests; // URLs a page asked for (its frame is the file)
    QStringList ownRequests;  // URLs the browser asked for on its own (updates, dictionaries)
    QStringList connects;     // every address a socket was opened to
};

class Chromium {
public:
    Chromium();
    static QString Path(); // empty when the browser is not installed

    // page: an HTML file; out: the PNG or the PDF to write.
    BrowserRun Screenshot(const QString& page, const QString& png, int width, int height);
    BrowserRun PrintPdf(const QString& page, const QString& pdf);
    // The document as the browser holds it after its scripts ran (a test's own script measures the page).
    QString DumpDom(const QString& page, QString* error);

private:
    BrowserRun Run(const QStringList& args, const QString& page, const QString& out);
    QTemporaryDir dir_;
    int runs_ = 0;
};

// A4 portrait is 595.28 x 841.89 pt; the page sizes pdfinfo gives, one per page, or an error.
struct PdfPages {
    QString error;
    std::vector<std::pair<double, double>> sizes;
};
PdfPages PdfPageSizes(const QString& pdf);

} // namespace report_test
