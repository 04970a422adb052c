/*
 * Checks the options store that RegisterOptionDefaults fills: three sections (Megaupload,
 * Interface, Server) holding twelve text values. Sections and value names match without regard to
 * case, and values round-trip through the INI file the test environment names. Some tests write
 * that file by hand to see how LoadAll treats names it does not know, text that is not a number or
 * a flag, and values that are not text at all, and that SaveAll keeps unknown names and makes the
 * file readable by its owner only. SettingsStore uses its own TOptionsManager, while
 * OptionAccessors works on the process-wide OptionsManager() and the free Get/Set accessors.
 */
#include "api/Ttavilonapi.h"
#include "core/Errors.h"
#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Writes raw lines into the store's file, as another program or a hand edit would.
void WriteStoreFile(const QByteArray& content) {
    // QFile::open does not create parent folders, so the folder holding the settings file is made
    // first; Truncate drops anything an earlier write left.
    QDir().mkpath(QFileInfo(testenv::SettingsFile()).absolutePath());
    QFile file(testenv::SettingsFile());
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on and
    // fails on its own checks.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Each test gets a fresh manager with the defaults registered, and the store is cleared before and
// after, so no test sees a file another one wrote.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override {
        testenv::ClearSettingsStore();
        RegisterOptionDefaults(manager);
    }
    void TearDown() override { testenv::ClearSettingsStore(); }

    // FindSection is dereferenced without a check, so this helper is only called with registered
    // section names.
    QString Value(const char* section, const char* name) const {
        return manager.FindSection(QString::fromLatin1(section))->GetString(QString::fromLatin1(name));
    }

    TOptionsManager manager;
};

TEST_F(SettingsStore, CleanAccountHasTheDefaultsAndWritesNothing) {
    manager.LoadAll();
    // The folder defaults are built from the home folder: with home /home/u the compressed folder
    // is /home/u/Documents/tavilon/compressed/ with a trailing slash, the uncompressed one has
    // none.
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    EXPECT_EQ(Value("Megaupload", "Username"), QString());
    EXPECT_EQ(Value("Megaupload", "Password"), QString());
    EXPECT_EQ(Value("Interface", "Background"), QString());
    EXPECT_EQ(Value("Interface", "Columns"), QStringLiteral("6"));
    EXPECT_EQ(Value("Interface", "Rows"), QStringLiteral("3"));
    EXPECT_EQ(Value("Interface", "CompressedDirectory"), documents + "/tavilon/compressed/");
    EXPECT_EQ(Value("Interface", "UncompressedDirectory"), documents + "/tavilon/uncompressed");
    EXPECT_EQ(Value("Interface", "SeekAhead"), QStringLiteral("1"));
    EXPECT_EQ(Value("Server", "SendInfo"), QStringLiteral("1"));
    EXPECT_EQ(Value("Server", "Servers"), QStringLiteral("http://127.0.0.1:8180/tavilonserver.php"));
    EXPECT_EQ(Value("Server", "DefaultServer"), QStringLiteral("http://127.0.0.1:8180/tavilonserver.php"));
    EXPECT_EQ(Value("Server", "Default"), QStringLiteral("0"));
    // Loading from an empty store keeps every default and does not create the file.
    EXPECT_FALSE(QFile::exists(testenv::SettingsFile()));
}

TEST_F(SettingsStore, SectionsAndNamesMatchWithoutRegardToCase) {
    ASSERT_NE(manager.FindSection(QStringLiteral("interface")), nullptr);
    EXPECT_EQ(manager.FindSection(QStringLiteral("interface"))->SectionName(), QStringLiteral("Interface"));
    EXPECT_EQ(manager.FindSection(QStringLiteral("nope")), nullptr);
    // "INTERFACE" finds the same section as "Interface"; setting "columns" replaces Columns
    // instead of adding a seventh name, which the count of six confirms.
    TOptionValues& section = *manager.FindSection(QStringLiteral("INTERFACE"));
    section.SetString(QStringLiteral("columns"), QStringLiteral("8"));
    EXPECT_EQ(section.GetString(QStringLiteral("Columns")), QStringLiteral("8"));
    EXPECT_EQ(section.Names().size(), 6);

    // Values sit under the group "1.0" with section and name joined by a backslash; written in
    // upper case, the name still loads into Rows.
    WriteStoreFile("[1.0]\nINTERFACE\\ROWS=7\n");
    manager.LoadAll();
    EXPECT_EQ(Value("Interface", "Rows"), QStringLiteral("7"));
}

