/*
 * Builds a form for the measured conditions, the owner and the date of manufacture, and hands back
 * the typed values once they can be read. The constructor fills the fields from the last inputs or
 * the profile. The start button leads to TryAccept, which either shows an error and keeps the
 * dialog open or stores all values in inputs_ and closes it.
 */
#include "app/conditions_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct Field {
    const char* label;
    const char* code;
};
// The row order is the index order of the condition values, the profile limits and the input
// fields, so a row moved here must move there too. The codes are the keys that
// MeasuredConditions::Parse receives.
constexpr Field kFields[kConditionCount] = {{"Температура окружающего воздуха, °С", "t"},
                                            {"Относительная влажность воздуха, %", "rh"},
                                            {"Атмосферное давление, кПа", "p"},
                                            {"Напряжение питания, В", "u"}};

QString Figure(double v)
{
    // Up to ten significant digits with a decimal comma: 101.3 becomes "101,3". This text fills
    // the input fields and goes back to Parse if left unedited, so Parse has to read the comma.
    return QString::number(v, 'g', 10).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

ConditionsDialog::ConditionsDialog(const ProtocolProfile& profile, const ProtocolInputs& last, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Условия поверки"));
    auto* form = new QFormLayout;
    for (int c = 0; c < kConditionCount; ++c) {
        auto* row = new QHBoxLayout;
        conditions[size_t(c)] = new QLineEdit(this);
        if (last.conditions)
            conditions[size_t(c)]->setText(Figure(last.conditions->values[size_t(c)]));
        row->addWidget(conditions[size_t(c)]);
        const ConditionLimits& l = profile.limits[size_t(c)];
        row->addWidget(
            new QLabel(QStringLiteral("допускаемые пределы: от %1 до %2").arg(Figure(l.low), Figure(l.high)), this));
        form->addRow(QString::fromUtf8(kFields[c].label), row);
    }
    // The last owner and tax number win over the profile's when not empty. The date of manufacture
    // starts blank each time, even if the last inputs held one.
    owner = new QLineEdit(last.owner.isEmpty() ? profile.owner : last.owner, this);
    taxNumber = new QLineEdit(last.ownerTaxNumber.isEmpty() ? profile.ownerTaxNumber : last.ownerTaxNumber, this);
    manufactured = new QLineEdit(this);
    manufactured->setPlaceholderText(QStringLiteral("ДД.ММ.ГГГГ, если известна"));
    form->addRow(QStringLiteral("Владелец"), owner);
    form->addRow(QStringLiteral("ИНН владельца"), taxNumber);
    form->addRow(QStringLiteral("Дата изготовления"), manufactured);
    error = new QLabel(this);
    error->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    auto* buttons = new QDialogButtonBox(this);
    start_ = buttons->addButton(QStringLiteral("Начать поверку"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    start_->setDefault(true);
    // Connected to TryAccept and not to accept, so that unreadable input keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &ConditionsDialog::TryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error);
    layout->addWidget(buttons);
}

void ConditionsDialog::TryAccept()
{
    // The values go through the same reading as --conditions; the limits are checked at the start.
    QStringList pairs;
    // Builds one string such as "t=21,5;rh=48;p=101,3;u=230".
    for (int c = 0; c < kConditionCount; ++c)
        pairs << QStringLiteral("%1=%2").arg(QLatin1String(kFields[c].code), conditions[size_t(c)]->text().trimmed());
    QString why;
    const auto measured = MeasuredConditions::Parse(pairs.join(QLatin1Char(';')), &why);
    if (!measured) {
        error->setText(QStringLiteral("Введите числа во все поля условий поверки."));
        return;
    }
    // An empty field leaves the date null, meaning unknown. A date that does not exist, such as
    // 31.02.2024, is refused.
    QDate made;
    if (!manufactured->text().trimmed().isEmpty()) {
        made = QDate::fromString(manufactured->text().trimmed(), QStringLiteral("dd.MM.yyyy"));
        if (!made.isValid()) {
            error->setText(QStringLiteral("Дата изготовления: ДД.ММ.ГГГГ или пусто."));
            return;
        }
    }
    // Stored after both checks have passed, so a refused attempt leaves inputs_ as it was.
    inputs_.conditions = measured;
    inputs_.owner = owner->text().trimmed();
    inputs_.ownerTaxNumber = taxNumber->text().trimmed();
    inputs_.manufactured = made;
    accept();
}
