/*
 * Looks up one INI value by loading the whole file into memory and scanning it line by line until
 * an answer is certain. Each call opens and parses the file afresh; nothing is cached between
 * calls. The small helpers trim and compare both the caller's names and those in the file.
 */
#include "platform/IniFiles.h"

#include <fstream>
#include <sstream>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Folds only A to Z, independent of locale, so bytes of non-ASCII UTF-8 letters must match
// exactly.
bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return defaultValue;
    std::ostringstream all;
    all << file.rdbuf();
    std::string text = all.str();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);

    const std::string wantedSection = Trim(section);
    const std::string wantedKey = Trim(key);
    bool inSection = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Also drops the "\r" that getline leaves on CRLF lines.
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // Only the first section of that name counts; later ones are not searched.
            if (inSection)
                return defaultValue;
            // For "[ Main ]", close is 7 and the six characters between the brackets trim to
            // "Main"; a header without "]" matches no section.
            inSection = close != std::string::npos &&
                        SameIgnoringCase(Trim(line.substr(1, close - 1)), wantedSection);
            continue;
        }
        if (!inSection)
            continue;
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || !SameIgnoringCase(Trim(line.substr(0, eq)), wantedKey))
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // Quotes go after trimming, so blanks inside them survive; the size test keeps a lone
        // quote as it is.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return defaultValue;
}
