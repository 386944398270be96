// Writing one extracted item's file: the steps every format takes in the same order.
#pragma once

#include <functional>
#include <string>

class TAbArchive;
class TFileStream;

// Creates the file Name in the archive's output folder (in place of anything but a folder that
// stands there, never through a link), has Fill write the item's data, then Stamp set its time
// and mode while the file is still open, since closing it does not touch them. When Fill fails
// the file is deleted and the exception passes on; an abort also makes the archive invalid. A
// stamp that fails leaves the file, whose data are complete. The output folder's check made for
// the item by that name is spent either way.
void AbWriteItemFile(TAbArchive& Archive, const std::string& Name,
                     const std::function<void(TFileStream&)>& Fill,
                     const std::function<void(TFileStream&)>& Stamp);
