/*
 * Puts one extracted item on disk through two callbacks, and takes the file away again when its
 * data could not be written.
 */
#include "archive/AbItemFile.h"

#include <memory>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"

void AbWriteItemFile(TAbArchive& Archive, const std::string& Name,
                     const std::function<void(TFileStream&)>& Fill,
                     const std::function<void(TFileStream&)>& Stamp)
{
    struct TExpireAfter {
        TOutputFolder& Folder;
        ~TExpireAfter() { Folder.Expire(); }
    } expireAfter{Archive.OutputFolder};
    std::unique_ptr<TFileStream> file = Archive.OutputFolder.CreateFile(Name);
    try {
        Fill(*file);
    } catch (const EAbUserAbort&) {
        Archive.Status = stInvalid;
        // The stream is closed before the delete, since some systems refuse to delete a file that
        // is still open.
        file.reset();
        Archive.OutputFolder.DeleteFile(Name);
        throw;
    } catch (...) {
        file.reset();
        Archive.OutputFolder.DeleteFile(Name);
        throw;
    }
    Stamp(*file);
}
