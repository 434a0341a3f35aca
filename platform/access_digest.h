#pragma once
// The factory-mode gate. The program folder holds access.digest, the expected
// MD5 digest of the VELTRA/Office text: 32 lowercase hexadecimal digits and an
// optional line break. A missing or malformed file means restricted mode. The
// expected digest is a secret of the deployment: never log or show it.

#include <QString>
#include <optional>

namespace platform {

class AccessDigest {
public:
    static constexpr const char* kFileName = "access.digest";

    enum class FileState { Valid, Missing, Unreadable, Malformed };
    // The expected digest, or nothing when the file is missing or malformed
    // (then *state says which).
    static std::optional<QString> ReadExpected(const QString& path, FileState* state = nullptr);
    // Why the program runs restricted, in one line for the operator (the
    // digest never in it); empty in factory mode.
    static QString RestrictedReason(const QString& path, const QString& office);
    // MD5 of the UTF-8 bytes of the text, as 32 lowercase hexadecimal digits.
    static QString OfficeDigest(const QString& office);
    // Exact, case-sensitive comparison; no expected digest never matches.
    static bool IsFactoryMode(const QString& office, const std::optional<QString>& expected);

    // The expected digest in force. A system-wide file (SystemPath()) decides
    // alone whenever it exists, so that an administrator gives a bench factory
    // mode and an operator cannot: the program folder's file is then ignored.
    // The system file counts only when it and its folder are owned by root and
    // not writable by group or others; otherwise restricted mode.
    struct Source {
        QString path;              // the file that decides
        bool system = false;       // the system-wide file decides
        bool ignoredLocal = false; // a program-folder file exists and is ignored
        std::optional<QString> expected;
        QString problem; // why the deciding file gives no digest; empty when it gives one
    };
    static Source Locate(const QString& programFolder, const QString& systemPath = SystemPath());
    static QString SystemPath();
};

} // namespace platform