TEST_F(SettingsStore, RoundTripsAllTwelveValues) {
    // The values carry non-ASCII letters, '=', ';', spaces, commas and CR LF line breaks, all of
    // which the INI format has to escape or quote to read them back.
    const QString multiLine = QStringLiteral("http://a/tavilonserver.php\r\nhttp://b/x, y\r\n");
    const std::tuple<const char*, const char*, QString> changes[] = {
        {"Megaupload", "Username", QStringLiteral("j\u00f6rg")},
        {"Megaupload", "Password", QStringLiteral("p=a;s s\u20ac")},
        {"Interface", "Background", QStringLiteral("/pics/back.jpg")},
        {"Interface", "Columns", QStringLiteral("4")},
        {"Interface", "Rows", QStringLiteral("2")},
        {"Interface", "CompressedDirectory", QStringLiteral("/data/c/")},
        {"Interface", "UncompressedDirectory", QStringLiteral("/data/u")},
        {"Interface", "SeekAhead", QStringLiteral("0")},
        {"Server", "SendInfo", QStringLiteral("0")},
        {"Server", "Servers", multiLine},
        {"Server", "DefaultServer", QStringLiteral("http://b/x, y")},
        {"Server", "Default", QStringLiteral("1")},
    };
    // Values are set on one manager and saved, then read by a second manager with its own
    // registration, so what is compared comes from the file, not from memory.
    for (const auto& [section, name, value] : changes)
        manager.FindSection(QString::fromLatin1(section))->SetString(QString::fromLatin1(name), value);
    manager.SaveAll();

    TOptionsManager reloaded;
    RegisterOptionDefaults(reloaded);
    reloaded.LoadAll();
    for (const auto& [section, name, value] : changes)
        EXPECT_EQ(reloaded.FindSection(QString::fromLatin1(section))->GetString(QString::fromLatin1(name)), value)
            << section << "/" << name;
}

TEST_F(SettingsStore, LeavesValuesOfOtherNamesAlone) {
    // Extra is not a registered name: LoadAll ignores it (still six names) and SaveAll leaves it
    // in the file.
    WriteStoreFile("[1.0]\nInterface\\Extra=keep me\nInterface\\Rows=5\n");
    manager.LoadAll();
    EXPECT_EQ(Value("Interface", "Rows"), QStringLiteral("5"));
    EXPECT_EQ(manager.FindSection(QStringLiteral("Interface"))->Names().size(), 6);
    manager.SaveAll();
    QSettings raw(testenv::SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("1.0/Interface/Extra")).toString(), QStringLiteral("keep me"));
    EXPECT_EQ(raw.value(QStringLiteral("1.0/Interface/Rows")).toString(), QStringLiteral("5"));
    // Server/Default was never set, yet the file holds its default "0", so SaveAll writes
    // registered values whether or not they changed.
    EXPECT_EQ(raw.value(QStringLiteral("1.0/Server/Default")).toString(), QStringLiteral("0"));
}

TEST_F(SettingsStore, ReadsOnlyTheTextOneAsTrueAndNonNumbersAsZero) {
    // Only "1" counts as true, so "true" gives false; "abc" is kept as text, and an empty Rows
    // loads as an empty string rather than the default "3".
    WriteStoreFile("[1.0]\nServer\\SendInfo=true\nInterface\\Columns=abc\nInterface\\Rows=\n");
    manager.LoadAll();
    EXPECT_FALSE(manager.FindSection(QStringLiteral("Server"))->GetBoolean(QStringLiteral("SendInfo")));
    EXPECT_EQ(Value("Interface", "Columns"), QStringLiteral("abc"));
    EXPECT_EQ(Value("Interface", "Rows"), QString());
}

TEST_F(SettingsStore, RejectsAValueThatIsNotText) {
    // A value in QSettings' @Variant form reads back as something other than a string, and LoadAll
    // throws an Exception that names the value.
    WriteStoreFile("[1.0]\nInterface\\Columns=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x6)\n");
    try {
        manager.LoadAll();
        FAIL() << "loading a non-text value succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for 'Columns'"));
    }
}

