#include "platform/ini_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // The file does not exist until a test writes it; googletest builds a new fixture, and so a
    // new folder, for every test.
    QString Path() const { return dir.filePath(QStringLiteral("settings.ini")); }
    void WriteBytes(const QByteArray& bytes) const
    {
        QFile f(Path());
        // A failed assertion leaves this helper only, and the calling test runs on. The file is
        // closed on return, so its bytes are on disk before an IniFile opens it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty one both give an empty array; use QFile::exists where the
    // difference matters.
    QByteArray ReadBytes() const
    {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(IniFileTest, MissingFileGivesDefaults)
{
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ini.ReadInteger("CONNECTIONS", "Comm", 0), 0);
    EXPECT_FALSE(ini.KeyExists("VELTRA", "Office"));
}

TEST_F(IniFileTest, ValueIsTheWholeTextAfterTheEqualsSign)
{
    // The rules in one file: the value starts after the first equals sign, outer blanks are
    // dropped unless quotes hold them, commas and semicolons inside a value are kept, and section
    // and key names ignore case.
    WriteBytes("[CONNECTIONS]\r\n"
               "Target = 10.0.0.1, 10.0.0.2 \r\n"
               "Service=a=b\r\n"
               "Quoted=\"  spaced  \"\r\n"
               "; Comm=5\r\n"
               "[veltra]\r\n"
               "office=x,y;z\r\n");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", ""), "10.0.0.1, 10.0.0.2");
    EXPECT_EQ(ini.ReadString("connections", "SERVICE", ""), "a=b");
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Quoted", ""), "  spaced  ");
    EXPECT_FALSE(ini.KeyExists("CONNECTIONS", "Comm")) << "a commented-out key is not a key";
    EXPECT_EQ(ini.ReadString("VELTRA", "Office", ""), "x,y;z");
    EXPECT_FALSE(ini.ReadAsLegacyCodePage());
}

TEST_F(IniFileTest, IntegerValues)
{
    // Text that is no number and a number too big for int (F) give the default, as does an empty
    // value: D returns the 7 passed in. A 0x prefix is read as hex, so E is 16.
    WriteBytes("[S]\nA=3\nB=-1\nC=abc\nD=\nE=0x10\nF=99999999999\n");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 3);
    EXPECT_EQ(ini.ReadInteger("S", "B", 0), -1);
    EXPECT_EQ(ini.ReadInteger("S", "C", 0), 0);
    EXPECT_EQ(ini.ReadInteger("S", "D", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "E", 0), 16);
    EXPECT_EQ(ini.ReadInteger("S", "F", 0), 0);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 5), 5);
}

TEST_F(IniFileTest, RoundTripKeepsOtherSectionsCommentsAndOffice)
{
    WriteBytes("; bench 4\n[CONNECTIONS]\nTarget=1.1.1.1\n\n[VELTRA]\nOffice=Цех №2, стенд\n[OTHER]\nK=v\n");
    {
        IniFile ini(Path());
        // Target exists and is replaced in place. Service and Comm are new and must land after the
        // last key of their section, before the blank line that parts it from the next one.
        ini.WriteString("CONNECTIONS", "Target", "192.168.20.91");
        ini.WriteString("CONNECTIONS", "Service", "127.0.0.1");
        ini.WriteInteger("CONNECTIONS", "Comm", -1);
        QString error;
        ASSERT_TRUE(ini.UpdateFile(&error)) << error.toStdString();
    }
    const QByteArray bytes = ReadBytes();
    EXPECT_EQ(bytes, QByteArray("; bench 4\n[CONNECTIONS]\nTarget=192.168.20.91\nService=127.0.0.1\nComm=-1\n\n"
                                "[VELTRA]\nOffice=") +
                         QStringLiteral("Цех №2, стенд").toUtf8() + "\n[OTHER]\nK=v\n");
    IniFile again(Path());
    EXPECT_EQ(again.ReadString("CONNECTIONS", "Target", ""), "192.168.20.91");
    EXPECT_EQ(again.ReadInteger("CONNECTIONS", "Comm", 0), -1);
    EXPECT_EQ(again.ReadString("VELTRA", "Office", ""), QStringLiteral("Цех №2, стенд"));
}

TEST_F(IniFileTest, NewSectionIsAppendedAndNothingChangedWritesNothing)
{
    IniFile ini(Path());
    // Saving without a change succeeds and must not leave an empty file behind.
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_FALSE(QFile::exists(Path())) << "no change, no file";
    ini.WriteString("CONNECTIONS", "Target", "127.0.0.1");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadBytes(), "[CONNECTIONS]\nTarget=127.0.0.1\n");
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeys)
{
    IniFile ini(Path());
    // Every break character becomes one space, so \n gives one and \r\n gives two. Written as they
    // are, the breaks would start a real VELTRA section on the next load.
    ini.WriteString("CONNECTIONS", "Target", "1.2.3.4\n[VELTRA]\r\nOffice=forged");
    ASSERT_TRUE(ini.UpdateFile());
    IniFile again(Path());
    EXPECT_FALSE(again.KeyExists("VELTRA", "Office"));
    EXPECT_EQ(again.ReadString("CONNECTIONS", "Target", ""), "1.2.3.4 [VELTRA]  Office=forged");
}

