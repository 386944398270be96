// Malformed and unusual archives from the corpus (fuzzer seeds among them): loading and testing
// every item may fail, but only with the engine's or the platform's exceptions, never with an
// assertion (which marks a programming error) or a stray library exception.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/AbExcept.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Loads the file and tests each item; returns a description of what escaped, or "".
std::string Exercise(const std::string& path, int& tested)
{
    try {
        TAbZipArchive a(path, fmOpenRead);
        a.Password = "password";
        try {
            a.Load();
        } catch (const EAssertionFailed&) {
            throw;
        } catch (const Exception&) {
            return "";
        }
        for (int i = 0; i < a.Count(); ++i) {
            ++tested;
            try {
                TestZipItem(&a, a.Items(i));
            } catch (const EAssertionFailed&) {
                throw;
            } catch (const Exception&) {}
        }
        return "";
    } catch (const EAssertionFailed& e) {
        return "assertion: " + e.Message;
    } catch (const std::exception& e) {
        return std::string("stray exception: ") + e.what();
    }
}

}  // namespace

TEST(ZipMalformed, OnlyEngineOrPlatformErrors)
{
    REZ_NEED_CORPUS();
    int files = 0;
    int tested = 0;
    for (const char* folder : {"zip2-fuzz-seeds", "zip2", "rc-zip"}) {
        for (const auto& e : fs::directory_iterator(CorpusPath(folder))) {
            if (!e.is_regular_file())
                continue;
            ++files;
            EXPECT_EQ(Exercise(e.path().string(), tested), "") << e.path();
        }
    }
    EXPECT_GT(files, 900);
    EXPECT_GT(tested, 200);  // many files load and get their items decoded
}
