// Every message of ours that a mistyped value can bring to the event log is
// Russian; only the operator's own text, quoted, may hold Latin letters.
#include "platform/client_socket.h"
#include "platform/convert.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The message without the quoted input; what is left must have no Latin word.
void ExpectRussian(const QString& message, const QString& input)
{
    QString ours = message;
    ours.remove(u'\'' + input + u'\'');
    EXPECT_FALSE(ours.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        << message.toStdString() << " (input '" << input.toStdString() << "')";
    EXPECT_TRUE(ours.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")))) << message.toStdString();
}

QString Thrown(const std::function<void()>& convert)
{
    try {
        convert();
    } catch (const platform::EConvertError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

TEST(ConversionMessages, EveryBadTextBringsARussianMessageQuotingIt)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QString badTexts[] = {QString(),
                                QStringLiteral("1,0x"),
                                QStringLiteral("abc"),
                                QStringLiteral("1 2"),
                                QStringLiteral("99999999999"),
                                QStringLiteral("1e999"),
                                QStringLiteral("-"),
                                QStringLiteral("0x")};
    const std::pair<const char*, std::function<void(const QString&)>> converters[] = {
        {"StrToInt", [](const QString& t) { platform::StrToInt(t); }},
        {"StrToUInt32", [](const QString& t) { platform::StrToUInt32(t); }},
        {"StrToFloat", [&](const QString& t) { platform::StrToFloat(t, ru); }},
        {"StrToFloat C", [](const QString& t) { platform::StrToFloat(t, QLocale::c()); }},
        {"StrToFloat32", [&](const QString& t) { platform::StrToFloat32(t, ru); }},
    };
    for (const auto& [name, convert] : converters) {
        for (const QString& text : badTexts) {
            const QString message = Thrown([&] { convert(text); });
            if (message.isEmpty())
                continue; // "99999999999" is a valid float, for one
            SCOPED_TRACE(name);
            ExpectRussian(message, text);
            EXPECT_TRUE(message.contains(u'\'' + text + u'\'')) << message.toStdString();
        }
    }
    // A float too large for the PLC's single precision.
    ExpectRussian(Thrown([&] { platform::StrToFloat32(QStringLiteral("1e300"), QLocale::c()); }),
                  QStringLiteral("1e300"));
    ExpectRussian(Thrown([] { platform::EncodeDate(2026, 2, 30); }), QString());
    ExpectRussian(Thrown([] { platform::EncodeTime(24, 0, 0, 0); }), QString());
}

TEST(ConversionMessages, ASocketErrorNamesTheOperationAndThePeerInRussian)
{
    // Nobody listens there: the connect is refused. The system's reason follows
    // in the system's language; our part before it is Russian.
    platform::ClientSocket socket;
    socket.SetHost(QStringLiteral("127.0.32.9"));
    socket.SetPort(6613);
    socket.SetActive(true);
    QElapsedTimer t;
    t.start();
    while (socket.LastError().isEmpty() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QString text = socket.LastError();
    const QString ours = QStringLiteral("ошибка сокета при подключении к 127.0.32.9:6613: ");
    ASSERT_TRUE(text.startsWith(ours)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("(10061)"))) << text.toStdString();
}

} // namespace
