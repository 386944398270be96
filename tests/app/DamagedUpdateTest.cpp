// The whole update run by the headless driver on archives that are sound and on archives that
// must never be installed: what the user is told, and that VELDO stays the old version, byte for
// byte, and still starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Digest.h"
#include "app/Signature.h"
#include "archive/AbConst.h"
#include "support/TestSupport.h"

using testsupport::Exists;
using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::RunOutput;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kDriver = std::string(REZ_BINARY_DIR) + "/demo/DAVuzuvo7-auto";
const std::string kNotes = "VELDO 7.1\nNouveautés de cette version.\n";

std::uint32_t Get(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

void Put(std::string& bytes, std::size_t at, int size, std::uint32_t value)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where one item of a ZIP without data descriptors lies: its local header, its data, and its
// central directory entry.
struct ItemPlace {
    std::size_t local = 0, data = 0, size = 0, central = 0;
};

ItemPlace Find(const std::string& zip, const std::string& name)
{
    ItemPlace place;
    for (std::size_t at = 0; Get(zip, at, 4) == 0x04034b50;) {
        const std::size_t nameLength = Get(zip, at + 26, 2);
        const std::size_t data = at + 30 + nameLength + Get(zip, at + 28, 2);
        const std::size_t size = Get(zip, at + 18, 4);
        if (zip.compare(at + 30, nameLength, name) == 0)
            place = {at, data, size, 0};
        at = data + size;
    }
    const std::size_t end = zip.size() - 22;
    for (std::size_t at = Get(zip, end + 16, 4); Get(zip, at, 4) == 0x02014b50;) {
        const std::size_t nameLength = Get(zip, at + 28, 2);
        if (zip.compare(at + 46, nameLength, name) == 0)
            place.central = at;
        at += 46 + nameLength + Get(zip, at + 30, 2) + Get(zip, at + 32, 2);
    }
    return place;
}

// The update archive as a release would have it: the notes in a sub-folder, then the new VELDO,
// both stored, so that a byte of the executable can be reached.
// A majauto.keys given here travels in the archive, as a publisher's change of keys does.
std::string MakeArchive(const std::string& options = "", const std::string& keys = "")
{
    TempDir stage;
    std::filesystem::create_directories(stage / "notes");
    WriteFile(stage / "notes/LISEZMOI.txt", kNotes);
    std::filesystem::copy_file(REZ_VELDO_NEW, stage / "VELDO");
    std::string names = " notes/LISEZMOI.txt VELDO";
    if (!keys.empty()) {
        WriteFile(stage / "majauto.keys", keys);
        names += " majauto.keys";
    }
    const std::string zip = stage / "out.zip";
    EXPECT_EQ(testsupport::Run("cd " + Quote(stage.path()) + " && zip -q -X -0 " + options + " " +
                               Quote(zip) + names),
              0);
    return ReadFile(zip);
}

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The signed lines of section "2" for an archive, as the publisher's tool writes them; the
// fields may name another executable or archive than the order file does.
struct Signed {
    std::string version = "7.1";
    std::int64_t expires = Now() + 86400;
    std::string exe = "VELDO";
    std::string name = "MAJveldo7.zip";
};

std::string SignedLines(const TSigningKey& key, const std::string& archive, const Signed& s = {})
{
    TempDir scratch;
    WriteFile(scratch / "a.zip", archive);
    TSignedFields fields{s.exe, s.name, "", 0, s.version, ExpiryText(s.expires)};
    fields.Sha256 = Sha256OfFile(scratch / "a.zip", &fields.Size);
    const std::vector<unsigned char> signature = key.Sign(CanonicalText(fields));
    return "sha256=" + fields.Sha256 + "\nversion=" + fields.Version +
           "\nexpires=" + fields.Expires +
           "\nsignature=" + Base64Encode(signature.data(), signature.size()) + "\n";
}

std::string KeysFile(const TSigningKey& key)
{
    return "# trusted by this folder\n" + PublicKeyLine(key.PublicKey(), "publisher") + "\n";
}

// Changes the value of one key in the order lines.
std::string Edited(std::string lines, const std::string& key, const std::string& value)
{
    const std::size_t at = lines.find(key + "=");
    const std::size_t end = lines.find('\n', at);
    return lines.replace(at + key.size() + 1, end - at - key.size() - 1, value);
}

struct Outcome {
    std::string output;  // what the driver printed
    int status = -1;
};

}  // namespace

class DamagedUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("zip"))
            GTEST_SKIP() << "zip is not installed";
        std::filesystem::create_directories(Home / "Desktop");
    }

    // Lays out the application folder, runs the driver in it, and hands back what it printed.
    Outcome RunUpdate(const std::string& archive, const std::string& extraOrder,
                      const std::string& limit = "")
    {
        const auto over = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(kDriver, App / "DAVuzuvo7-auto", over);
        std::filesystem::copy_file(REZ_VELDO_OLD, App / "VELDO", over);
        WriteFile(App / "majauto.ini", "[1]\n1=VELDO\n[2]\n2=MAJveldo7.zip\n" + extraOrder);
        WriteFile(App / "MAJveldo7.zip", archive);
        // No display: the driver finds no window to close and the programs it starts draw
        // nowhere. A started VELDO reports itself and quits at once.
        std::string command =
            "cd " + Quote(App.path()) + " && env -u DISPLAY HOME=" + Quote(Home.path()) +
            " QT_QPA_PLATFORM=offscreen" + " VELDO_DEMO_REPORT=" + Quote(App / "started.txt") +
            " VELDO_DEMO_QUIT_AFTER_MS=1 ";
        // The stand-in for a full disk: no file may grow past the limit, and a write beyond
        // it fails (EFBIG) instead of killing the program.
        if (!limit.empty())
            command = "trap '' XFSZ; ulimit -f " + limit + "; " + command;
        Outcome outcome;
        outcome.output =
            RunOutput("bash -c " + Quote(command + "./DAVuzuvo7-auto --no-shortcut") + " 2>&1",
                      &outcome.status);
        return outcome;
    }

    // What the configuration folder records as installed; "(none)" without a record.
    std::string Recorded()
    {
        const std::string record = App / "VELDOconfig/majauto.version";
        return Exists(record) ? ReadFile(record) : "(none)";
    }

    // The version a VELDO in the folder reports when started as the updater starts it.
    std::string StartedVersion()
    {
        const std::string report = App / "check.txt";
        RunOutput("env -u DISPLAY QT_QPA_PLATFORM=offscreen VELDO_DEMO_REPORT=" + Quote(report) +
                  " VELDO_DEMO_QUIT_AFTER_MS=1 " + Quote(App / "VELDO") + " " +
                  Quote(App.path() + "/") + " 2>&1");
        return Exists(report) ? ReadFile(report) : "(did not start)";
    }

    TempDir App, Home;
};

