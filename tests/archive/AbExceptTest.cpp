// The code table and the classification of exceptions.
#include <gtest/gtest.h>

#include <set>

#include "archive/AbExcept.h"

// Pins the numbers and texts that archive errors carry, from three sides. The first test walks the
// message table against a list of expected codes, the second builds exceptions and compares the
// code and message stored in them, and the third passes exceptions to AbClassifyException and
// checks the class and code it reports. A code or text changed in one place therefore has to be
// changed in these expectations too.
TEST(AbConst, TableIsCompleteAndOrdered)
{
    // A set iterates in ascending order whatever order it was filled in, so it also states the
    // order the table must have.
    std::set<int> codes;
    for (int c = 1; c <= 29; ++c)
        codes.insert(c);
    for (int c = 40; c <= 43; ++c)
        codes.insert(c);
    for (int c = 50; c <= 64; ++c)
        codes.insert(c);
    for (int c = 80; c <= 84; ++c)
        codes.insert(c);
    for (int c = 100; c <= 106; ++c)
        codes.insert(c);
    for (int c : {200, 201, 202, 220, 221, 222, 223})
        codes.insert(c);
    // Guards the ranges above against a slip: 29 + 4 + 15 + 5 + 7 + 7 = 67 codes.
    ASSERT_EQ(codes.size(), 67u);
    auto it = codes.begin();
    // Set and table advance together, so a row that is missing from the middle, doubled or out of
    // order fails at the first place where the two differ.
    for (const AbStrRec& r : AbStrRes) {
        EXPECT_EQ(r.Code, *it++);
        EXPECT_NE(std::string(r.Message), "");
    }
    // 30 lies in the gap between 29 and 40; looking up a code without a row answers an empty text.
    EXPECT_EQ(AbMessageOf(30), "");
}

TEST(AbExcept, CodesAndMessages)
{
    // The exception is held by value as the base type, so each derived object is sliced when its
    // row is built. Code and message must therefore live in EAbException and be complete once the
    // constructor has run.
    struct Row {
        EAbException e;
        int code;
        const char* message;
    };
    // Rows with constructor arguments also check how these are put into the text, such as -3
    // keeping its sign. An exception made from a bare message has code 0.
    const Row rows[] = {
        {EAbBadStream(), 17, "Invalid Stream"},
        {EAbFileNotFound(), 21, "File not found"},
        {EAbNoArchive(), 23, "Archive does not exist - Filename is blank"},
        {EAbUserAbort(), 9, "Process aborted by user"},
        {EAbNoSuchDirectory(), 15, "Directory does not exist"},
        {EAbUnhandledType(), 28, "Unhandled Archive Type"},
        {EAbSpanningNotSupported(), 29, "Spanning not supported by this Archive type"},
        {EAbZipBadSpanStream(), 11, "Spanned archives must be opened as file streams"},
        {EAbZipBadCRC(), 19, "Failed CRC Check"},
        {EAbZipInvalid(), 24, "Invalid file - not a PKZip file"},
        {EAbZipInvalidFactor(), 6, "Invalid Reduce Factor"},
        {EAbZipInvalidLFH(), 22, "Invalid Local File Header entry"},
        {EAbZipInvalidMethod(), 2, "Cannot extract file - unsupported compression method"},
        {EAbZipInvalidPassword(), 4, "Cannot extract file - invalid password"},
        {EAbZipNoExtraction(), 3, "Cannot extract file - no extraction support provided"},
        {EAbZipNoInsertion(), 5, "Cannot insert file - no insertion support provided"},
        {EAbZipSpanOverwrite(), 12, "Cannot update an existing spanned disk set"},
        {EAbZipVersion(), 1, "Cannot extract file - newer version required"},
        {EAbReadError(), 25, "Error reading archive"},
        {EAbVMSInvalidOrigin(7), 101, "VMS: invalid origin 7, should be 0, 1, 2"},
        {EAbVMSErrorOpenSwap("/tmp/VMSx"), 102, "VMS: Cannot open swap file /tmp/VMSx"},
        {EAbVMSSeekFail("s"), 103, "VMS: Failed to seek in swap file s"},
        {EAbVMSReadFail(12, "s"), 104, "VMS: Failed to read 12 bytes from swap file s"},
        {EAbVMSWriteFail(-3, "s"), 105, "VMS: Failed to write -3 bytes to swap file s"},
        {EAbBBSReadTooManyBytes(5000), 40, "BBS: request to read too many bytes [5000]"},
        {EAbBBSSeekOutsideBuffer(), 41, "BBS: New position is outside the buffer"},
        {EAbBBSInvalidOrigin(), 42, "BBS: Invalid Origin value"},
        {EAbNoCabinetDll(), 50, "Cannot load cabinet.dll"},
        {EAbGzipBadCRC(), 201, "Bad CRC"},
        {EAbGzipBadFileSize(), 202, "Bad File Size"},
        {EAbGzipInvalid(), 29, "Spanning not supported by this Archive type"},
        {EAbTarInvalid(), 220, "Invalid Tar"},
        {EAbTarBadFileName(), 221, "File name too long"},
        {EAbTarBadOp(), 223, "Unsupported Operation"},
        {EAbException("Path not found"), 0, "Path not found"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.e.ErrorCode, r.code) << r.message;
        EXPECT_EQ(r.e.Message, r.message);
    }
    // Compared by message alone. The cause given to the constructor is placed in the closing
    // parentheses, while the text before it stays fixed.
    EXPECT_EQ(
        EAbInflateError("x").Message,
        "Rezireri inflate error, possibly a corrupted compressed stream. (Internal cause: x)");
    EXPECT_EQ(EAbDeflateError("y").Message, "Rezireri deflate error. (Internal cause: y)");
    EXPECT_EQ(EAbAbortProgress().Message, "Process aborted by user");
}

