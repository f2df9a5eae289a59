// Which names mean this machine: a page bound to loopback answers only those,
// so a web page elsewhere cannot reach it through a name it rebinds to
// 127.0.0.1 (DNS rebinding); and which addresses a page bound elsewhere is
// opened at.
#include "organiser/organiser_page.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

bool isEveryAddress(const std::string& bind) {
    in_addr v4{};
    if (inet_pton(AF_INET, bind.c_str(), &v4) == 1)
        return v4.s_addr == htonl(INADDR_ANY);
    in6_addr v6{};
    return inet_pton(AF_INET6, bind.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

std::string urlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The families a bound socket takes: an IPv6 one takes IPv4 too unless it
// is IPv6 only (Linux's default lets it).
void takenFamilies(int listening, bool& v4, bool& v6) {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    v4 = v6 = false;
    if (getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        return;
    if (bound.ss_family == AF_INET) {
        v4 = true;
        return;
    }
    v6 = bound.ss_family == AF_INET6;
    int only = 1;
    size = sizeof only;
    v4 = v6 && getsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, &only, &size) == 0 && only == 0;
}

// This machine's network addresses of the families asked for, IPv4 first:
// a phone in the room reaches those, and neither loopback nor link-local
// ones (an IPv6 link-local address needs its interface named in the URL).
std::vector<std::string> networkAddresses(bool v4, bool v6) {
    std::vector<std::string> fours, sixes;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (v4 && entry->ifa_addr->sa_family == AF_INET) {
            const in_addr& address =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            if ((ntohl(address.s_addr) >> 24) != 127 &&
                inet_ntop(AF_INET, &address, text, sizeof text) != nullptr)
                fours.push_back(text);
        } else if (v6 && entry->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& address =
                reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            if (!IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_LINKLOCAL(&address) &&
                inet_ntop(AF_INET6, &address, text, sizeof text) != nullptr)
                sixes.push_back(urlHost(text));
        }
    }
    freeifaddrs(list);
    fours.insert(fours.end(), sixes.begin(), sixes.end());
    std::vector<std::string> hosts;
    for (const std::string& host : fours) {
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    }
    return hosts;
}

} // namespace

std::vector<std::string> openingHosts(const std::string& bind, int listening) {
    if (!isEveryAddress(bind))
        return {urlHost(bind)};
    bool v4 = false, v6 = false;
    takenFamilies(listening, v4, v6);
    std::vector<std::string> hosts = networkAddresses(v4, v6);
    if (hosts.empty())
        hosts.push_back(v4 ? "127.0.0.1" : "[::1]");
    return hosts;
}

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