TEST_F(IniFileTest, Windows1251FileIsReadAndKeepsItsOfficeText)
{
    // "Офис" in Windows-1251 with CRLF line ends: a file carried over from an older station.
    WriteBytes("[CONNECTIONS]\r\nTarget=10.1.1.5\r\nComm=2\r\n[VELTRA]\r\nOffice=\xCE\xF4\xE8\xF1\r\n");
    IniFile ini(Path());
    // The Office bytes cannot be UTF-8: 0xCE opens a two-byte sequence, but 0xF4 is no
    // continuation byte.
    EXPECT_TRUE(ini.ReadAsLegacyCodePage());
    EXPECT_EQ(ini.ReadString("VELTRA", "Office", ""), QStringLiteral("Офис"));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", ""), "10.1.1.5");
    EXPECT_EQ(ini.ReadInteger("CONNECTIONS", "Comm", 0), 2);

    // Office itself is not set here; changing another key makes the whole file be saved, which
    // turns it into UTF-8 and keeps its CRLF line ends.
    ini.WriteString("CONNECTIONS", "Target", "10.1.1.6");
    ASSERT_TRUE(ini.UpdateFile());
    const QByteArray bytes = ReadBytes();
    EXPECT_TRUE(bytes.contains(QStringLiteral("Office=Офис\r\n").toUtf8())) << bytes.toStdString();
    IniFile again(Path());
    EXPECT_FALSE(again.ReadAsLegacyCodePage());
    EXPECT_EQ(again.ReadString("VELTRA", "Office", ""), QStringLiteral("Офис"));
}

TEST_F(IniFileTest, Utf8WithByteOrderMarkIsUtf8)
{
    // The mark stands directly before the section header. Were it kept as text, the first line
    // would not be a header and Office would not be found.
    WriteBytes("\xEF\xBB\xBF[VELTRA]\nOffice=" + QStringLiteral("Офис").toUtf8() + "\n");
    IniFile ini(Path());
    EXPECT_FALSE(ini.ReadAsLegacyCodePage());
    EXPECT_EQ(ini.ReadString("VELTRA", "Office", ""), QStringLiteral("Офис"));
}

// Some editors add a mark at every save: however many there are, the first
// section is read, and reads the same after the program writes the file.
TEST_F(IniFileTest, StackedByteOrderMarksHideNoSection)
{
    for (int marks : {1, 2, 3, 5}) {
        SCOPED_TRACE(marks);
        WriteBytes(QByteArray("\xEF\xBB\xBF").repeated(marks) +
                   "[CONNECTIONS]\r\nTarget = \"10.0.0.5\"\r\n; note\r\nComm=1\r\n");
        IniFile ini(Path());
        EXPECT_TRUE(ini.KeyExists("CONNECTIONS", "Target"));
        const QString before = ini.ReadString("CONNECTIONS", "Target", "absent");
        ini.WriteInteger("CONNECTIONS", "Comm", 2);
        ASSERT_TRUE(ini.UpdateFile());
        IniFile again(Path());
        EXPECT_EQ(again.ReadString("CONNECTIONS", "Target", "absent"), before);
        EXPECT_EQ(again.ReadInteger("CONNECTIONS", "Comm", 0), 2);
    }
}

TEST_F(IniFileTest, GarbageGivesDefaultsAndNoCrash)
{
    QByteArray junk;
    // The factor is odd, so the 4096 bytes run through all 256 values 16 times, zero bytes, line
    // breaks and equals signs included, and are the same on every run.
    for (int i = 0; i < 4096; ++i)
        junk.append(static_cast<char>((i * 7919 + 13) & 0xFF));
    junk.append("\n[CONNECTIONS\n=\n==\n[]\n");
    WriteBytes(junk);
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ini.ReadInteger("CONNECTIONS", "Comm", 0), 0);
    ini.WriteString("CONNECTIONS", "Target", "1.2.3.4");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(IniFile(Path()).ReadString("CONNECTIONS", "Target", ""), "1.2.3.4");
}

TEST_F(IniFileTest, UnwritableFolderReportsTheReason)
{
    IniFile ini(dir.filePath(QStringLiteral("no/such/folder/settings.ini")));
    // A change is needed to provoke the error, since an unchanged object saves nothing and reports
    // success.
    ini.WriteString("CONNECTIONS", "Target", "1.2.3.4");
    QString error;
    EXPECT_FALSE(ini.UpdateFile(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("settings.ini"))) << error.toStdString();
}

} // namespace