TEST(AbExcept, Classification)
{
    // An exception_ptr keeps the full type of what it holds, where a base-class member would slice
    // it, and it can also hold things that are no exception class, such as the int 42 below.
    struct Row {
        std::exception_ptr e;
        TAbErrorClass cls;
        int code;
    };
    // Only the ecRezireri and ecInOutError rows expect a code from the exception itself. The
    // others expect 0, even EFOpenError("a", 2), whose 2 is not passed on. The ecOther rows range
    // from EAbAbortProgress and EAbInflateError to standard exceptions and a plain int.
    const Row rows[] = {
        {std::make_exception_ptr(EAbZipBadCRC()), ecRezireri, 19},
        {std::make_exception_ptr(EAbGzipInvalid()), ecRezireri, 29},
        {std::make_exception_ptr(EAbException("Path not found")), ecRezireri, 0},
        {std::make_exception_ptr(EAbAbortProgress()), ecOther, 0},
        {std::make_exception_ptr(EAbInflateError("bad")), ecOther, 0},
        {std::make_exception_ptr(EInOutError(28)), ecInOutError, 28},
        {std::make_exception_ptr(EReadError()), ecFilerError, 0},
        {std::make_exception_ptr(EWriteError()), ecFilerError, 0},
        {std::make_exception_ptr(EFOpenError("a", 2)), ecFileOpenError, 0},
        {std::make_exception_ptr(EFCreateError("a", 2)), ecFileCreateError, 0},
        {std::make_exception_ptr(EConvertError("c")), ecOther, 0},
        {std::make_exception_ptr(std::runtime_error("std")), ecOther, 0},
        {std::make_exception_ptr(42), ecOther, 0},
    };
    for (const Row& r : rows) {
        const TAbErrorInfo info = AbClassifyException(r.e);
        EXPECT_EQ(info.ErrorClass, r.cls);
        EXPECT_EQ(info.ErrorCode, r.code);
    }
}
