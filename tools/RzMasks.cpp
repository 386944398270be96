/*
 * Decides whether one wildcard mask covers a whole name, without recursion. RzMaskMatches walks
 * the mask and the name side by side, hands each unescaped "[" to MatchSet, and on a mismatch goes
 * back to the last "*" to let it take one more character. Both fold case through Fold, so
 * IgnoreCase reaches sets as well.
 */
#include "tools/RzMasks.h"

#include <cctype>
#include <cstddef>

namespace {

// The cast comes first because tolower is undefined for a negative char, which a byte above 127
// can be.
char Fold(char c, bool ignoreCase)
{
    return ignoreCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

// Matches the set that starts at mask[m] ('[') against c; answers the index past its ']', or
// npos when the set is not closed (the '[' is then an ordinary character).
std::size_t MatchSet(const std::string& mask, std::size_t m, char c, bool ignoreCase, bool& hit)
{
    std::size_t i = m + 1;
    bool negate = false;
    if (i < mask.size() && (mask[i] == '!' || mask[i] == '^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    // A "]" right after the "[" or the negation is a member, not the end: "[]a]" holds "]" and
    // "a".
    while (i < mask.size() && (mask[i] != ']' || first)) {
        first = false;
        char lo = mask[i];
        if (lo == '\\' && i + 1 < mask.size())
            lo = mask[++i];
        char hi = lo;
        if (i + 2 < mask.size() && mask[i + 1] == '-' && mask[i + 2] != ']') {
            hi = mask[i + 2];
            i += 2;
        }
        const char fc = Fold(c, ignoreCase);
        // The unfolded test keeps a range such as "Z-a" working under ignoreCase, where its folded
        // ends, z to a, span nothing.
        if ((c >= lo && c <= hi) || (fc >= Fold(lo, ignoreCase) && fc <= Fold(hi, ignoreCase)))
            found = true;
        ++i;
    }
    if (i >= mask.size())
        return std::string::npos;
    hit = found != negate;
    return i + 1;
}

}  // namespace

bool RzMaskMatches(const std::string& Mask, const std::string& Name, bool IgnoreCase)
{
    // Iterative matching with one saved place for the last "*": linear in practice, and never
    // exponential whatever the mask.
    std::size_t m = 0, n = 0;
    std::size_t starM = std::string::npos, starN = 0;
    while (n < Name.size()) {
        if (m < Mask.size() && Mask[m] == '*') {
            starM = ++m;
            starN = n;
            continue;
        }
        bool ok = false;
        std::size_t next = m + 1;
        if (m < Mask.size()) {
            if (Mask[m] == '?') {
                ok = true;
            } else if (Mask[m] == '[') {
                bool hit = false;
                const std::size_t end = MatchSet(Mask, m, Name[n], IgnoreCase, hit);
                if (end == std::string::npos)
                    ok = Name[n] == '[';
                else {
                    ok = hit;
                    next = end;
                }
            } else {
                char want = Mask[m];
                if (want == '\\' && m + 1 < Mask.size()) {
                    want = Mask[m + 1];
                    next = m + 2;
                }
                ok = Fold(want, IgnoreCase) == Fold(Name[n], IgnoreCase);
            }
        }
        if (ok) {
            m = next;
            ++n;
        } else if (starM != std::string::npos) {
            // With "*ab" on "aab", "b" fails at index 1, so the star takes the first "a" and "a"
            // is tried again from index 1.
            m = starM;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" covers "a".
    while (m < Mask.size() && Mask[m] == '*')
        ++m;
    return m == Mask.size();
}
