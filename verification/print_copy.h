#pragma once
// A PDF copy of the saved protocol beside it, printed by LibreOffice headless
// with a profile of its own (so that an office the operator has open is not
// disturbed). Blocks for seconds: run it off the window's thread.

#include <QString>

// <folder>/<name>.pdf for <folder>/<name>.xlsx. Returns the reason when no copy
// was made (an earlier copy of that name is removed first, so none is stale).
QString MakePdfCopy(const QString& workbookPath, QString* pdfPath);
