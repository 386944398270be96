// Shared by the legacy-method fuzz targets: runs one TAbUnzipHelper over arbitrary bytes. The
// only acceptable failure is EAbLegacyDataError; anything else (a window error, a stray
// exception) is a finding, and so are the sanitizers' reports.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "decompress/AbUnzHelp.h"

namespace legacyfuzz {

inline void Run(const std::uint8_t* Data, std::size_t Size, std::uint8_t Method, std::int32_t Total,
                std::uint8_t Dictionary, std::uint8_t Trees)
{
    TMemoryStream source;
    source.WriteBuffer(Data, static_cast<std::int64_t>(Size));
    source.SetPosition(0);
    TNullStream sink;
    TAbUnzipHelper helper(source, sink);
    helper.SetMethod(Method);
    helper.SetTotal(Total);
    helper.SetDictionary(Dictionary);
    helper.SetTreeCount(Trees);
    try {
        helper.Run();
    } catch (const EAbLegacyDataError&) {
    } catch (...) {
        std::abort();
    }
}

}  // namespace legacyfuzz
