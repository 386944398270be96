// Raw Deflate data made by gzip, for the tests of the decoders that read it.
#pragma once

#include <string>

#include "support/TestSupport.h"

// Raw Deflate data of Plain, from gzip's member without a name.
inline std::string Deflate(const std::string& plain)
{
    testsupport::TempDir t;
    testsupport::WriteFile(t / "in", plain);
    testsupport::Run("gzip -n -6 -c " + testsupport::Quote(t / "in") + " > " +
                     testsupport::Quote(t / "out.gz"));
    const std::string gz = testsupport::ReadFile(t / "out.gz");
    return gz.substr(10, gz.size() - 18);
}
