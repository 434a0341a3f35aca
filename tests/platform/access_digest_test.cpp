/*
 * Checks how a text is hashed to lowercase hex MD5, how the expected digest is read from a file,
 * and how the two are compared to choose between factory and restricted mode. The file tests write
 * real files into a temporary directory and pass their paths to the code under test. A file that
 * is absent or badly formed yields an empty optional, which the mode check treats as no match.
 */
#include "platform/access_digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::AccessDigest;

namespace {

TEST(AccessDigest, DigestOfTheUtf8Text)
{
    // RFC 1321 test vectors, and a Cyrillic text whose UTF-8 bytes are hashed.
    EXPECT_EQ(AccessDigest::OfficeDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(AccessDigest::OfficeDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The expected side hashes the raw bytes, two for each of the four letters, so hashing the
    // text in UTF-16 or Windows-1251 would fail here.
    EXPECT_EQ(
        AccessDigest::OfficeDigest(QStringLiteral("Офис")),
        QString::fromLatin1(
            QCryptographicHash::hash(QByteArray("\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81"), QCryptographicHash::Md5).toHex()));
}

TEST(AccessDigest, ExpectedDigestFileForms)
{
    const QByteArray good = "900150983cd24fb0d6963f7d28e17f72";
    // Accepted content is exactly 32 lowercase hex digits with at most one line ending, LF or
    // CRLF. The doubled endings are there to reject a reader that simply trims all trailing
    // whitespace.
    const std::pair<QByteArray, bool> cases[] = {
        {good, true},
        {good + "\n", true},
        {good + "\r\n", true}, // written on Windows
        {good + "\r\n\n", false},
        {good + "\n\r\n", false},
        {good + "\r\r\n", false},
        {good + "\n\n", false},
        {good.toUpper(), false},
        {good.left(31), false},
        {good + "0", false},
        {" " + good, false},
        {"900150983cd24fb0d6963f7d28e17f7g", false},
        {"", false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("access.digest");
    for (const auto& [bytes, valid] : cases) {
        // Every case reuses the same path, so the file is truncated first, and closed before
        // ReadExpected opens it so that buffered bytes are on disk.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const auto expected = AccessDigest::ReadExpected(path);
        EXPECT_EQ(expected.has_value(), valid) << bytes.toStdString();
        if (valid) {
            // The line ending must not be part of the returned digest.
            EXPECT_EQ(*expected, QString::fromLatin1(good));
        }
    }
    EXPECT_FALSE(AccessDigest::ReadExpected(dir.filePath("missing")).has_value());
}

TEST(AccessDigest, TheRestrictedReasonNamesTheFileAndNeverTheDigest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("access.digest");
    const QString office = QStringLiteral("abc");
    const QByteArray digest = "900150983cd24fb0d6963f7d28e17f72";
    // The QFile is destroyed when the lambda returns, which flushes and closes it before the next
    // read. A failed ASSERT_TRUE leaves only the lambda, not the test.
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // This has to run before the first write, while the file does not exist yet.
    const QString missing = AccessDigest::RestrictedReason(path, office);
    EXPECT_TRUE(missing.contains(QStringLiteral("нет файла ") + path)) << missing.toStdString();

    write(digest.left(20));
    const QString malformed = AccessDigest::RestrictedReason(path, office);
    EXPECT_TRUE(malformed.contains(QStringLiteral("повреждён"))) << malformed.toStdString();
    EXPECT_TRUE(malformed.contains(path));

    write(digest + "\r\n");
    // An empty reason means the digest matches and nothing is restricted.
    EXPECT_EQ(AccessDigest::RestrictedReason(path, office), QString());
    const QString mismatch = AccessDigest::RestrictedReason(path, QStringLiteral("abd"));
    EXPECT_TRUE(mismatch.contains(QStringLiteral("не соответствует"))) << mismatch.toStdString();
    for (const QString& reason : {missing, malformed, mismatch}) {
        EXPECT_FALSE(reason.contains(QString::fromLatin1(digest)));
        // The 20-digit prefix is the whole content of the malformed file, so this also catches a
        // message that quotes what it read.
        EXPECT_FALSE(reason.contains(QString::fromLatin1(digest.left(20))));
        EXPECT_TRUE(reason.startsWith(QStringLiteral("ограниченный режим: "))) << reason.toStdString();
    }
}

TEST(AccessDigest, FactoryModeOnlyOnAnExactMatch)
{
    const QString office = QStringLiteral("abc");
    EXPECT_TRUE(AccessDigest::IsFactoryMode(office, QStringLiteral("900150983cd24fb0d6963f7d28e17f72")));
    // The same digest in uppercase is refused, because the comparison is case-sensitive.
    EXPECT_FALSE(AccessDigest::IsFactoryMode(office, QStringLiteral("900150983CD24FB0D6963F7D28E17F72")));
    EXPECT_FALSE(
        AccessDigest::IsFactoryMode(QStringLiteral("abd"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72")));
    EXPECT_FALSE(AccessDigest::IsFactoryMode(office, std::nullopt));
    // No Office key reads as "", which matches only the digest of the empty text.
    EXPECT_TRUE(AccessDigest::IsFactoryMode(QString(), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")));
}

} // namespace
