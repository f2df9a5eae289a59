// Which names mean this machine: a page bound to loopback answers only those,
// so a web page elsewhere cannot reach it through a name it rebinds to
// 127.0.0.1 (DNS rebinding).
#include "organiser/organiser_page.h"

#include <arpa/inet.h>
#include <cctype>

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Nothing is looked up: apart from the two spellings of localhost, a name passes only when it is
// itself a loopback address in digits.
bool isLoopbackName(const std::string& name) {
    const std::string host = lower(name);
    if (host == "localhost" || host == "localhost." || host == "::1")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // Parsing also catches longer spellings of the same address, such as 0:0:0:0:0:0:0:1.
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Checks the form alone, one to five digits; an empty text after a colon is no port.
bool isPort(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

bool isLoopbackBind(const std::string& host) {
    return isLoopbackName(host);
}

bool isLoopbackHost(const std::string& hostHeader) {
    if (hostHeader.empty())
        return false;
    // An IPv6 address has colons of its own, so it is cut at the bracket: "[::1]:8080" gives the
    // name "::1" and the rest ":8080".
    if (hostHeader[0] == '[') {
        const size_t end = hostHeader.find(']');
        if (end == std::string::npos)
            return false;
        const std::string rest = hostHeader.substr(end + 1);
        // After the bracket comes either nothing or a colon with a port; anything else makes the
        // whole header fail.
        if (!rest.empty() && (rest[0] != ':' || !isPort(rest.substr(1))))
            return false;
        return isLoopbackName(hostHeader.substr(1, end - 1));
    }
    // The first colon ends the name. An IPv6 address without brackets fails here, as "::1" leaves
    // ":1" for the port.
    const size_t colon = hostHeader.find(':');
    if (colon == std::string::npos)
        return isLoopbackName(hostHeader);
    return isPort(hostHeader.substr(colon + 1)) && isLoopbackName(hostHeader.substr(0, colon));
}
