// ZIP records, the extra-field walk, the end-record search and the detection functions.
#include <gtest/gtest.h>

#include <cstring>

#include "ZipBuilder.h"
#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "zip/AbZipTyp.h"

using ziptest::Put16;
using ziptest::Put32;

namespace {

// The length is passed as 16 bits, as in a ZIP header, so bytes must stay below 65536 or the cast
// would cut the count.
void Load(TAbExtraField& field, const std::string& bytes)
{
    ziptest::Mem m(bytes);
    field.ReadFromStream(m, static_cast<std::uint16_t>(bytes.size()));
}

}  // namespace

TEST(ExtraField, TruncatedLastSubfieldIsShortenedInTheBuffer)
{
    std::string raw;
    Put16(raw, 0x1234);
    Put16(raw, 20);  // announces 20 data bytes, 10 follow
    raw += std::string(10, 'x');
    TAbExtraField field;
    Load(field, raw);
    const std::uint8_t* data;
    std::uint16_t size;
    ASSERT_TRUE(field.GetSubfield(0x1234, data, size));
    EXPECT_EQ(size, 10);
    // Bytes 2 and 3 are the low and high half of the stored size. They now say 10 instead of 20,
    // so the buffer agrees with the data it really holds.
    EXPECT_EQ(static_cast<std::uint8_t>(field.Buffer()[2]), 10);
    EXPECT_EQ(static_cast<std::uint8_t>(field.Buffer()[3]), 0);
    EXPECT_EQ(field.SubfieldCount(), 1);
}

