// Encrypted items: the right password, wrong ones tried 1 + PasswordRetries times, an empty one,
// and a password hook that gives up; on archives from zip -P (stored, deflated, streamed with
// bit 3) and from 7-Zip's ZipCrypto.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "decompress/AbDfCryS.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(e.path().string());
    return names;
}

struct Encrypted {
    std::string archive;
    std::string password;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
};

// A password that fails the header check of every encrypted item (a wrong password passes
// that check once in 256 tries, which would make the outcome depend on the archive's random
// header bytes).
std::string FailingPassword(const std::string& path)
{
    TAbZipArchive a(path, fmOpenRead);
    a.Load();
    for (int n = 0;; ++n) {
        const std::string candidate = "wrong" + std::to_string(n);
        bool failsAll = true;
        for (int i = 0; i < a.Count() && failsAll; ++i) {
            TAbZipItem* item = a.Items(i);
            a.Stream->SetPosition(static_cast<std::int64_t>(item->RelativeOffset));
            TAbZipLocalFileHeader local;
            local.LoadFromStream(*a.Stream);
            std::uint8_t header[12];
            a.Stream->ReadBuffer(header, 12);
            const std::uint32_t check =
                (local.GeneralPurposeBitFlag & 8) ? local.LastModFileTime << 16 : item->CRC32();
            TAbZipDecryptEngine engine;
            failsAll = !engine.VerifyHeader(header, candidate, check);
        }
        if (failsAll)
            return candidate;
    }
}

struct Outcome {
    std::vector<int> codes;  // failure codes, in item order
    int asked = 0;           // password hook calls
};

// Runs the unzipper over the whole archive. Each answer is given in turn by the hook; past the
// list it answers with the last one.
Outcome Extract(const Encrypted& e, const std::string& base, const std::string& password,
                const std::vector<std::string>& answers, bool withHook)
{
    Outcome o;
    TAbUnZipper unzipper;
    unzipper.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                        std::int32_t code) { o.codes.push_back(code); };
    if (withHook) {
        unzipper.OnNeedPassword = [&](TObject*, std::string& newPassword) {
            newPassword = answers[std::min<std::size_t>(o.asked, answers.size() - 1)];
            ++o.asked;
        };
    }
    unzipper.SetPassword(password);
    unzipper.SetFileName(e.archive);
    unzipper.SetBaseDirectory(base);
    unzipper.ExtractFiles("*.*");
    return o;
}

std::vector<Encrypted> Archives(const TempDir& dir)
{
    std::vector<Encrypted> list;
    const std::string text = PseudoText(20000, 3);
    WriteFile(dir / "s.txt", "stored secret\n");
    WriteFile(dir / "d.txt", text);
    if (HaveTool("zip")) {
        const std::string cd = "cd " + Quote(dir.path()) + " && ";
        EXPECT_EQ(testsupport::Run(cd + "zip -q -0 -P secret zip.zip s.txt && "
                                        "zip -q -9 -P secret zip.zip d.txt"),
                  0);
        list.push_back(
            {dir / "zip.zip", "secret", {{"s.txt", "stored secret\n"}, {"d.txt", text}}});
        // Streamed through a pipe: bit 3 set, the check byte comes from the time.
        EXPECT_EQ(testsupport::Run(cd + "zip -q -P secret - - < d.txt | cat > streamed.zip"), 0);
        list.push_back({dir / "streamed.zip", "secret", {{"-", text}}});
    }
    if (const std::string sevenZip = SevenZip(); !sevenZip.empty()) {
        EXPECT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && " + sevenZip +
                                   " a -bd -tzip -mem=ZipCrypto -psecret 7z.zip s.txt d.txt"
                                   " >/dev/null"),
                  0);
        list.push_back({dir / "7z.zip", "secret", {{"s.txt", "stored secret\n"}, {"d.txt", text}}});
    }
    // The archives below come from the corpus; without it the ones made here are tested.
    if (!HaveCorpus())
        return list;
    // Made by 7-Zip 26.02 with -mem=ZipCrypto (one deflated, one stored item).
    const std::string expected = CorpusPath("local-tools-generated/_expected/");
    list.push_back({CorpusPath("local-tools-generated/7zip26_zipcrypto_pw-7zip.zip"),
                    "7zip",
                    {{"hamlet.txt", ReadFile(expected + "hamlet.txt")},
                     {"tiny.txt", ReadFile(expected + "tiny.txt")}}});
    // Made by Info-ZIP with data descriptors.
    list.push_back({CorpusPath("local-tools-generated/zipcrypto_infozip.zip"),
                    "infozip",
                    {{"hamlet.txt", ReadFile(expected + "hamlet.txt")},
                     {"tiny.txt", ReadFile(expected + "tiny.txt")}}});
    return list;
}

}  // namespace

