// The kinds that failures come as: for the engine's and its libraries' exceptions, for damaged
// items of every method the engine decodes, and with both CRC-32 values where a check failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <new>

#include "../decompress/LibMethodsSupport.h"
#include "archive/AbFailure.h"
#include "decompress/AbBzip2.h"
#include "decompress/AbUnzHelp.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbWavPack.h"
#include "decompress/AbZipMethods.h"
#include "zip/AbSpanSt.h"

namespace {

using K = TAbFailureKind;

template <class E>
TAbFailure Of(const E& e)
{
    return AbDescribeFailure(std::make_exception_ptr(e));
}

}  // namespace

TEST(AbFailure, EachExceptionHasItsKind)
{
    const struct {
        const char* what;
        TAbFailure failure;
        K kind;
    } rows[] = {
        {"inflate", Of(EAbInflateError("bad code")), K::Damaged},
        {"bzip2 library", Of(EBZCompressionError("error -4")), K::Damaged},
        {"WavPack", Of(EAbWavPackError("WavPack decompression failed: x")), K::Damaged},
        {"legacy", Of(EAbLegacyDataError("follower count")), K::Damaged},
        {"LZMA", Of(EAbLZMAException("data error")), K::Damaged},
        {"damaged ZIP", Of(EAbZipInvalid()), K::DamagedArchive},
        {"tar header", Of(EAbTarDamaged("bad checksum")), K::DamagedArchive},
        {"gzip member", Of(EAbGzipDamaged("cut short")), K::DamagedArchive},
        {"end of input", Of(EReadError("short read")), K::Truncated},
        {"size", Of(EAbZipBadFileSize(10, "more")), K::SizeMismatch},
        {"gzip size", Of(EAbGzipBadFileSize()), K::SizeMismatch},
        {"CRC", Of(EAbZipBadCRC()), K::CrcMismatch},
        {"password", Of(EAbZipInvalidPassword()), K::Password},
        {"method", Of(EAbZipInvalidMethod()), K::Unsupported},
        {"version", Of(EAbZipVersion()), K::Unsupported},
        {"tar entry", Of(EAbTarBadOp()), K::Unsupported},
        {"name", Of(EAbUnsafeName(AbErrNameLeavesBase)), K::UnsafeName},
        {"abort", Of(EAbUserAbort()), K::Aborted},
        {"progress abort", Of(EAbAbortProgress()), K::Aborted},
        {"memory", Of(std::bad_alloc()), K::NoMemory},
        {"kind", Of(EAbUnhandledType()), K::NotAnArchive},
        {"plain text", Of(Exception("something else")), K::Other},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.failure.Kind, r.kind);
        EXPECT_FALSE(r.failure.Text.empty());
    }
}

TEST(AbFailure, SystemErrorsPathsPartsAndEventsWithoutAnException)
{
    TAbFailure f = Of(EInOutError::OnPath(ENOSPC, "/out/file"));
    EXPECT_EQ(f.Kind, K::InOut);
    EXPECT_EQ(f.SystemError, ENOSPC);
    EXPECT_EQ(f.Path, "/out/file");

    f = Of(EWriteError(EDQUOT));
    EXPECT_EQ(f.Kind, K::InOut);
    EXPECT_EQ(f.SystemError, EDQUOT);

    f = Of(EAbSpanImageInvalid("set.z02", "is too short"));
    EXPECT_EQ(f.Kind, K::DamagedArchive);
    EXPECT_EQ(f.Part, "set.z02");

    // An event that came with no exception in flight: its class and code alone.
    f = AbDescribeFailure(ecRezireri, AbErrInvalidPassword, nullptr);
    EXPECT_EQ(f.Kind, K::Password);
    EXPECT_EQ(f.Text, AbMessageOf(AbErrInvalidPassword));
    // Nor is an exception of another failure in flight taken for it.
    f = AbDescribeFailure(ecRezireri, AbErrInvalidPassword,
                          std::make_exception_ptr(EAbZipInvalidLFH()));
    EXPECT_EQ(f.Kind, K::Password);
    EXPECT_EQ(f.Text, AbMessageOf(AbErrInvalidPassword));
    f = AbDescribeFailure(ecFileCreateError, EACCES, nullptr);
    EXPECT_EQ(f.Kind, K::InOut);
    EXPECT_EQ(f.SystemError, EACCES);
}

// Bytes that are no valid stream of any method, as the data of an item of each method the table
// decodes: every failure has a kind that says the data are at fault, never "other".
TEST(AbFailure, DamagedItemsOfEveryMethodSayTheDataAreAtFault)
{
    std::string garbage;
    std::uint32_t x = 12345;
    for (int i = 0; i < 4000; ++i) {
        x = x * 1103515245u + 12345u;
        garbage.push_back(static_cast<char>(x >> 23));
    }
    const std::string plain(20000, 'p');
    int methods = 0;
    for (const TAbZipMethodRow& row : AbZipMethods()) {
        if (!row.Decode)
            continue;
        SCOPED_TRACE(row.Name);
        ++methods;
        TAbFailure f;
        try {
            libmethods::ExtractOnly(libmethods::OneItem(row.Method, garbage, plain));
            ADD_FAILURE() << "garbage decoded to the item's size and CRC";
            continue;
        } catch (...) {
            f = AbDescribeFailure(std::current_exception());
        }
        EXPECT_TRUE(f.Kind == K::Damaged || f.Kind == K::Truncated || f.Kind == K::SizeMismatch ||
                    f.Kind == K::CrcMismatch)
            << static_cast<int>(f.Kind) << ": " << f.Text;
    }
    EXPECT_GE(methods, 10);
}

// The CRC-32 that the data have comes with the failure, to a handler and to a caller alike.
TEST(AbFailure, ACrcMismatchCarriesBothValues)
{
    const std::string data = "the quick brown fox";
    ziptest::Entry e = ziptest::E("fox.txt", data);
    e.badCrc = true;
    ziptest::Archive z;
    z.entries.push_back(e);
    ziptest::Mem file(z.Build());
    TAbZipArchive archive(&file, "crc.zip");
    archive.Load();

    TAbFailure thrown;
    try {
        libmethods::Extract(archive, archive.Items(0));
    } catch (...) {
        thrown = AbDescribeFailure(std::current_exception());
    }
    TAbFailure heard;
    archive.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass cls,
                                       std::int32_t code) {
        heard = AbDescribeFailure(cls, code, std::current_exception());
    };
    libmethods::Extract(archive, archive.Items(0));
    for (const TAbFailure& f : {thrown, heard}) {
        EXPECT_EQ(f.Kind, K::CrcMismatch);
        EXPECT_EQ(f.ComputedCrc, ziptest::Crc(data));
        EXPECT_EQ(f.StoredCrc, archive.Items(0)->CRC32());
        EXPECT_NE(f.StoredCrc, f.ComputedCrc);
    }
}