TEST(ExtraField, WalkFindsTheFirstOfEachIdAndIgnoresATrailingStub)
{
    // The three bytes at the end are too few for a subfield's four-byte header, so the walk stops
    // there and counts 3.
    const std::string raw = ziptest::Subfield(1, "aaaa") + ziptest::Subfield(2, "bb") +
                            ziptest::Subfield(1, "cc") + "xyz";
    TAbExtraField field;
    Load(field, raw);
    EXPECT_EQ(field.SubfieldCount(), 3);
    const std::uint8_t* data;
    std::uint16_t size;
    ASSERT_TRUE(field.GetSubfield(1, data, size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "aaaa");
    // A miss must clear both outputs; here they still hold the pointer and size of the "aaaa"
    // found just before.
    EXPECT_FALSE(field.GetSubfield(3, data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);

    std::unique_ptr<TStream> s;
    ASSERT_TRUE(field.GetSubfieldStream(2, s));
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(s->Size(), 2);

    TAbExtraField three;
    Load(three, "abc");
    EXPECT_EQ(three.SubfieldCount(), 0);
    // 0x6261 is "ab" read as a little-endian id. It would be found if the walk looked at an id
    // without first checking that a whole header is left.
    EXPECT_FALSE(three.HasSubfield(0x6261));
}

TEST(ExtraField, SetAndDeleteSubfield)
{
    TAbExtraField field;
    Load(field, ziptest::Subfield(1, "aaaa") + ziptest::Subfield(2, "bb"));
    field.SetSubfield(1, "wxyz", 4);  // same size: in place
    EXPECT_EQ(field.Buffer(), ziptest::Subfield(1, "wxyz") + ziptest::Subfield(2, "bb"));
    field.SetSubfield(1, "q", 1);  // other size: moves to the end
    EXPECT_EQ(field.Buffer(), ziptest::Subfield(2, "bb") + ziptest::Subfield(1, "q"));
    field.DeleteSubfield(2);
    EXPECT_EQ(field.Buffer(), ziptest::Subfield(1, "q"));
    TAbExtraField other;
    field.CopySubfieldFrom(other, 1);  // absent there: deleted here
    EXPECT_TRUE(field.Buffer().empty());
}

TEST(ExtraField, ShortStreamRaisesReadError)
{
    ziptest::Mem m("abc");
    TAbExtraField field;
    EXPECT_THROW(field.ReadFromStream(m, 10), EReadError);
}

TEST(ZipHeaders, WrongSignatureRaisesAfterTheWholeRecordWasConsumed)
{
    std::string raw;
    Put32(raw, 0x04034B51);
    // Fills offsets 4 to 25, so that the two lengths land at 26 and 28 and the fixed part ends at
    // 30.
    raw += std::string(22, '\0');
    Put16(raw, 3);  // name length
    Put16(raw, 4);  // extra length
    // An empty subfield is just its four-byte header, which matches the extra length of 4.
    raw += "abc" + ziptest::Subfield(9, "");
    raw += "DATA";
    ziptest::Mem m(raw);
    TAbZipLocalFileHeader h;
    EXPECT_THROW(h.LoadFromStream(m), EAbZipInvalid);
    // Position 37 is the start of "DATA": the signature is judged only after name and extra field
    // are read, and the fields stay filled in despite the exception.
    EXPECT_EQ(m.Position(), 30 + 3 + 4);
    EXPECT_EQ(h.FileName, "abc");
}

TEST(ZipHeaders, MethodIsTheLowByteAndImplodeOptionsComeFromTheFlags)
{
    TAbZipLocalFileHeader h;
    // The high byte is ignored: 0x0108 counts as method 8. For a method other than implode the
    // dictionary size is 0.
    h.CompressionMethod = 0x0108;
    EXPECT_EQ(h.Method(), zmDeflated);
    EXPECT_EQ(h.ImplodeDictionarySize(), 0);
    h.CompressionMethod = 6;
    // Sets bits 1 and 2. Bit 1 chooses the dictionary size and bit 2 the number of trees, giving 2
    // and 3 here and 1 and 2 when both are clear.
    h.GeneralPurposeBitFlag = 0x0006;
    EXPECT_EQ(h.ImplodeDictionarySize(), 2);
    EXPECT_EQ(h.ImplodeTreeCount(), 3);
    h.GeneralPurposeBitFlag = 0;
    EXPECT_EQ(h.ImplodeDictionarySize(), 1);
    EXPECT_EQ(h.ImplodeTreeCount(), 2);
}

namespace {

// Builds the 22 fixed bytes only. commentLength is merely announced; the caller appends the
// comment, or leaves it short to make a broken record. Disk and entries each fill two fields, so
// this disk is also the directory's start disk and holds all entries.
std::string EndRecord(std::uint16_t disk, std::uint16_t entries, std::uint32_t size,
                      std::uint32_t offset, std::uint16_t commentLength)
{
    std::string r;
    Put32(r, 0x06054B50);
    Put16(r, disk);
    Put16(r, disk);
    Put16(r, entries);
    Put16(r, entries);
    Put32(r, size);
    Put32(r, offset);
    Put16(r, commentLength);
    return r;
}

// Makes 56 bytes. The size field holds 44 because it leaves out the signature and itself, 12 bytes
// together. Entries, size and offset are cut to their low 32 bits and the high halves are written
// as zero, so larger arguments would be lost.
std::string Zip64Record(std::uint64_t entries, std::uint64_t size, std::uint64_t offset)
{
    std::string r;
    Put32(r, 0x06064B50);
    Put32(r, 44);
    Put32(r, 0);
    Put32(r, 0x002D002D);
    Put32(r, 0);  // this disk
    Put32(r, 0);  // start disk
    Put32(r, static_cast<std::uint32_t>(entries));
    Put32(r, 0);
    Put32(r, static_cast<std::uint32_t>(entries));
    Put32(r, 0);
    Put32(r, static_cast<std::uint32_t>(size));
    Put32(r, 0);
    Put32(r, static_cast<std::uint32_t>(offset));
    Put32(r, 0);
    return r;
}

}  // namespace

TEST(ZipFooter, Zip64MergeReplacesOnlyEscapedValues)
{
    TAbZipDirectoryFileFooter f;
    // The ZIP64 record is put right behind the ordinary one so that the second load goes on where
    // the first stopped. All three of its values differ from the ordinary ones, which shows the
    // source of each merged value; only the size is escaped.
    ziptest::Mem m(EndRecord(0, 5, 0xFFFFFFFF, 100, 0) + Zip64Record(7, 1234, 99));
    f.LoadFromStream(m);
    EXPECT_FALSE(f.TotalEntries >= 0xFFFF);
    EXPECT_TRUE(f.IsZip64());  // the size escape
    f.LoadZip64FromStream(m);
    EXPECT_EQ(f.TotalEntries, 5u);  // not escaped: the 16-bit count stands
    EXPECT_EQ(f.DirectorySize, 1234u);
    EXPECT_EQ(f.DirectoryOffset, 100u);

    TAbZipDirectoryFileFooter g;
    g.TotalEntries = 0xFFFF;
    EXPECT_TRUE(g.IsZip64());
    // 0xFFFE is still an ordinary count; only the full 0xFFFF is an escape.
    g.TotalEntries = 0xFFFE;
    EXPECT_FALSE(g.IsZip64());
}

TEST(ZipFooter, ShortRecordOrCommentRaisesReadErrorAndBadSignatureInvalid)
{
    TAbZipDirectoryFileFooter f;
    // 20 of the 22 bytes: the comment length itself is missing.
    ziptest::Mem shortRecord(EndRecord(0, 0, 0, 0, 0).substr(0, 20));
    EXPECT_THROW(f.LoadFromStream(shortRecord), EReadError);
    ziptest::Mem shortComment(EndRecord(0, 0, 0, 0, 10) + "abc");
    EXPECT_THROW(f.LoadFromStream(shortComment), EReadError);
    std::string bad = EndRecord(0, 0, 0, 0, 0);
    // Changes the signature's last byte from 6 to 7; the record is otherwise whole, so the
    // signature alone causes the error.
    bad[3] = 7;
    ziptest::Mem badSig(bad);
    EXPECT_THROW(f.LoadFromStream(badSig), EAbZipInvalid);
    // A full 56 bytes, so that the signature fails and not the read.
    ziptest::Mem bad64(std::string(56, 'z'));
    EXPECT_THROW(f.LoadZip64FromStream(bad64), EAbZipInvalid);
}

TEST(FindEndOfCentralDirectory, FindsTheRecordWhereverTheCommentPutsIt)
{
    struct Case {
        const char* what;
        std::size_t before;   // bytes in front of the record
        std::size_t comment;  // comment length
        std::int64_t expected;
    };
    // The longest comment puts the record 65557 bytes before the end (22 + 65535), the farthest
    // back that a search has to go.
    const Case cases[] = {
        {"no comment", 1000, 0, 1000},
        {"100-byte comment", 1000, 100, 1000},
        {"longest comment", 70000, 65535, 70000},
        {"record at offset 0", 0, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = std::string(c.before, 'a') +
                                 EndRecord(0, 0, 0, 0, static_cast<std::uint16_t>(c.comment)) +
                                 std::string(c.comment, 'c');
        ziptest::Mem m(file);
        // An arbitrary start: the result must not depend on it, and on success the stream is left
        // at the record.
        m.SetPosition(5);
        EXPECT_EQ(FindEndOfCentralDirectory(m), c.expected);
        EXPECT_EQ(m.Position(), c.expected);
    }
}

TEST(FindEndOfCentralDirectory, SkipsARecordWhoseCommentRunsPastTheEnd)
{
    // A good record early, then a signature whose comment length cannot fit.
    const std::string good = EndRecord(0, 0, 0, 0, 200);
    std::string tail(200, 'c');
    // A search from the end meets this one first. It leaves 28 bytes behind it but announces 500,
    // so it must be passed over for the good record, whose 200 comment bytes reach exactly to the
    // end.
    std::memcpy(tail.data() + 150, EndRecord(0, 0, 0, 0, 500).data(), 22);
    ziptest::Mem m(std::string(3000, 'x') + good + tail);
    EXPECT_EQ(FindEndOfCentralDirectory(m), 3000);

    // Longer than the farthest distance a record can have from the end; a failed search answers -1
    // and puts the position back.
    ziptest::Mem none(std::string(200000, 'y'));
    none.SetPosition(17);
    EXPECT_EQ(FindEndOfCentralDirectory(none), -1);
    EXPECT_EQ(none.Position(), 17);
    // Shorter than any record, so there is no room to step back 22 bytes.
    ziptest::Mem tiny("PK");
    EXPECT_EQ(FindEndOfCentralDirectory(tiny), -1);
}

TEST(DetectZip, KindsAndPositionRestored)
{
    ziptest::Archive plain;
    plain.entries.push_back(ziptest::E("a.txt", "hello"));
    ziptest::Archive withStub = plain;
    withStub.stub = "MZ" + std::string(1000, '\x90');
    ziptest::Archive elf = plain;
    // Split because the E would be taken as a hex digit of the escape before it.
    elf.stub = std::string("\x7F"
                           "ELF",
                           4) +
               std::string(500, '\0');

    std::string spannedMarker;
    Put32(spannedMarker, 0x08074B50);
    spannedMarker += "no end record here";
    // A lone end record with disk number 3: a number other than zero marks a later disk of a set,
    // even without any entries.
    std::string laterDisk = EndRecord(3, 0, 0, 0, 0);

    struct Case {
        const char* what;
        std::string bytes;
        int zip;
        int sfx;
    };
    const Case cases[] = {
        {"plain", plain.Build(), akZip, akUnknown},
        {"MZ stub", withStub.Build(), akZip, akSelfExtractingZip},
        {"ELF stub", elf.Build(), akZip, akSelfExtractingZip},
        {"spanned marker without end record", spannedMarker, akSpannedZip, akUnknown},
        {"last disk of a set", laterDisk, akSpannedZip, akUnknown},
        {"not a zip", std::string(4000, 'q'), akUnknown, akUnknown},
        {"empty", std::string(), akUnknown, akUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Mem m(c.bytes);
        // Starting in the middle shows that both detectors look at the whole stream and restore
        // the position, so they can run one after the other on the same stream.
        m.SetPosition(c.bytes.size() / 2);
        EXPECT_EQ(static_cast<int>(DetectZipArchive(m)), c.zip);
        EXPECT_EQ(m.Position(), static_cast<std::int64_t>(c.bytes.size() / 2));
        EXPECT_EQ(static_cast<int>(DetectSelfExtractingZip(m)), c.sfx);
        EXPECT_EQ(m.Position(), static_cast<std::int64_t>(c.bytes.size() / 2));
    }
}
