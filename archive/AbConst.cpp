/*
 * Turns an engine error code into its English message. The texts sit in two constant tables
 * ordered by code, and AbMessageOf runs a binary search over the first and then the second. The
 * texts come back as stored, so filling in any placeholders is left to the caller.
 */
#include "archive/AbConst.h"

#include <algorithm>
#include <iterator>
#include <span>

// Entries must stand in ascending order of Code, because the lookup is a binary search: a
// misplaced entry can make itself or its neighbours impossible to find. Change the 67 along with
// the list; too large a number would add blank records at the end and break the order. The %d and
// %s marks fix the number, type and order of the arguments a caller formats with, for example a
// byte count and then a file name for AbErrVMSReadFail.
const AbStrRec AbStrRes[67] = {
    {AbErrZipVersion, "Cannot extract file - newer version required"},
    {AbErrUnknownMethod, "Cannot extract file - unsupported compression method"},
    {AbErrNoExtractionMethod, "Cannot extract file - no extraction support provided"},
    {AbErrInvalidPassword, "Cannot extract file - invalid password"},
    {AbErrNoInsertionMethod, "Cannot insert file - no insertion support provided"},
    {AbErrInvalidFactor, "Invalid Reduce Factor"},
    {AbErrDuplicateName, "Cannot insert file - duplicates stored name"},
    {AbErrUnsupportedCompression, "Cannot insert file - unsupported compression method"},
    {AbErrUserAbort, "Process aborted by user"},
    {AbErrArchiveBusy, "Archive is busy - cannot process new requests"},
    {AbErrBadSpanStream, "Spanned archives must be opened as file streams"},
    {AbErrNoOverwriteSpanStream, "Cannot update an existing spanned disk set"},
    {AbErrNoSpannedSelfExtract, "Cannot make a self-extracting spanned disk set"},
    {AbErrStreamFull, "Stream write error"},
    {AbErrNoSuchDirectory, "Directory does not exist"},
    {AbErrInflateBlock, "Cannot inflate block"},
    {AbErrBadStream, "Invalid Stream"},
    {AbErrTruncate, "Error truncating Zip File"},
    {AbErrZipBadCRC, "Failed CRC Check"},
    {AbErrZipBadStub, "Stub must be an executable"},
    {AbErrFileNotFound, "File not found"},
    {AbErrInvalidLFH, "Invalid Local File Header entry"},
    {AbErrNoArchive, "Archive does not exist - Filename is blank"},
    {AbErrInvalidZip, "Invalid file - not a PKZip file"},
    {AbErrReadError, "Error reading archive"},
    {AbErrInvalidIndex, "Invalid archive item index"},
    {AbErrInvalidThreshold, "Invalid archive size threshold"},
    {AbErrUnhandledType, "Unhandled Archive Type"},
    {AbErrSpanningNotSupported, "Spanning not supported by this Archive type"},
    {AbErrBBSReadTooManyBytes, "BBS: request to read too many bytes [%d]"},
    {AbErrBBSSeekOutsideBuffer, "BBS: New position is outside the buffer"},
    {AbErrBBSInvalidOrigin, "BBS: Invalid Origin value"},
    {AbErrBBSWriteTooManyBytes, "BBS: request to write too many bytes [%d]"},
    {AbErrNoCabinetDll, "Cannot load cabinet.dll"},
    {AbErrFCIFileOpen, "FCI cannot open file"},
    {AbErrFCIFileRead, "FCI cannot read file"},
    {AbErrFCIFileWrite, "FCI cannot write file"},
    {AbErrFCIFileClose, "FCI close file error"},
    {AbErrFCIFileSeek, "FCI file seek error"},
    {AbErrFCIFileDelete, "FCI file delete error"},
    {AbErrFCIAddFile, "FCI cannot add file"},
    {AbErrFCICreateContext, "FCI cannot create context"},
    {AbErrFCIFlushCabinet, "FCI cannot flush cabinet"},
    {AbErrFCIFlushFolder, "FCI cannot flush folder"},
    {AbErrFDICopy, "FDI cannot enumerate files"},
    {AbErrFDICreateContext, "FDI cannot create context"},
    {AbErrInvalidCabTemplate, "Invalid cab file template"},
    {AbErrInvalidCabFile, "Invalid file - not a cabinet file"},
    {AbErrSWSNotEndofStream, "TabSlidingWindowStream.Write: Not at end of stream"},
    {AbErrSWSSeekFailed, "TabSlidingWindowStream.bsWriteChunk: seek failed"},
    {AbErrSWSWriteFailed, "TabSlidingWindowStream.bsWriteChunk: write failed"},
    {AbErrSWSInvalidOrigin, "TabSlidingWindowStream.Seek: invalid origin"},
    {AbErrSWSInvalidNewOrigin, "TabSlidingWindowStream.Seek: invalid new position"},
    {AbErrVMSReadTooManyBytes, "VMS: request to read too many bytes [%d]"},
    {AbErrVMSInvalidOrigin, "VMS: invalid origin %d, should be 0, 1, 2"},
    {AbErrVMSErrorOpenSwap, "VMS: Cannot open swap file %s"},
    {AbErrVMSSeekFail, "VMS: Failed to seek in swap file %s"},
    {AbErrVMSReadFail, "VMS: Failed to read %d bytes from swap file %s"},
    {AbErrVMSWriteFail, "VMS: Failed to write %d bytes to swap file %s"},
    {AbErrVMSWriteTooManyBytes, "VMS: request to write too many bytes [%d]"},
    {AbErrGzipInvalid, "Invalid Gzip"},
    {AbErrGzipBadCRC, "Bad CRC"},
    {AbErrGzipBadFileSize, "Bad File Size"},
    {AbErrTarInvalid, "Invalid Tar"},
    {AbErrTarBadFileName, "File name too long"},
    {AbErrTarBadLinkName, "Symbolic link path too long"},
    {AbErrTarBadOp, "Unsupported Operation"},
};

// Searched when the first table has no match. It needs ascending codes of its own, but they need
// not continue those above, since each table is searched separately.
const AbStrRec AbNameStrRes[6] = {
    {AbErrNameHasZeroByte, "Unsafe item name - it holds a zero byte"},
    {AbErrNameLeavesBase, "Unsafe item name - it leads outside the destination folder"},
    {AbErrNameNamesNothing, "Unsafe item name - it names no file"},
    {AbErrNameThroughLink,
     "Unsafe item name - a symbolic link on its path leads outside the destination folder"},
    {AbErrLinkLeavesBase, "Unsafe link - its target leads outside the destination folder"},
    {AbErrLinkTargetMissing, "Hard link - its target was not extracted"},
};

// Returns an empty string for a code that neither table holds. As each entry has a text, an empty
// result always means an unknown code.
std::string AbMessageOf(std::int32_t code)
{
    // The arrays differ in length and so in type; viewing both as spans lets one loop serve them
    // without copying. If a code were in both, the first table would win.
    for (const auto& table :
         {std::span<const AbStrRec>(AbStrRes), std::span<const AbStrRec>(AbNameStrRes)}) {
        // Finds the first entry whose code is not below the one asked for, in about seven
        // comparisons for 67 entries.
        const auto it =
            std::lower_bound(table.begin(), table.end(), code,
                             [](const AbStrRec& r, std::int32_t c) { return r.Code < c; });
        // The search may stop at the end or at a larger code, so both tests are needed, the end
        // first because it must not be read. With codes 10, 20 and 30, asking for 25 stops at 30,
        // which is no match, and the loop moves on.
        if (it != table.end() && it->Code == code)
            return it->Message;
    }
    return {};
}
