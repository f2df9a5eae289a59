// Who may see what of the organiser's page. A team's code name is its key:
// whoever reads it can log in as that team at any kiosk. Off this machine,
// every view but the projector's, which names no team in play, needs the
// organiser's token: given once in the address serve prints, then kept in a
// cookie the page's own scripts cannot read.
#pragma once

#include <string>
#include <string_view>

// The cookie that holds the token once the address with it was opened.
constexpr const char* kTokenCookie = "tovaquill_page";

// 128 random bits from the system, as 32 hexadecimal digits; false when the
// system gives none.
bool makeToken(std::string& token);

// Whether `token`, given for a service, may stand in an address as it is:
// 16 to 256 of A-Z, a-z, 0-9, '-', '.', '_' and '~'.
bool isTokenText(std::string_view token);

// Whether `given` is `token`, in a time that depends on the token's length
// alone, so that timing tells nothing of how much of a guess was right.
bool sameToken(std::string_view given, std::string_view token);

// The value of cookie `name` in a Cookie header; "" when it has none.
std::string cookieValue(std::string_view header, std::string_view name);

// Whether anyone may load `path`: the projector's page, its JSON and the
// files it loads, which hold no code name of a team in play.
bool isOpenPath(std::string_view path);
