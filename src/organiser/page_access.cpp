/*
 * Makes, checks and compares the page's token, picks a cookie out of a header and tells open paths
 * from the rest. Each function works on its arguments alone, save the path check, which also reads
 * the PageFiles table. Failure or no match comes back as false or an empty string.
 */
#include "organiser/page_access.h"

#include "organiser/page_files.h"

#include <sys/random.h>

bool makeToken(std::string& token) {
    unsigned char bits[16];
    size_t got = 0;
    // getrandom may give fewer bytes than asked, so got moves on until all 16 are there; token
    // stays untouched on failure.
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    token.clear();
    for (const unsigned char bit : bits) {
        // High half first: 0x3F becomes "3f".
        token += kHex[bit >> 4];
        token += kHex[bit & 0xF];
    }
    return true;
}

bool isTokenText(std::string_view token) {
    if (token.size() < 16 || token.size() > 256)
        return false;
    for (const char c : token) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.' && c != '_' && c != '~')
            return false;
    }
    return true;
}

bool sameToken(std::string_view given, std::string_view token) {
    // A wrong length is only noted, since returning here would show it in the timing.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i) {
        const auto mine = static_cast<unsigned char>(token[i]);
        const auto theirs = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        difference |= static_cast<unsigned>(mine ^ theirs);
    }
    // An empty token matches nothing, not even an empty guess.
    return difference == 0 && !token.empty();
}

std::string cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        // The first match wins, and its value keeps any further '='.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return "";
}

bool isOpenPath(std::string_view path) {
    if (path == "/projector.json")
        return true;
    for (size_t i = 0; i < PageFileCount; ++i) {
        if (PageFiles[i].open && path == PageFiles[i].path)
            return true;
    }
    return false;
}
