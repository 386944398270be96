// The publisher's tool majauto-sign: a key made and used, the order file it writes (checked
// against the documented text with openssl as referee, and by the updater's own check), and the
// clear refusals of a key or an archive that cannot serve.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/Signature.h"
#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kTool = MAJAUTO_SIGN_EXE;

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result Tool(const TempDir& dir, const std::string& args)
{
    Result r;
    r.out = testsupport::RunOutput("cd " + Quote(dir.path()) + " && " + Quote(kTool) + " " + args +
                                       " 2>" + Quote(dir / "stderr.txt"),
                                   &r.status);
    r.err = ReadFile(dir / "stderr.txt");
    return r;
}

unsigned Mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Value(const std::string& order, const char* section, const char* key)
{
    return GetPrivateProfileString(section, key, "(missing)", order);
}

}  // namespace

TEST(MajautoSign, KeyAndSignedOrderRoundTrip)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempDir dir;
    Result r = Tool(dir, "keygen publisher.pem");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Mode(dir / "publisher.pem"), 0600u);
    const std::string pem = ReadFile(dir / "publisher.pem");
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    // The public line, and nothing of the private key, is printed.
    ASSERT_EQ(r.out.rfind("ed25519 ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(" publisher.pem\n").size()),
              " publisher.pem\n");
    EXPECT_EQ(r.out.find("PRIVATE"), std::string::npos);
    const std::string keyLine = r.out.substr(0, r.out.size() - 1);

    WriteFile(dir / "VELDO", "version 7.1");
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && zip -q -X MAJveldo7.zip VELDO"), 0);
    const std::int64_t before = std::time(nullptr);
    r = Tool(dir, "sign publisher.pem MAJveldo7.zip 7.1 --exe VELDO");
    const std::int64_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string order = dir / "majauto.ini";
    EXPECT_EQ(Value(order, "1", "1"), "VELDO");
    EXPECT_EQ(Value(order, "2", "2"), "MAJveldo7.zip");
    const std::string sha256 =
        testsupport::RunOutput("sha256sum " + Quote(dir / "MAJveldo7.zip")).substr(0, 64);
    EXPECT_EQ(Value(order, "2", "sha256"), sha256);
    EXPECT_EQ(Value(order, "2", "version"), "7.1");
    const std::string expires = Value(order, "2", "expires");
    const std::optional<std::int64_t> when = ParseExpiry(expires);
    ASSERT_TRUE(when) << expires;
    EXPECT_GE(*when, before + 30 * 86400);
    EXPECT_LE(*when, after + 30 * 86400);

    // The signature covers the text the README describes, as any tool would build it.
    if (HaveTool("openssl")) {
        const std::string text =
            "majauto-signature-1\nexe=VELDO\narchive=MAJveldo7.zip\nsha256=" + sha256 +
            "\nsize=" + std::to_string(std::filesystem::file_size(dir / "MAJveldo7.zip")) +
            "\nversion=7.1\nexpires=" + expires + "\n";
        WriteFile(dir / "text", text);
        WriteFile(dir / "sig.b64", Value(order, "2", "signature") + "\n");
        const std::string verify = "cd " + Quote(dir.path()) +
                                   " && base64 -d sig.b64 > sig && openssl pkey -in "
                                   "publisher.pem -pubout -out pub.pem && openssl pkeyutl "
                                   "-verify -pubin -inkey pub.pem -rawin -sigfile sig -in ";
        EXPECT_EQ(testsupport::Run(verify + "text"), 0);
        WriteFile(dir / "other", text + "\n");
        EXPECT_NE(testsupport::Run(verify + "other 2>/dev/null"), 0);
    }

    // The updater takes it from a folder that trusts the printed line.
    WriteFile(dir / "majauto.keys", keyLine + "\n");
    const TSignatureCheck check = CheckSignedUpdate(dir.path() + "/", "VELDO", "MAJveldo7.zip",
                                                    ReadOrderSignature(order), std::time(nullptr));
    EXPECT_EQ(check.Reason, "");
    EXPECT_EQ(check.Version, "7.1");

    // A shorter life when asked; a new order replaces the old one.
    r = Tool(dir, "sign publisher.pem MAJveldo7.zip 7.2 --exe VELDO --expires 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Value(order, "2", "version"), "7.2");
    EXPECT_LE(*ParseExpiry(Value(order, "2", "expires")), std::time(nullptr) + 3 * 86400);
    EXPECT_FALSE(Exists(dir / "majauto.ini.new"));
}

// Each refusal says what is wrong, exits 1 (2 for a command line that is not understood), and
// writes no order file.
TEST(MajautoSign, RefusesKeysAndArchivesThatCannotServe)
{
    if (!HaveTool("zip") || !HaveTool("tar"))
        GTEST_SKIP() << "zip and tar make the archives";
    TempDir dir;
    const Result made = Tool(dir, "keygen good.pem");
    ASSERT_EQ(made.status, 0);
    WriteFile(dir / "good.pub", made.out);
    const std::string pem = ReadFile(dir / "good.pem");
    for (const auto& [name, mode] : {std::pair{"loose.pem", 0644}, {"group.pem", 0640}}) {
        WriteFile(dir / name, pem);
        chmod((dir / name).c_str(), static_cast<mode_t>(mode));
    }
    WriteFile(dir / "notakey.pem", "ed25519 AAAA not a private key\n");
    chmod((dir / "notakey.pem").c_str(), 0600);
    std::filesystem::create_directory(dir / "folder.pem");
    chmod((dir / "folder.pem").c_str(), 0700);

    WriteFile(dir / "VELDO", std::string(4000, 'v'));
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) +
                               " && zip -q -X -0 u.zip VELDO && tar cf u.tar VELDO"),
              0);
    // A change of keys that would leave the folder trusting nobody; the later of two items of
    // that name is the one the updater leaves in place.
    std::filesystem::create_directory(dir / "sub");
    WriteFile(dir / "majauto.keys", ReadFile(dir / "good.pub"));
    WriteFile(dir / "sub/majauto.keys", "# nobody\n");
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) +
                               " && zip -q -X badkeys.zip VELDO majauto.keys sub/majauto.keys" +
                               " && zip -q -X newkeys.zip VELDO sub/majauto.keys majauto.keys"),
              0);
    std::filesystem::remove(dir / "majauto.keys");
    WriteFile(dir / "text.zip", "not an archive at all");
    std::string damaged = ReadFile(dir / "u.zip");
    damaged[damaged.find(std::string(100, 'v')) + 50] = 'w';
    WriteFile(dir / "damaged.zip", damaged);

    struct Case {
        std::string args;
        int status;
        std::string err;  // the whole of stderr's first line
    } cases[] = {
        {"sign absent.pem u.zip 7.1 --exe VELDO", 1,
         "majauto-sign: absent.pem: cannot read the private key: No such file or directory"},
        {"sign loose.pem u.zip 7.1 --exe VELDO", 1,
         "majauto-sign: loose.pem: permissions 0644 are too open; a private key must be readable "
         "by its owner only (chmod 600 loose.pem)"},
        {"sign group.pem u.zip 7.1 --exe VELDO", 1,
         "majauto-sign: group.pem: permissions 0640 are too open; a private key must be readable "
         "by its owner only (chmod 600 group.pem)"},
        {"sign notakey.pem u.zip 7.1 --exe VELDO", 1,
         "majauto-sign: notakey.pem: holds no private key (make one with: majauto-sign keygen)"},
        {"sign folder.pem u.zip 7.1 --exe VELDO", 1,
         "majauto-sign: folder.pem: not a regular file"},
        {"sign good.pem u.tar 7.1 --exe VELDO", 1, "majauto-sign: u.tar: not a ZIP archive"},
        {"sign good.pem text.zip 7.1 --exe VELDO", 1,
         "majauto-sign: text.zip: not an archive the updater can load (Unhandled Archive Type)"},
        {"sign good.pem damaged.zip 7.1 --exe VELDO", 1,
         "majauto-sign: damaged.zip: VELDO fails its test (Failed CRC Check)"},
        {"sign good.pem badkeys.zip 7.1 --exe VELDO", 1,
         "majauto-sign: badkeys.zip: the majauto.keys it carries would refuse every later update "
         "(ne contient aucune clé)"},
        {"sign good.pem absent.zip 7.1 --exe VELDO", 1, ""},
        {"sign good.pem u.zip 7.x --exe VELDO", 1,
         "majauto-sign: version 7.x: dotted numbers expected, as 7.1 or 10.0.3"},
        {"sign good.pem u.zip 7.1 --exe ../VELDO", 1, ""},
        {"sign good.pem u.zip 7.1 --exe VELDO --expires 0", 1,
         "majauto-sign: --expires takes a number of days from 1 to 3650"},
        {"sign good.pem u.zip 7.1", 2, "usage: majauto-sign keygen KEYFILE"},
        {"keygen good.pem", 1,
         "majauto-sign: good.pem: already exists; a key is never overwritten"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Tool(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (!c.err.empty())
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
        else
            EXPECT_EQ(r.err.rfind("majauto-sign: ", 0), 0u) << r.err;
        EXPECT_FALSE(Exists(dir / "majauto.ini"));
    }
    // The key that was refused for its overwrite is the one made first.
    EXPECT_EQ(ReadFile(dir / "good.pem"), pem);

    const Result r = Tool(dir, "sign good.pem newkeys.zip 7.1 --exe VELDO");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("newkeys.zip carries majauto.keys: from the next update on, the folder "
                          "trusts its 1 key(s) only\n",
                          0),
              0u)
        << r.out;
}
