// Streams and platform exceptions: exact reads and writes, 64-bit positions, file modes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Classes.h"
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
