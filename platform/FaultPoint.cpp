#include "platform/FaultPoint.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

long ArmedAt()
{
    const char* value = std::getenv("REZ_KILL_BEFORE_CHANGE");
    if (value == nullptr || *value == '\0')
        return 0;
    char* end = nullptr;
    const long k = std::strtol(value, &end, 10);
    return *end == '\0' && k > 0 ? k : 0;
}

}  // namespace

void NoteFileSystemChange()
{
    // Read once: the count must not depend on when the variable is looked at.
    static const long armedAt = ArmedAt();
    static std::atomic<long> changes{0};
    if (armedAt == 0)
        return;
    if (changes.fetch_add(1, std::memory_order_relaxed) + 1 == armedAt)
        ::kill(::getpid(), SIGKILL);
}
