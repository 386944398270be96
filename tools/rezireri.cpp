// rezireri: lists, tests and extracts archives with the engine, in the manner of unzip and bsdtar.
//
// Exit status: 0 when every selected item was handled, 1 when at least one item failed (each one
// is named on stderr), 2 when the archive could not be opened or loaded, a part of a split or
// spanned set was needed and nobody could be asked for it, or the command line is wrong; 128 plus
// the signal's number when SIGHUP, SIGINT or SIGTERM stopped it.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "tools/RzMessages.h"
#include "tools/RzOptions.h"
#include "tools/RzRun.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TRzOptions opts;
    try {
        opts = RzParseOptions(args, std::getenv("REZIRERI_PASSWORD"));
    } catch (const ERzUsage& e) {
        // A bare "rezireri" is a question, not a mistake: the synopsis answers it.
        if (args.empty())
            std::fputs(RzUsageLines, stderr);
        else
            std::fprintf(stderr, "rezireri: %s\n%s", e.what(), RzUsageLines);
        return kRzExitFatal;
    }
    if (opts.Command == TRzCommand::Help) {
        std::fputs(RzUsageText, stdout);
        return kRzExitOk;
    }
    if (opts.Command == TRzCommand::Version) {
        std::printf("rezireri %s\n", REZ_VERSION);
        return kRzExitOk;
    }
    try {
        TRzRun run(opts);
        return run.Run();
    } catch (const std::exception& e) {
        const TAbErrorInfo info = AbClassifyException(e);
        const std::exception_ptr ep = std::current_exception();
        std::string message = RzPlainMessage(info.ErrorClass, info.ErrorCode, ep);
        if (opts.Verbose)
            message += " [" + RzEngineDetail(info.ErrorClass, info.ErrorCode, ep) + "]";
        std::fprintf(stderr, "rezireri: %s\n", message.c_str());
        return kRzExitFatal;
    }
}
