// Every caption of a button, label or check box fits its control, in every
// window as it is drawn offscreen (the ru_RU run is the one operators see).
#include "app/main_window.h"
#include "app/startup.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// An ampersand in a caption marks the access key and is not drawn, so counting it would make
// captions look wider than they are. The text is taken by value because remove() changes it in
// place.
QString Plain(QString text)
{
    return text.remove(u'&');
}

// A caption with line breaks needs as much room as its longest line: "ab\nabcd" is measured as
// "abcd". The widget's own font metrics are used, so a control with its own font is measured in
// that font.
int TextWidth(const QWidget* w, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, w->fontMetrics().horizontalAdvance(Plain(line)));
    return widest;
}

// Room the control gives its caption, as the style lays it out.
int Room(QWidget* w)
{
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.features = b->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
        const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        // The expression runs left to right, so one whole margin is taken off, half of it for each
        // side: with a margin of 6 it subtracts 2 * 6 / 2 = 6.
        return contents.width() - 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b) / 2;
    }
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(c);
        opt.text = c->text();
        return c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c).width();
    }
    if (auto* r = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(r);
        opt.text = r->text();
        return r->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, r).width();
    }
    // Whatever gets this far is taken to be a label. A button of another kind would make the cast
    // give null, so it needs its own branch above first.
    auto* l = qobject_cast<QLabel*>(w);
    return l->contentsRect().width() - 2 * l->margin() - (l->indent() > 0 ? l->indent() : 0);
}

// Returns one line for each caption that does not fit, with the object's name, the caption, the
// width needed and the width available; an empty list is a pass. Labels that wrap or hold rich
// text are left out, since one width does not tell whether they fit.
QStringList Clipped(QWidget* window)
{
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->textFormat() != Qt::RichText)
            text = l->text();
        else
            continue;
        if (text.isEmpty())
            continue;
        const int need = TextWidth(w, text);
        const int room = Room(w);
        if (need > room)
            out << QStringLiteral("%1 \"%2\": %3 > %4").arg(w->objectName(), text).arg(need).arg(room);
    }
    return out;
}

TEST(Captions, EveryCaptionFitsItsControlInEveryWindow)
{
    PortMap ports{3};
    TestHome home;
    home.MakeFactory(QStringLiteral("bench"));
    ScopedPrompts prompts;
    AppWindows windows = CreateAppWindows(home.Path());
    TformMain& w = *windows.formMain;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_FALSE(w.RestrictedMode());
    EXPECT_TRUE(Clipped(&w).isEmpty()) << Clipped(&w).join(u'\n').toStdString();

    for (QWidget* dialog : {static_cast<QWidget*>(windows.formInitPLC), static_cast<QWidget*>(windows.formCtrlPanel)}) {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(Clipped(dialog).isEmpty()) << Clipped(dialog).join(u'\n').toStdString();
    }
    // The caption the recorder button has while recording.
    windows.formCtrlPanel->btnLogStart->click();
    // Makes sure the click took effect; otherwise the check below would measure the old caption
    // again.
    ASSERT_EQ(windows.formCtrlPanel->btnLogStart->text(), QStringLiteral("Остановить запись"));
    EXPECT_TRUE(Clipped(windows.formCtrlPanel).isEmpty()) << Clipped(windows.formCtrlPanel).join(u'\n').toStdString();
    windows.formCtrlPanel->hide();
    windows.formInitPLC->hide();
}

} // namespace
