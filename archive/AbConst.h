// The engine's error codes and their fixed English messages.
#pragma once

#include <cstdint>
#include <string>

// General and ZIP
constexpr std::int32_t AbErrZipVersion = 1;
constexpr std::int32_t AbErrUnknownMethod = 2;
constexpr std::int32_t AbErrNoExtractionMethod = 3;
constexpr std::int32_t AbErrInvalidPassword = 4;
constexpr std::int32_t AbErrNoInsertionMethod = 5;
constexpr std::int32_t AbErrInvalidFactor = 6;
constexpr std::int32_t AbErrDuplicateName = 7;
constexpr std::int32_t AbErrUnsupportedCompression = 8;
constexpr std::int32_t AbErrUserAbort = 9;
constexpr std::int32_t AbErrArchiveBusy = 10;
constexpr std::int32_t AbErrBadSpanStream = 11;
constexpr std::int32_t AbErrNoOverwriteSpanStream = 12;
constexpr std::int32_t AbErrNoSpannedSelfExtract = 13;
constexpr std::int32_t AbErrStreamFull = 14;
constexpr std::int32_t AbErrNoSuchDirectory = 15;
constexpr std::int32_t AbErrInflateBlock = 16;
constexpr std::int32_t AbErrBadStream = 17;
constexpr std::int32_t AbErrTruncate = 18;
constexpr std::int32_t AbErrZipBadCRC = 19;
constexpr std::int32_t AbErrZipBadStub = 20;
constexpr std::int32_t AbErrFileNotFound = 21;
constexpr std::int32_t AbErrInvalidLFH = 22;
constexpr std::int32_t AbErrNoArchive = 23;
constexpr std::int32_t AbErrInvalidZip = 24;
constexpr std::int32_t AbErrReadError = 25;
constexpr std::int32_t AbErrInvalidIndex = 26;
constexpr std::int32_t AbErrInvalidThreshold = 27;
constexpr std::int32_t AbErrUnhandledType = 28;
constexpr std::int32_t AbErrSpanningNotSupported = 29;
// The discarding (bit bucket) stream
constexpr std::int32_t AbErrBBSReadTooManyBytes = 40;
constexpr std::int32_t AbErrBBSSeekOutsideBuffer = 41;
constexpr std::int32_t AbErrBBSInvalidOrigin = 42;
constexpr std::int32_t AbErrBBSWriteTooManyBytes = 43;
// The cabinet library
constexpr std::int32_t AbErrNoCabinetDll = 50;
constexpr std::int32_t AbErrFCIFileOpen = 51;
constexpr std::int32_t AbErrFCIFileRead = 52;
constexpr std::int32_t AbErrFCIFileWrite = 53;
constexpr std::int32_t AbErrFCIFileClose = 54;
constexpr std::int32_t AbErrFCIFileSeek = 55;
constexpr std::int32_t AbErrFCIFileDelete = 56;
constexpr std::int32_t AbErrFCIAddFile = 57;
constexpr std::int32_t AbErrFCICreateContext = 58;
constexpr std::int32_t AbErrFCIFlushCabinet = 59;
constexpr std::int32_t AbErrFCIFlushFolder = 60;
constexpr std::int32_t AbErrFDICopy = 61;
constexpr std::int32_t AbErrFDICreateContext = 62;
constexpr std::int32_t AbErrInvalidCabTemplate = 63;
constexpr std::int32_t AbErrInvalidCabFile = 64;
// The sliding window stream
constexpr std::int32_t AbErrSWSNotEndofStream = 80;
constexpr std::int32_t AbErrSWSSeekFailed = 81;
constexpr std::int32_t AbErrSWSWriteFailed = 82;
constexpr std::int32_t AbErrSWSInvalidOrigin = 83;
constexpr std::int32_t AbErrSWSInvalidNewOrigin = 84;
// The virtual memory stream
constexpr std::int32_t AbErrVMSReadTooManyBytes = 100;
constexpr std::int32_t AbErrVMSInvalidOrigin = 101;
constexpr std::int32_t AbErrVMSErrorOpenSwap = 102;
constexpr std::int32_t AbErrVMSSeekFail = 103;
constexpr std::int32_t AbErrVMSReadFail = 104;
constexpr std::int32_t AbErrVMSWriteFail = 105;
constexpr std::int32_t AbErrVMSWriteTooManyBytes = 106;
// Gzip and tar
constexpr std::int32_t AbErrGzipInvalid = 200;
constexpr std::int32_t AbErrGzipBadCRC = 201;
constexpr std::int32_t AbErrGzipBadFileSize = 202;
constexpr std::int32_t AbErrTarInvalid = 220;
constexpr std::int32_t AbErrTarBadFileName = 221;
constexpr std::int32_t AbErrTarBadLinkName = 222;
constexpr std::int32_t AbErrTarBadOp = 223;
// Item names refused at extraction, each for its own reason
constexpr std::int32_t AbErrNameHasZeroByte = 240;
constexpr std::int32_t AbErrNameLeavesBase = 241;
constexpr std::int32_t AbErrNameNamesNothing = 242;
constexpr std::int32_t AbErrNameThroughLink = 243;
// Links refused at extraction
constexpr std::int32_t AbErrLinkLeavesBase = 244;
constexpr std::int32_t AbErrLinkTargetMissing = 245;

// One row of the code-to-message table.
struct AbStrRec {
    std::int32_t Code;
    const char* Message;
};

// The table, in ascending code order.
extern const AbStrRec AbStrRes[67];
// The messages of the refused names and links (codes 240 to 245), kept apart from the table
// above.
extern const AbStrRec AbNameStrRes[6];

// The message of a code (a printf format for the codes that take values); empty for an unknown
// code.
std::string AbMessageOf(std::int32_t code);
