// The dialog that asks for the conditions before a verification with a station profile.

#include "app/conditions_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// A profile with an owner and four pairs of limits. The values typed in the test fit them: 21,5 in
// 15 to 25, 45 in 30 to 80, 100.2 in 84 to 106.7 and 220 in 215.6 to 224.4.
ProtocolProfile Profile()
{
    ProtocolProfile p;
    p.owner = QStringLiteral("ООО «Завод»");
    p.limits = {ConditionLimits{15, 25}, ConditionLimits{30, 80}, ConditionLimits{84, 106.7},
                ConditionLimits{215.6, 224.4}};
    return p;
}

} // namespace

TEST(ConditionsDialogTest, TypedConditionsAreTakenAndTheLimitsShown)
{
    ConditionsDialog d(Profile(), ProtocolInputs{});
    QStringList labels;
    // Gathers the texts of all labels, since the one with the limits is not looked up by name.
    // Limits are shown with a decimal comma.
    for (QLabel* l : d.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("допускаемые пределы: от 84 до 106,7")))
        << labels.join('|').toStdString();
    EXPECT_EQ(d.owner->text(), QStringLiteral("ООО «Завод»")) << "the profile's owner is offered";

    // A field left empty keeps the dialog open with a line saying so.
    d.conditions[kTemperature]->setText(QStringLiteral("21,5"));
    d.conditions[kHumidity]->setText(QStringLiteral("45"));
    d.conditions[kPressure]->setText(QStringLiteral("100.2"));
    d.StartButton()->click();
    // A dialog starts out with this result too, so the error text is what shows that the click was
    // refused.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.error->text().contains(QStringLiteral("Введите числа")));
    d.conditions[kSupplyVoltage]->setText(QStringLiteral("220"));
    // The command line takes this form of date, but the dialog wants DD.MM.YYYY.
    d.manufactured->setText(QStringLiteral("2026-11-30"));
    d.StartButton()->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.error->text().contains(QStringLiteral("Дата изготовления")));
    d.manufactured->setText(QStringLiteral("30.11.2026"));
    d.owner->setText(QStringLiteral("ИП Петров"));
    d.StartButton()->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    // Guards the two lines below, which look inside the conditions.
    ASSERT_TRUE(d.Inputs().conditions);
    EXPECT_DOUBLE_EQ(d.Inputs().conditions->values[kTemperature], 21.5);
    EXPECT_DOUBLE_EQ(d.Inputs().conditions->values[kPressure], 100.2);
    EXPECT_EQ(d.Inputs().owner, QStringLiteral("ИП Петров"));
    EXPECT_EQ(d.Inputs().manufactured, QDate(2026, 11, 30));

    // The next verification offers what was typed last.
    ConditionsDialog next(Profile(), d.Inputs());
    // The number 21.5 comes back with a comma, and the typed owner wins over the profile's.
    EXPECT_EQ(next.conditions[kTemperature]->text(), QStringLiteral("21,5"));
    EXPECT_EQ(next.owner->text(), QStringLiteral("ИП Петров"));
}