// Masking off ReadUser and WriteUser must leave exactly ReadOwner and WriteOwner, with no read bit
// for the group or others.
TEST_F(SettingsStore, KeepsTheStoreReadableByItsOwnerOnly) {
    manager.SaveAll();
    const QFileDevice::Permissions permissions = QFile::permissions(testenv::SettingsFile());
    EXPECT_EQ(permissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

// The accessors read the process's store, registered as at start.
class OptionAccessors : public testing::Test {
protected:
    // Runs once for the suite; the process-wide store may already have been registered by earlier
    // code, and checking for LoginSection keeps the defaults from being registered twice.
    static void SetUpTestSuite() {
        if (!OptionsManager().FindSection(LoginSection))
            RegisterOptionDefaults();
    }
};

TEST_F(OptionAccessors, ConvertTheText) {
    TOptionValues& server = *OptionsManager().FindSection(ServerSection);
    TOptionValues& interface = *OptionsManager().FindSection(InterfaceSection);
    // Only the exact text "1" is true: a leading space, "true", "yes" or empty text all give
    // false. The section and name are given in lower case to show that the accessors match without
    // regard to case.
    const std::pair<QString, bool> flags[] = {{"1", true}, {"0", false}, {"true", false},
                                              {" 1", false}, {"yes", false}, {"", false}};
    for (const auto& [text, flag] : flags) {
        server.SetString(QStringLiteral("SendInfo"), text);
        EXPECT_EQ(GetOptionBoolean(QStringLiteral("server"), QStringLiteral("sendinfo")), flag) << text.toStdString();
    }
    // The whole text must be a number: "3x" and "abc" give 0 and "-2" gives -2.
    const std::pair<QString, qint64> numbers[] = {{"6", 6}, {"abc", 0}, {"", 0}, {"-2", -2}, {"3x", 0}};
    for (const auto& [text, number] : numbers) {
        interface.SetString(QStringLiteral("Columns"), text);
        EXPECT_EQ(GetOptionInteger(InterfaceSection, QStringLiteral("Columns")), number) << text.toStdString();
    }
    EXPECT_EQ(GetOptionString(InterfaceSection, QStringLiteral("NoSuchName")), QString());
    // The process-wide store outlives the test, so SendInfo and Columns are set back to their
    // defaults of "1" and "6" for later tests.
    server.SetBoolean(QStringLiteral("SendInfo"), true);
    interface.SetInteger(QStringLiteral("Columns"), 6);
}

TEST_F(OptionAccessors, StartUpCreatesTheConfiguredDirectories) {
    const QString root = testenv::MakeTempDir(QStringLiteral("startup"));
    TOptionValues& interface = *OptionsManager().FindSection(InterfaceSection);
    interface.SetString(QStringLiteral("CompressedDirectory"), root + "/vol/c/");
    interface.SetString(QStringLiteral("UncompressedDirectory"), root + "/vol/u");
    Ttavilonapi dataModule;
    dataModule.CreateWorkingDirectories();
    // Constructing Ttavilonapi makes the global tavilonapi point at that object.
    EXPECT_EQ(tavilonapi, &dataModule);
    // The compressed folder is taken exactly as set, trailing slash included, while the images and
    // unrar folders end in a slash.
    EXPECT_EQ(dataModule.Folders.CompressedDir, root + "/vol/c/");
    EXPECT_TRUE(QFileInfo(root + "/vol/c").isDir());
    EXPECT_TRUE(QFileInfo(root + "/vol/u").isDir());
    EXPECT_TRUE(QFileInfo(dataModule.Folders.ImagesDir).isDir());
    EXPECT_TRUE(dataModule.Folders.ImagesDir.endsWith(QStringLiteral("/images/")));
    EXPECT_TRUE(dataModule.Folders.UnrarDir.endsWith(QStringLiteral("/unrar/")));
    EXPECT_FALSE(dataModule.IsLoggedIn());

    // With UncompressedDirectory empty, CreateWorkingDirectories must throw "Unable to create
    // directory"; the inner catch checks the message and rethrows so that EXPECT_THROW still sees
    // the Exception.
    interface.SetString(QStringLiteral("UncompressedDirectory"), QString());
    Ttavilonapi broken;
    EXPECT_THROW(
        {
            try {
                broken.CreateWorkingDirectories();
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Unable to create directory"));
                throw;
            }
        },
        Exception);
}

} // namespace
