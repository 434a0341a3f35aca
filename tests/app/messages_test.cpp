// Qt's own texts in the program's boxes and dialogs are Russian under any
// locale, once the program has loaded Qt's translation as it does at start-up.
#include "app/log_view.h"
#include "platform/prompts.h"
#include "platform/qt_translation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks that the texts Qt itself puts into message boxes, file dialogs and the log's context menu
// come out in Russian once the translation is installed. The fixture installs the translation
// before each test and removes it afterwards. The two dialog tests first arm a polling timer, then
// make the blocking prompt call; the timer fires inside the dialog's own event loop, collects the
// texts and closes the dialog, and the checks run after the call returns. Texts are compared
// without their mnemonic marks, so "&Save" counts as "Save".
QString Plain(QString text)
{
    return text.remove(u'&');
}

// With TRIMBENCH_SCREENSHOT_DIR set (a run under a real X server), the
// screen as the operator sees it, for the record.
void Screenshot(const char* name)
{
    const QString dir = qEnvironmentVariable("TRIMBENCH_SCREENSHOT_DIR");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    // Lets pending paint events run first, so the grab shows the dialog drawn.
    QCoreApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + QLatin1String(name));
}

struct QtTexts : ::testing::Test {
    void SetUp() override
    {
        QString why;
        // A fatal failure here keeps the test body from running, so no text is checked without the
        // translation.
        ASSERT_TRUE(platform::QtTranslation::InstallRussian(&why)) << why.toStdString();
    }
    void TearDown() override { platform::QtTranslation::Remove(); }

    // Runs `look` on the modal window once it is up, then closes it.
    static void WhenModal(std::function<void(QWidget*)> look)
    {
        // Must be armed before the prompt call, which blocks. `look` has to close the window
        // itself, or that call never returns.
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, look] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            // Stopped before `look` runs, because a screenshot processes events and another tick
            // would enter `look` again. Deletion is deferred as the timer is still emitting its
            // signal.
            timer->stop();
            timer->deleteLater();
            look(modal);
        });
        timer->start();
    }
};

TEST_F(QtTexts, TheButtonsOfAYesNoQuestionReadDaAndNet)
{
    QStringList buttons;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        buttons << Plain(box->button(QMessageBox::Yes)->text()) << Plain(box->button(QMessageBox::No)->text());
        Screenshot("yes-no.png");
        // Ends the box with No, which the prompt reports as false.
        box->button(QMessageBox::No)->click();
    });
    platform::DialogPrompts prompts;
    EXPECT_FALSE(prompts.WarningYesNo(QStringLiteral("Очистить Лог?")));
    EXPECT_EQ(buttons, QStringList({QStringLiteral("Да"), QStringLiteral("Нет")}));
}

TEST_F(QtTexts, TheFileDialogSpeaksRussian)
{
    QStringList texts;
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        for (const QLabel* l : dialog->findChildren<QLabel*>())
            texts << Plain(l->text());
        for (const QPushButton* b : dialog->findChildren<QPushButton*>())
            texts << Plain(b->text());
        Screenshot("file-dialog.png");
        dialog->reject();
    });
    platform::DialogPrompts prompts;
    // The rejected dialog yields an empty name.
    EXPECT_EQ(prompts.SaveFileName(QStringLiteral("Текстовые файлы|*.txt"), QStringLiteral("txt"),
                                   QStringLiteral("log.txt"), QStringLiteral("Сохранить ЛОГ")),
              QString());
    // Whole entries are compared, so a longer text that merely contains "Save" does not count.
    for (const char* english : {"Look in:", "File name:", "Files of type:", "Save", "Cancel"})
        EXPECT_FALSE(texts.contains(QLatin1String(english))) << english << " in " << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Отмена"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Сохранить"))) << texts.join(u'|').toStdString();
}

TEST_F(QtTexts, TheLogsContextMenuSaysCopyAndSelectAllInRussian)
{
    LogView view;
    view.AppendLogLine(QStringLiteral("строка"), LogColor::Black, false);
    // The caller owns the menu; declared after the view, it is destroyed first.
    std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
    QStringList texts;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << Plain(a->text()).section(u'\t', 0, 0);
    EXPECT_FALSE(texts.contains(QStringLiteral("Copy"))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Select All"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Копировать"))) << texts.join(u'|').toStdString();
}

} // namespace