TEST(ZipPassword, RightWrongEmptyAndGivingUp)
{
    TempDir dir;
    for (const Encrypted& e : Archives(dir)) {
        SCOPED_TRACE(e.archive);
        const std::string wrong = FailingPassword(e.archive);
        const std::size_t n = e.files.size();
        int run = 0;
        auto freshBase = [&] {
            const std::string base = dir / ("out" + std::to_string(run++));
            fs::create_directories(base);
            return base;
        };

        // The right password.
        std::string base = freshBase();
        Outcome o = Extract(e, base, e.password, {}, false);
        EXPECT_TRUE(o.codes.empty());
        for (const auto& [name, content] : e.files)
            EXPECT_EQ(ReadFile(base + "/" + name), content) << name;

        // Asked for by the hook when none was set: asked once, then kept for the next items.
        base = freshBase();
        o = Extract(e, base, "", {e.password}, true);
        EXPECT_TRUE(o.codes.empty());
        EXPECT_EQ(o.asked, 1);

        // A wrong password that the hook keeps giving: 1 + 3 tries per item, 3 requests.
        base = freshBase();
        o = Extract(e, base, wrong, {wrong}, true);
        EXPECT_EQ(o.codes, std::vector<int>(n, AbErrInvalidPassword));
        EXPECT_EQ(o.asked, static_cast<int>(3 * n));
        EXPECT_TRUE(Tree(base).empty());

        // A wrong password and no hook; an empty password and no hook.
        EXPECT_EQ(Extract(e, freshBase(), wrong, {}, false).codes,
                  std::vector<int>(n, AbErrInvalidPassword));
        EXPECT_EQ(Extract(e, freshBase(), "", {}, false).codes,
                  std::vector<int>(n, AbErrInvalidPassword));

        // A hook that gives up on the second request: the user's abort.
        o = Extract(e, freshBase(), wrong, {wrong, ""}, true);
        ASSERT_EQ(o.codes.size(), n);
        EXPECT_EQ(o.codes[0], AbErrUserAbort);
    }
}

TEST(ZipPassword, Messages)
{
    REZ_NEED_CORPUS();
    TAbZipArchive a(CorpusPath("local-tools-generated/7zip26_zipcrypto_pw-7zip.zip"), fmOpenRead);
    a.Load();
    TMemoryStream out;
    a.Password = FailingPassword(a.ArchiveName);
    try {
        ExtractZipItemToStream(&a, a.Items(1), &out);
        FAIL();
    } catch (const EAbZipInvalidPassword& e) {
        EXPECT_EQ(e.Message, "Cannot extract file - invalid password");
    }
    a.OnNeedPassword = [](TObject*, std::string& p) { p.clear(); };
    try {
        ExtractZipItemToStream(&a, a.Items(1), &out);
        FAIL();
    } catch (const EAbUserAbort& e) {
        EXPECT_EQ(e.Message, "Process aborted by user");
    }
    EXPECT_EQ(out.Size(), 0);
}