// Each archive that must not be installed ends the update with one box naming the item (or the
// archive) and the engine's reason; the old VELDO is back at its name and starts, the archive is
// kept for a later try, nothing is started, and no success is claimed.
TEST_F(DamagedUpdate, EveryFailureKeepsTheOldVersion)
{
    const std::string sound = MakeArchive();
    const ItemPlace veldo = Find(sound, "VELDO");
    ASSERT_GT(veldo.size, 1000u);
    const std::string wrongDigest(64, 'a');

    std::string flipped = sound;
    flipped[veldo.data + veldo.size / 2] =
        static_cast<char>(flipped[veldo.data + veldo.size / 2] ^ 0x01);

    // The second half of the executable's data is gone, the records and the directory after it
    // moved up to match: it still loads and still promises the whole decoded item.
    std::string truncated = sound;
    const std::size_t cut = veldo.size / 2;
    const auto shorter = static_cast<std::uint32_t>(veldo.size - cut);
    truncated.erase(veldo.data + veldo.size - cut, cut);
    Put(truncated, veldo.local + 18, 4, shorter);
    Put(truncated, veldo.central - cut + 20, 4, shorter);
    Put(truncated, truncated.size() - 22 + 16, 4,
        Get(truncated, truncated.size() - 22 + 16, 4) - static_cast<std::uint32_t>(cut));

    // Method 93 (Zstandard) is one this engine never decodes.
    std::string unknownMethod = sound;
    Put(unknownMethod, veldo.local + 8, 2, 93);
    Put(unknownMethod, veldo.central + 10, 2, 93);

    // Signed updates: the folder trusts key A.
    const TSigningKey keyA = TSigningKey::Generate(), keyB = TSigningKey::Generate();
    const std::string trustA = KeysFile(keyA);
    const std::string signedSound = SignedLines(keyA, sound);
    const std::string noMatch = "la signature ne correspond à aucune clé de majauto.keys";
    const std::int64_t past = Now() - 3600;

    struct Case {
        const char* name;
        std::string archive;
        std::string order;   // lines added to section "2"
        std::string limit;   // file size limit in blocks of 1024 bytes
        std::string reason;  // empty: any text
        std::string item;
        std::string blocker = {};    // a folder made in the application folder first
        std::string keys = {};       // majauto.keys, when the folder has one
        std::string installed = {};  // the recorded version, when there is one
    };
    const std::string zipPath = App.path() + "/MAJveldo7.zip";
    const std::string keysPath = App.path() + "/majauto.keys";
    const Case cases[] = {
        {"one flipped byte in the executable", flipped, "", "", AbMessageOf(AbErrZipBadCRC),
         "VELDO"},
        {"truncated data behind a directory that loads", truncated, "", "", "", "VELDO"},
        {"an encrypted item", MakeArchive("-P secret"), "", "", AbMessageOf(AbErrInvalidPassword),
         "notes/LISEZMOI.txt"},
        {"a method the engine cannot decode", unknownMethod, "", "",
         AbMessageOf(AbErrUnknownMethod), "VELDO"},
        {"a wrong digest", sound, "sha256=" + wrongDigest + "\n", "",
         "l'empreinte SHA-256 ne correspond pas", zipPath},
        {"a malformed digest", sound, "sha256=" + wrongDigest.substr(1) + "g\n", "",
         "empreinte SHA-256 invalide dans majauto.ini", zipPath},
        {"an empty digest", sound, "sha256=\n", "", "empreinte SHA-256 invalide dans majauto.ini",
         zipPath},
        // Nothing is written before the notes fail: the executable is not even reached.
        {"a file that cannot be replaced", sound, "", "", "", "notes/LISEZMOI.txt", "LISEZMOI.txt"},
        // The notes fit; the executable does not.
        {"the disk fills while the executable is written", sound, "", "64", "", "VELDO"},
        {"signed, then one byte of the archive changed", flipped, signedSound, "", noMatch, zipPath,
         "", trustA},
        {"signed with a key the folder does not trust", sound, SignedLines(keyB, sound), "",
         noMatch, zipPath, "", trustA},
        {"version raised after signing", sound, Edited(signedSound, "version", "7.2"), "", noMatch,
         zipPath, "", trustA},
        {"signed for another archive name", sound,
         SignedLines(keyA, sound, {.name = "MAJveldo6.zip"}), "", noMatch, zipPath, "", trustA},
        {"signed for another executable", sound, SignedLines(keyA, sound, {.exe = "VELDO2"}), "",
         noMatch, zipPath, "", trustA},
        {"the signature missing while the folder trusts a key", sound, "", "",
         "signature absente dans majauto.ini", zipPath, "", trustA},
        {"the signature cut short", sound, Edited(signedSound, "signature", "AAAA"), "",
         "signature illisible dans majauto.ini", zipPath, "", trustA},
        {"an expired order", sound, SignedLines(keyA, sound, {.expires = past}), "",
         "l'ordre de mise à jour a expiré le " + ExpiryText(past), zipPath, "", trustA},
        {"a version lower than the installed one", sound, signedSound, "",
         "la version 7.1 est plus ancienne que la version installée 7.1.1", zipPath, "", trustA,
         "7.1.1\n"},
        {"a key file that cannot be read as keys", sound, signedSound, "",
         "la ligne 3 n'est pas une clé ed25519", keysPath, "", trustA + "ssh-rsa AAAA\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(App.path());
        std::filesystem::create_directories(App.path());
        if (!c.blocker.empty())
            std::filesystem::create_directories(App / (c.blocker + "/inside"));
        if (!c.keys.empty())
            WriteFile(App / "majauto.keys", c.keys);
        if (!c.installed.empty()) {
            std::filesystem::create_directories(App / "VELDOconfig");
            WriteFile(App / "VELDOconfig/majauto.version", c.installed);
        }

        const Outcome outcome = RunUpdate(c.archive, c.order, c.limit);

        SCOPED_TRACE(outcome.output);
        EXPECT_EQ(outcome.status, 0);
        const std::string head =
            "boîte « Avertissement » : La mise à jour a échoué | " + c.item + " : ";
        const std::size_t at = outcome.output.find(head);
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = outcome.output.find('\n', at);
        const std::string box = outcome.output.substr(at, end - at);
        const std::string tail = " | Abandon  -> OK";
        ASSERT_GT(box.size(), head.size() + tail.size());
        EXPECT_EQ(box.substr(box.size() - tail.size()), tail);
        const std::string reason = box.substr(head.size(), box.size() - head.size() - tail.size());
        if (!c.reason.empty())
            EXPECT_EQ(reason, c.reason);
        else
            EXPECT_FALSE(reason.empty());
        // One box only: no success, no question about a shortcut.
        EXPECT_EQ(outcome.output.find("boîte", end), std::string::npos);
        EXPECT_EQ(outcome.output.find("Terminée"), std::string::npos);
        EXPECT_EQ(outcome.output.find("lancement de"), std::string::npos);
        EXPECT_NE(outcome.output.find("fin de la mise à jour"), std::string::npos);
        EXPECT_FALSE(Exists(App / "started.txt"));

        EXPECT_EQ(ReadFile(App / "VELDO"), ReadFile(REZ_VELDO_OLD));
        EXPECT_FALSE(Exists(App / "VELDO_old.exe"));
        EXPECT_EQ(ReadFile(App / "MAJveldo7.zip"), c.archive);
        EXPECT_EQ(Recorded(), c.installed.empty() ? "(none)" : c.installed);
        EXPECT_EQ(StartedVersion(), "version=7.0\nargument=" + App.path() + "/\n");
    }
}

// A sound archive installs and starts the new version as before, with or without its digest
// (either case of hexadecimal digits); a signed one when the folder trusts its key, also over
// the same version (a repair), and its version is recorded. Unsigned updates record nothing.
TEST_F(DamagedUpdate, ASoundArchiveInstallsWithItsDigestOrSignature)
{
    const std::string sound = MakeArchive();
    TempDir scratch;
    WriteFile(scratch / "a.zip", sound);
    const std::string digest = Sha256OfFile(scratch / "a.zip");
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const TSigningKey key = TSigningKey::Generate(), other = TSigningKey::Generate();
    const std::string signedSound = SignedLines(key, sound);

    struct Case {
        std::string order;
        std::string keys;       // majauto.keys, when the folder has one
        std::string installed;  // the recorded version before, when there is one
        std::string recorded;   // after
    } cases[] = {
        {"", "", "", "(none)"},
        {"sha256=" + digest + "\n", "", "", "(none)"},
        {"sha256 = \"" + upper + "\"\n", "", "", "(none)"},
        // Without majauto.keys a signature is not looked at.
        {Edited(signedSound, "version", "9"), "", "", "(none)"},
        {signedSound, KeysFile(key), "", "7.1\n"},
        {signedSound, KeysFile(other) + KeysFile(key), "7.0.9\n", "7.1\n"},
        {signedSound, KeysFile(key), "7.1\n", "7.1\n"},
        {signedSound, KeysFile(key), "7.1.0\n", "7.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order + " / " + c.keys + " / " + c.installed);
        std::filesystem::remove_all(App.path());
        std::filesystem::create_directories(App.path());
        if (!c.keys.empty())
            WriteFile(App / "majauto.keys", c.keys);
        if (!c.installed.empty()) {
            std::filesystem::create_directories(App / "VELDOconfig");
            WriteFile(App / "VELDOconfig/majauto.version", c.installed);
        }

        const Outcome outcome = RunUpdate(sound, c.order);

        SCOPED_TRACE(outcome.output);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_NE(outcome.output.find("boîte « Information » : Mise à jour Terminée | La nouvelle "
                                      "version va être lancée | " +
                                      App.path() + "/VELDO  -> OK"),
                  std::string::npos);
        EXPECT_EQ(outcome.output.find("Avertissement"), std::string::npos);
        EXPECT_NE(outcome.output.find("lancement de " + App.path() + "/VELDO"), std::string::npos);
        EXPECT_EQ(ReadFile(App / "VELDO"), ReadFile(REZ_VELDO_NEW));
        EXPECT_EQ(ReadFile(App / "LISEZMOI.txt"), kNotes);
        EXPECT_FALSE(Exists(App / "MAJveldo7.zip"));
        EXPECT_FALSE(Exists(App / "VELDO_old.exe"));
        EXPECT_EQ(Recorded(), c.recorded);
    }
}

// A publisher changes keys: update 1, signed by A, brings a majauto.keys that trusts B alone;
// update 2, signed by B, then installs, and one signed by A no longer does.
TEST_F(DamagedUpdate, AnUpdateCarriesTheNextKeys)
{
    const TSigningKey keyA = TSigningKey::Generate(), keyB = TSigningKey::Generate();
    WriteFile(App / "majauto.keys", KeysFile(keyA));

    const std::string first = MakeArchive("", KeysFile(keyB));
    Outcome outcome = RunUpdate(first, SignedLines(keyA, first));
    EXPECT_NE(outcome.output.find("Mise à jour Terminée"), std::string::npos) << outcome.output;
    EXPECT_EQ(ReadFile(App / "majauto.keys"), KeysFile(keyB));
    EXPECT_EQ(Recorded(), "7.1\n");

    const std::string second = MakeArchive();
    outcome = RunUpdate(second, SignedLines(keyB, second, {.version = "7.2"}));
    EXPECT_NE(outcome.output.find("Mise à jour Terminée"), std::string::npos) << outcome.output;
    EXPECT_EQ(ReadFile(App / "VELDO"), ReadFile(REZ_VELDO_NEW));
    EXPECT_EQ(Recorded(), "7.2\n");

    outcome = RunUpdate(second, SignedLines(keyA, second, {.version = "7.3"}));
    EXPECT_NE(outcome.output.find("boîte « Avertissement » : La mise à jour a échoué | " +
                                  App.path() +
                                  "/MAJveldo7.zip : la signature ne correspond à "
                                  "aucune clé de majauto.keys | Abandon  -> OK"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("Terminée"), std::string::npos);
    EXPECT_EQ(ReadFile(App / "VELDO"), ReadFile(REZ_VELDO_OLD));
    EXPECT_EQ(ReadFile(App / "MAJveldo7.zip"), second);
    EXPECT_EQ(Recorded(), "7.2\n");
    EXPECT_EQ(StartedVersion(), "version=7.0\nargument=" + App.path() + "/\n");
}

// A split set's last file may be signed, but its other parts would be read unsigned.
TEST_F(DamagedUpdate, ASignedSplitSetIsRefused)
{
    TempDir stage;
    std::filesystem::copy_file(REZ_VELDO_NEW, stage / "VELDO");
    // The filler makes parts whatever the size of the build's VELDO.
    WriteFile(stage / "filler.bin", testsupport::MixedText(600 << 10));
    ASSERT_EQ(testsupport::Run("cd " + Quote(stage.path()) +
                               " && zip -q -X -0 -s 256k set.zip VELDO filler.bin"),
              0);
    ASSERT_TRUE(Exists(stage / "set.z01"));
    for (const auto& entry : std::filesystem::directory_iterator(stage.path())) {
        const std::string ext = entry.path().extension().string();
        if (ext.size() == 4 && ext[1] == 'z' && ext != ".zip")
            std::filesystem::copy_file(entry.path(), App / ("MAJveldo7" + ext));
    }
    const std::string last = ReadFile(stage / "set.zip");
    const TSigningKey key = TSigningKey::Generate();
    WriteFile(App / "majauto.keys", KeysFile(key));

    const Outcome outcome = RunUpdate(last, SignedLines(key, last));

    EXPECT_NE(outcome.output.find("La mise à jour a échoué | " + App.path() +
                                  "/MAJveldo7.zip : archive en plusieurs parties : seule celle-ci "
                                  "est signée | Abandon"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(ReadFile(App / "VELDO"), ReadFile(REZ_VELDO_OLD));
    EXPECT_EQ(Recorded(), "(none)");
}

// A new version that does not start is undone, and the recorded version goes back with it: the
// previous version may be installed again.
TEST_F(DamagedUpdate, AnUndoneUpdateTakesBackItsRecord)
{
    TempDir stage;
    WriteFile(stage / "VELDO", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(stage / "VELDO", std::filesystem::perms(0755));
    ASSERT_EQ(testsupport::Run("cd " + Quote(stage.path()) + " && zip -q -X out.zip VELDO"), 0);
    const std::string broken = ReadFile(stage / "out.zip");
    const TSigningKey key = TSigningKey::Generate();
    WriteFile(App / "majauto.keys", KeysFile(key));
    std::filesystem::create_directories(App / "VELDOconfig");
    WriteFile(App / "VELDOconfig/majauto.version", "7.0\n");

    const Outcome outcome = RunUpdate(broken, SignedLines(key, broken));

    EXPECT_NE(outcome.output.find("La nouvelle version de VELDO ne démarre pas | La version "
                                  "précédente a été remise en place"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(ReadFile(App / "VELDO"), ReadFile(REZ_VELDO_OLD));
    EXPECT_EQ(Recorded(), "7.0\n");
}

TEST(Digest, HashesWithTheSystemLibraryAndReadsTheOrderFileForm)
{
    TempDir dir;
    WriteFile(dir / "abc", "abc");
    EXPECT_EQ(Sha256OfFile(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read of the file.
    WriteFile(dir / "big", std::string(200000, 'a'));
    EXPECT_EQ(Sha256OfFile(dir / "big"),
              RunOutput("sha256sum " + Quote(dir / "big")).substr(0, 64));
    EXPECT_TRUE(FileHasSha256(dir / "abc",
                              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(FileHasSha256(dir / "abc", std::string(64, '0')));
    EXPECT_THROW(Sha256OfFile(dir / "absent"), std::exception);

    EXPECT_TRUE(IsSha256Text(std::string(32, 'a') + std::string(32, 'F')));
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(63, 'a') + "g", std::string(63, 'a') + " "})
        EXPECT_FALSE(IsSha256Text(bad)) << bad;
}
