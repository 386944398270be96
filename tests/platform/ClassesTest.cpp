// Streams and platform exceptions: exact reads and writes, 64-bit positions, file modes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sched.h>
#include <unistd.h>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

TEST(MemoryStream, ReadWriteSeekAndExactForms)
{
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    EXPECT_EQ(m.Size(), 6);
    EXPECT_EQ(m.Position(), 6);
    EXPECT_EQ(m.Seek(-2, soEnd), 4);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    m.SetPosition(1);
    m.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "bcd");
    try {
        m.ReadBuffer(buf, 3);
        FAIL() << "a short exact read must raise";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message, "Erreur de lecture du flux");
    }
    // Writing past the end grows the stream; a seek past the end is allowed.
    m.Seek(10, soBeginning);
    m.WriteBuffer("z", 1);
    EXPECT_EQ(m.Size(), 11);
    m.SetSize(3);
    EXPECT_EQ(m.Position(), 3);
}

TEST(FileStream, CreateOpenAndErrors)
{
    TempDir dir;
    const std::string name = dir / "f.bin";
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("hello", 5);
        // 64-bit positions: a sparse write beyond 4 GiB.
        const std::int64_t far = (std::int64_t(1) << 32) + 7;
        EXPECT_EQ(f.Seek(far, soBeginning), far);
        f.WriteBuffer("!", 1);
        EXPECT_EQ(f.Size(), far + 1);
        f.SetSize(5);
    }
    {
        TFileStream f(name, fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(f.Size(), 5);
        TMemoryStream m;
        EXPECT_EQ(m.CopyFrom(f, 0), 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "hello");
        char c;
        EXPECT_THROW(f.ReadBuffer(&c, 1), EReadError);
        // A read-only stream cannot take an exact write.
        try {
            f.WriteBuffer("x", 1);
            FAIL();
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message, "Erreur d'écriture dans le flux");
        }
    }
    try {
        TFileStream f(dir / "missing", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(
            e.Message.rfind("Impossible d'ouvrir le fichier \"" + (dir / "missing") + "\". ", 0),
            0u)
            << e.Message;
    }
    try {
        TFileStream f(dir / "no/such/folder/x", fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message.find("Impossible de créer le fichier \""), std::string::npos);
    }
}

// A read-only file stream reads through its buffer; whatever the mix of small and large reads
// and seeks, it must answer exactly as the same bytes in memory do.
TEST(FileStream, BufferedReadsAndSeeksAgreeWithTheBytes)
{
    TempDir dir;
    const std::string name = dir / "data.bin";
    const std::string data = testsupport::PseudoText(700000, 7);
    testsupport::WriteFile(name, data);
    TMemoryStream model;
    model.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    model.SetPosition(0);
    TFileStream file(name, fmOpenRead | fmShareDenyWrite);
    const std::int64_t size = static_cast<std::int64_t>(data.size());

    std::mt19937 random(12345);
    auto below = [&](std::int64_t n) {
        return static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(n));
    };
    std::vector<char> got(600000), want(600000);
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        switch (below(4)) {
        case 0:
        case 1: {
            // Mostly small pieces as headers are read, now and then more than the buffer holds.
            const std::int64_t count = below(10) == 0 ? 256 * 1024 + below(300000) : below(5000);
            const std::int64_t a = file.Read(got.data(), count);
            const std::int64_t b = model.Read(want.data(), count);
            ASSERT_EQ(a, b);
            ASSERT_EQ(std::memcmp(got.data(), want.data(), static_cast<size_t>(a)), 0);
            break;
        }
        case 2: {
            const TSeekOrigin origin = static_cast<TSeekOrigin>(below(3));
            // Some targets fall before the start (refused, the position stays) or past the end.
            const std::int64_t offset =
                below(2 * size) - size + (origin == soBeginning ? size / 2 : 0);
            ASSERT_EQ(file.Seek(offset, origin), model.Seek(offset, origin));
            break;
        }
        default: ASSERT_EQ(file.Position(), model.Position()); break;
        }
    }
    file.SetPosition(size - 3);
    char tail[8];
    EXPECT_THROW(file.ReadBuffer(tail, 4), EReadError);
    file.SetPosition(size - 3);
    file.ReadBuffer(tail, 3);
    EXPECT_EQ(std::string(tail, 3), data.substr(data.size() - 3));
    EXPECT_EQ(file.Size(), size);
}

