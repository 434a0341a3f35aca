// The file dialogs: where they open, what they propose, and that their detail
// view is Russian and shows its columns whole.
#include "platform/prompts.h"
#include "platform/qt_translation.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Two temporary folders: home is set as the start folder, other is where a file gets chosen. What
// other holds, one subfolder and one file, makes the two rows the detail view test waits for.
struct FileDialogs : ::testing::Test {
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(platform::QtTranslation::InstallRussian(&why)) << why.toStdString();
        QDir(home.path()).mkpath(QStringLiteral("Поверки"));
        QDir(other.path()).mkpath(QStringLiteral("архив"));
        QFile f(other.filePath(QStringLiteral("old.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        platform::DialogPrompts::SetStartFolder(home.path());
    }
    void TearDown() override
    {
        platform::QtTranslation::Remove();
        // The start folder is set through a static call and so outlives the fixture. It is cleared
        // here, while home still exists, so that later tests do not start in a deleted folder.
        platform::DialogPrompts::SetStartFolder(QString());
    }

    // Runs `look` on the file dialog once it is up.
    static void WhenDialog(std::function<void(QFileDialog*)> look)
    {
        // Must be armed before the call that opens the dialog, since that call blocks until the
        // dialog ends. The dialog's own event loop then fires the timer. It is on the heap and
        // captures look by value because this function has returned by then.
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, look] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before look runs: look may process events itself, as the detail view test
            // does with qWait, and another tick would enter it a second time.
            timer->stop();
            timer->deleteLater();
            look(dialog);
        });
        timer->start();
    }

    QTemporaryDir home;
    QTemporaryDir other;
};

TEST_F(FileDialogs, TheyOpenInTheProgramFolderFirstThenWhereTheLastFileWasChosen)
{
    platform::DialogPrompts prompts;
    QString folder, proposed;
    WhenDialog([&](QFileDialog* d) {
        folder = d->directory().absolutePath();
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            proposed = name->text();
        d->selectFile(QDir(other.path()).filePath(QStringLiteral("log_0.txt")));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(d, "accept");
    });
    const QString chosen = prompts.SaveFileName(QStringLiteral("Текстовые файлы|*.txt"), QStringLiteral("txt"),
                                                QStringLiteral("log_0_2024-03-05_09-07.txt"), {});
    EXPECT_EQ(folder, QDir(home.path()).absolutePath());
    EXPECT_EQ(proposed, QStringLiteral("log_0_2024-03-05_09-07.txt"));
    EXPECT_EQ(chosen, QDir(other.path()).filePath(QStringLiteral("log_0.txt")));

    WhenDialog([&](QFileDialog* d) {
        folder = d->directory().absolutePath();
        d->reject();
    });
    EXPECT_EQ(prompts.OpenFileName(QStringLiteral("Файлы калибровок TROM-100|*.tromcal"), QStringLiteral("tromcal"),
                                   QStringLiteral("Открытие калибровок")),
              QString());
    // The start folder set in SetUp is still home; the dialog opens in other because log_0.txt was
    // chosen there, although that was a save and this is an open.
    EXPECT_EQ(folder, QDir(other.path()).absolutePath());
}

TEST_F(FileDialogs, TheDetailViewNamesFoldersInRussianAndShowsTheWholeDate)
{
    platform::DialogPrompts::SetStartFolder(other.path());
    platform::DialogPrompts prompts;
    QString type;
    int dateWidth = 0, dateNeeded = 0;
    WhenDialog([&](QFileDialog* d) {
        auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        QAbstractItemModel* model = tree->model();
        QElapsedTimer t;
        t.start();
        // The folder is read in the background.
        while (t.elapsed() < 5000 && model->rowCount(tree->rootIndex()) < 2)
            QTest::qWait(5);
        QTest::qWait(50);
        for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row) {
            const QModelIndex name = model->index(row, 0, tree->rootIndex());
            if (name.data().toString() == QStringLiteral("архив")) {
                type = model->index(row, 2, tree->rootIndex()).data().toString();
                const QString date = model->index(row, 3, tree->rootIndex()).data().toString();
                // Measured in the tree's own font, so that it can be compared with the column's
                // width in pixels.
                dateNeeded = tree->fontMetrics().horizontalAdvance(date);
            }
        }
        dateWidth = tree->header()->sectionSize(3);
        d->reject();
    });
    prompts.SaveFileName(QStringLiteral("Текстовые файлы|*.txt"), QStringLiteral("txt"), QStringLiteral("a.txt"), {});
    EXPECT_EQ(type, QStringLiteral("Папка"));
    // dateNeeded stays 0 when the folder's row was not found or its date was empty. Without this
    // check a column of 100 pixels would pass the next one as 100 > 0.
    EXPECT_GT(dateNeeded, 0);
    EXPECT_GT(dateWidth, dateNeeded) << "the date column cuts its text";
}

} // namespace