TEST(PlatformExceptions, FrenchMessages)
{
    EXPECT_EQ(EListError(7).Message, "Indice de liste hors limites (7)");
    EXPECT_EQ(EAssertionFailed("bad tree", "AbDfHufD.cpp", 12).Message,
              "bad tree (AbDfHufD.cpp, ligne 12)");
    EXPECT_EQ(EInOutError(13).ErrorCode, 13);
    try {
        AbAssert(1 + 1 == 3, "arithmetic");
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message.find("arithmetic ("), std::string::npos);
        EXPECT_NE(e.Message.find(", ligne "), std::string::npos);
    }
}

// A full disk: the write fails with the system's reason, not only the stream's own words. The
// classification stays that of a stream write error (the class and code do not change).
TEST(FileStream, AFailedWriteSaysWhyTheSystemRefusedIt)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TFileStream full("/dev/full", fmOpenWrite);
    try {
        full.WriteBuffer("x", 1);
        FAIL() << "the write went through";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.ErrorCode, ENOSPC);
        EXPECT_EQ(e.Message, "Erreur d'écriture dans le flux : " + SysErrorMessage(ENOSPC));
    }
}

TEST(PlatformExceptions, AnInputOutputErrorNamesItsPathAndTheSystemsText)
{
    const EInOutError e = EInOutError::OnPath(ENOTDIR, "/dest/clash");
    EXPECT_EQ(e.ErrorCode, ENOTDIR);
    EXPECT_EQ(e.Path, "/dest/clash");
    EXPECT_EQ(e.Message, "Erreur E/S 20 : \"/dest/clash\". " + SysErrorMessage(ENOTDIR));
    EXPECT_EQ(EInOutError(20).Message, "Erreur E/S 20");
}

// What a crafted name may hold, and how every message shows it.
TEST(PrintableName, EscapesWhatActsOnATerminalAndNothingElse)
{
    const std::pair<std::string, std::string> rows[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"},
        {"back\\slash", "back\\slash"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},  // C0: an escape sequence
        {"line\nbreak\rreturn\ttab", "line\\x0abreak\\x0dreturn\\x09tab"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b"
         "2J",
         "c1\\u009b2J"},                                    // C1: the one-byte CSI
        {"c1\xc2\x85", "c1\\u0085"},                        // next line
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                   // past C1: printable
        {"evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},  // right-to-left override
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6i\xe2\x81\xa9", "\\u2066i\\u2069"},               // isolates
        {"\xe2\x80\x8f\xe2\x80\x8e\xd8\x9c", "\\u200f\\u200e\\u061c"},  // marks
        {"\xe2\x80\xa8", "\\u2028"},                                    // line separator
        {"\xe2\x80\xaf", "\xe2\x80\xaf"},     // narrow no-break space stays
        {"bad\xff\xc3", "bad\\xff\\xc3"},     // not UTF-8: bytes, escaped
        {"\xe0\x80\x9b", "\\xe0\\x80\\x9b"},  // an overlong form hides nothing
    };
    for (const auto& [raw, shown] : rows)
        EXPECT_EQ(PrintableName(raw), shown) << shown;
}

TEST(PrintableName, FileErrorsShowTheNameEscaped)
{
    TempDir dir;
    const std::string name = dir / "a\x1b]0;owned\x07\xe2\x80\xae.txt";
    try {
        TFileStream f(name + "/x", fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message.find('\x1b'), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find("a\\x1b]0;owned\\x07\\u202e.txt/x\". "), std::string::npos)
            << e.Message;
    }
    try {
        TFileStream f(name, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message.find('\x07'), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find(PrintableName(name)), std::string::npos) << e.Message;
    }
    EXPECT_EQ(EInOutError::OnPath(EACCES, "x\ny").Message.find('\n'), std::string::npos);
}

TEST(Component, OwnerFreesWhatItOwns)
{
    static int alive = 0;
    struct Counted : TComponent {
        explicit Counted(TComponent* o) : TComponent(o) { ++alive; }
        ~Counted() override { --alive; }
    };
    auto* owner = new TComponent(nullptr);
    new Counted(owner);
    auto* freedEarly = new Counted(owner);
    EXPECT_EQ(owner->ComponentCount(), 2);
    delete freedEarly;  // leaves its owner's list
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(alive, 1);
    delete owner;
    EXPECT_EQ(alive, 0);
}

// Threads are planned for the CPUs the process may use, not for those the machine has.
TEST(UsableCpus, FollowTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableCpuCount(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCpuCount(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}
